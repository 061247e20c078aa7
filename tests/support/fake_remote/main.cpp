// The fake remote service as a program, for tests outside C++.
//   nivo_fake_remote [--port N] [--tls] [--folder DIR] [--script FILE.json]
// Prints its base URL on the first line, then each request it receives as one
// JSON line {"method","target","headers":[[name,value]...],"body_size"}.
// The script is {"answers": {"/path": ANSWER}, "otherwise": ANSWER,
// "socket": {"echo": bool, "refuse_status": N, "send_on_open": [text...],
// "close_on_open": [code, reason]}} with ANSWER = {"status", "headers":
// [[name, value]...], "body", "generated_body_bytes", "chunked", "delay_ms",
// "close_after_body_bytes", "close_without_answer"}.
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_remote.h"

using nivo::test::FakeRemote;
using nivo::test::FakeRemoteOptions;
using nivo::test::ScriptedAnswer;
using nivo::test::SocketScript;
using nlohmann::json;

namespace {

// Every key is optional: an empty object gives a plain 200 with an empty body. Each `value()` call
// takes its result type from the default passed to it, and a key of an incompatible JSON type
// throws, which `main` turns into exit code 1.
ScriptedAnswer answer_from(const json& item) {
  ScriptedAnswer answer;
  answer.status = item.value("status", 200u);
  json headers = item.value("headers", json::array());
  for (const auto& header : headers) {
    // `at()` throws on a header that is not a [name, value] pair, instead of sending half of one.
    answer.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
  }
  answer.body = item.value("body", "");
  answer.generated_body_bytes = item.value("generated_body_bytes", std::size_t{0});
  answer.chunked = item.value("chunked", false);
  answer.delay = std::chrono::milliseconds(item.value("delay_ms", 0));
  // Read only when the key is there, so a script without it keeps the member's own default and an
  // explicit 0 is still passed on.
  if (item.contains("close_after_body_bytes")) {
    answer.close_after_body_bytes = item.at("close_after_body_bytes").get<std::size_t>();
  }
  answer.close_without_answer = item.value("close_without_answer", false);
  return answer;
}

// A "socket" object that leaves out "echo" still echoes. The two optional members stay untouched
// unless their keys are present.
SocketScript socket_from(const json& item) {
  SocketScript script;
  script.echo = item.value("echo", true);
  if (item.contains("refuse_status"))
    script.refuse_status = item.at("refuse_status").get<unsigned>();
  json frames = item.value("send_on_open", json::array());
  for (const auto& text : frames) {
    script.send_on_open.emplace_back(true, text.get<std::string>());
  }
  if (item.contains("close_on_open")) {
    // Both elements are needed: a close given without a reason throws here.
    const auto& close = item.at("close_on_open");
    script.close_on_open.emplace(close.at(0).get<std::uint16_t>(), close.at(1).get<std::string>());
  }
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  FakeRemoteOptions options;
  options.keep_bodies = false;
  options.record_limit = 1;
  unsigned short port = 0;
  std::string script_path;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // An option that needs a value but comes last fails this test and falls through to the usage
    // message, exit code 2.
    bool has_value = i + 1 < argc;
    if (argument == "--tls") {
      options.tls = true;
    } else if (argument == "--port" && has_value) {
      port = static_cast<unsigned short>(std::stoi(argv[++i]));
    } else if (argument == "--folder" && has_value) {
      options.folder = argv[++i];
    } else if (argument == "--script" && has_value) {
      script_path = argv[++i];
    } else {
      std::cerr << "usage: nivo_fake_remote [--port N] [--tls] [--folder DIR] [--script FILE]\n";
      return 2;
    }
  }
  // Declared outside the `try` block, so it outlives `remote`, whose callback holds a reference to
  // it.
  std::mutex output;
  options.on_request = [&output](const nivo::test::RecordedRequest& request) {
    // Begins as an array, so a request without headers prints [] and not null.
    json headers = json::array();
    for (const auto& [name, value] : request.headers)
      headers.push_back({name, value});
    json line = {{"method", request.method},
                 {"target", request.target},
                 {"headers", headers},
                 {"body_size", request.body_size}};
    std::lock_guard lock(output);
    // Header values and targets may hold bytes that are not UTF-8, on which a plain `dump()`
    // throws; `replace` substitutes them. The indent of -1 keeps the object on one line, and
    // `std::endl` flushes it so that a reader on a pipe gets it at once.
    std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  };
  options.port = port;

  try {
    FakeRemote remote(options);
    if (!script_path.empty()) {
      std::ifstream input(script_path);
      // A script that cannot be opened reads as empty input, which fails to parse, so the program
      // ends with 1 before printing a URL.
      json script = json::parse(input);
      json answers = script.value("answers", json::object());
      for (const auto& [path, item] : answers.items()) {
        remote.answer(path, answer_from(item));
      }
      if (script.contains("otherwise"))
        remote.answer_otherwise(answer_from(script.at("otherwise")));
      if (script.contains("socket")) remote.script_socket(socket_from(script.at("socket")));
    }
    if (options.tls) {
      // Written to the working directory before the URL is printed. The temporary stream closes at
      // the end of the statement, so a test that has read the URL finds the file complete.
      std::ofstream(std::string("fake-remote-ca.pem")) << remote.ca_pem();
    }
    {
      std::lock_guard lock(output);
      std::cout << remote.base_url() << std::endl;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int received = 0;
    // Holds the main thread here while the service runs, since leaving this block destroys
    // `remote`.
    sigwait(&signals, &received);
  } catch (const std::exception& error) {
    std::cerr << "nivo_fake_remote: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
