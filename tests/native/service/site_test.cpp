// The public site, /download/ and the desktop program's updater against it.
#include <boost/asio/executor_work_guard.hpp>

#include <thread>

#include "common/shell_event.h"
#include "pages/page_bundle.h"
#include "pages/page_manifest.h"
#include "pages/sha256.h"
#include "relay/http_client.h"
#include "service_fixture.h"
#include "updater/apply_update.h"
#include "updater/check_update.h"
#include "updater/run_task.h"

namespace nivo::test {
namespace {

namespace fs = std::filesystem;

class SiteTest : public ServiceTest {
 protected:
  void SetUp() override {
    site_dir_ = dir_.path() / "site";
    fs::create_directories(*site_dir_);
    ServiceTest::SetUp();
  }
};

TEST_F(SiteTest, ServesTheBundleAsTheProgramDoes) {
  auto page = http_request(instance_->port(), "GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body, *find_bundle_file(compiled_page_bundle(), "index.html"));
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("cache-control"), "no-cache");

  auto sheet = http_request(instance_->port(), "GET", "/data/weekdays/203.json");
  EXPECT_EQ(sheet.status, 200);
  EXPECT_EQ(sheet.header("content-type"), "application/json; charset=utf-8");

  write_file(*site_dir_ / "js/time.js", "export const changed = 1;\n");
  EXPECT_EQ(http_request(instance_->port(), "GET", "/js/time.js").body,
            "export const changed = 1;\n");
  auto head = http_request(instance_->port(), "HEAD", "/js/time.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-length"), "26");
}

TEST_F(SiteTest, NothingOutsideThePagesIsServed) {
  write_file(dir_.path() / "secret.txt", "secret");
  for (const char* target :
       {"/service.db", "/../data/service.db", "/%2e%2e/data/service.db",
        "/download/../data/service.db", "/download/%2e%2e/%2e%2e/data/service.db",
        "/css/../../secret.txt", "/api/../data/service.db", "/data/../../secret.txt",
        "/.git/config", "/download/", "/download/nivo-lm2.apk", "/download/../../secret.txt",
        "/api/nothing.php", "/js/%00.js"}) {
    auto reply = http_request(instance_->port(), "GET", target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
  }
  EXPECT_EQ(http_request(instance_->port(), "POST", "/index.html").status, 405);
}

TEST_F(SiteTest, DownloadDocumentsDescribeTheSite) {
  auto version = http_request(instance_->port(), "GET", "/download/version.json");
  ASSERT_EQ(version.status, 200);
  auto document = json::parse(version.body);
  EXPECT_GT(document["versionCode"].get<int>(), 0);
  EXPECT_EQ(document["names"][std::to_string(document["versionCode"].get<int>())],
            document["versionName"]);
  EXPECT_EQ(http_request(instance_->port(), "GET", "/download/store.json").body, version.body);

  // With nothing published, the site is the compiled-in pages, as the program has them.
  PageStore same_pages(dir_.path() / "program-web", std::nullopt);
  auto manifest = http_request(instance_->port(), "GET", "/download/web.json");
  ASSERT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.body, *encode_manifest(local_manifest(same_pages)));

  // A changed site file changes the manifest at once.
  write_file(*site_dir_ / "css/style.css", "body{}");
  auto changed = json::parse(http_request(instance_->port(), "GET", "/download/web.json").body);
  EXPECT_EQ(changed["files"]["css/style.css"], sha256_hex("body{}"));

  write_file(dir_.path() / "data/downloads/nivo-lm2.apk", "APK bytes");
  auto apk = http_request(instance_->port(), "GET", "/download/nivo-lm2.apk");
  EXPECT_EQ(apk.status, 200);
  EXPECT_EQ(apk.body, "APK bytes");
  EXPECT_EQ(apk.header("content-type"), "application/vnd.android.package-archive");
  EXPECT_EQ(http_request(instance_->port(), "GET", "/download/nivo-lm2-windows.zip").status, 404);
}

TEST_F(SiteTest, OnlyTheDownloadDocumentsMayBeReadFromOtherOrigins) {
  write_file(dir_.path() / "data/downloads/nivo-lm2.apk", "APK bytes");
  struct Case {
    const char* method;
    const char* target;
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

class NullSink : public ShellEventSink {
 public:
  void post(ShellEvent event) override {
    if (auto* done = std::get_if<shell_event::Done>(&event)) {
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
  auto work = boost::asio::make_work_guard(context);
  std::thread worker([&] { context.run(); });
  {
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
    EXPECT_EQ(second->files, (std::vector<std::string>{"css/style.css", "js/time.js"}));

    auto sink = std::make_shared<NullSink>();
    run_task(context, apply_update(UpdateJob{client, base, local, sink, 7}));
    EXPECT_EQ(sink->outcome(), "ok");
    EXPECT_EQ(read_file(dir_.path() / "program-web/js/time.js"), "export const published = 2;\n");
    auto third = run_task(context, check_update(*client, base, *local));
    ASSERT_TRUE(third.ok());
    EXPECT_FALSE(third->update);
  }
  work.reset();
  worker.join();
}

}  // namespace
}  // namespace nivo::test
