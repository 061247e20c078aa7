/*
 * Declares the shell's start-up configuration and the functions that compute it. The resolve
 * functions get their lookup and build settings as arguments; process_environment() and
 * built_in_remote() supply the real ones.
 */
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace nivo {

inline constexpr std::uint16_t kPreferredPort = 47321;
// resolve_data_dir() adds this to the base folder it finds, so a new name would leave existing
// data behind in the old folder.
inline constexpr const char* kDataDirName = "nivo-lm2";
inline constexpr const char* kWindowTitle = "График ЛМ-2";
inline constexpr const char* kApplicationId = "do.rodide2.deredev";

// The start-up configuration, resolved once from the environment.
struct AppConfig {
  std::filesystem::path data_dir;
  std::filesystem::path web_dir;
  // Set only for a folder that held index.html when it was resolved.
  std::optional<std::filesystem::path> web_root_override;
  std::string remote_base;
  // Empty when no fixed address applies to remote_base.
  std::optional<boost::asio::ip::address> remote_address;
  // resolve_app_config() leaves this and allow_port_fallback at their defaults.
  std::uint16_t preferred_port = kPreferredPort;
  bool allow_port_fallback = true;
};

// Reads one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
// The returned function reads the environment at each call, not a snapshot.
EnvironmentLookup process_environment();

// Build settings (see the README for deployers).
struct BuiltInRemote {
  std::string default_base;
  // Kept as text and parsed on use; text that is no address gives none.
  std::string builtin_address;
};
BuiltInRemote built_in_remote();

std::filesystem::path resolve_data_dir(const EnvironmentLookup& env);
std::string resolve_remote_base(const EnvironmentLookup& env, const BuiltInRemote& built_in);
// remote_base is the result of resolve_remote_base(), since its host decides whether the built-in
// address applies.
std::optional<boost::asio::ip::address> resolve_remote_address(const EnvironmentLookup& env,
                                                               const std::string& remote_base,
                                                               const BuiltInRemote& built_in);
std::optional<std::filesystem::path> resolve_web_root_override(
    const EnvironmentLookup& env, const std::optional<std::filesystem::path>& executable_dir);

// Everything above, in start-up order.
AppConfig resolve_app_config(const EnvironmentLookup& env, const BuiltInRemote& built_in,
                             const std::optional<std::filesystem::path>& executable_dir);

}  // namespace nivo
