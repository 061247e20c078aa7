// The chat room over HTTP: posting, polling, editing, deleting, unread counts.
#include <regex>

#include "service_fixture.h"

namespace nivo::test {
namespace {

// Exercises the chat as its clients use it: they post, then poll with the last id they know, and
// learn of deletions from the total, the list of present ids and the floor below it. Further tests
// cover the rights to edit, unread counts, refused input and the posting rate. The helpers return
// message ids, which the tests use as polling positions and read marks, so the order of posts
// matters throughout.
int post(ServiceClient& client, const std::string& text) {
  auto reply = client.call("POST", "/api/chat.php", json{{"body", text}});
  EXPECT_EQ(reply.status, 200) << reply.raw.body;
  return reply.body["message"].value("id", 0);
}

std::vector<int> ids(const json& messages) {
  std::vector<int> out;
  for (const auto& m : messages)
    out.push_back(m["id"]);
  return out;
}

TEST_F(ServiceTest, MessagesArePolledAfterAnIdInPostingOrder) {
  ServiceClient ivanov = driver();
  ServiceClient boss = admin();
  int first = post(ivanov, "  Доброе утро <b>&  ");
  int second = post(boss, "Привет");
  EXPECT_GT(second, first);

  auto all = ivanov.call("GET", "/api/chat.php?after=0").body;
  ASSERT_EQ(all["messages"].size(), 2u);
  const json& m = all["messages"][0];
  EXPECT_EQ(m["body"], "Доброе утро <b>&") << "trimmed, stored as typed";
  EXPECT_EQ(m["name"], "ivanov");
  EXPECT_EQ(m["edited"], false);
  EXPECT_EQ(m["image"], "");
  EXPECT_TRUE(std::regex_match(m["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(all["total"], 2);
  // Both messages are listed as present and the floor is 0, so there is no older message left out
  // of the list.
  EXPECT_EQ(all["present"], (json{first, second}));
  EXPECT_EQ(all["floor"], 0);

  auto newer = ivanov.call("GET", "/api/chat.php?after=" + std::to_string(first)).body;
  EXPECT_EQ(ids(newer["messages"]), std::vector<int>{second});
  EXPECT_EQ(ivanov.call("GET", "/api/chat.php?after=-1").status, 400);
  // %27 is an apostrophe: a number with something after it is refused, not read as 1.
  EXPECT_EQ(ivanov.call("GET", "/api/chat.php?after=1%27").status, 400);
}

TEST_F(ServiceTest, OnlyTheAuthorEditsAMessage) {
  ServiceClient ivanov = driver();
  ServiceClient boss = admin();
  int id = post(ivanov, "было");
  // The administrator is refused as well: the role allows deleting a message but not rewriting
  // one.
  auto foreign = boss.call("PATCH", "/api/chat.php", json{{"id", id}, {"body", "чужое"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body["error"], "Можно изменять только свои сообщения");
  // An id that does not exist gives a 404, told apart from somebody else's message.
  EXPECT_EQ(ivanov.call("PATCH", "/api/chat.php", json{{"id", 999}, {"body", "x"}}).status, 404);
  // A lone space is trimmed away and leaves an empty text, which an edit may not store either.
  EXPECT_EQ(ivanov.call("PATCH", "/api/chat.php", json{{"id", id}, {"body", " "}}).status, 400);

  auto own = ivanov.call("PATCH", "/api/chat.php", json{{"id", id}, {"body", "стало"}});
  ASSERT_EQ(own.status, 200);
  EXPECT_EQ(own.body["message"]["body"], "стало");
  EXPECT_EQ(own.body["message"]["edited"], true);
  EXPECT_EQ(boss.call("GET", "/api/chat.php").body["messages"][0]["body"], "стало");
}

TEST_F(ServiceTest, DeletionsShowInPresentFloorAndTotal) {
  ServiceClient ivanov = driver();
  ServiceClient boss = admin();
  // The declarators are evaluated from left to right, so a < b < c.
  int a = post(ivanov, "a"), b = post(ivanov, "b"), c = post(ivanov, "c");
  ASSERT_EQ(boss.call("DELETE", "/api/chat.php", json{{"id", b}}).status, 200);
  EXPECT_EQ(boss.call("DELETE", "/api/chat.php", json{{"id", b}}).status, 404);
  // Polling after the newest id brings no messages, yet the answer still tells that b is gone: the
  // total falls from 3 to 2 and b is missing from the list.
  auto after = ivanov.call("GET", "/api/chat.php?after=" + std::to_string(c)).body;
  EXPECT_EQ(after["messages"].size(), 0u);
  EXPECT_EQ(after["total"], 2);
  EXPECT_EQ(after["present"], (json{a, c}));

  ASSERT_EQ(boss.call("DELETE", "/api/chat.php", json{{"all", true}}).status, 200);
  auto empty = ivanov.call("GET", "/api/chat.php?after=" + std::to_string(c)).body;
  EXPECT_EQ(empty["total"], 0);
  // After a clear the list is an empty array, not null.
  EXPECT_EQ(empty["present"], json::array());
  EXPECT_GT(post(ivanov, "d"), c) << "ids keep rising after a clear";
}

TEST_F(ServiceTest, PresentCoversTheNewestThousandAndFloorMarksTheRest) {
  ServiceClient ivanov = driver();
  {
    auto guard = instance_->database().lock();
    // The recursive query counts i from 1 to 1200 and makes one message of each. The total is kept
    // in a table of its own, which this insert does not touch, so it is raised by the same 1200.
    ASSERT_TRUE(
        instance_->database()
            .exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                  "INSERT INTO chat_messages (user_id, name, body, created_at) "
                  "SELECT 2, 'ivanov', 'm' || i, '2026-12-15T05:00:00Z' FROM n; "
                  "UPDATE chat_totals SET total = total + 1200")
            .ok());
  }
  restart();  // and the count is kept over a restart
  ServiceClient again = client();
  // The old cookie still signs in, because sessions are kept over a restart too.
  again.set_cookie(ivanov.cookie());
  auto answer = again.call("GET", "/api/chat.php?after=0").body;
  EXPECT_EQ(answer["total"], 1200);
  EXPECT_EQ(answer["messages"].size(), 500u) << "the newest 500";
  // The ids run from 1 to 1200, so the newest 500 begin at 1200 - 500 + 1 = 701.
  EXPECT_EQ(answer["messages"][0]["id"], 701);
  EXPECT_EQ(answer["present"].size(), 1000u);
  // The newest thousand are 201 to 1200; the floor is the id just below them. About ids up to 200
  // the list says nothing.
  EXPECT_EQ(answer["floor"], 200);
}

TEST_F(ServiceTest, UnreadCountsAreKeptPerUserWithoutOwnMessages) {
  ServiceClient ivanov = driver();
  ServiceClient boss = admin();
  post(ivanov, "1");
  int last = post(ivanov, "2");
  post(boss, "3");
  EXPECT_EQ(boss.call("GET", "/api/chat_unread.php").body["count"], 2);
  EXPECT_EQ(ivanov.call("GET", "/api/chat_unread.php").body["count"], 1);
  // Marks the driver's second message as read. The administrator's own message has a higher id but
  // is not counted, hence the 0.
  ASSERT_EQ(boss.call("POST", "/api/chat_read.php", json{{"last_read_id", last}}).status, 200);
  EXPECT_EQ(boss.call("GET", "/api/chat_unread.php").body["count"], 0);
  // A read mark never moves back.
  boss.call("POST", "/api/chat_read.php", json{{"last_read_id", 0}});
  EXPECT_EQ(boss.call("GET", "/api/chat_unread.php").body["count"], 0);
  EXPECT_EQ(boss.call("POST", "/api/chat_read.php", json{{"last_read_id", "x"}}).status, 400);
}

// The bad texts are empty, blank, not a string, missing, 501 characters long, not UTF-8 or contain
// a null character. The last two bodies are refused by their size, with a 413 in place of the 400.
TEST_F(ServiceTest, BadMessagesAreRefusedAndNothingIsStored) {
  ServiceClient ivanov = driver();
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {R"({"body":""})", 400},
      {R"({"body":"   "})", 400},
      {R"({"body":5})", 400},
      {R"({})", 400},
      {R"({"body":")" + std::string(501, 'x') + R"("})", 400},
      {"{\"body\":\"\xc3\x28\"}", 400},
      {R"({"body":"a\u0000b"})", 400},
      {"not json", 400},
      {R"({"body":")" + std::string(20000, 'x') + R"("})", 413},
      {R"({"body":")" + std::string(2 * 1024 * 1024, 'x') + R"("})", 413},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ivanov.call("POST", "/api/chat.php", c.body).status, c.status)
        << c.body.substr(0, 40);
  EXPECT_EQ(post(ivanov, std::string(500, 'x')) > 0, true) << "500 characters are allowed";
  // Only the message of exactly 500 characters is there, so none of the refused ones was stored.
  EXPECT_EQ(ivanov.call("GET", "/api/chat.php").body["total"], 1);
}

TEST_F(ServiceTest, OnePersonsFloodOfPostsIsHeldToARateOthersPostOn) {
  ServiceClient ivanov = driver();
  ServiceClient boss = admin();
  int accepted = 0;
  ApiReply refused;
  // Even turns post and odd turns edit message 1, which the first turn created, so both kinds draw
  // on one allowance. The loop ends with the first refusal, whose status is no longer 0, or after
  // 300 calls.
  for (int i = 0; i < 300 && refused.status == 0; ++i) {
    auto reply = ivanov.call(i % 2 ? "PATCH" : "POST", "/api/chat.php",
                             i % 2 ? json{{"id", 1}, {"body", "правка"}} : json{{"body", "поток"}});
    if (reply.status == 200)
      ++accepted;
    else
      refused = reply;
  }
  // The burst, and what two a second add while it is spent.
  EXPECT_GE(accepted, 60);
  EXPECT_LT(accepted, 120);
  EXPECT_EQ(refused.status, 429) << refused.raw.body;
  // At two a second the next message is allowed within half a second, which the text gives as a
  // whole second.
  EXPECT_EQ(refused.body["error"], "Слишком много сообщений подряд. Повторите через 1 с.");
  EXPECT_EQ(boss.call("POST", "/api/chat.php", json{{"body", "я на месте"}}).status, 200);
  EXPECT_EQ(ivanov.call("GET", "/api/chat.php?after=0").status, 200) << "reading goes on";
}

}  // namespace
}  // namespace nivo::test
