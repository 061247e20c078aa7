/*
 * Drives CommandHandler with page messages and task events, and checks what it starts, what it
 * sends back to the page and what it refuses. The page and the tasks only record calls, so no task
 * finishes by itself: a test posts Done, Progress or Reload in its place. Posted events wait in a
 * queue until run() feeds them to the handler in order. send() posts a message and drains the
 * queue, so checks after it also see replies the handler posted meanwhile.
 */
#include "shell/command_handler.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace nivo {
namespace {

using nlohmann::json;

struct RecordingPage : PageView {
  std::vector<std::string> scripts;
  int reloads = 0;
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }
  void reload() override { ++reloads; }
};

struct RecordingTasks : UpdateTasks {
  std::vector<std::uint64_t> checks;
  std::vector<std::uint64_t> applies;
  void start_check(std::uint64_t id) override { checks.push_back(id); }
  void start_apply(std::uint64_t id) override { applies.push_back(id); }
};

// Stands in for the window loop: posted events wait until run() hands
// them to the handler, as the real loop does after the current event.
struct LoopedHandler : ShellEventSink {
  RecordingPage page;
  RecordingTasks tasks;
  // Built from page and tasks, so it stays declared after them: members are constructed in
  // declaration order.
  CommandHandler handler{page, tasks, *this};
  std::deque<ShellEvent> queue;

  void post(ShellEvent event) override { queue.push_back(std::move(event)); }
  void run() {
    while (!queue.empty()) {
      // The event leaves the queue before it is handled, so whatever the handler posts meanwhile
      // joins the end and is delivered by this same loop.
      ShellEvent event = std::move(queue.front());
      queue.pop_front();
      handler.handle(std::move(event));
    }
  }
  void send(const std::string& text) {
    post(shell_event::Ipc{text});
    run();
  }
};

TEST(CommandHandler, CheckStartsATaskWhoseDoneReachesThePage) {
  LoopedHandler loop;
  loop.send(R"({"cmd":"check","id":7})");
  loop.send(R"([8,"check"])");
  EXPECT_EQ(loop.tasks.checks, (std::vector<std::uint64_t>{7, 8}));
  EXPECT_TRUE(loop.page.scripts.empty());

  // The false marks a check, not a failure: the reply still says true, because the payload was not
  // made by fail().
  loop.post(shell_event::Done{7, false, json{{"update", false}}});
  loop.run();
  ASSERT_EQ(loop.page.scripts.size(), 1u);
  EXPECT_EQ(loop.page.scripts[0], R"(window.__nivoDesktopDone(7, true, {"update":false}))");
}

TEST(CommandHandler, InvalidMessagesGetNoReply) {
  LoopedHandler loop;
  for (const char* text :
       {R"({"id":-1,"cmd":"check"})", R"({"id":1.5,"cmd":"check"})", R"({"id":7})", "check", ""}) {
    loop.send(text);
  }
  EXPECT_TRUE(loop.page.scripts.empty());
  EXPECT_TRUE(loop.tasks.checks.empty());
  EXPECT_TRUE(loop.tasks.applies.empty());
}

TEST(CommandHandler, UnknownCommandsAreRefused) {
  LoopedHandler loop;
  loop.send(R"({"id":3,"cmd":"Check"})");
  // Names match by exact case, and a reload reaches the page only as an event, not as a command.
  loop.send(R"({"id":4,"cmd":"reload"})");
  EXPECT_EQ(loop.page.scripts,
            (std::vector<std::string>{
                R"(window.__nivoDesktopDone(3, false, {"message":"Неизвестная команда"}))",
                R"(window.__nivoDesktopDone(4, false, {"message":"Неизвестная команда"}))"}));
  EXPECT_TRUE(loop.tasks.checks.empty());
}

TEST(CommandHandler, RefusalIsPostedNotAnsweredInline) {
  LoopedHandler loop;
  // Bypasses send(), which would drain the queue and hide whether the reply was posted or given at
  // once.
  loop.handler.handle(shell_event::Ipc{R"({"id":3,"cmd":"nope"})"});
  EXPECT_TRUE(loop.page.scripts.empty());
  ASSERT_EQ(loop.queue.size(), 1u);
  loop.run();
  EXPECT_EQ(loop.page.scripts.size(), 1u);
}

TEST(CommandHandler, OneInstallationAtATime) {
  LoopedHandler loop;
  loop.send(R"({"id":1,"cmd":"apply"})");
  loop.send(R"({"id":2,"cmd":"apply"})");
  EXPECT_TRUE(loop.handler.update_busy());
  EXPECT_EQ(loop.tasks.applies, (std::vector<std::uint64_t>{1}));
  ASSERT_EQ(loop.page.scripts.size(), 1u);
  EXPECT_EQ(loop.page.scripts[0],
            R"(window.__nivoDesktopDone(2, false, {"message":"Обновление уже идёт"}))");

  // Checks are never refused, and a check's Done does not end the run.
  loop.send(R"({"id":3,"cmd":"check"})");
  loop.post(shell_event::Done{3, false, fail("Нет связи")});
  loop.run();
  EXPECT_EQ(loop.tasks.checks, (std::vector<std::uint64_t>{3}));
  EXPECT_TRUE(loop.handler.update_busy());

  loop.post(shell_event::Progress{50});
  loop.post(shell_event::Progress{250});
  loop.post(shell_event::Reload{});
  loop.post(shell_event::Done{1, true, json{{"ok", true}}});
  loop.run();
  EXPECT_FALSE(loop.handler.update_busy());
  EXPECT_EQ(loop.page.reloads, 1);
  // The five are the refusal of 2, the failed check 3, two progress calls and the end of 1.
  // Progress 250 is capped to 100, and the reload adds no script.
  ASSERT_EQ(loop.page.scripts.size(), 5u);
  EXPECT_EQ(loop.page.scripts[2], "window.__nivoDesktopProgress(50)");
  EXPECT_EQ(loop.page.scripts[3], "window.__nivoDesktopProgress(100)");
  EXPECT_EQ(loop.page.scripts[4], R"(window.__nivoDesktopDone(1, true, {"ok":true}))");

  loop.send(R"({"id":4,"cmd":"apply"})");
  EXPECT_EQ(loop.tasks.applies, (std::vector<std::uint64_t>{1, 4}));
}

TEST(CommandHandler, FailedInstallationFreesTheFlag) {
  LoopedHandler loop;
  loop.send(R"([1,"apply"])");
  // The message holds real quotes and a line feed; the reply must carry them escaped, or they
  // would break the script's string literal.
  loop.post(shell_event::Done{1, true, fail("Ошибка \"сети\"\nповтор")});
  loop.run();
  EXPECT_FALSE(loop.handler.update_busy());
  ASSERT_EQ(loop.page.scripts.size(), 1u);
  EXPECT_EQ(loop.page.scripts[0],
            R"(window.__nivoDesktopDone(1, false, {"message":"Ошибка \"сети\"\nповтор"}))");
}

}  // namespace
}  // namespace nivo
