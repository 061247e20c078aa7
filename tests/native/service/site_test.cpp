// The public site, /download/ and the desktop program's updater against it.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <thread>

#include "common/shell_event.h"
#include "pages/page_bundle.h"
#include "pages/page_manifest.h"
#include "pages/sha256.h"
#include "relay/http_client.h"
#include "service_fixture.h"
#include "test_certificates.h"
#include "updater/apply_update.h"
#include "updater/check_update.h"
#include "updater/run_task.h"

namespace nivo::test {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty site folder beside the service's data folder. Tests write files into it
// while the service is running and expect the next request to show them.
class SiteTest : public ServiceTest {
 protected:
  // The folder is made and site_dir_ set before the base SetUp runs, so that anything the base
  // sets up from site_dir_ finds it filled in.
  void SetUp() override {
    site_dir_ = dir_.path() / "site";
    fs::create_directories(*site_dir_);
    ServiceTest::SetUp();
  }
};

// An empty site folder leaves the compiled-in pages in charge; a file put in the folder then
// answers for its own path.
TEST_F(SiteTest, ServesTheBundleAsTheProgramDoes) {
  auto page = http_request(instance_->port(), "GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body, *find_bundle_file(compiled_page_bundle(), "index.html"));
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("cache-control"), "no-cache");

  auto sheet = http_request(instance_->port(), "GET", "/data/weekdays/203.json");
  EXPECT_EQ(sheet.status, 200);
  EXPECT_EQ(sheet.header("content-type"), "application/json; charset=utf-8");

  // Written after the service has started, so the reply proves that the folder is consulted per
  // request and not read once at start.
  write_file(*site_dir_ / "js/time.js", "export const changed = 1;\n");
  EXPECT_EQ(http_request(instance_->port(), "GET", "/js/time.js").body,
            "export const changed = 1;\n");
  // HEAD has to report the length GET would send, with no body: the line written above is 25
  // characters and a newline, hence 26.
  auto head = http_request(instance_->port(), "HEAD", "/js/time.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-length"), "26");
}

// Mixes plain and percent-encoded climbs (%2e is a dot), the database file, a dot folder, a null
// byte and unknown names. The package path belongs here because this test publishes no download;
// the same path answers 200 once its file exists.
TEST_F(SiteTest, NothingOutsideThePagesIsServed) {
  // Sits one level above the site folder, exactly where a climb would land:
  // site/css/../../secret.txt resolves to this file.
  write_file(dir_.path() / "secret.txt", "secret");
  for (const char* target :
       {"/service.db", "/../data/service.db", "/%2e%2e/data/service.db",
        "/download/../data/service.db", "/download/%2e%2e/%2e%2e/data/service.db",
        "/css/../../secret.txt", "/api/../data/service.db", "/data/../../secret.txt",
        "/.git/config", "/download/", "/download/nivo-lm2.apk", "/download/../../secret.txt",
        "/api/nothing.php", "/js/%00.js"}) {
    auto reply = http_request(instance_->port(), "GET", target);
    EXPECT_EQ(reply.status, 404) << target;
    // Three of the targets contain the word themselves, so a 404 body that echoed the path would
    // fail here too.
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
  }
  // A page that exists but is asked for with the wrong method gives 405, which keeps it apart from
  // the 404 of an unknown path.
  EXPECT_EQ(http_request(instance_->port(), "POST", "/index.html").status, 405);
}

TEST_F(SiteTest, DownloadDocumentsDescribeTheSite) {
  auto version = http_request(instance_->port(), "GET", "/download/version.json");
  ASSERT_EQ(version.status, 200);
  auto document = json::parse(version.body);
  // JSON object keys are strings, so the numeric code is turned into text for the lookup: code 12
  // would be found under names["12"].
  EXPECT_GT(document["versionCode"].get<int>(), 0);
  EXPECT_EQ(document["names"][std::to_string(document["versionCode"].get<int>())],
            document["versionName"]);
  EXPECT_EQ(http_request(instance_->port(), "GET", "/download/store.json").body, version.body);

  // With nothing published, the site is the compiled-in pages, as the program has them.
  PageStore same_pages(dir_.path() / "program-web", std::nullopt);
  auto manifest = http_request(instance_->port(), "GET", "/download/web.json");
  ASSERT_EQ(manifest.status, 200);
  // Compares encoded bytes, so key order and spacing must match encode_manifest as well as the
  // values.
  EXPECT_EQ(manifest.body, *encode_manifest(local_manifest(same_pages)));

  // A changed site file changes the manifest at once.
  write_file(*site_dir_ / "css/style.css", "body{}");
  auto changed = json::parse(http_request(instance_->port(), "GET", "/download/web.json").body);
  EXPECT_EQ(changed["files"]["css/style.css"], sha256_hex("body{}"));

  // Placing a file in data/downloads is all it takes to publish it. The archive asked for at the
  // end has no file there and stays 404, so each download depends on its own file.
  write_file(dir_.path() / "data/downloads/nivo-lm2.apk", "APK bytes");
  auto apk = http_request(instance_->port(), "GET", "/download/nivo-lm2.apk");
  EXPECT_EQ(apk.status, 200);
  EXPECT_EQ(apk.body, "APK bytes");
  EXPECT_EQ(apk.header("content-type"), "application/vnd.android.package-archive");
  EXPECT_EQ(http_request(instance_->port(), "GET", "/download/nivo-lm2-windows.zip").status, 404);
}

