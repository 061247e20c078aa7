/*
 * Builds, runs and shuts down one serving process. start() checks the options, opens and migrates
 * the data, constructs the stores, binds the listener and only then launches the worker threads
 * that run the shared io_context. The stores refer to the database and to each other, and the HTTP
 * service holds the context, so the instance must outlive its threads. Shutdown goes through
 * stop(), which ends the event loop, and wait(), which joins the threads; stop_gracefully() first
 * lets open requests finish.
 */
#include "service/service_instance.h"

#include <boost/asio/ip/address.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>

#include "pages/page_bundle.h"
#include "service/postgres_change_relay.h"
#include "service/schema.h"
#include "service/service_log.h"

#ifndef NIVO_VERSION_NAME
// Used only when the build defines no version; the constructor passes it to the site together with
// the code below.
#define NIVO_VERSION_NAME "0.0.0"
#endif
#ifndef NIVO_VERSION_CODE
#define NIVO_VERSION_CODE 0
#endif

namespace nivo::service {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Splits at the last colon because an IPv6 address has colons of its own: "[::1]:8080" gives
// "[::1]" and 8080, and the brackets are then dropped for make_address.
Result<asio::ip::tcp::endpoint> parse_listen(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return fail("--listen needs ADDRESS:PORT");
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  auto address = asio::ip::make_address(host, error);
  unsigned short port = 0;
  auto [end, parse_error] =
      std::from_chars(text.data() + colon + 1, text.data() + text.size(), port);
  // from_chars reports an empty port and one too large for 16 bits, such as 70000; the `end` test
  // refuses leftovers, as in "80x".
  if (error || parse_error != std::errc() || end != text.data() + text.size())
    return fail("--listen needs ADDRESS:PORT, got " + text);
  return asio::ip::tcp::endpoint(address, port);
}

// Without a certificate the result is a null pointer, not an error, and the service speaks plain
// HTTP. With one, tls_key must be set too, since it is dereferenced unchecked.
Result<std::unique_ptr<asio::ssl::context>> load_tls(const ServeOptions& options) {
  if (!options.tls_cert) return std::unique_ptr<asio::ssl::context>();
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  tls->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                   asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  boost::system::error_code error;
  tls->use_certificate_chain_file(options.tls_cert->string(), error);
  // Skipped after a failed certificate, so `error` still holds the first cause.
  if (!error) tls->use_private_key_file(options.tls_key->string(), asio::ssl::context::pem, error);
  if (error) return fail("cannot load the TLS certificate or key: " + error.message());
  return tls;
}

// Longer than any upload takes to arrive and be converted.
constexpr std::chrono::seconds kSharedUploadAge{3600};

// Compressing every page file takes about a second: done at a lower
// priority beside the workers, so that the first visitor after a start
// finds the copies made and requests are not held up by it.
void warm_site(Site& site, const std::atomic<bool>& stopping) {
  // On Linux the nice value belongs to a single thread when given its thread id, so the workers
  // keep their priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  auto started = std::chrono::steady_clock::now();
  std::size_t prepared = site.warm_up(site.page_paths(), stopping);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  log_event("site files prepared: " + std::to_string(prepared) + " in " +
            std::to_string(took.count()) + " ms");
}

}  // namespace

// The folder is made even when `database` names another place, because the site files and
// downloads live under it. An empty `database` means service.db in that folder, and the result is
// handed out only once migrated.
Result<std::unique_ptr<Database>> open_data(const fs::path& data_dir, const std::string& database) {
  std::error_code error;
  fs::create_directories(data_dir, error);
  if (error) return fail("cannot create " + data_dir.string() + ": " + error.message());
  auto db = Database::open(database.empty() ? (data_dir / "service.db").string() : database);
  if (!db) return db;
  if (auto migrated = migrate(*db.value()); !migrated) return fail(migrated.error());
  return db;
}

// The stores take *db_, and changes_ takes chat_, hub_ and sheets_. Members are initialised in the
// order the class declares them, not the order written here, so those must be declared first. The
// listen origin stays empty until start() has bound the port.
ServiceInstance::ServiceInstance(const ServeOptions& options, std::unique_ptr<Database> db,
                                 unsigned threads)
    : threads_(threads),
      io_(static_cast<int>(threads)),
      db_(std::move(db)),
      site_(SiteOptions{options.data_dir / "site", options.site_dir, options.data_dir / "downloads",
                        NIVO_VERSION_NAME, NIVO_VERSION_CODE}),
      chat_(*db_),
      hub_(io_),
      throttle_(*db_),
      sheets_(*db_, options.data_dir / "site"),
      media_(options.media_dir.empty() ? options.data_dir / "media" : options.media_dir),
      changes_(chat_, hub_, sheets_),
      context_{AccountStore(*db_),
               DirectoryStore(*db_),
               PlanStore(*db_),
               chat_,
               hub_,
               throttle_,
               sheets_,
               media_,
               changes_,
               ServiceSettings{options.invite_hours, options.public_origin, "",
                               options.trusted_proxies}} {}

