#pragma once

#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pages/responses.h"

namespace nivo::service {

using FileResponse = boost::beast::http::response<boost::beast::http::file_body>;
using DownloadResponse = std::variant<HttpResponse, FileResponse>;

// The name of the list of what the folder holds, under /download/.
inline constexpr std::string_view kDownloadListName = "files.json";

// A Debian package file name: package_version_architecture.deb.
struct DebianPackageName {
  std::string package;
  std::string version;
  std::string architecture;
};
std::optional<DebianPackageName> parse_debian_package_name(std::string_view file_name);

// Debian's version order (dpkg --compare-versions): negative, zero or
// positive as `a` is older than, the same as or newer than `b`.
int compare_debian_versions(std::string_view a, std::string_view b);

// One program package offered for download.
struct OfferedDownload {
  std::string kind;  // "windows", "apk" or "deb"
  std::string name;  // the file name under /download/
  std::uint64_t size = 0;
  std::optional<DebianPackageName> debian;
};

// Whether a name under /download/ can be one of the program packages; only
// plain file names of the known forms, so no request reaches past the folder.
bool is_download_name(std::string_view name);

// What the downloads folder holds now: the Windows archive and the Android
// package when present, and the newest .deb of each package and
// architecture.
std::vector<OfferedDownload> offered_downloads(const std::filesystem::path& folder);

// The list as the pages read it: {"files": [{kind, name, size[, package,
// version, architecture]}]}.
std::string download_list_json(const std::vector<OfferedDownload>& offered);

// The answer to GET or HEAD of one package in the folder; 404 when the name
// is not a package name or the file is not there.
DownloadResponse download_file(const std::filesystem::path& folder, boost::beast::http::verb method,
                               std::string_view name);

}  // namespace nivo::service