// The permission goes by exact document, not by folder or extension: other.json under /download/
// gets none. The package is written first so that its case tests a real download and not a missing
// one.
TEST_F(SiteTest, OnlyTheDownloadDocumentsMayBeReadFromOtherOrigins) {
  write_file(dir_.path() / "data/downloads/nivo-lm2.apk", "APK bytes");
  struct Case {
    const char* method;
    const char* target;
    // The expected header value; empty where no other origin is let in.
    const char* allowed_origin;
  };
  for (const Case& c :
       {Case{"GET", "/download/version.json", "*"}, Case{"HEAD", "/download/version.json", "*"},
        Case{"GET", "/download/store.json", "*"}, Case{"GET", "/download/web.json", "*"},
        Case{"GET", "/download/nivo-lm2.apk", ""}, Case{"GET", "/download/other.json", ""},
        Case{"GET", "/index.html", ""}, Case{"GET", "/data/index.json", ""},
        Case{"GET", "/api/me.php", ""}}) {
    auto reply = http_request(instance_->port(), c.method, c.target);
    EXPECT_EQ(reply.header("access-control-allow-origin"), c.allowed_origin)
        << c.method << ' ' << c.target << " -> " << reply.status;
  }
}

// The status is only required to be nonzero, meaning that a reply came, because error replies must
// carry these headers as well as successful ones.
TEST_F(SiteTest, PagesAndAnswersCarryTheBrowserSecurityHeaders) {
  write_file(dir_.path() / "data/downloads/nivo-lm2.apk", "APK bytes");
  for (const char* target :
       {"/", "/admin/", "/invite.html", "/js/app.js", "/sw.js", "/data/index.json",
        "/download/version.json", "/download/nivo-lm2.apk", "/api/me.php", "/api/media/x.jpg"}) {
    SCOPED_TRACE(target);
    auto reply = http_request(instance_->port(), "GET", target);
    EXPECT_NE(reply.status, 0);
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply.header("x-frame-options"), "DENY");
    EXPECT_EQ(reply.header("referrer-policy"), "same-origin");
    EXPECT_NE(reply.header("content-security-policy").find("frame-ancestors 'none'"),
              std::string::npos);
    EXPECT_FALSE(reply.has_header("strict-transport-security")) << "plain HTTP";
  }
  auto answer = http_request(instance_->port(), "GET", "/api/me.php");
  // An API answer is data and loads nothing, so its policy starts from 'none' where a page's
  // allows 'self'.
  EXPECT_EQ(answer.header("content-security-policy"), "default-src 'none'; frame-ancestors 'none'");

  // The inline parts of a page are allowed by their digests, nothing else inline.
  write_file(*site_dir_ / "admin/extra.html",
             "<!doctype html><style>p{color:red}</style><!-- <script>SCRIPT</script> -->"
             "<script src=\"js/app.js\"></script><SCRIPT>alert(1)</script>"
             "<button onclick='go()'>x</button>");
  std::string policy =
      http_request(instance_->port(), "GET", "/admin/extra.html").header("content-security-policy");
  // The inline script, in upper-case tags, and the onclick handler each need a digest;
  // 'unsafe-hashes' is what lets a digest cover a handler attribute. The script with a src falls
  // under 'self'. The closing semicolon in the expected text makes any further source in the list
  // fail.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=' "
                        "'unsafe-hashes' 'sha256-5KYv+PUboo5h+0+YAtGRPbwv5d/QxzHslP4YGnUaxRw=';"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("style-src 'self' 'sha256-p0bF+un5yUb9MBO6xRb8kPHlY2BdpHVtLiFkDrZPF64=';"),
            std::string::npos)
      << policy;
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(policy.find("9ZdT64B3G0YxGC"), std::string::npos) << "a commented-out script";
}

