#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <memory>

#include "common/result.h"
#include "service/in_flight.h"
#include "service/service_context.h"
#include "service/site.h"
#include "service/video_conversion.h"

namespace nivo::service {

// The one origin of the service: the public site, /download/ and /api/ with
// the chat socket, over plain TCP or TLS.
class HttpService {
 public:
  HttpService(boost::asio::io_context& io, ServiceContext& context, Site& site,
              boost::asio::ssl::context* tls);

  // Binds and starts accepting; the bound address is returned.
  Result<boost::asio::ip::tcp::endpoint> listen(const boost::asio::ip::tcp::endpoint& where);
  bool secure() const { return tls_ != nullptr; }

  // The start of a stop: no more connections, conversions cancelled (their
  // uploads are answered 503), no connection kept alive after its answer.
  // Thread-safe.
  void begin_stop();
  // True when every request and chat socket ended before `deadline`.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);
  int in_flight() { return in_flight_->count(); }

 private:
  boost::asio::io_context& io_;
  ServiceContext& context_;
  Site& site_;
  boost::asio::ssl::context* tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // The accept loop runs here, so that a stop may close the acceptor safely.
  boost::asio::strand<boost::asio::io_context::executor_type> accept_strand_;
  std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
  // Stores uploads off the I/O threads.
  boost::asio::thread_pool slow_work_{2};
  // Password hashing takes tens of milliseconds each; a burst of sign-ins
  // queues here, apart from uploads, while the I/O threads keep serving the
  // chat and the polls.
  boost::asio::thread_pool password_work_{2};
  VideoConverter converter_;
};

}  // namespace nivo::service
