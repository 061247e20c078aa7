/*
 * Starts the real program as a child process with its settings in environment variables and judges
 * it from outside: by its output, exit status, files and HTTP answers. Each test gives it a
 * temporary directory and runs it headless. Where a test needs the port, it takes it from the
 * first line the program prints, so waiting for that line is also the wait for the server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/http_probe.h"
#include "support/program_process.h"
#include "support/temp_dir.h"

namespace nivo {
namespace {

using test::ProgramProcess;

// The remote address is on loopback too, so no test here depends on an outside server.
std::map<std::string, std::string> headless_in(const std::filesystem::path& data_dir) {
  return {{"NIVO_HEADLESS", "1"},
          {"NIVO_DATA_DIR", data_dir.string()},
          {"NIVO_REMOTE_API", "http://127.0.0.1:9"}};
}

unsigned short port_of(const std::string& origin_line) {
  auto colon = origin_line.rfind(':');
  return static_cast<unsigned short>(std::stoi(origin_line.substr(colon + 1)));
}

TEST(Startup, HeadlessPrintsTheOriginAndServesUntilTerminated) {
  test::TempDir data;
  ProgramProcess program(headless_in(data.path()));
  std::string line = program.first_line();
  ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line << program.standard_error();
  EXPECT_TRUE(line.ends_with("/"));
  EXPECT_EQ(test::http_request(port_of(line), "GET", "/").status, 200);
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "instance.lock"));
  EXPECT_TRUE(std::filesystem::is_directory(data / "web"));

  program.terminate();
  EXPECT_EQ(program.wait_exit(), 0);
}

TEST(Startup, ASecondInstanceOnTheSameDataDirectoryLeavesSilently) {
  test::TempDir data;
  ProgramProcess first(headless_in(data.path()));
  // The line shows that the first instance is up. Without this wait either process could be the
  // one that gets the directory.
  ASSERT_FALSE(first.first_line().empty());

  ProgramProcess second(headless_in(data.path()));
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(second.standard_output(), "");
  EXPECT_EQ(second.standard_error(), "");
}

TEST(Startup, AStaleLockFileDoesNotBlock) {
  test::TempDir data;
  test::write_file(data / "instance.lock", "left by a crash");
  ProgramProcess program(headless_in(data.path()));
  EXPECT_FALSE(program.first_line().empty()) << program.standard_error();
  // The old bytes must survive: the file's mere presence is no lock, and starting neither
  // truncates nor rewrites it.
  EXPECT_EQ(test::read_file(data / "instance.lock"), "left by a crash");
}

// The notice of a busy preferred port depends on what else runs on the
// machine (tests in parallel), not on the logging under test.
std::string without_port_notice(const std::string& said) {
  std::string kept;
  std::size_t at = 0;
  while (at < said.size()) {
    auto end = said.find('\n', at);
    // One past the line feed, so that kept lines keep theirs; a last line without one runs to the
    // end of the text.
    end = end == std::string::npos ? said.size() : end + 1;
    std::string_view line(said.data() + at, end - at);
    // Both parts must match, so another message that merely begins with "port " is kept.
    if (!(line.starts_with("port ") && line.find(" is busy (") != std::string_view::npos)) {
      kept += line;
    }
    at = end;
  }
  return kept;
}

TEST(Startup, NivoLogExplainsAFailedRelayAndIsQuietOtherwise) {
  for (bool logging : {false, true}) {
    test::TempDir data;
    auto environment = headless_in(data.path());
    environment["NIVO_REMOTE_API"] = "http://127.0.0.1:9";
    if (logging) environment["NIVO_LOG"] = "1";
    ProgramProcess program(environment);
    auto port = port_of(program.first_line());
    EXPECT_EQ(test::http_request(port, "GET", "/api/me.php").status, 502);
    program.terminate();
    program.wait_exit();
    auto said = without_port_notice(program.standard_error());
    if (logging) {
      EXPECT_TRUE(said.starts_with("nivo-lm2: relay /api/me.php: ")) << said;
      EXPECT_NE(said.find("127.0.0.1:9"), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
}

TEST(Startup, AnUnusableDataDirectoryEndsWithTheSystemMessage) {
  test::TempDir data;
  // A regular file where a parent directory is needed gives error 20, and a directory where the
  // lock file belongs gives error 21, as Linux numbers them.
  test::write_file(data / "file", "");
  std::filesystem::create_directories(data / "lockdir/instance.lock");
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {data / "file/sub", "Not a directory (os error 20)\n"},
      {data / "lockdir", "Is a directory (os error 21)\n"},
  };
  for (const auto& [dir, message] : cases) {
    ProgramProcess program(headless_in(dir));
    EXPECT_EQ(program.wait_exit(), 1);
    EXPECT_EQ(program.standard_error(), message);
    EXPECT_EQ(program.standard_output(), "");
  }
}

}  // namespace
}  // namespace nivo