// One GET over TLS; the value of Strict-Transport-Security.
std::string hsts_over_tls(std::uint16_t port, const std::string& target) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  // The calls below take no error_code, so a failed connect, handshake or read throws and fails
  // the test instead of returning an empty header.
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  // The certificate is made for the test and no root store knows it; only the header is of
  // interest here.
  tls.set_verify_mode(asio::ssl::verify_none);
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  // TCP has to be connected on the inner stream before the TLS handshake can run over it.
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  stream.handshake(asio::ssl::stream_base::client);
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  // Beast gives an empty string for an absent field, so a missing header shows up as a failed
  // comparison.
  return std::string(response[http::field::strict_transport_security]);
}

// Works without the fixture, since the service has to be started with a certificate and key.
TEST(ServiceOverTls, TellsBrowsersToKeepToTls) {
  ASSERT_TRUE(service::init_credentials());
  TempDir dir;
  auto certificates = make_test_certificates({"127.0.0.1"});
  write_file(dir.path() / "cert.pem", certificates.server_certificate_pem);
  write_file(dir.path() / "key.pem", certificates.server_key_pem);
  TestDatabase database;
  ASSERT_EQ(database.error(), "");
  service::ServeOptions options;
  options.data_dir = dir.path() / "data";
  // Empty on SQLite, where the data folder's own file is used.
  options.database = database.url();
  // Port 0 lets the system choose a free port, which is read back through port() after the start.
  options.listen = "127.0.0.1:0";
  options.tls_cert = dir.path() / "cert.pem";
  options.tls_key = dir.path() / "key.pem";
  auto started = service::ServiceInstance::start(options, 1);
  ASSERT_TRUE(started.ok()) << started.error();
  // A page, an API answer and a media path must all carry it. The value is one year in seconds:
  // 365 * 86400 = 31536000.
  for (const char* target : {"/", "/api/me.php", "/api/media/x.jpg"})
    EXPECT_EQ(hsts_over_tls(started.value()->port(), target), "max-age=31536000") << target;
}

// Keeps the result of the Done event and drops every other event. The outcome stays empty until
// Done comes, so "ok" also proves that the job reported its end.
class NullSink : public ShellEventSink {
 public:
  void post(ShellEvent event) override {
    if (auto* done = std::get_if<shell_event::Done>(&event)) {
      // The worker thread may post while the test thread reads the outcome.
      std::lock_guard lock(mutex_);
      outcome_ = done->result ? "ok" : done->result.error();
    }
  }
  std::string outcome() {
    std::lock_guard lock(mutex_);
    return outcome_;
  }

 private:
  std::mutex mutex_;
  std::string outcome_;
};

TEST_F(SiteTest, TheProgramsUpdaterTakesExactlyThePublishedChanges) {
  boost::asio::io_context context;
  // Keeps run() from returning while nothing is queued; otherwise the worker could end before the
  // first task and later tasks would have no thread to run on.
  auto work = boost::asio::make_work_guard(context);
  std::thread worker([&] { context.run(); });
  {
    // A store in its own folder with no site override, so both sides begin with the compiled-in
    // pages and the first check finds no difference.
    auto local = std::make_shared<PageStore>(dir_.path() / "program-web", std::nullopt);
    HttpClientSettings settings;
    settings.host = "127.0.0.1";
    settings.connect_timeout = std::chrono::seconds(2);
    auto client = std::make_shared<HttpClient>(settings);
    std::string base = instance_->origin();

    auto first = run_task(context, check_update(*client, base, *local));
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_FALSE(first->update) << "same bundle on both sides";

    write_file(*site_dir_ / "js/time.js", "export const published = 2;\n");
    write_file(*site_dir_ / "css/style.css", "body { color: black; }\n");
    auto second = run_task(context, check_update(*client, base, *local));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->update);
    // The files were written in the other order; the list is expected sorted by path and without
    // unchanged files.
    EXPECT_EQ(second->files, (std::vector<std::string>{"css/style.css", "js/time.js"}));

    auto sink = std::make_shared<NullSink>();
    // Success is read from the sink, because the job reports through events.
    run_task(context, apply_update(UpdateJob{client, base, local, sink, 7}));
    EXPECT_EQ(sink->outcome(), "ok");
    EXPECT_EQ(read_file(dir_.path() / "program-web/js/time.js"), "export const published = 2;\n");
    // The same store object is asked again, so it must already see the files just applied.
    auto third = run_task(context, check_update(*client, base, *local));
    ASSERT_TRUE(third.ok());
    EXPECT_FALSE(third->update);
  }
  // The guard goes before the join: while it is held, run() does not return and join() would wait
  // forever.
  work.reset();
  worker.join();
}

}  // namespace
}  // namespace nivo::test
