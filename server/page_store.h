#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/page_bundle.h"

namespace nivo {

// The pages the server may hand out, looked up file by file in the installed
// copy, then the override directory, then the compiled-in bundle.
class PageStore {
 public:
  // Creates `web_dir` when missing; a failure shows later as "not found".
  PageStore(std::filesystem::path web_dir, std::optional<std::filesystem::path> web_root_override,
            const PageBundle& bundle = compiled_page_bundle());
  // The store keeps a reference: a temporary bundle would dangle.
  PageStore(std::filesystem::path, std::optional<std::filesystem::path>, PageBundle&&) = delete;

  // The bytes of an allowed page path from the first source that has it.
  std::optional<std::string> read_page(std::string_view text) const;

  // The page paths a manifest covers (unsorted, unfiltered).
  std::vector<std::string> list_page_paths() const;

  const std::filesystem::path& web_dir() const { return web_dir_; }
  const std::optional<std::filesystem::path>& web_root_override() const {
    return web_root_override_;
  }

 private:
  std::filesystem::path web_dir_;
  std::optional<std::filesystem::path> web_root_override_;
  const PageBundle* bundle_;
};

// The bytes of `page_path` below `root`, refusing anything whose resolved
// location leaves the resolved root (links included).
std::optional<std::string> read_under_root(const std::filesystem::path& root,
                                           std::string_view page_path);

}  // namespace nivo
