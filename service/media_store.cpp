/*
 * Keeps chat attachments in one flat folder and moves each through its life there. An upload is
 * written at temporary_path(), renamed by place() to a name from final_name(), and later found by
 * file_of() or deleted by discard(). is_media_name() is the gate for names coming from outside,
 * and prepare() clears what interrupted uploads left behind. The store remembers nothing but the
 * folder, so the messages decide what is still in use.
 */
#include "service/media_store.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

namespace nivo::service {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryPrefix = ".upload-";

// Sixteen random bytes give 32 digits, the length is_media_name checks; the two must change
// together.
std::string random_hex() {
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (auto byte : bytes) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

std::string_view bare_name(std::string_view name) {
  if (name.starts_with(MediaStore::kPathPrefix)) name.remove_prefix(MediaStore::kPathPrefix.size());
  return name;
}

}  // namespace

bool is_media_name(std::string_view name) {
  // 32 digits, a dot and an extension of 1 to 8 characters, so 34 to 41 in total. Slashes and
  // further dots fail the character checks, so an accepted name cannot lead out of the folder.
  if (name.size() < 34 || name.size() > 32 + 1 + 8) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (name[32] != '.') return false;
  return std::all_of(name.begin() + 33, name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

MediaStore::MediaStore(fs::path dir) : dir_(std::move(dir)) {}

Status MediaStore::prepare(const std::vector<std::string>& kept, std::chrono::seconds spare) {
  std::error_code error;
  if (dir_.has_parent_path()) fs::create_directories(dir_.parent_path(), error);
  // Attachments are shown to signed-in users only, never to other accounts
  // of the machine; an existing folder keeps the mode its owner chose.
  if (!error && ::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST)
    error = std::error_code(errno, std::generic_category());
  if (error) return fail("cannot create " + dir_.string() + ": " + error.message());
  std::set<std::string, std::less<>> held;
  for (const auto& path : kept)
    held.insert(std::string(bare_name(path)));
  // Paths are gathered first and removed after the loop, because changing a folder while iterating
  // over it leaves the iteration's result unspecified.
  std::vector<fs::path> leftovers;
  const auto young_since = fs::file_time_type::clock::now() - spare;
  fs::directory_iterator it(dir_, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    // Skips files with foreign names and attachments still held; temporaries and unheld final
    // names go on to the age check.
    if (!name.starts_with(kTemporaryPrefix) && (!is_media_name(name) || held.contains(name)))
      continue;
    std::error_code age_error;
    // A spare of zero turns the age check off, and leftovers of any age are removed.
    if (spare.count() > 0 && fs::last_write_time(it->path(), age_error) > young_since) continue;
    leftovers.push_back(it->path());
  }
  if (error) return fail("cannot list " + dir_.string() + ": " + error.message());
  for (const auto& path : leftovers)
    fs::remove(path, error);
  return Done{};
}

fs::path MediaStore::temporary_path() const {
  return dir_ / (std::string(kTemporaryPrefix) + random_hex());
}

std::string MediaStore::final_name(std::string_view extension) const {
  return random_hex() + "." + std::string(extension);
}

Result<std::string> MediaStore::place(const fs::path& temporary, const std::string& name) {
  std::error_code error;
  // Both names lie in the same folder, so this is a rename within one filesystem: the file appears
  // under its final name complete, without copying.
  fs::rename(temporary, dir_ / name, error);
  if (error) return fail("cannot store " + name + ": " + error.message());
  return std::string(kPathPrefix) + name;
}

std::optional<fs::path> MediaStore::file_of(std::string_view name) const {
  name = bare_name(name);
  if (!is_media_name(name)) return std::nullopt;
  return dir_ / std::string(name);
}

void MediaStore::discard(const std::vector<std::string>& message_paths) {
  for (const auto& path : message_paths) {
    auto file = file_of(path);
    if (!file) continue;
    std::error_code ignored;
    // A failure is ignored; a file left behind is no longer held by a message and can be removed
    // by a later prepare().
    fs::remove(*file, ignored);
  }
}

}  // namespace nivo::service
