#pragma once

namespace nivo {

// The program: start-up, then the window or the headless server.  Returns
// the exit status when it returns at all.
int run_program();

}  // namespace nivo
