#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace nivo::service {

struct ServeOptions {
  std::filesystem::path data_dir;
  // A postgresql:// URL or a SQLite file; empty: service.db in data_dir.
  std::string database;
  std::string listen = "127.0.0.1:47380";
  std::optional<std::filesystem::path> site_dir;
  // Chat attachments; empty: media in data_dir.
  std::filesystem::path media_dir;
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
  int invite_hours = 72;
  std::string public_origin;
  std::set<std::string> trusted_proxies;
};

struct AddUserOptions {
  std::filesystem::path data_dir;
  std::string database;
  std::string name;
  bool admin = false;
};

using Command = std::variant<ServeOptions, AddUserOptions>;

Result<Command> parse_command_line(const std::vector<std::string>& arguments);

extern const char* const kUsage;

}  // namespace nivo::service
