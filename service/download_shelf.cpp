/*
 * Lists the installers found in a folder and serves them by name. Only two fixed names and
 * well-formed Debian package names are accepted, by the listing and by the download alike. For
 * packages the listing compares versions in dpkg's order and keeps the newest per package and
 * architecture, while download_file serves any accepted name that is present, so a link to an
 * older package works as long as its file remains. The folder is read afresh on each call, with no
 * cached state.
 */
#include "service/download_shelf.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

namespace nivo::service {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

constexpr std::string_view kWindowsArchive = "nivo-lm2-windows.zip";
constexpr std::string_view kAndroidPackage = "nivo-lm2.apk";

bool is_lower_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool consists_of(std::string_view text, bool (*allowed)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

// dpkg's weight of one character: "~" before everything, even the end;
// letters before other signs.
int order(char c) {
  // Digits weigh the same as the end of the text, because a run of non-digits ends at either.
  if (is_digit(c)) return 0;
  if (is_alpha(c)) return c;
  if (c == '~') return -1;
  // Adding 256 puts signs such as "+" and "." after every letter.
  if (c) return c + 256;
  return 0;
}

// Walks both texts in step, alternating a run of non-digits, compared by weight, with a run of
// digits, compared as a number. Only the sign of the result matters. "1.0~rc1" against "1.0" is
// equal up to the tilde, which weighs -1 against 0 for the end, so the release candidate is older.
int compare_version_part(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  auto at = [](std::string_view text, std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  while (i < a.size() || j < b.size()) {
    while ((i < a.size() && !is_digit(a[i])) || (j < b.size() && !is_digit(b[j]))) {
      int difference = order(at(a, i)) - order(at(b, j));
      if (difference) return difference;
      ++i;
      ++j;
    }
    // Leading zeros do not count, so "1.09" equals "1.9".
    while (at(a, i) == '0')
      ++i;
    while (at(b, j) == '0')
      ++j;
    // With zeros gone, the longer digit run is the larger number, and the first differing digit
    // decides only between runs of equal length. For "10" against "9" the difference is noted as
    // -8, but the first run still has a digit left, so 1 is returned. Nothing is converted to an
    // integer, so long runs cannot overflow.
    int first_difference = 0;
    while (is_digit(at(a, i)) && is_digit(at(b, j))) {
      if (!first_difference) first_difference = at(a, i) - at(b, j);
      ++i;
      ++j;
    }
    if (is_digit(at(a, i))) return 1;
    if (is_digit(at(b, j))) return -1;
    if (first_difference) return first_difference;
  }
  return 0;
}

struct VersionParts {
  std::string_view epoch, upstream, revision;
};

// Cuts at the first colon and the last hyphen: "1:2.0-3-1" gives epoch "1", upstream "2.0-3" and
// revision "1". The parts are views into the caller's text and must not outlive it.
VersionParts split_version(std::string_view version) {
  VersionParts parts;
  if (auto colon = version.find(':'); colon != std::string_view::npos) {
    parts.epoch = version.substr(0, colon);
    version.remove_prefix(colon + 1);
  }
  if (auto hyphen = version.rfind('-'); hyphen != std::string_view::npos) {
    parts.revision = version.substr(hyphen + 1);
    version = version.substr(0, hyphen);
  }
  parts.upstream = version;
  return parts;
}

// Expects a name that is_download_name accepts; what is neither an .apk nor a .deb is then the zip
// archive.
const char* content_type_of(std::string_view name) {
  if (name.ends_with(".apk")) return "application/vnd.android.package-archive";
  if (name.ends_with(".deb")) return "application/vnd.debian.binary-package";
  return "application/zip";
}

// Uses the error-code overloads, so a missing file, a folder or a file that vanishes between the
// two calls yields nothing instead of an exception.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

}  // namespace

std::optional<DebianPackageName> parse_debian_package_name(std::string_view file_name) {
  if (!file_name.ends_with(".deb")) return std::nullopt;
  std::string_view stem = file_name.substr(0, file_name.size() - 4);
  auto first = stem.find('_');
  auto last = stem.rfind('_');
  // Two separate underscores are needed: "nivo_1.2-1_amd64.deb" splits into "nivo", "1.2-1" and
  // "amd64". With more than two, the extra ones fall into the version, whose character check
  // refuses them.
  if (first == std::string_view::npos || first == last) return std::nullopt;
  std::string_view package = stem.substr(0, first);
  std::string_view version = stem.substr(first + 1, last - first - 1);
  std::string_view architecture = stem.substr(last + 1);
  bool package_ok =
      package.size() >= 2 && is_lower_alnum(package[0]) && consists_of(package, [](char c) {
        return is_lower_alnum(c) || c == '+' || c == '-' || c == '.';
      });
  // No epoch: dpkg leaves it out of file names, and ":" has no place in one.
  bool version_ok =
      is_digit(version.empty() ? 'x' : version[0]) && consists_of(version, [](char c) {
        return is_digit(c) || is_alpha(c) || c == '.' || c == '+' || c == '~' || c == '-';
      });
  bool architecture_ok =
      consists_of(architecture, [](char c) { return is_lower_alnum(c) || c == '-'; });
  if (!package_ok || !version_ok || !architecture_ok) return std::nullopt;
  return DebianPackageName{std::string(package), std::string(version), std::string(architecture)};
}

int compare_debian_versions(std::string_view a, std::string_view b) {
  VersionParts left = split_version(a), right = split_version(b);
  // A missing epoch counts as 0, and the epoch outranks everything after it: "1:1.0" is newer than
  // "2.0".
  auto epoch = [](std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text)
      if (is_digit(c)) value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
  };
  if (epoch(left.epoch) != epoch(right.epoch))
    return epoch(left.epoch) < epoch(right.epoch) ? -1 : 1;
  if (int upstream = compare_version_part(left.upstream, right.upstream)) return upstream;
  // A missing revision is compared as empty text, which equals "0", so "1.0" and "1.0-0" rank the
  // same.
  return compare_version_part(left.revision, right.revision);
}

// No accepted name can contain a slash, so joining one to the folder always names an entry
// directly inside it. Loosening the character checks above would break that.
bool is_download_name(std::string_view name) {
  return name == kWindowsArchive || name == kAndroidPackage ||
         parse_debian_package_name(name).has_value();
}

std::vector<OfferedDownload> offered_downloads(const fs::path& folder) {
  std::vector<OfferedDownload> offered;
  const std::pair<const char*, std::string_view> singles[] = {{"windows", kWindowsArchive},
                                                              {"apk", kAndroidPackage}};
  for (auto [kind, name] : singles) {
    if (auto size = regular_file_size(folder / name))
      offered.push_back(OfferedDownload{kind, std::string(name), *size, std::nullopt});
  }
  // Several versions side by side are normal while a deployer swaps them:
  // only the newest of each package and architecture is offered.
  std::map<std::pair<std::string, std::string>, OfferedDownload> newest;
  std::error_code error;
  // A folder that cannot be read ends the loop through the error code, and the list keeps what was
  // found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    auto debian = parse_debian_package_name(name);
    if (!debian) continue;
    auto size = regular_file_size(it->path());
    if (!size) continue;
    auto key = std::pair{debian->package, debian->architecture};
    auto found = newest.find(key);
    // Every entry in the map came from a parsed package name, so its debian value is set. When two
    // versions compare equal, the one seen first stays.
    if (found != newest.end() &&
        compare_debian_versions(found->second.debian->version, debian->version) >= 0)
      continue;
    newest[key] = OfferedDownload{"deb", name, *size, std::move(debian)};
  }
  // The map is sorted by package, then architecture, so the order of the list does not depend on
  // the order in which the folder is read.
  for (auto& [key, download] : newest)
    offered.push_back(std::move(download));
  return offered;
}

