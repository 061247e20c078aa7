#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/file_descriptor.h"

namespace nivo {

// A second start asks the instance that owns the data directory to present
// its window, over a Unix socket in that directory.  This works without a
// window manager and on Wayland, where no program may look up another's
// window.

// What the second start passes along: the desktop's activation token (empty
// when it gave none), which lets the first window take the focus.
struct PresentRequest {
  std::string activation_token;
};

// One line on the socket.  A token that is not plain printable ASCII or is
// too long is left out rather than sent.
std::string encode_present_request(const PresentRequest& request);
// nullopt for anything but a line encode_present_request writes.
std::optional<PresentRequest> decode_present_request(std::string_view line);

// The socket the lock holder listens on, non-blocking.  Replaces a socket
// left by an earlier run: only the lock holder calls this.
Result<FileDescriptor> listen_for_second_starts(const std::filesystem::path& data_dir);

// The next waiting connection, non-blocking, when it comes from a process of
// this user; nullopt when none waits or the peer is someone else.
std::optional<FileDescriptor> accept_second_start(int listener);

// Sends the request and waits up to `reply_within` for the owner to confirm.
// The request stays queued for an owner that is still starting.
Status ask_owner_to_present(const std::filesystem::path& data_dir, const PresentRequest& request,
                            std::chrono::milliseconds reply_within);

// The reply an owner writes once it has presented its window.
inline constexpr std::string_view kPresentedReply = "presented\n";

}  // namespace nivo
