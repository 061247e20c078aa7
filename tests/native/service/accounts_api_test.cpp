// Sign-in, sessions, profile, registration and the access rules.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <thread>

#include "service/credentials.h"
#include "service/driver_directory.h"
#include "service_fixture.h"

namespace nivo::test {
namespace {

// Runs a service instance and calls it over HTTP to check who may do what with an account: the
// need for a session, the administrator role, sign-in limits, the password rule, profile changes,
// invitations and clashing names. A typical test takes clients from the fixture, sends a call,
// compares status and error text, then makes a further call to see what state the first one left.
// Where an answer cannot show or bring about a state, the test works on the service's database
// directly. Order matters inside a test, since accounts, sessions, tokens and attempt counts carry
// over from one call to the next.
struct Call {
  const char* method;
  const char* target;
  const char* body;
};

// Every call that needs a session, with a body that would otherwise pass.
const std::vector<Call> kSignedInCalls = {
    {"PATCH", "/api/profile.php", R"({"tab_code":"1"})"},
    {"DELETE", "/api/profile.php", "{}"},
    {"GET", "/api/search.php?q=1", ""},
    {"GET", "/api/drivers.php", ""},
    {"POST", "/api/drivers.php", R"({"tab_code":"1","name":"А"})"},
    {"GET", "/api/users.php", ""},
    {"POST", "/api/invites.php", "{}"},
    {"GET", "/api/plan.php", ""},
    {"PUT", "/api/plan.php", R"({"plan":{}})"},
    {"GET", "/api/shift_tabs.php", ""},
    {"PUT", "/api/shift_tabs.php",
     R"({"id":"weekdays-203","shift":1,"tab":"1","day":"2026-12-15"})"},
    {"GET", "/api/chat.php?after=0", ""},
    {"POST", "/api/chat.php", R"({"body":"x"})"},
    {"DELETE", "/api/chat.php", R"({"all":true})"},
    {"POST", "/api/chat_read.php", R"({"last_read_id":1})"},
    {"GET", "/api/chat_unread.php", ""},
};

// The administrators' calls, refused to a driver.
const std::vector<Call> kAdminCalls = {
    {"POST", "/api/drivers.php", R"({"tab_code":"1","name":"А"})"},
    {"PATCH", "/api/drivers.php", R"({"id":1,"tab_code":"1","name":"А"})"},
    {"DELETE", "/api/drivers.php", R"({"id":1})"},
    {"GET", "/api/users.php", ""},
    {"POST", "/api/invites.php", "{}"},
    {"PUT", "/api/shift_tabs.php",
     R"({"id":"weekdays-203","shift":1,"tab":"1","day":"2026-12-15"})"},
    {"DELETE", "/api/chat.php", R"({"all":true})"},
    {"DELETE", "/api/chat.php", R"({"id":1})"},
};

// The bodies are acceptable on purpose: a 400 or 403 in place of the 401 would mean that something
// else was checked ahead of the session.
TEST_F(ServiceTest, CallsWithoutSessionAreRefusedWithTheSignInText) {
  ServiceClient anonymous = client();
  for (const auto& call : kSignedInCalls) {
    auto reply = anonymous.call(call.method, call.target, std::string(call.body));
    EXPECT_EQ(reply.status, 401) << call.method << " " << call.target;
    EXPECT_EQ(reply.body.value("error", ""), "Требуется вход") << call.target;
  }
  // A made-up cookie is no session either.
  anonymous.set_cookie("nivo_session=forged");
  EXPECT_EQ(anonymous.call("GET", "/api/plan.php").status, 401);
}

// A driver has a valid session, so the answer is 403 and not 401. No chat message is posted here,
// which also pins the order of checks: the role has to be refused before message 1 is looked up,
// or the last call would end in a 404.
TEST_F(ServiceTest, AdministratorCallsAreRefusedToDrivers) {
  ServiceClient ivanov = driver();
  for (const auto& call : kAdminCalls) {
    auto reply = ivanov.call(call.method, call.target, std::string(call.body));
    EXPECT_EQ(reply.status, 403) << call.method << " " << call.target;
    EXPECT_FALSE(reply.body.value("error", "").empty());
  }
  // The counterpart: the same address answers an administrator, so the refusals above come from
  // the role and not from a broken route.
  ServiceClient boss = admin();
  EXPECT_EQ(boss.call("GET", "/api/users.php").status, 200);
}

// Having no session is no error for this call; a missing "user" key is the sign of it. Other tests
// here use that to find out whether a cookie still signs anyone in.
TEST_F(ServiceTest, MeAnswersAnyoneAndNamesTheSignedInUser) {
  auto anonymous = client().call("GET", "/api/me.php");
  EXPECT_EQ(anonymous.status, 200);
  EXPECT_FALSE(anonymous.body.contains("user"));

  ServiceClient ivanov = driver();
  auto me = ivanov.call("GET", "/api/me.php");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["name"], "ivanov");
  EXPECT_EQ(me.body["user"]["role"], "user");
  // A user without a personnel number gets an empty string, not null and not a missing field.
  EXPECT_EQ(me.body["user"]["tab_code"], "");
  EXPECT_GT(me.body["user"]["id"].get<int>(), 0);
}

TEST_F(ServiceTest, SessionCookieIsRandomHttpOnlyLaxAndStoredHashed) {
  ServiceClient ivanov = client();
  auto reply = ivanov.login("ivanov", kDriverPassword);
  ASSERT_EQ(reply.status, 200);
  std::string header = reply.raw.header("set-cookie");
  EXPECT_NE(header.find("HttpOnly"), std::string::npos) << header;
  EXPECT_NE(header.find("SameSite=Lax"), std::string::npos);
  EXPECT_NE(header.find("Path=/"), std::string::npos);
  EXPECT_EQ(header.find("Secure"), std::string::npos) << "plain HTTP cannot carry a Secure cookie";
  // Cuts off the cookie's name so that only the token is measured and compared with the table.
  std::string token = ivanov.cookie().substr(std::string("nivo_session=").size());
  // With six bits to a character, 22 characters hold 132 bits, while 21 would hold 126.
  EXPECT_GE(token.size(), 22u) << "at least 128 bits";

  ServiceClient other = driver();
  EXPECT_NE(other.cookie(), ivanov.cookie());

  // The service runs in this process and works on the same Database object, so the lock is taken
  // before the statement is made. The guard is declared first and therefore released last, after
  // the statement is gone.
  auto guard = instance_->database().lock();
  service::Statement rows(instance_->database(), "SELECT token_hash FROM sessions");
  int count = 0;
  while (rows.step()) {
    ++count;
    EXPECT_NE(rows.text(0), token);
  }
  // One row for each of the two sign-ins: the second has not replaced the first. The count also
  // proves that the loop ran, since an empty table would pass the comparison inside it.
  EXPECT_EQ(count, 2);
}

// The first two rows must get the same answer, so that a reply does not tell whether a name
// exists. Further down, one body lacks its closing brace, one holds a byte that is not UTF-8, and
// the last name has 65 characters, one over the limit.
TEST_F(ServiceTest, SignInRefusalsNameTheProblem) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"name":"ivanov","password":"Wrongpass1"})", 401, "Неверное имя или пароль"},
      {R"({"name":"nobody","password":"Driverpass1"})", 401, "Неверное имя или пароль"},
      {R"({"name":"ivanov"})", 400, "Не указано поле password"},
      {R"({"name":5,"password":"x"})", 400, "Поле name должно быть строкой"},
      {R"({"name":"ivanov","password":"x")", 400, "Неверный JSON в запросе"},
      {R"(["ivanov"])", 400, "Ожидался JSON-объект"},
      {"{\"name\":\"iva\xff\",\"password\":\"x\"}", 400, "Неверный JSON в запросе"},
      {R"({"name":")" + std::string(65, 'a') + R"(","password":"x"})", 400,
       "Поле name длиннее 64 символов"},
  };
  for (const auto& c : cases) {
    auto reply = client().call("POST", "/api/login.php", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body.value("error", ""), c.error) << c.body;
  }
  EXPECT_EQ(client().call("GET", "/api/login.php").status, 405);
}

