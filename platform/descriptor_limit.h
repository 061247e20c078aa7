#pragma once

namespace nivo {

// Raises the soft limit on open descriptors to the hard one.  Every page
// connection and chat socket holds one, and the usual soft limit of 1024 is
// below what a busy depot opens.
void raise_descriptor_limit();

}  // namespace nivo