// Each failure returns before a worker exists; the half-built instance is then destroyed, and its
// destructor finds no thread to join.
Result<std::unique_ptr<ServiceInstance>> ServiceInstance::start(const ServeOptions& options,
                                                                unsigned threads) {
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  auto where = parse_listen(options.listen);
  if (!where) return fail(where.error());
  auto tls = load_tls(options);
  if (!tls) return fail(tls.error());
  auto db = open_data(options.data_dir, options.database);
  if (!db) return fail(db.error());
  std::unique_ptr<ServiceInstance> instance(
      new ServiceInstance(options, std::move(db.value()), threads));
  // Must come before HttpService is made, which receives the raw pointer, and before origin()
  // picks the scheme.
  instance->tls_ = std::move(tls.value());
  if (auto seeded = instance->sheets_.seed(compiled_page_bundle()); !seeded)
    return fail("cannot take the shipped timetables: " + seeded.error());
  // The files may be older than the database: another instance changed the
  // sheets, or the folder was lost.
  instance->sheets_.republish();
  // Another instance may be writing an upload into a shared folder.
  auto spare = options.media_dir.empty() ? std::chrono::seconds(0) : kSharedUploadAge;
  if (auto media = instance->media_.prepare(instance->chat_.media_paths(), spare); !media)
    return fail(media.error());
  instance->http_ = std::make_unique<HttpService>(instance->io_, instance->context_,
                                                  instance->site_, instance->tls_.get());
  auto bound = instance->http_->listen(where.value());
  if (!bound) return fail(bound.error());
  // The bound endpoint is kept, not the requested one: with port 0 the system picks the port, and
  // origin() must name the real one.
  instance->endpoint_ = bound.value();
  instance->context_.settings.listen_origin = instance->origin();
  instance->hub_.start();
  if (Database::is_postgresql_url(options.database))
    instance->changes_.connect(
        std::make_unique<PostgresChangeRelay>(*instance->db_, options.database));
  if (auto interval = watchdog_ping_interval()) {
    instance->watchdog_.emplace(instance->io_, *interval);
    instance->watchdog_->start();
  }
  // Started last: handlers on io_ run only inside run(), so no request sees a context without its
  // listen origin. The captured pointer stays valid because the instance is on the heap and only
  // its unique_ptr moves.
  for (unsigned i = 0; i < threads; ++i)
    instance->workers_.emplace_back([io = &instance->io_] { io->run(); });
  return instance;
}

// Joining is required, since destroying a joinable std::thread ends the program.
ServiceInstance::~ServiceInstance() {
  stop();
  wait();
}

std::string ServiceInstance::origin() const {
  std::string host = endpoint_.address().to_string();
  // An IPv6 host needs brackets in a URL to set its colons apart from the one before the port.
  if (endpoint_.address().is_v6()) host = "[" + host + "]";
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(endpoint_.port());
}

// A second call does nothing while the first thread has not been joined.
void ServiceInstance::warm_site_in_background() {
  if (site_warmer_.joinable()) return;
  site_warmer_ = std::thread([this] { warm_site(site_, stopping_); });
}

// May run twice, from stop_gracefully() and again from the destructor; the joinable() tests make
// the second pass empty. It must not be called on a worker, which cannot join itself.
void ServiceInstance::wait() {
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
  if (site_warmer_.joinable()) site_warmer_.join();
}

// The flag is for the site warmer, which does not run on io_. io_.stop() makes run() return
// without waiting for queued handlers.
void ServiceInstance::stop() {
  stopping_ = true;
  io_.stop();
}

// The workers keep running io_ until wait_idle() returns, so open requests can still complete;
// calling stop() earlier would cut them off. The deadline is fixed at the start, so time spent
// closing the relay and the hub counts against `grace`.
void ServiceInstance::stop_gracefully(std::chrono::milliseconds grace) {
  auto deadline = std::chrono::steady_clock::now() + grace;
  http_->begin_stop();
  changes_.disconnect();
  hub_.close_all();
  if (!http_->wait_idle(deadline))
    log_event("stopped with " + std::to_string(http_->in_flight()) +
              " requests or chat sockets unfinished after " + std::to_string(grace.count()) +
              " ms");
  stop();
  wait();
}

}  // namespace nivo::service