// Wrong passwords for `name` from `client` until one is refused unchecked;
// the statuses in order.
std::vector<int> guess_until_refused(ServiceClient& client, const std::string& name) {
  // The empty test comes before back(), which is undefined on an empty vector. At 12 attempts the
  // loop gives up without a 429, so callers check the last status themselves. The result holds at
  // least one entry.
  std::vector<int> statuses;
  while (statuses.size() < 12 && (statuses.empty() || statuses.back() != 429))
    statuses.push_back(client.login(name, "Wrongpass1").status);
  return statuses;
}

// Failures are counted for a name and an address together. The test uses up the allowance of one
// such pair, then changes first the address and then the name.
TEST_F(ServiceTest, GuessingFromOneAddressDoesNotLockTheNameElsewhere) {
  ServiceClient attacker = client_from("127.0.0.2");
  auto statuses = guess_until_refused(attacker, "admin");
  // Three 401s and the closing 429 make four entries; with fewer, begin() + 3 below could run past
  // the end.
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(std::vector<int>(statuses.begin(), statuses.begin() + 3),
            (std::vector<int>{401, 401, 401}));
  ASSERT_EQ(statuses.back(), 429);
  // Even the right password gets a 429 now, which shows that the refusal comes before the password
  // is checked.
  auto refused = attacker.login("admin", kAdminPassword);
  EXPECT_EQ(refused.status, 429);
  // The remaining seconds depend on how long the attempts took, so the text is matched by a
  // pattern.
  EXPECT_TRUE(std::regex_match(
      refused.body.value("error", ""),
      std::regex("Слишком много неудачных попыток входа. Повторите через [0-9]+ с.")))
      << refused.raw.body;

  // The same name from another address, then another name from the same address: neither half of
  // the pair is blocked by itself.
  EXPECT_EQ(client_from("127.0.0.3").login("admin", kAdminPassword).status, 200);
  EXPECT_EQ(client_from("127.0.0.2").login("ivanov", kDriverPassword).status, 200);
}

