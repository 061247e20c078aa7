#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nivo::service {

// The folder of chat attachments. Files arrive under temporary names and get
// their final, service-made names only when their message is about to be
// stored, so other users never see a half-written or refused file.
class MediaStore {
 public:
  // The prefix of attachment paths in messages, relative to the API folder.
  static constexpr std::string_view kPathPrefix = "media/";

  explicit MediaStore(std::filesystem::path dir);

  // Creates the folder and removes temporaries and files that no message
  // holds (`kept`: the message paths that exist), left by a stop mid-upload.
  // A folder other instances write to keeps those younger than `spare`:
  // they may be uploads still under way there.
  Status prepare(const std::vector<std::string>& kept,
                 std::chrono::seconds spare = std::chrono::seconds(0));

  // A fresh temporary file path in the folder (not created).
  std::filesystem::path temporary_path() const;
  // A fresh final name ("<32 hex>.<extension>").
  std::string final_name(std::string_view extension) const;
  // Renames a temporary into place; returns the message path "media/<name>".
  Result<std::string> place(const std::filesystem::path& temporary, const std::string& name);

  // The file behind a message path or a bare name, when it has the pattern of
  // a final name; nothing outside the folder can be named.
  std::optional<std::filesystem::path> file_of(std::string_view name) const;
  // Deletes the files of message paths ("" and unknown ones are skipped).
  void discard(const std::vector<std::string>& message_paths);

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Whether a name is one that final_name() makes.
bool is_media_name(std::string_view name);

}  // namespace nivo::service
