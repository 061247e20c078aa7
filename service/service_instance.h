#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "service/change_feed.h"
#include "service/chat_hub.h"
#include "service/chat_store.h"
#include "service/command_line.h"
#include "service/database.h"
#include "service/http_service.h"
#include "service/login_throttle.h"
#include "service/media_store.h"
#include "service/sheet_store.h"
#include "service/site.h"
#include "service/systemd_notify.h"

namespace nivo::service {

// Opens the service's database (created and migrated as needed): `database`
// when given, else service.db in the data directory.
Result<std::unique_ptr<Database>> open_data(const std::filesystem::path& data_dir,
                                            const std::string& database = "");

// A serving service: database, site, chat and the listener, run by worker
// threads until stop() or destruction.
class ServiceInstance {
 public:
  static Result<std::unique_ptr<ServiceInstance>> start(const ServeOptions& options,
                                                        unsigned threads = 0);
  ~ServiceInstance();

  // "http://127.0.0.1:PORT" without a trailing "/".
  std::string origin() const;
  unsigned short port() const { return endpoint_.port(); }
  boost::asio::io_context& io() { return io_; }
  Database& database() { return *db_; }
  ChatHub& hub() { return hub_; }
  SheetStore& sheets() { return sheets_; }
  // Compresses the site's files on a thread of its own, once, so that the
  // first visit after a start does not pay for it.
  void warm_site_in_background();
  // Blocks until stop() or the io_context runs out of work.
  void wait();
  void stop();
  // Takes no more connections, closes the chat sockets with 1001, answers
  // uploads still converting with 503, lets other requests finish within
  // `grace`, then stops.
  void stop_gracefully(std::chrono::milliseconds grace);

 private:
  ServiceInstance(const ServeOptions& options, std::unique_ptr<Database> db, unsigned threads);

  unsigned threads_;
  boost::asio::io_context io_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  Site site_;
  ChatStore chat_;
  ChatHub hub_;
  LoginThrottle throttle_;
  SheetStore sheets_;
  MediaStore media_;
  ChangeFeed changes_;
  ServiceContext context_;
  std::unique_ptr<HttpService> http_;
  std::optional<WatchdogPings> watchdog_;
  boost::asio::ip::tcp::endpoint endpoint_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopping_{false};
  std::thread site_warmer_;
};

}  // namespace nivo::service