TEST_F(ServiceTest, SignInThrottleSurvivesARestart) {
  ServiceClient attacker = client_from("127.0.0.2");
  ASSERT_EQ(guess_until_refused(attacker, "admin").back(), 429);
  restart();
  // Fresh counts would allow three more guesses; the kept ones at most one.
  ServiceClient again = client_from("127.0.0.2");
  // With fresh counts the statuses would be 401, 401, 401, 429, four in all. Two leave room for a
  // single guess, in case the wait ran out during the restart.
  auto statuses = guess_until_refused(again, "admin");
  EXPECT_LE(statuses.size(), 2u);
  EXPECT_EQ(statuses.back(), 429);
}

// A limit of its own, apart from the one on wrong passwords: each attempt here has the right
// password, ten pass and the eleventh is refused. The last line shows that the same account can
// still sign in from another address.
TEST_F(ServiceTest, SignInsPerAccountAndAddressAreLimited) {
  ServiceClient same = client_from("127.0.0.2");
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(same.login("ivanov", kDriverPassword).status, 200) << "sign-in " << i + 1;
  auto refused = same.login("ivanov", kDriverPassword);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body.value("error", ""),
            "Слишком много входов подряд. Повторите через 10 мин.");
  EXPECT_EQ(client_from("127.0.0.3").login("ivanov", kDriverPassword).status, 200);
}

// Takes the database lock itself and holds it while the statement lives; the burst below calls it
// from several threads at once. COUNT(*) yields a row even for an unknown name, giving 0, so -1
// means that the query failed.
std::int64_t sessions_of(service::Database& db, const std::string& name) {
  auto guard = db.lock();
  service::Statement count(db,
                           "SELECT COUNT(*) FROM sessions s JOIN users u ON u.id = s.user_id "
                           "WHERE u.name = ?");
  count.bind(1, name);
  return count.step() ? count.integer(0) : -1;
}

