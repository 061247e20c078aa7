/*
 * Runs the update check and the whole update against a FakeRemote on a real HTTP client, and
 * judges them by returned values, posted events, requested targets and files on disk. The test
 * thread publishes a page set, then check() or apply() starts a coroutine on the context's worker
 * thread and blocks until it ends. A run reads the manifest, compares it with the local set,
 * downloads the changed files into web/.staging, and installs them once all have matched their
 * digests. Events are turned into short texts so that a whole run compares as one list.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/compact_json.h"
#include "fake_remote.h"
#include "pages/sha256.h"
#include "relay/http_client.h"
#include "run_task.h"
#include "support/temp_dir.h"
#include "updater/apply_update.h"
#include "updater/check_update.h"

namespace nivo {
namespace {

test::ScriptedAnswer reply(unsigned status, std::string body = "") {
  test::ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

test::ScriptedAnswer stalled_reply() {
  auto answer = reply(200);
  // Far beyond the 300 ms limit of the test that uses it, so the limit is sure to strike first.
  answer.delay = std::chrono::seconds(3);
  return answer;
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeRemote;
using test::read_file;
using test::ScriptedAnswer;
using test::TempDir;
using test::write_file;

const PageBundle& fixture_bundle() {
  static const PageBundle bundle = bundle_from_files({
      {"index.html", "<p>bundle</p>"},
      {"js/app.js", "app();"},
  });
  return bundle;
}

// Remembers every event in posting order.
class RecordingSink : public ShellEventSink {
 public:
  void post(ShellEvent event) override {
    // The run posts from the worker thread while the test reads from its own.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<ShellEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ShellEvent> events_;
};

// The targets asked for, in order.
std::vector<std::string> file_targets(const FakeRemote& remote) {
  std::vector<std::string> targets;
  for (const auto& request : remote.requests())
    targets.push_back(request.target);
  return targets;
}

// Events written as short texts: "P33", "R", "D:ok" or "D:<message>".
std::vector<std::string> describe(const std::vector<ShellEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    if (auto* progress = std::get_if<shell_event::Progress>(&event)) {
      out.push_back("P" + std::to_string(progress->percent));
    } else if (std::holds_alternative<shell_event::Reload>(event)) {
      out.push_back("R");
    } else if (auto* done = std::get_if<shell_event::Done>(&event)) {
      // Checked here for every Done event, so each test that describes a run also confirms the id
      // 42 that its job was given.
      EXPECT_TRUE(done->apply);
      EXPECT_EQ(done->id, 42u);
      out.push_back(done->result ? "D:" + compact_json(*done->result)
                                 : "D:" + done->result.error());
    } else {
      // Keeps an event of another kind in the list, where it makes the comparison fail instead of
      // passing unseen.
      out.push_back("?");
    }
  }
  return out;
}

// A remote that publishes a page set, and a local store with the fixture
// bundle, an installed copy and an override directory.
class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    write_file(dir_ / "root/index.html", "<p>override</p>");
    write_file(dir_ / "root/js/app.js", "app();");
    // The local listing comes from root, so the local set is index.html and js/app.js. An
    // installed copy below web supplies the bytes of a listed path but adds no path of its own.
    pages_ = std::make_shared<PageStore>(dir_ / "web", dir_ / "root", fixture_bundle());
    HttpClientSettings settings;
    settings.host = "127.0.0.1";
    settings.follow_redirects = true;
    settings.connect_timeout = 2s;
    client_ = std::make_shared<HttpClient>(settings);
    // Started last, when the members that tasks use exist. work_ already holds the context, so
    // run() does not return while idle between tasks.
    worker_ = std::thread([this] { context_.run(); });
  }
  ~UpdateTest() override {
    // Must come before join(): run() returns only after the guard is gone and the remaining work
    // is done.
    work_.reset();
    worker_.join();
  }

  // Publishes `files` with a manifest whose digests are right unless
  // `digests` overrides some of them.
  void publish(const std::map<std::string, std::string>& files,
               const std::map<std::string, std::string>& digests = {}) {
    PageDigests listed;
    for (const auto& [path, bytes] : files) {
      listed[path] = sha256_hex(bytes);
      remote_.answer("/" + path, reply(200, bytes));
    }
    // Replaces a right digest with a chosen one while the served bytes stay, as in listing
    // sha256("B") for a file that holds "b". The revision is computed afterwards, so it fits the
    // digests as listed.
    for (const auto& [path, digest] : digests)
      listed[path] = digest;
    publish_manifest(PageManifest{manifest_revision(listed), listed});
  }
  void publish_manifest(const PageManifest& manifest) {
    remote_.answer("/download/web.json", reply(200, *encode_manifest(manifest)));
  }

  Result<CheckResult> check(std::string base = "") {
    if (base.empty()) base = remote_.base_url();
    return test::run_task(context_, check_update(*client_, base, *pages_, time_limit_));
  }

  std::vector<std::string> apply(bool only_data = false) {
    auto sink = std::make_shared<RecordingSink>();
    // The base gets a trailing slash here, while check() passes it without one; the request must
    // be for /download/web.json in both forms.
    UpdateJob job{client_, remote_.base_url() + "/", pages_, sink, 42, time_limit_, only_data};
    // Returns when the run has ended, so the sink holds its complete event list below.
    test::run_task(context_, apply_update(std::move(job)));
    return describe(sink->events());
  }

  // Every file below `root`, path to bytes.
  static std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      // Directories are skipped, so two trees that differ only in empty directories compare as
      // equal.
      if (entry.is_regular_file()) files[fs::relative(entry, root)] = read_file(entry.path());
    }
    return files;
  }

  // First, so that the client's pooled connections go before it.
  boost::asio::io_context context_;
  TempDir dir_;
  FakeRemote remote_;
  std::shared_ptr<PageStore> pages_;
  std::shared_ptr<HttpClient> client_;
  // Read at each check() or apply(), so a test can shorten it before the call.
  std::chrono::milliseconds time_limit_ = 5s;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      context_.get_executor()};
  std::thread worker_;
};

TEST_F(UpdateTest, CheckOfIdenticalSetsFindsNothing) {
  // Matches the files in root, not the bundle, whose index.html has other bytes.
  publish({{"index.html", "<p>override</p>"}, {"js/app.js", "app();"}});
  auto result = check();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(result->update);
  EXPECT_TRUE(result->files.empty());
  EXPECT_EQ(result->local, result->remote);
  EXPECT_EQ(file_targets(remote_), std::vector<std::string>{"/download/web.json"});
}

TEST_F(UpdateTest, CheckListsChangedAndNewRemoteFiles) {
  publish({{"index.html", "<p>new</p>"}, {"js/app.js", "app();"}, {"js/map.js", "map();"}});
  auto result = check();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->update);
  // js/app.js has the same digest on both sides and is left out, while hashes still carries all
  // three remote entries.
  EXPECT_EQ(result->files, (std::vector<std::string>{"index.html", "js/map.js"}));
  EXPECT_EQ(result->hashes.size(), 3u);
}

TEST_F(UpdateTest, CheckFailuresCarryTheirMessages) {
  // A manifest refused despite status 200 gives the bare message; the other statuses below add
  // their code and reason phrase.
  remote_.answer("/download/web.json", reply(200, R"({"revision":"","files":{}})"));
  EXPECT_EQ(check().error(), "Не удалось скачать обновление");
  remote_.answer("/download/web.json", reply(304, ""));
  EXPECT_EQ(check().error(), "Не удалось скачать обновление (304 Not Modified)");
  remote_.answer("/download/web.json", reply(404, "gone"));
  EXPECT_EQ(check().error(), "Не удалось скачать обновление (404 Not Found)");
  // 299 has no standard reason phrase, so the placeholder text takes its place.
  remote_.answer("/download/web.json", reply(299, ""));
  EXPECT_EQ(check().error(), "Не удалось скачать обновление (299 <unknown status code>)");

  // A port nobody listens on.
  boost::asio::io_context probe;
  // Binding to port 0 yields a port that was free a moment ago; closing the acceptor leaves nobody
  // listening, so the connection is refused.
  boost::asio::ip::tcp::acceptor closed(probe, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto port = closed.local_endpoint().port();
  closed.close();
  EXPECT_EQ(check("http://127.0.0.1:" + std::to_string(port)).error(), "Нет связи с сервером");
}

TEST_F(UpdateTest, DownloadGivesUpAtTheTimeLimit) {
  // The reply comes after 3 s, so the check ends at 300 ms with the same message as a failed
  // connection.
  time_limit_ = 300ms;
  remote_.answer("/download/web.json", stalled_reply());
  EXPECT_EQ(check().error(), "Нет связи с сервером");
}

TEST_F(UpdateTest, ApplyInstallsChangedFilesIntoWebDirOnly) {
  // Of these four files js/app.js equals the local copy, which leaves three to fetch. After the
  // install index.html no longer counts as changed, because its installed copy now supplies the
  // local bytes; js/map.js and the timetable are not in root's listing and so stay in the list.
  publish({{"index.html", "<p>new</p>"},
           {"js/app.js", "app();"},
           {"js/map.js", "map();"},
           {"data/weekdays/1.json", "{}"}});
  auto override_before = snapshot(dir_ / "root");

  // Progress is the rounded share of files fetched: 1/3 gives 33, 2/3 gives 67 and 3/3 gives 100.
  // The second P100 follows the install pass, and the reload comes before Done.
  EXPECT_EQ(apply(), (std::vector<std::string>{"P0", "P33", "P67", "P100", "P100", "R",
                                               R"(D:{"ok":true})"}));
  EXPECT_EQ(read_file(dir_ / "web/index.html"), "<p>new</p>");
  EXPECT_EQ(read_file(dir_ / "web/js/map.js"), "map();");
  EXPECT_EQ(read_file(dir_ / "web/data/weekdays/1.json"), "{}");
  EXPECT_FALSE(fs::exists(dir_ / "web/js/app.js"));  // unchanged, not fetched
  EXPECT_EQ(read_file(dir_ / "web/.staging/js/map.js"), "map();");
  // The override directory is a source for comparison and must come out of a run unchanged.
  EXPECT_EQ(snapshot(dir_ / "root"), override_before);
  // Installed files outside the local set stay "changed" for every check.
  EXPECT_EQ(check()->files, (std::vector<std::string>{"data/weekdays/1.json", "js/map.js"}));
}

TEST_F(UpdateTest, ApplyWithNothingNewOnlyReloads) {
  publish({{"index.html", "<p>override</p>"}, {"js/app.js", "app();"}});
  // Equal revisions skip download and install altogether, so there is no progress event and no
  // staging directory, but the shell is still told to reload.
  EXPECT_EQ(apply(), (std::vector<std::string>{"R", R"(D:{"ok":true})"}));
  EXPECT_EQ(file_targets(remote_), std::vector<std::string>{"/download/web.json"});
  EXPECT_FALSE(fs::exists(dir_ / "web/.staging"));
}

TEST(TouchesOnlyData, NeedsSomeFilesAllUnderData) {
  struct Case {
    std::vector<std::string> paths;
    bool only_data;
  };
  // The path must begin with "data/" including the slash: "data" and "database.json" do not count.
  // An empty list is not data only, and one path elsewhere, such as js/schedule.js, turns the
  // whole answer to false.
  const std::vector<Case> cases = {
      {{}, false},
      {{"data/weekdays/203.json"}, true},
      {{"data/index.json", "data/weekends/203.json"}, true},
      {{"data/index.json", "js/schedule.js"}, false},
      {{"index.html"}, false},
      {{"data"}, false},
      {{"database.json"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(touches_only_data(c.paths), c.only_data) << testing::PrintToString(c.paths);
  }
}

TEST_F(UpdateTest, TimetablesAloneAreInstalledWithoutReload) {
  publish({{"index.html", "<p>override</p>"},
           {"js/app.js", "app();"},
           {"data/index.json", "{}"},
           {"data/weekdays/203.json", "[]"}});
  // Two files give steps of 50. There is no "R" between the last P100 and Done, since every
  // changed path lies under data/.
  EXPECT_EQ(apply(), (std::vector<std::string>{"P0", "P50", "P100", "P100", R"(D:{"ok":true})"}));
  EXPECT_EQ(read_file(dir_ / "web/data/weekdays/203.json"), "[]");
}

TEST_F(UpdateTest, DataOnlyRunLeavesASetWithCodeUntouched) {
  publish({{"index.html", "<p>new</p>"}, {"js/app.js", "app();"}, {"data/index.json", "{}"}});
  // The changed index.html rules the set out as soon as the manifest is compared, so the run ends
  // before any progress, file request or staging.
  EXPECT_EQ(apply(true), (std::vector<std::string>{"D:Обновление меняет не только расписания"}));
  EXPECT_EQ(file_targets(remote_), std::vector<std::string>{"/download/web.json"});
  EXPECT_FALSE(fs::exists(dir_ / "web/.staging"));

  // index.html now equals the local copy, which leaves data/index.json as the one change, and the
  // same kind of run goes through.
  publish({{"index.html", "<p>override</p>"}, {"js/app.js", "app();"}, {"data/index.json", "{}"}});
  EXPECT_EQ(apply(true), (std::vector<std::string>{"P0", "P100", "P100", R"(D:{"ok":true})"}));
  EXPECT_EQ(read_file(dir_ / "web/data/index.json"), "{}");
}

TEST_F(UpdateTest, ApplyWithUpdateButNoFilesRecreatesStaging) {
  write_file(dir_ / "web/.staging/old.js", "old");
  // The local set has a file the remote lacks: revisions differ, nothing to fetch.
  publish({{"index.html", "<p>override</p>"}});
  // The single P100 is the one after the install pass, as no download reports progress. The reload
  // still comes, in line with an empty list not being data only.
  EXPECT_EQ(apply(), (std::vector<std::string>{"P0", "P100", "R", R"(D:{"ok":true})"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "web/.staging"));
}

TEST_F(UpdateTest, DigestMismatchOnTheSecondOfThreeLeavesWebDirUntouched) {
  write_file(dir_ / "web/index.html", "<p>installed</p>");
  auto before = snapshot(dir_ / "web");
  // a.html passes and gives P33; js/b.js is served as "b" but listed with the digest of "B", so
  // the run stops there. Nothing is installed, not even a.html, because installing waits until
  // every file has matched.
  publish({{"a.html", "a"}, {"js/b.js", "b"}, {"js/c.js", "c"}}, {{"js/b.js", sha256_hex("B")}});
  EXPECT_EQ(apply(), (std::vector<std::string>{"P0", "P33", "D:Файл обновления не совпал"}));
  auto after = snapshot(dir_ / "web");
  // Staged files may remain after a failed run, so they are taken out before the comparison with
  // the earlier state.
  std::erase_if(after, [](const auto& file) { return file.first.starts_with(".staging/"); });
  EXPECT_EQ(after, before);
}

TEST_F(UpdateTest, RunsEndWithExactlyOneDoneCarryingTheirOutcome) {
  const std::string x = sha256_hex("x");
  struct Case {
    const char* name;
    // Written as raw JSON, so that a case can hold entries such as a null digest that PageManifest
    // is not used to build here.
    std::string files;  // the "files" member of the published manifest
    std::string outcome;
    std::vector<std::string> fetched;  // file targets asked for
  };
  // Paths are checked one at a time, each just before its download, in path order. "../evil.js"
  // sorts before "js/x.js", so nothing is fetched; "js/y/../../../e" sorts after it, so js/x.js
  // has already been requested when the run fails. The null digest drops its entry, which leaves
  // nothing to fetch, and the run succeeds.
  const std::vector<Case> cases = {
      {"listed with an empty digest",
       R"({"js/x.js":""})",
       "Файл обновления не совпал",
       {"/js/x.js"}},
      {"non-string digest: not listed at all", R"({"js/x.js":null})", R"({"ok":true})", {}},
      {"dot-dot path first",
       R"({"../evil.js":")" + x + R"(","js/x.js":")" + x + R"("})",
       "Недопустимый файл",
       {}},
      {"dot-dot path after a good one",
       R"({"js/x.js":")" + x + R"(","js/y/../../../e":")" + x + R"("})",
       "Недопустимый файл",
       {"/js/x.js"}},
      {"encoded dot-dot path", R"({"%2e%2e/evil.js":")" + x + R"("})", "Недопустимый файл", {}},
      {"NUL in a path", R"({"js/\u0000x.js":")" + x + R"("})", "Недопустимый файл", {}},
      {"the index itself", R"({"/":")" + x + R"("})", "Недопустимый файл", {}},
      {"missing remote file",
       R"({"js/none.js":")" + x + R"("})",
       "Не удалось скачать обновление (404 Not Found)",
       {"/js/none.js"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new remote for each case keeps the recorded requests apart. The client and the store are
    // shared, which works because no case installs a file.
    FakeRemote remote;
    remote.answer("/js/x.js", reply(200, "x"));
    remote.answer("/js/none.js", reply(404));
    remote.answer("/download/web.json", reply(200, R"({"revision":"r","files":)" + c.files + "}"));
    auto sink = std::make_shared<RecordingSink>();
    UpdateJob job{client_, remote.base_url(), pages_, sink, 42, time_limit_};
    test::run_task(context_, apply_update(std::move(job)));
    auto events = describe(sink->events());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "D:" + c.outcome);
    // Together with the check of the last event, this shows that Done is posted once and that
    // nothing follows it.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("D:"); }),
              1);
    auto targets = file_targets(remote);
    // What remains are the file requests, compared in order with the case's list.
    targets.erase(targets.begin());  // the manifest
    EXPECT_EQ(targets, c.fetched);
  }
  // Resolved from web, "../evil.js" would land here, and "js/y/../../../e" climbs from web/js/y to
  // the same directory.
  EXPECT_FALSE(fs::exists(dir_ / "evil.js"));
  EXPECT_FALSE(fs::exists(dir_ / "e"));
  EXPECT_FALSE(fs::exists(dir_ / "web/js/x.js"));  // staged at most, never installed
}

TEST_F(UpdateTest, CheckOverTlsTrustsOnlyTheGivenRoots) {
  test::FakeRemoteOptions options;
  options.tls = true;
  FakeRemote secure(options);
  PageDigests listed{{"index.html", sha256_hex("<p>override</p>")}};
  // The revision "r" is not the digest of the listing, yet the check accepts it and hands it back
  // as the remote revision.
  secure.answer("/download/web.json", reply(200, *encode_manifest(PageManifest{"r", listed})));
  HttpClientSettings settings;
  settings.host = "localhost";
  settings.connect_timeout = 2s;
  // Makes the remote's own CA the root for this client, without which its certificate could not be
  // verified.
  settings.root_certificates_pem = secure.ca_pem();
  HttpClient trusting(settings);
  auto result = test::run_task(context_, check_update(trusting, secure.base_url(), *pages_));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->remote, "r");

  // The public roots do not know the test CA.
  settings.root_certificates_pem.clear();
  HttpClient public_roots(settings);
  // A failed certificate check is reported with the same message as an unreachable server.
  EXPECT_EQ(
      test::run_task(context_, check_update(public_roots, secure.base_url(), *pages_)).error(),
      "Нет связи с сервером");
}

TEST_F(UpdateTest, TargetThatIsADirectoryFailsTheInstallPass) {
  fs::create_directories(dir_ / "web/js/map.js");
  publish({{"js/map.js", "map();"}});
  // P100 comes from the one finished download. The install then fails, so the second P100 and the
  // reload are missing and Done carries the error.
  EXPECT_EQ(apply(), (std::vector<std::string>{"P0", "P100", "D:Не удалось сохранить обновление"}));
  EXPECT_TRUE(fs::is_directory(dir_ / "web/js/map.js"));
}

}  // namespace
}  // namespace nivo
