#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nivo::test {

// What the remote answers for one target.
struct ScriptedAnswer {
  unsigned status = 200;
  std::string body;
  bool stall = false;  // never answer
};

// A plain-HTTP remote on a loopback port that answers scripted targets (404
// for the rest) and records every target asked for.
class ScriptedRemote {
 public:
  ScriptedRemote();
  ~ScriptedRemote();

  void answer(const std::string& target, ScriptedAnswer answer);
  std::string base() const;  // "http://127.0.0.1:PORT"
  std::vector<std::string> targets() const;

 private:
  void accept_next();
  void serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);

  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedAnswer> answers_;
  std::vector<std::string> targets_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> stalled_;
  std::thread thread_;
};

}  // namespace nivo::test