// Each thread signs in and notes how many sessions exist once its answer is there. If answers were
// held back until the whole burst was hashed, each note would be 10; answers sent one by one give
// small numbers early on. An upload sent meanwhile shows whether other requests get through.
TEST_F(ServiceTest, ABurstOfSignInsAnswersAsEachHashFinishes) {
  ServiceClient ivanov = driver();
  constexpr int kSignIns = 10;
  std::mutex mutex;
  std::vector<std::int64_t> sessions_seen;  // by each sign-in as its answer came
  std::vector<std::thread> burst;
  for (int i = 0; i < kSignIns; ++i) {
    burst.emplace_back([&, i] {
      int status =
          client_from("127.0.0." + std::to_string(10 + i)).login("admin", kAdminPassword).status;
      // Read before the mutex is taken, so that waiting for another thread does not make the
      // number grow. The mutex guards only the vector.
      std::int64_t sessions = sessions_of(instance_->database(), "admin");
      std::lock_guard lock(mutex);
      sessions_seen.push_back(status == 200 ? sessions : -1);
    });
  }
  // Give the burst a moment to queue its hashes first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string boundary = "b0undary";
  std::string form = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.csv\"\r\n\r\n"
                     "a;b\r\n--" +
                     boundary + "--\r\n";
  // Sent with a cookie obtained before the burst, so the upload needs no password hash of its own
  // and has no reason to wait for one.
  HttpReply upload = http_request(
      instance_->port(), "POST", "/api/chat_file.php",
      {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Cookie", ivanov.cookie()}},
      form);
  // Has to be read before the joins: after them all the sign-ins are done and the count would say
  // nothing about the upload.
  std::int64_t sessions_at_upload = sessions_of(instance_->database(), "admin");
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the whole program. From here on the vector can be read without the
  // mutex.
  for (auto& thread : burst)
    thread.join();

  EXPECT_EQ(upload.status, 200) << upload.body;
  EXPECT_LT(sessions_at_upload, kSignIns) << "the upload waited for every hash";
  ASSERT_EQ(sessions_seen.size(), static_cast<std::size_t>(kSignIns));
  // A failed sign-in was noted as -1, which would pass as the smallest count in the last check, so
  // failures are ruled out first.
  EXPECT_EQ(std::count(sessions_seen.begin(), sessions_seen.end(), -1), 0);
  // The first answer went out while most hashes were still to run.
  EXPECT_LT(*std::min_element(sessions_seen.begin(), sessions_seen.end()), kSignIns / 2);
}

TEST_F(ServiceTest, LogoutEndsTheSessionOnTheService) {
  ServiceClient ivanov = driver();
  // Copied before the logout, so that the old value can be sent again whatever the client keeps
  // afterwards.
  std::string cookie = ivanov.cookie();
  auto out = ivanov.call("POST", "/api/logout.php", "{}");
  EXPECT_EQ(out.status, 200);
  // Max-Age=0 makes the browser drop its cookie. That alone would leave the session open to anyone
  // with a copy, hence the replay from a second client below.
  EXPECT_NE(out.raw.header("set-cookie").find("Max-Age=0"), std::string::npos);
  ServiceClient replay = client();
  replay.set_cookie(cookie);
  EXPECT_FALSE(replay.call("GET", "/api/me.php").body.contains("user"));
  EXPECT_EQ(replay.call("GET", "/api/chat.php").status, 401);
}

TEST_F(ServiceTest, SessionsUnusedFor30DaysEnd) {
  ServiceClient ivanov = driver();
  {
    // Ages the session instead of waiting: 30 * 86400 is 2592000 seconds, and one more puts it
    // past the limit. The block releases the lock before the next HTTP call, which needs the
    // database too.
    auto guard = instance_->database().lock();
    ASSERT_TRUE(instance_->database()
                    .exec("UPDATE sessions SET last_used = last_used - 30 * 86400 - 1")
                    .ok());
  }
  EXPECT_EQ(ivanov.call("GET", "/api/plan.php").status, 401);
}

// "Abcdefg1" has eight characters and passes, "Abcdef1" has seven and fails. The rows with a
// space, a tab or Cyrillic letters contain every required kind, so they fail for the foreign
// characters alone.
TEST(PasswordRule, LatinLettersAndDigitsWithEveryKindAtLeastEight) {
  struct Case {
    const char* password;
    bool accepted;
  } cases[] = {
      {"Good1pass", true},     {"Abcdefg1", true},
      {"Abcdef1", false},      {"alllower1", false},
      {"ALLUPPER1", false},    {"NoDigitsHere", false},
      {"With space1A", false}, {"Пароль1Aa", false},
      {"Tab\tAbc12", false},   {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service::password_follows_rule(c.password), c.accepted) << c.password;
}

// Foreign characters are reported ahead of anything else. Missing kinds come next, with the length
// added after a semicolon when it is short as well; "Abc1" lacks no kind, so only its length is
// named. The last row has 3 + 126 = 129 characters, one over the limit.
TEST(PasswordRule, TheRefusalNamesWhatIsMissing) {
  struct Case {
    std::string password;
    std::string problem;
  } cases[] = {
      {"Good1pass", ""},
      {"alllower1", "В пароле нет заглавной буквы"},
      {"ALLUPPER1", "В пароле нет строчной буквы"},
      {"NoDigitsHere", "В пароле нет цифры"},
      {"abcdefgh", "В пароле нет заглавной буквы и цифры"},
      {"Abc1", "Пароль короче 8 символов"},
      {"abc", "В пароле нет заглавной буквы и цифры; длина не менее 8 символов"},
      {"", "В пароле нет заглавной буквы, строчной буквы и цифры; длина не менее 8 символов"},
      {"Пароль1Aa", "В пароле допустимы только латинские буквы и цифры"},
      {"With space1A", "В пароле допустимы только латинские буквы и цифры"},
      {"Aa1" + std::string(126, 'b'), "Пароль длиннее 128 символов"},
  };
  // An accepted password yields no problem at all; value_or turns that into the empty string used
  // in the table.
  for (const auto& c : cases)
    EXPECT_EQ(service::password_problem(c.password).value_or(""), c.problem) << c.password;
}

// An unknown name must cost what a wrong password costs: one verification
// at the cost real hashes are made with, and no hash made on the spot.
TEST(UnknownNameHash, HasTheCostOfRealHashesAndMatchesNoPassword) {
  // This test runs without the service fixture, so it sets up the credentials itself before the
  // first hash is made.
  ASSERT_TRUE(service::init_credentials());
  auto real = service::hash_password("Good1pass");
  ASSERT_TRUE(real);
  EXPECT_TRUE(service::has_current_cost(real.value()));
  EXPECT_TRUE(service::has_current_cost(service::unknown_name_hash()));
  EXPECT_FALSE(service::verify_password(service::unknown_name_hash(), "Good1pass"));
  EXPECT_FALSE(service::verify_password(service::unknown_name_hash(), ""));
}

// A personnel number is saved without the current password, while a new name and password are sent
// together with it. The refused changes come first and must alter nothing, because the final one
// still gives the old password as the current one.
TEST_F(ServiceTest, ProfileKeepsThePersonnelNumberAndChangesNameAndPassword) {
  ServiceClient ivanov = driver();
  ServiceClient second_device = driver();
  auto saved = ivanov.call("PATCH", "/api/profile.php", json{{"tab_code", " 1234/5678 "}});
  ASSERT_EQ(saved.status, 200) << saved.raw.body;
  EXPECT_EQ(saved.body["user"]["tab_code"], "1234/5678");
  auto cleared = ivanov.call("PATCH", "/api/profile.php", json{{"tab_code", ""}});
  EXPECT_EQ(cleared.body["user"]["tab_code"], "");
  // Letters, a trailing letter, a slash with nothing after it and a dash all break the rule. An
  // empty value is no breach: it clears the number, as shown above.
  for (const char* tab : {"abc", "12a", "12/", "1-2"}) {
    auto refused = ivanov.call("PATCH", "/api/profile.php", json{{"tab_code", tab}});
    EXPECT_EQ(refused.status, 400) << tab;
    EXPECT_EQ(refused.body["error"], std::string(service::kPersonnelNumberRule)) << tab;
  }
  // 33 digits break nothing but the length, so this refusal is about length only.
  EXPECT_EQ(
      ivanov.call("PATCH", "/api/profile.php", json{{"tab_code", std::string(33, '1')}}).status,
      400);

  auto mismatch = ivanov.call("PATCH", "/api/profile.php",
                              json{{"name", "Иванов"},
                                   {"current_password", kDriverPassword},
                                   {"password", "Newpass12"},
                                   {"password2", "Newpass13"}});
  EXPECT_EQ(mismatch.status, 400);
  EXPECT_EQ(mismatch.body["error"], "Пароли не совпадают");
  // The two copies agree here, which leaves the password rule as the reason for the refusal.
  auto weak = ivanov.call("PATCH", "/api/profile.php",
                          json{{"name", "Иванов"},
                               {"current_password", kDriverPassword},
                               {"password", "weak"},
                               {"password2", "weak"}});
  EXPECT_EQ(weak.status, 400);
  EXPECT_EQ(weak.body["error"], "В пароле нет заглавной буквы и цифры; длина не менее 8 символов");
  auto taken = ivanov.call("PATCH", "/api/profile.php",
                           json{{"name", "admin"},
                                {"current_password", kDriverPassword},
                                {"password", "Newpass12"},
                                {"password2", "Newpass12"}});
  EXPECT_EQ(taken.status, 409);

  auto changed = ivanov.call("PATCH", "/api/profile.php",
                             json{{"name", "Иванов"},
                                  {"current_password", kDriverPassword},
                                  {"password", "Newpass12"},
                                  {"password2", "Newpass12"}});
  ASSERT_EQ(changed.status, 200) << changed.raw.body;
  EXPECT_EQ(changed.body["user"]["name"], "Иванов");
  // The session that made the change stays signed in; only the one opened on the second device is
  // ended.
  EXPECT_EQ(ivanov.call("GET", "/api/me.php").body["user"]["name"], "Иванов");
  EXPECT_EQ(second_device.call("GET", "/api/plan.php").status, 401)
      << "a new password ends the other sessions";
  EXPECT_EQ(client().login("Иванов", "Newpass12").status, 200);
  EXPECT_EQ(client().login("ivanov", kDriverPassword).status, 401);
}

TEST_F(ServiceTest, PasswordChangeNeedsTheCurrentPassword) {
  ServiceClient ivanov = driver();
  // Missing, empty and wrong: the three get the same 403 and the same text. A missing field is not
  // reported as a 400 here, unlike at sign-in.
  const json wrong_current[] = {
      json{{"name", "ivanov"}, {"password", "Newpass12"}, {"password2", "Newpass12"}},
      json{{"name", "ivanov"},
           {"current_password", ""},
           {"password", "Newpass12"},
           {"password2", "Newpass12"}},
      json{{"name", "ivanov"},
           {"current_password", "Driverpass2"},
           {"password", "Newpass12"},
           {"password2", "Newpass12"}},
  };
  for (const auto& body : wrong_current) {
    auto refused = ivanov.call("PATCH", "/api/profile.php", body);
    EXPECT_EQ(refused.status, 403) << body;
    EXPECT_EQ(refused.body.value("error", ""), "Неверный текущий пароль") << body;
  }
  EXPECT_EQ(client().login("ivanov", kDriverPassword).status, 200) << "the password is as it was";
  EXPECT_EQ(ivanov.call("GET", "/api/me.php").body["user"]["name"], "ivanov");
}

TEST_F(ServiceTest, DeletingTheProfileEndsItsSessionsAndAccount) {
  ServiceClient ivanov = driver();
  // Gives the account a stored plan first, so that the deletion is tried on a user who has data of
  // their own.
  ASSERT_EQ(ivanov.call("PUT", "/api/plan.php", json{{"plan", json::object()}}).status, 200);
  auto deleted = ivanov.call("DELETE", "/api/profile.php", "{}");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_FALSE(ivanov.call("GET", "/api/me.php").body.contains("user"));
  // The refusal is the one an unknown name gets.
  EXPECT_EQ(client().login("ivanov", kDriverPassword).status, 401);
}

TEST_F(ServiceTest, TheOnlyAdministratorCannotDeleteTheirProfile) {
  ServiceClient boss = admin();
  auto refused = boss.call("DELETE", "/api/profile.php", "{}");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body["error"], "Нельзя удалить профиль единственного администратора");
  EXPECT_EQ(boss.call("GET", "/api/me.php").body["user"]["name"], "admin") << "still signed in";
  EXPECT_EQ(client().login("admin", kAdminPassword).status, 200);

  // With a second administrator one of the two may leave; the last one stays.
  ASSERT_TRUE(service::create_user(instance_->database(), "deputy", kAdminPassword, true).ok());
  // The last argument of create_user above makes the deputy an administrator, so for a moment
  // there are two and the deputy's deletion is allowed. That leaves one again, and the next
  // deletion is refused.
  ServiceClient deputy = signed_in("deputy", kAdminPassword);
  EXPECT_EQ(deputy.call("DELETE", "/api/profile.php", "{}").status, 200);
  EXPECT_EQ(boss.call("DELETE", "/api/profile.php", "{}").status, 409);
  // Of admin, ivanov and deputy only the deputy is gone.
  EXPECT_EQ(boss.call("GET", "/api/users.php").body["users"].size(), 2u);
}

TEST_F(ServiceTest, InvitationLinksNameTheServiceNotTheRequestHost) {
  ServiceClient boss = admin();
  // Written out by hand to choose the Host header freely. Content-Length 2 covers the body "{}",
  // and Connection: close has the service end the exchange after one answer.
  std::string reply = raw_exchange(
      instance_->port(),
      "POST /api/invites.php HTTP/1.1\r\nHost: evil.example\r\nCookie: " + boss.cookie() +
          "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
          "Connection: close\r\n\r\n{}");
  auto head_end = reply.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << reply;
  // Parsing without exceptions: a broken body gives a discarded value, which fails the is_object
  // check below and prints the reply instead of throwing.
  auto body = json::parse(reply.substr(head_end + 4), nullptr, false);
  ASSERT_TRUE(body.is_object() && body.contains("url")) << reply;
  EXPECT_EQ(body["url"], "http://127.0.0.1:" + std::to_string(instance_->port()) +
                             "/invite.html?token=" + body["token"].get<std::string>());
}

// Follows one token through its life: looked up, refused twice for reasons that lie in the form,
// spent by a successful registration, then refused for good.
TEST_F(ServiceTest, InvitationsRegisterOneAccountEach) {
  ServiceClient boss = admin();
  auto invite = boss.call("POST", "/api/invites.php", "{}");
  ASSERT_EQ(invite.status, 200) << invite.raw.body;
  std::string url = invite.body["url"];
  std::string token = invite.body["token"];
  // Without --public-origin the link points at the address the service listens on.
  EXPECT_EQ(
      url, "http://127.0.0.1:" + std::to_string(instance_->port()) + "/invite.html?token=" + token);
  EXPECT_TRUE(std::regex_match(invite.body["expires_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)")));

  ServiceClient newcomer = client();
  // Looking a token up does not spend it; the same token is used for the registration below.
  EXPECT_EQ(newcomer.call("GET", "/api/register.php?token=" + token).status, 200);
  EXPECT_EQ(newcomer.call("GET", "/api/register.php?token=bogus").body["error"],
            "Ссылка недействительна или уже использована.");

  auto weak = newcomer.call("POST", "/api/register.php",
                            json{{"token", token},
                                 {"name", "Петров"},
                                 {"password", "weakpass"},
                                 {"password2", "weakpass"}});
  EXPECT_EQ(weak.status, 400);
  // "weakpass" has eight characters, so the text names the missing kinds but not the length.
  EXPECT_EQ(weak.body["error"], "В пароле нет заглавной буквы и цифры");
  auto taken = newcomer.call("POST", "/api/register.php",
                             json{{"token", token},
                                  {"name", "ivanov"},
                                  {"password", "Goodpass1"},
                                  {"password2", "Goodpass1"}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(newcomer.call("GET", "/api/register.php?token=" + token).status, 200)
      << "a refused registration leaves the link usable";

  auto done = newcomer.call("POST", "/api/register.php",
                            json{{"token", token},
                                 {"name", "Петров"},
                                 {"password", "Goodpass1"},
                                 {"password2", "Goodpass1"}});
  ASSERT_EQ(done.status, 200) << done.raw.body;
  // The new driver is signed in by the registration itself.
  EXPECT_EQ(done.body["user"]["name"], "Петров");
  EXPECT_EQ(newcomer.call("GET", "/api/me.php").body["user"]["name"], "Петров");
  EXPECT_EQ(newcomer.call("GET", "/api/plan.php").status, 200);
  // Name and password are both acceptable and the client is new, so only the spent token can cause
  // the 410.
  auto again = client().call("POST", "/api/register.php",
                             json{{"token", token},
                                  {"name", "Сидоров"},
                                  {"password", "Goodpass1"},
                                  {"password2", "Goodpass1"}});
  EXPECT_EQ(again.status, 410);
  EXPECT_EQ(again.body["error"], "Ссылка недействительна или уже использована.");
  EXPECT_EQ(client().login("Петров", "Goodpass1").status, 200);

  auto users = boss.call("GET", "/api/users.php").body["users"];
  ASSERT_EQ(users.size(), 3u);
  // The two accounts of the fixture come first and the newcomer is listed last.
  EXPECT_EQ(users[2]["name"], "Петров");
  EXPECT_EQ(users[2]["role"], "user");
}

// Names that look the same on screen belong to one account: a newcomer
// cannot pass for the administrator or a colleague.
TEST_F(ServiceTest, LookAlikeNamesAreRefusedAsTaken) {
  ServiceClient boss = admin();
  std::string token = boss.call("POST", "/api/invites.php", "{}").body["token"];
  // Each attempt comes from a new client but with the same token, which works only as long as
  // refusals leave the token unspent.
  auto register_as = [&](const std::string& name) {
    return client().call("POST", "/api/register.php",
                         json{{"token", token},
                              {"name", name},
                              {"password", "Goodpass1"},
                              {"password2", "Goodpass1"}});
  };
  struct Case {
    std::string name;
    int status;
    std::string error;
  };
  // Two different texts for a clash: the full-width spelling becomes exactly "admin" once
  // normalised, so the name is the same, while a Cyrillic letter or capitals leave a different
  // name that merely looks alike. Invisible characters give a 400, as the name itself is not
  // acceptable.
  const Case refused[] = {
      {"\u0430dmin", 409, "Пользователь с похожим именем уже есть"},  // Cyrillic а
      {"ADMIN", 409, "Пользователь с похожим именем уже есть"},
      {"\uFF41\uFF44\uFF4D\uFF49\uFF4E", 409, "Пользователь с таким именем уже есть"},
      {"iv\u0430nov", 409, "Пользователь с похожим именем уже есть"},
      {"adm\u200Bin", 400, "Имя содержит невидимые или управляющие символы"},
      {"\u202Enimda", 400, "Имя содержит невидимые или управляющие символы"},
  };
  for (const auto& c : refused) {
    auto reply = register_as(c.name);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.raw.body;
    EXPECT_EQ(reply.body["error"], c.error) << c.name;
  }

  // The link survives the refusals; the name is stored normalised and found
  // however its spaces were typed.
  auto done = register_as("  Петров\u00A0 Пётр ");
  // The outer spaces go, and the no-break space with the plain one after it becomes a single
  // space.
  ASSERT_EQ(done.status, 200) << done.raw.body;
  EXPECT_EQ(done.body["user"]["name"], "Петров Пётр");
  EXPECT_EQ(client().login("Петров   Пётр", "Goodpass1").status, 200);

  // A rename keeps to the same rule, but one's own name may change case.
  ServiceClient petrov = signed_in("Петров Пётр", "Goodpass1");
  // The current password is sent again as the new one, so the name is the only thing that changes.
  auto rename = [&](const std::string& name) {
    return petrov.call("PATCH", "/api/profile.php",
                       json{{"name", name},
                            {"current_password", "Goodpass1"},
                            {"password", "Goodpass1"},
                            {"password2", "Goodpass1"}});
  };
  EXPECT_EQ(rename("IVANOV").status, 409);
  // The new spelling looks like the stored one, so the comparison has to leave out the account
  // being renamed.
  auto recased = rename("ПЕТРОВ Пётр");
  ASSERT_EQ(recased.status, 200) << recased.raw.body;
  EXPECT_EQ(recased.body["user"]["name"], "ПЕТРОВ Пётр");

  // Accounts stored before the rule keep their names and sign-ins, even when
  // they clash with each other.
  std::string hash = service::hash_password("Goodpass1").value();
  for (const char* legacy : {"Admin", "Сидо\u200Bров"}) {
    std::string name = legacy;
    // Inserted by SQL because a registration would refuse both: "Admin" looks like admin, and the
    // other name contains a zero-width space.
    service::Statement insert(instance_->database(),
                              "INSERT INTO users (name, password_hash, role, created_at) "
                              "VALUES (?, ?, 'user', '2026-01-01 00:00')");
    insert.bind(1, name).bind(2, hash).step();
    ASSERT_FALSE(insert.failed()) << insert.error();
    ServiceClient old_account = client();
    EXPECT_EQ(old_account.login(name, "Goodpass1").status, 200) << legacy;
    EXPECT_EQ(old_account
                  .call("PATCH", "/api/profile.php",
                        json{{"name", name},
                             {"current_password", "Goodpass1"},
                             {"password", "Newpass12"},
                             {"password2", "Newpass12"}})
                  .status,
              200)
        << legacy << ": keeping one's name is no rename";
  }
  // "Admin" exists by now as well, and each of the two still signs in under its own exact
  // spelling.
  EXPECT_EQ(client().login("admin", kAdminPassword).status, 200);
}

TEST_F(ServiceTest, ExpiredInvitationsAreRefused) {
  std::string token = admin().call("POST", "/api/invites.php", "{}").body["token"];
  {
    // Zero lies far in the past for any clock, so the invitation counts as expired at once.
    auto guard = instance_->database().lock();
    ASSERT_TRUE(instance_->database().exec("UPDATE invites SET expires_at = 0").ok());
  }
  EXPECT_EQ(client().call("GET", "/api/register.php?token=" + token).status, 410);
}

TEST_F(ServiceTest, PasswordsAreNeverStoredInTheClear) {
  SKIP_ON_POSTGRESQL("reads the database file");
  client().login("ivanov", kDriverPassword);
  instance_.reset();  // flushes the WAL into the file we read
  std::string bytes = read_file(dir_.path() / "data/service.db");
  // Takes in whatever else lies beside the database; folders are skipped, not searched.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "data"))
    if (entry.is_regular_file()) bytes += read_file(entry.path());
  EXPECT_EQ(bytes.find(kDriverPassword), std::string::npos);
  EXPECT_EQ(bytes.find(kAdminPassword), std::string::npos);
  // Proves that the bytes really contain the password table; without it, unreadable or empty files
  // would pass the two checks above.
  EXPECT_NE(bytes.find("$argon2id$"), std::string::npos);
}

TEST_F(ServiceTest, TheDatabaseAndMediaAreCreatedPrivate) {
  namespace fs = std::filesystem;
  SKIP_ON_POSTGRESQL("the modes of the database files; the media folder is the same on both");
  // A fresh data folder under the usual umask, as a start by hand makes it.
  instance_.reset();
  // The service is stopped first, since its database would otherwise still be open while the
  // folder is removed.
  fs::remove_all(dir_.path() / "data");
  // A umask of 022 would give new files mode 644 and folders 755, so the stricter modes below must
  // come from the service itself. The umask belongs to the whole process and is put back right
  // after the start.
  mode_t usual = ::umask(022);
  start();
  ::umask(usual);
  // The fresh database has no accounts. Creating one and signing in writes to it while it stays
  // open, so the -wal and -shm files are there to be checked.
  ASSERT_TRUE(service::create_user(instance_->database(), "ivanov", kDriverPassword, false).ok());
  ASSERT_EQ(client().login("ivanov", kDriverPassword).status, 200);

  auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  for (const char* name : {"service.db", "service.db-wal", "service.db-shm"}) {
    fs::path file = dir_.path() / "data" / name;
    ASSERT_TRUE(fs::exists(file)) << name;
    EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write) << name;
  }
  EXPECT_EQ(mode(dir_.path() / "data/media"), fs::perms::owner_all);
}

}  // namespace
}  // namespace nivo::test