std::string download_list_json(const std::vector<OfferedDownload>& offered) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& download : offered) {
    nlohmann::json entry{{"kind", download.kind}, {"name", download.name}, {"size", download.size}};
    if (download.debian) {
      entry["package"] = download.debian->package;
      entry["version"] = download.debian->version;
      entry["architecture"] = download.debian->architecture;
    }
    files.push_back(std::move(entry));
  }
  return nlohmann::json{{"files", std::move(files)}}.dump();
}

DownloadResponse download_file(const fs::path& folder, http::verb method, std::string_view name) {
  if (!is_download_name(name)) return empty_response(http::status::not_found);
  fs::path path = folder / std::string(name);
  // Refuses a folder or other non-regular entry that happens to bear an accepted name. A file
  // removed after this check is caught by the open below.
  if (!regular_file_size(path)) return empty_response(http::status::not_found);
  boost::beast::error_code error;
  http::file_body::value_type file;
  file.open(path.c_str(), boost::beast::file_mode::scan, error);
  if (error) return empty_response(http::status::not_found);
  FileResponse response{http::status::ok, 11};
  response.set(http::field::content_type, content_type_of(name));
  response.set(http::field::content_disposition,
               "attachment; filename=\"" + std::string(name) + "\"");
  // "no-cache" allows storing but demands revalidation, which matters because the fixed names keep
  // their address when their content changes.
  response.set(http::field::cache_control, "no-cache");
  // Read now, since the file object is moved into the body further down.
  auto size = file.size();
  // A HEAD answer carries the same headers without the file, so they are copied to a response with
  // another body type. Its length is set by hand to the file's size, as the body itself is empty.
  if (method == http::verb::head) {
    HttpResponse head{http::status::ok, 11};
    for (const auto& field : response)
      head.set(field.name_string(), field.value());
    head.content_length(size);
    return head;
  }
  response.body() = std::move(file);
  response.content_length(size);
  return response;
}

}  // namespace nivo::service
