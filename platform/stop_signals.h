#pragma once

namespace nivo {

// Makes the system's stop requests (Ctrl+C, a service manager's stop) end
// the process at once with status 0.
void exit_on_stop_requests();

// Blocks the calling thread for good; the process ends through a stop
// request.
[[noreturn]] void wait_until_stopped();

}  // namespace nivo
