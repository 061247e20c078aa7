// One installation run as its own process, so that a test can kill it at any
// moment.  Prints each event as a line the moment it is posted.
//   updater_crash_child REMOTE_BASE WEB_DIR OVERRIDE_DIR
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string>

#include "relay/http_client.h"
#include "updater/apply_update.h"

namespace {

class PrintingSink : public nivo::ShellEventSink {
 public:
  void post(nivo::ShellEvent event) override {
    // An event of another kind leaves this empty and prints a bare line feed.
    std::string line;
    if (auto* progress = std::get_if<nivo::shell_event::Progress>(&event)) {
      line = "P" + std::to_string(progress->percent);
    } else if (std::holds_alternative<nivo::shell_event::Reload>(event)) {
      line = "R";
    } else if (auto* done = std::get_if<nivo::shell_event::Done>(&event)) {
      // Kept for main, which turns it into the exit status.
      succeeded = done->result.ok();
      line = succeeded ? "D:ok" : "D:" + done->result.error();
    }
    line.push_back('\n');
    // Written straight to the descriptor: standard output to a pipe is normally buffered, and a
    // SIGKILL would lose lines that had not been flushed.
    [[maybe_unused]] auto written = ::write(STDOUT_FILENO, line.data(), line.size());
  }
  bool succeeded = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Status 2 means wrong arguments, apart from 1 for an installation that did not succeed.
  if (argc != 4) return 2;
  static const nivo::PageBundle empty_bundle;
  boost::asio::io_context context;
  nivo::HttpClientSettings settings;
  settings.host = "127.0.0.1";
  settings.follow_redirects = true;
  settings.connect_timeout = std::chrono::seconds(2);
  // Shared, because the job is moved away below while main still reads the outcome at the end.
  auto sink = std::make_shared<PrintingSink>();
  nivo::UpdateJob job{std::make_shared<nivo::HttpClient>(settings),
                      argv[1],
                      std::make_shared<nivo::PageStore>(argv[2], argv[3], empty_bundle),
                      sink,
                      1,
                      std::chrono::seconds(10)};
  // This only queues the work; run() below carries it out on this thread and returns when nothing
  // is left. The detached task reports nothing itself, so without a successful Done event the
  // status stays 1.
  boost::asio::co_spawn(context, nivo::apply_update(std::move(job)), boost::asio::detached);
  context.run();
  return sink->succeeded ? 0 : 1;
}
