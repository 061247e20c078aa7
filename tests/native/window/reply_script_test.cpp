#include "shell/reply_script.h"

#include <gtest/gtest.h>

namespace nivo {
namespace {

using nlohmann::json;

TEST(ReplyScript, FailureCarriesTheMessageAsCompactJson) {
  struct Case {
    std::string message;
    std::string script;
  };
  const Case cases[] = {
      {"Неизвестная команда",
       R"(window.__nivoDesktopDone(3, false, {"message":"Неизвестная команда"}))"},
      {"a \"quoted\"\nline/two\\",
       R"(window.__nivoDesktopDone(3, false, {"message":"a \"quoted\"\nline/two\\"}))"},
      {"</script>\t\x01", R"(window.__nivoDesktopDone(3, false, {"message":"</script>\t\u0001"}))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(done_script(3, fail(c.message)), c.script);
  }
}

TEST(ReplyScript, SuccessWritesMembersInByteOrderWithoutSpaces) {
  json result = {{"update", true},
                 {"files", {"css/style.css", "index.html"}},
                 {"remote", "r2/ü"},
                 {"local", ""},
                 {"hashes", json::object()}};
  EXPECT_EQ(
      done_script(18446744073709551615ull, result),
      "window.__nivoDesktopDone(18446744073709551615, true, "
      R"({"files":["css/style.css","index.html"],"hashes":{},"local":"","remote":"r2/ü","update":true}))");
  EXPECT_EQ(done_script(0, json{{"ok", true}}),
            R"(window.__nivoDesktopDone(0, true, {"ok":true}))");
}

TEST(ReplyScript, ProgressIsClampedTo100) {
  EXPECT_EQ(progress_script(0), "window.__nivoDesktopProgress(0)");
  EXPECT_EQ(progress_script(33), "window.__nivoDesktopProgress(33)");
  EXPECT_EQ(progress_script(100), "window.__nivoDesktopProgress(100)");
  EXPECT_EQ(progress_script(101), "window.__nivoDesktopProgress(100)");
  EXPECT_EQ(progress_script(4294967295u), "window.__nivoDesktopProgress(100)");
}

}  // namespace
}  // namespace nivo
