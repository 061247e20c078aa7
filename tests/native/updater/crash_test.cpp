// Installations killed with SIGKILL at random moments; the next check and
// apply must bring web_dir to exactly the published set.  The seed is printed;
// NIVO_CRASH_SEED replays a run.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "fake_remote.h"
#include "pages/sha256.h"
#include "relay/http_client.h"
#include "run_task.h"
#include "support/temp_dir.h"
#include "updater/apply_update.h"
#include "updater/check_update.h"

// Passed on to the child, which thus runs in the test's own environment.
extern char** environ;

namespace nivo {
namespace {

test::ScriptedAnswer reply(unsigned status, std::string body = "") {
  test::ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakeRemote;
using test::TempDir;
using test::write_file;

constexpr int kFiles = 8;
constexpr std::size_t kFileBytes = 8 * 1024;
constexpr int kKills = 20;

// Odd numbers give "js/f1.js", even ones "data/weekdays/d2.json", so the set covers several
// directories and depths.
std::string page_path(int i) {
  return (i % 2 ? "js/f" : "data/weekdays/d") + std::to_string(i) + (i % 2 ? ".js" : ".json");
}

// The child's event lines, read as they come.
class ChildRun {
 public:
  ChildRun(const std::string& base, const std::filesystem::path& web,
           const std::filesystem::path& root) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The pipe is inherited as it is, so the child has to drop the read end. Holding it, the child
    // could block on a full pipe after the test has stopped reading, instead of getting an error.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string web_text = web.string(), root_text = root.string();
    char* argv[] = {const_cast<char*>(NIVO_UPDATER_CRASH_CHILD), const_cast<char*>(base.c_str()),
                    web_text.data(), root_text.data(), nullptr};
    int spawned = posix_spawn(&pid_, NIVO_UPDATER_CRASH_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (spawned != 0) throw std::runtime_error("spawn");
  }
  ~ChildRun() {
    ::close(out_);
    // The pipe is closed first, so a child that is still writing fails instead of blocking, and
    // the wait in finish() can end. After an earlier finish() pid_ is 0 and there is nothing to
    // wait for.
    if (pid_ > 0) finish();
  }

  // Reads lines until `wanted` (true) or the end of the output (false).
  bool wait_for_line(const std::string& wanted) {
    for (;;) {
      auto newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        // Lines before the wanted one are dropped for good, so calls must follow the order of the
        // events: P0, P100, D:ok. Text after the match stays for the next call.
        pending_.erase(0, newline + 1);
        if (line == wanted) return true;
        continue;
      }
      char chunk[256];
      auto got = ::read(out_, chunk, sizeof chunk);
      // The child's end closes the pipe, so a run that fails early gives false here instead of a
      // hang.
      if (got <= 0) return false;
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void kill() { ::kill(pid_, SIGKILL); }

  // True when the process was killed, false when it ran to its end.
  bool finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The process has been reaped and its number may be given to another, so it must not be waited
    // for again.
    pid_ = 0;
    return WIFSIGNALED(status);
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string pending_;
};

class UpdaterCrash : public ::testing::Test {
 protected:
  UpdaterCrash() {
    HttpClientSettings settings;
    settings.host = "127.0.0.1";
    settings.follow_redirects = true;
    settings.connect_timeout = 2s;
    client_ = std::make_shared<HttpClient>(settings);
    pages_ = std::make_shared<PageStore>(dir_ / "web", dir_ / "root", empty_bundle_);
    // Each original differs from the random bytes published later, so these files have to be
    // installed.
    for (int i = 0; i < kFiles; ++i)
      write_file(dir_ / "root" / page_path(i), "original");
    // Published with the same bytes each time, so this page covers the case where the original
    // already serves.
    write_file(dir_ / "root/index.html", "index");
    // Started last, when everything the handlers may use has been built.
    worker_ = std::thread([this] { context_.run(); });
  }
  ~UpdaterCrash() override {
    // The guard keeps run() from returning while idle, so it must go before the join, which would
    // otherwise wait forever. After the join no handler runs while the members are destroyed.
    work_.reset();
    worker_.join();
  }

  // New bytes for every file, published under a new revision.
  void publish_new_set(std::mt19937& random) {
    published_.clear();
    published_["index.html"] = "index";
    for (int i = 0; i < kFiles; ++i) {
      // The bytes come from the seeded generator, so a replayed seed publishes the same contents.
      std::string bytes(kFileBytes, '\0');
      for (auto& byte : bytes)
        byte = static_cast<char>(random());
      published_[page_path(i)] = bytes;
    }
    PageDigests digests;
    for (const auto& [path, bytes] : published_) {
      digests[path] = sha256_hex(bytes);
      remote_.answer("/" + path, reply(200, bytes));
    }
    // The manifest needs the digests of all files and so comes last. Its revision is derived from
    // them, so new bytes also mean a new revision.
    remote_.answer("/download/web.json",
                   reply(200, *encode_manifest(PageManifest{manifest_revision(digests), digests})));
  }

  void check_then_apply() {
    // Held here as well, because the job is moved into the task and the outcome is read
    // afterwards.
    auto sink = std::make_shared<RecordingEventsSink>();
    UpdateJob job{client_, remote_.base_url(), pages_, sink, 7, 10s};
    test::run_task(context_, apply_update(std::move(job)));
    ASSERT_TRUE(sink->done_ok);
  }

  void expect_web_dir_holds_published_set() {
    // Digests are compared rather than bytes, so a failure prints two short texts instead of
    // kilobytes of binary. A missing page is read as empty and fails against its published
    // contents.
    for (const auto& [path, bytes] : published_) {
      // What the server hands out: the installed copy, else the unchanged original.
      ASSERT_EQ(sha256_hex(pages_->read_page(path).value_or("")), sha256_hex(bytes)) << path;
    }
    // The updater's own view must agree with the bytes: the same revision and no file left to
    // fetch.
    auto check = test::run_task(context_, check_update(*client_, remote_.base_url(), *pages_));
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_FALSE(check->update);
    EXPECT_TRUE(check->files.empty());
  }

  struct RecordingEventsSink : ShellEventSink {
    void post(ShellEvent event) override {
      if (auto* done = std::get_if<shell_event::Done>(&event)) done_ok = done->result.ok();
    }
    // Atomic, because events may be posted on the worker thread while the test thread reads the
    // flag.
    std::atomic<bool> done_ok = false;
  };

  // First, so that the client's pooled connections go before it.
  boost::asio::io_context context_;
  const PageBundle empty_bundle_;
  TempDir dir_;
  FakeRemote remote_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<PageStore> pages_;
  std::map<std::string, std::string> published_;
  // Declared after the context it refers to; it keeps run() going between tasks, when there is no
  // work.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      context_.get_executor()};
  std::thread worker_;
};

TEST_F(UpdaterCrash, KilledInstallationsAreRepairedByTheNextRun) {
  unsigned seed = std::random_device{}();
  if (const char* fixed = std::getenv("NIVO_CRASH_SEED")) seed = std::stoul(fixed);
  std::printf("crash test seed: %u (replay with NIVO_CRASH_SEED=%u)\n", seed, seed);
  // One generator supplies both the file contents and the delays, so a seed repeats the same
  // draws. The delays also scale with the spans measured below, so a replay can still differ in
  // timing.
  std::mt19937 random(seed);

  // An undisturbed run measures how long the two passes take here.
  publish_new_set(random);
  // `whole` runs from P0 to the end and `install` from P100 to the end; they set the range from
  // which the kills below are drawn.
  Clock::duration whole{}, install{};
  {
    ChildRun child(remote_.base_url(), dir_ / "web", dir_ / "root");
    ASSERT_TRUE(child.wait_for_line("P0"));
    auto started = Clock::now();
    ASSERT_TRUE(child.wait_for_line("P100"));  // downloads done, install starts
    auto installing = Clock::now();
    ASSERT_TRUE(child.wait_for_line("D:ok"));
    whole = Clock::now() - started;
    install = Clock::now() - installing;
    // This run must end by itself, or its times would say nothing about a full installation.
    EXPECT_FALSE(child.finish());
  }
  expect_web_dir_holds_published_set();

  int interrupted = 0;
  for (int round = 0; round < kKills; ++round) {
    publish_new_set(random);
    ChildRun child(remote_.base_url(), dir_ / "web", dir_ / "root");
    // Even rounds anywhere after the start of the download pass, odd rounds
    // inside the install pass.
    bool in_install = round % 2 == 1;
    // Waiting for this event leaves the start of the process out of the delay, as in the measured
    // run.
    ASSERT_TRUE(child.wait_for_line("P0"));
    if (in_install) {
      ASSERT_TRUE(child.wait_for_line("P100"));
    }
    auto span = std::chrono::duration_cast<std::chrono::microseconds>(in_install ? install : whole);
    // The delay is drawn evenly over the span: an install pass measured at 4 ms gives 0 to 4000
    // microseconds. The lower limit of 1 keeps a range even when the measured span rounds to 0.
    auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, std::max<long>(span.count(), 1))(random));
    std::this_thread::sleep_for(delay);
    // The child may have ended already. It has not been reaped yet, so its number is still its own
    // and the signal cannot hit another process.
    child.kill();
    bool killed = child.finish();
    // Adds 1 for a process that died by the signal and 0 for one that finished first.
    interrupted += killed;
    std::printf("round %d: kill after %ld us %s (%s)\n", round, static_cast<long>(delay.count()),
                in_install ? "into the install pass" : "into the run",
                killed ? "interrupted" : "had finished");

    // The repair runs in this process, on a page store created before any kill, so it must cope
    // with files that another process changed. The directory is not emptied between rounds; each
    // round starts from the repaired state.
    check_then_apply();
    expect_web_dir_holds_published_set();
    // A failed ASSERT in a helper only leaves that helper, so the test has to stop here itself,
    // before the next round publishes a new set over the state that failed.
    if (HasFatalFailure()) return;
  }
  // Printed and not checked, since how many kills come in time depends on the machine.
  std::printf("%d of %d runs were interrupted\n", interrupted, kKills);
}

}  // namespace
}  // namespace nivo
