// A remote service on a loopback port that answers each request it reads
// with the next scripted part, bytes as they are, whatever the request.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nivo::fuzz {

struct ScriptState;

class ScriptedRemote {
 public:
  explicit ScriptedRemote(boost::asio::io_context& context);
  ~ScriptedRemote();
  ScriptedRemote(const ScriptedRemote&) = delete;
  ScriptedRemote& operator=(const ScriptedRemote&) = delete;

  std::uint16_t port() const;

  // Starts over: requests from now on take these parts in turn.  After the
  // last part the connection is half-closed, so that a body running to the
  // end of the connection ends.
  void start(std::vector<std::string> parts);

  // Half-closes every connection not yet half-closed; returns whether there
  // was one.  For when everything waits on the remote to say more.
  bool end_all();

  // Closes every connection; the client's pooled ones go stale.
  void close_all();

  // Each request read, in order: its target and the part it got.
  struct Served {
    std::string target;
    std::optional<std::size_t> part;
  };
  const std::vector<Served>& served() const;

 private:
  std::shared_ptr<ScriptState> state_;
};

}  // namespace nivo::fuzz
