#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nivo {

// One file or directory of the compiled-in pages.
struct BundleEntry {
  std::string path;  // relative to the bundle root, "/"-separated
  bool is_directory = false;
  std::string_view bytes;             // files only
  std::vector<BundleEntry> children;  // directories only, by name in byte order
};

// The page tree compiled into the program.
struct PageBundle {
  std::vector<BundleEntry> root;  // by name in byte order
};

using BundleFile = std::pair<std::string, std::string_view>;

// Builds the tree from "/"-separated file paths; the bytes are not copied.
PageBundle bundle_from_files(std::vector<BundleFile> files);

// The bytes of the file at `page_path`, or nullptr when the bundle has no
// such file (a directory of that name does not count).
const std::string_view* find_bundle_file(const PageBundle& bundle, std::string_view page_path);

// Every file path, a directory's files before its subdirectories, depth first.
std::vector<std::string> bundle_file_paths(const PageBundle& bundle);

// The pages of web/, embedded at build time.
const PageBundle& compiled_page_bundle();

}  // namespace nivo
