#include "shell/ipc_command.h"

#include <gtest/gtest.h>

#include <string>

namespace nivo {
namespace {

struct ValidCase {
  std::string text;
  std::uint64_t id;
  std::string cmd;
};

TEST(IpcCommand, AcceptsEveryValidForm) {
  const ValidCase cases[] = {
      {R"({"id":1,"cmd":"check"})", 1, "check"},
      {R"({"cmd":"check","id":7})", 7, "check"},
      {R"([7,"check"])", 7, "check"},
      {R"(  {"id" : 3 , "cmd" : "apply"} )"
       "\n\t",
       3, "apply"},
      {R"({"id":0,"cmd":""})", 0, ""},
      {R"({"id":18446744073709551615,"cmd":"apply"})", 18446744073709551615ull, "apply"},
      {R"({"extra":[1,{"id":2}],"id":4,"more":{"cmd":5},"cmd":"Check"})", 4, "Check"},
      {R"({"id":5,"cmd":"check","x":null,"y":true,"z":1.5})", 5, "check"},
      {R"({"id":6,"cmd":"проверка \"/\"\n"})", 6, "проверка \"/\"\n"},
      {R"([9,"apply"])", 9, "apply"},
  };
  for (const auto& c : cases) {
    auto command = parse_ipc_command(c.text);
    ASSERT_TRUE(command.has_value()) << c.text;
    EXPECT_EQ(command->id, c.id) << c.text;
    EXPECT_EQ(command->cmd, c.cmd) << c.text;
  }
}

TEST(IpcCommand, RefusesEveryInvalidForm) {
  const std::string cases[] = {
      "",
      "check",
      R"("check")",
      "7",
      "null",
      R"({"id":7})",
      R"({"cmd":"check"})",
      R"({})",
      R"({"id":-1,"cmd":"check"})",
      R"({"id":1.5,"cmd":"check"})",
      R"({"id":1e2,"cmd":"check"})",
      R"({"id":18446744073709551616,"cmd":"check"})",
      R"({"id":"7","cmd":"check"})",
      R"({"id":null,"cmd":"check"})",
      R"({"id":7,"cmd":7})",
      R"({"id":7,"cmd":null})",
      R"({"id":7,"cmd":["check"]})",
      R"({"id":{"n":7},"cmd":"check"})",
      R"({"id":7,"id":8,"cmd":"check"})",
      R"({"id":7,"cmd":"check","cmd":"apply"})",
      R"({"id":7,"cmd":"check"}x)",
      R"({"id":7,"cmd":"check"}{"id":8,"cmd":"check"})",
      R"({"id":7,"cmd":"check"})"
      "\n,",
      R"({"id":7,"cmd":"check")",
      R"([7])",
      R"(["check",7])",
      R"([7,"check",1])",
      R"([7,["check"]])",
      R"([[7],"check"])",
      R"([-7,"check"])",
      R"([7.0,"check"])",
      R"({'id':7,'cmd':'check'})",
      R"({"id":07,"cmd":"check"})",
      R"(/*x*/{"id":7,"cmd":"check"})",
      std::string("{\"id\":7,\"cmd\":\"\xff\"}"),
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(parse_ipc_command(text).has_value()) << text;
  }
}

TEST(IpcCommand, SurvivesDeepNesting) {
  std::string deep =
      R"({"id":1,"cmd":"check","x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  auto command = parse_ipc_command(deep);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->id, 1u);
  EXPECT_FALSE(parse_ipc_command(std::string(100000, '[')).has_value());
}

}  // namespace
}  // namespace nivo
