/*
 * Works out the start-up configuration from environment variables, build settings and the
 * executable's folder. The resolve functions read variables through the lookup they are given, so
 * a caller can pass its own set of values. resolve_app_config() runs them all. The remote address
 * depends on the remote base, so the base is resolved first.
 */
#include "shell/app_config.h"

#include <cstdlib>
#include <system_error>

#include "common/utf8.h"
#include "platform/process_paths.h"
#include "relay/remote_target.h"

namespace fs = std::filesystem;

namespace nivo {
namespace {

// Text that is not valid UTF-8 counts as not set, but an empty value is kept, unlike in
// non_empty() below.
std::optional<std::string> unicode_value(const EnvironmentLookup& env, const char* name) {
  auto value = env(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> non_empty(const EnvironmentLookup& env, const char* name) {
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<boost::asio::ip::address> parse_address(const std::string& text) {
  boost::system::error_code error;
  // Takes literal addresses only: a host name such as "localhost" is an error and gives none,
  // without a lookup.
  auto address = boost::asio::ip::make_address(text, error);
  if (error) return std::nullopt;
  return address;
}

bool is_file(const fs::path& path) {
  // With the error code a missing or unreachable path gives false instead of an exception.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

EnvironmentLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied, because a later change to the environment may overwrite what getenv points to.
    return std::string(value);
  };
}

BuiltInRemote built_in_remote() {
  return {NIVO_DEFAULT_REMOTE_BASE, NIVO_BUILTIN_REMOTE_ADDRESS};
}

fs::path resolve_data_dir(const EnvironmentLookup& env) {
  // The first match wins. This one is used as it stands, while the others get kDataDirName added:
  // HOME=/home/u gives /home/u/.local/share/nivo-lm2.
  if (auto explicit_dir = env("NIVO_DATA_DIR")) return fs::path(*explicit_dir);
  if (auto app_data = env("APPDATA")) return fs::path(*app_data) / kDataDirName;
  if (auto xdg = non_empty(env, "XDG_DATA_HOME")) return fs::path(*xdg) / kDataDirName;
  if (auto home = non_empty(env, "HOME")) {
    return fs::path(*home) / ".local" / "share" / kDataDirName;
  }
  return temporary_directory() / kDataDirName;
}

std::string resolve_remote_base(const EnvironmentLookup& env, const BuiltInRemote& built_in) {
  auto configured = unicode_value(env, "NIVO_REMOTE_API");
  // A variable set to an empty text still counts as configured and replaces the default.
  return without_trailing_slashes(configured ? *configured : built_in.default_base);
}

std::optional<boost::asio::ip::address> resolve_remote_address(const EnvironmentLookup& env,
                                                               const std::string& remote_base,
                                                               const BuiltInRemote& built_in) {
  if (auto configured = unicode_value(env, "NIVO_REMOTE_IP")) {
    // Setting the variable to nothing turns the built-in address off. A value that does not parse
    // also gives none and does not fall back to it.
    if (configured->empty()) return std::nullopt;
    return parse_address(*configured);
  }
  // The built-in address belongs to the built-in host, so a base naming another host must not
  // receive it.
  if (remote_host(remote_base) == remote_host(built_in.default_base)) {
    return parse_address(built_in.builtin_address);
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_web_root_override(const EnvironmentLookup& env,
                                                  const std::optional<fs::path>& executable_dir) {
  // A folder without index.html is passed over, and the executable's own folder is tried next.
  if (auto root = env("NIVO_WEB_ROOT"); root && is_file(fs::path(*root) / "index.html")) {
    return fs::path(*root);
  }
  if (executable_dir && is_file(*executable_dir / "index.html")) return executable_dir;
  return std::nullopt;
}

AppConfig resolve_app_config(const EnvironmentLookup& env, const BuiltInRemote& built_in,
                             const std::optional<fs::path>& executable_dir) {
  AppConfig config;
  config.data_dir = resolve_data_dir(env);
  config.remote_base = resolve_remote_base(env, built_in);
  config.remote_address = resolve_remote_address(env, config.remote_base, built_in);
  config.web_root_override = resolve_web_root_override(env, executable_dir);
  config.web_dir = resolve_data_dir(env) / "web";
  return config;
}

}  // namespace nivo
