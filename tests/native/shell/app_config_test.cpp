/*
 * Checks how environment variables, built-in defaults and the executable's folder are turned into
 * the program's settings: data folder, remote base and address, web root and data check interval.
 * Each test hands the resolver a lookup over a small map, so the real environment is not read
 * through it and cases cannot affect one another. Most tests are tables of an environment and the
 * expected result, covering order of precedence as well as empty and malformed values. The web
 * root test also needs real folders, because its answer depends on which of them hold an
 * index.html file.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/process_paths.h"
#include "shell/app_config.h"
#include "shell/updater_tasks.h"
#include "support/temp_dir.h"

namespace nivo {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so a lookup made from a temporary stays valid. A
// variable set to "" comes back as an empty string and an absent one as nullopt, a difference the
// remote cases rely on.
EnvironmentLookup lookup_in(const Environment& environment) {
  return [environment](const char* name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
}

const BuiltInRemote kBuiltIn{"https://lm2.nivo.example", "127.0.0.1"};

TEST(AppConfig, DataDirectory) {
  // NIVO_DATA_DIR is used as it stands, even when relative; the other sources get the program's
  // folder name added. An empty XDG_DATA_HOME counts as unset and HOME is tried next.
  const std::vector<std::pair<Environment, fs::path>> cases = {
      {{{"NIVO_DATA_DIR", "rel/dir"}, {"APPDATA", "/a"}}, "rel/dir"},
      {{{"APPDATA", "/a"}, {"XDG_DATA_HOME", "/x"}}, "/a/nivo-lm2"},
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/nivo-lm2"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/nivo-lm2"},
      {{}, temporary_directory() / "nivo-lm2"},
  };
  for (const auto& [environment, expected] : cases) {
    EXPECT_EQ(resolve_data_dir(lookup_in(environment)), expected) << expected;
  }
  auto config = resolve_app_config(lookup_in({{"NIVO_DATA_DIR", "/d"}}), kBuiltIn, std::nullopt);
  EXPECT_EQ(config.web_dir, fs::path("/d/web"));
  EXPECT_EQ(config.preferred_port, 47321);
  EXPECT_TRUE(config.allow_port_fallback);
}

TEST(AppConfig, RemoteBaseAndAddress) {
  struct RemoteCase {
    Environment environment;
    std::string base;
    std::string address;  // "" for none
  };
  // An unset or undecodable base falls back to the built-in one, while an empty base means no
  // remote at all. Trailing slashes are cut. The built-in address goes with the built-in host,
  // even on another port, and is not used for other hosts. An address variable that is empty or
  // does not parse gives no address, not the built-in one.
  const std::vector<RemoteCase> cases = {
      {{}, "https://lm2.nivo.example", "127.0.0.1"},
      {{{"NIVO_REMOTE_API", "https://lm2.nivo.example:8443/api/"}},
       "https://lm2.nivo.example:8443/api",
       "127.0.0.1"},
      {{{"NIVO_REMOTE_API", "http://127.0.0.1:8080///"}}, "http://127.0.0.1:8080", ""},
      {{{"NIVO_REMOTE_API", ""}}, "", ""},
      {{{"NIVO_REMOTE_API", "https://x\xff"}}, "https://lm2.nivo.example", "127.0.0.1"},
      {{{"NIVO_REMOTE_IP", ""}}, "https://lm2.nivo.example", ""},
      {{{"NIVO_REMOTE_IP", " 10.1.2.3"}}, "https://lm2.nivo.example", ""},
      {{{"NIVO_REMOTE_IP", "nonsense"}}, "https://lm2.nivo.example", ""},
      {{{"NIVO_REMOTE_API", "https://other.example"}, {"NIVO_REMOTE_IP", "::1"}},
       "https://other.example",
       "::1"},
      {{{"NIVO_REMOTE_API", "https://other.example"}}, "https://other.example", ""},
  };
  for (const auto& c : cases) {
    auto config = resolve_app_config(lookup_in(c.environment), kBuiltIn, std::nullopt);
    EXPECT_EQ(config.remote_base, c.base);
    EXPECT_EQ(config.remote_address ? config.remote_address->to_string() : "", c.address) << c.base;
  }
}

TEST(AppConfig, WebRootOverride) {
  test::TempDir root;
  test::TempDir executable_dir;
  test::TempDir empty;
  test::write_file(root / "index.html", "x");
  test::write_file(executable_dir / "index.html", "x");
  fs::create_directories(empty / "index.html");  // a directory does not count

  auto resolve = [](const Environment& environment, std::optional<fs::path> exe) {
    return resolve_web_root_override(lookup_in(environment), exe);
  };
  // The variable wins over the executable's folder when both hold an index.html.
  EXPECT_EQ(resolve({{"NIVO_WEB_ROOT", root.path()}}, executable_dir.path()), root.path());
  // A folder that fails the test is passed over and the next candidate is tried; nullopt is left
  // for when none qualifies.
  EXPECT_EQ(resolve({{"NIVO_WEB_ROOT", empty.path()}}, executable_dir.path()),
            executable_dir.path());
  EXPECT_EQ(resolve({{"NIVO_WEB_ROOT", "/no/such/dir"}}, empty.path()), std::nullopt);
  EXPECT_EQ(resolve({}, std::nullopt), std::nullopt);
}

TEST(AppConfig, DataCheckIntervalShortensOnly) {
  // Only whole numbers from 1 up to the default of 900 take effect: 2 gives 2, while 3600, 0 and
  // -5 give 900. The entire text has to be a number, so "5s" is not read as 5.
  const std::vector<std::pair<Environment, long>> cases = {
      {{}, 900},
      {{{"NIVO_DATA_CHECK_SECONDS", "2"}}, 2},
      {{{"NIVO_DATA_CHECK_SECONDS", "900"}}, 900},
      {{{"NIVO_DATA_CHECK_SECONDS", "3600"}}, 900},
      {{{"NIVO_DATA_CHECK_SECONDS", "0"}}, 900},
      {{{"NIVO_DATA_CHECK_SECONDS", "-5"}}, 900},
      {{{"NIVO_DATA_CHECK_SECONDS", "5s"}}, 900},
      {{{"NIVO_DATA_CHECK_SECONDS", ""}}, 900},
  };
  for (const auto& [environment, seconds] : cases) {
    EXPECT_EQ(data_check_interval(lookup_in(environment)).count(), seconds) << seconds;
  }
}

}  // namespace
}  // namespace nivo
