// nivo-lm2-service: accounts, chat, plans and the public site of the
// timetable program, on one origin.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "service/accounts.h"
#include "service/command_line.h"
#include "service/credentials.h"
#include "service/database.h"
#include "service/http_service.h"
#include "service/schema.h"

#ifndef NIVO_VERSION_NAME
#define NIVO_VERSION_NAME "0.0.0"
#endif
#ifndef NIVO_VERSION_CODE
#define NIVO_VERSION_CODE 0
#endif

namespace {

using namespace nivo;
using namespace nivo::service;
namespace asio = boost::asio;
namespace fs = std::filesystem;

int failure(const std::string& message) {
  std::cerr << "nivo-lm2-service: " << message << "\n";
  return 1;
}

Result<std::unique_ptr<Database>> open_data(const fs::path& data_dir) {
  std::error_code error;
  fs::create_directories(data_dir, error);
  if (error) return fail("cannot create " + data_dir.string() + ": " + error.message());
  auto db = Database::open((data_dir / "service.db").string());
  if (!db) return db;
  if (auto migrated = migrate(*db.value()); !migrated) return fail(migrated.error());
  return db;
}

Result<asio::ip::tcp::endpoint> parse_listen(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return fail("--listen needs ADDRESS:PORT");
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  auto address = asio::ip::make_address(host, error);
  unsigned short port = 0;
  auto [end, parse_error] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), port);
  if (error || parse_error != std::errc() || end != text.data() + text.size())
    return fail("--listen needs ADDRESS:PORT, got " + text);
  return asio::ip::tcp::endpoint(address, port);
}

int add_user(const AddUserOptions& options) {
  std::string password;
  std::getline(std::cin, password);
  while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) password.pop_back();
  auto db = open_data(options.data_dir);
  if (!db) return failure(db.error());
  auto user = create_user(*db.value(), options.name, password, options.admin);
  if (!user) return failure(user.error());
  std::cout << "added " << user->name << (options.admin ? " (admin)" : "") << "\n";
  return 0;
}

int serve(const ServeOptions& options) {
  auto endpoint = parse_listen(options.listen);
  if (!endpoint) return failure(endpoint.error());
  auto db = open_data(options.data_dir);
  if (!db) return failure(db.error());

  std::unique_ptr<asio::ssl::context> tls;
  if (options.tls_cert) {
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                     asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    boost::system::error_code error;
    tls->use_certificate_chain_file(options.tls_cert->string(), error);
    if (!error) tls->use_private_key_file(options.tls_key->string(), asio::ssl::context::pem, error);
    if (error) return failure("cannot load the TLS certificate or key: " + error.message());
  }

  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context io(static_cast<int>(threads));
  Site site(SiteOptions{options.data_dir / "site", options.site_dir, options.data_dir / "downloads",
                        NIVO_VERSION_NAME, NIVO_VERSION_CODE});
  ChatStore chat(*db.value());
  ChatHub hub(io);
  LoginThrottle throttle;
  ServiceContext context{*db.value(), chat, hub, throttle,
                         ServiceSettings{options.invite_hours, options.public_origin}};
  HttpService http(io, context, site, tls.get());
  auto bound = http.listen(endpoint.value());
  if (!bound) return failure(bound.error());
  hub.start();

  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });

  std::string host = bound->address().to_string();
  if (bound->address().is_v6()) host = "[" + host + "]";
  std::cout << (tls ? "https://" : "http://") << host << ":" << bound->port() << "/" << std::endl;

  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& worker : workers) worker.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!init_credentials()) return failure("libsodium did not start");
  auto command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!command) {
    std::cerr << "nivo-lm2-service: " << command.error() << "\n" << kUsage;
    return 2;
  }
  if (auto* options = std::get_if<AddUserOptions>(&command.value())) return add_user(*options);
  return serve(std::get<ServeOptions>(command.value()));
}
