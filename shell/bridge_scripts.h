#pragma once

namespace nivo {

// Injected at document start into every top-level document, in this order.

// Defines window.ipc: a read-only, frozen object whose postMessage(s) hands
// s to the "ipc" script message handler.
extern const char* const kIpcScript;

// Defines window.nivoDesktop (check, apply, onProgress) over window.ipc, and
// the two entry points the program answers through.
extern const char* const kBridgeScript;

}  // namespace nivo
