/*
 * Turns a flat list of file paths into a sorted tree of directories and files, then answers
 * lookups and listings from it. Entries carry their full path from the root, not just their own
 * name, so a lookup can compare the requested path unchanged at every level.
 */
#include "pages/page_bundle.h"

#include <algorithm>

namespace nivo {
namespace {

// The reference lasts until the next push to the same vector; the builder descends into its
// children before adding more there.
BundleEntry& directory_child(std::vector<BundleEntry>& entries, const std::string& path) {
  for (auto& entry : entries) {
    if (entry.is_directory && entry.path == path) return entry;
  }
  entries.push_back(BundleEntry{path, true, {}, {}});
  return entries.back();
}

void sort_tree(std::vector<BundleEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const BundleEntry& a, const BundleEntry& b) { return a.path < b.path; });
  for (auto& entry : entries)
    sort_tree(entry.children);
}

const std::string_view* find_in(const std::vector<BundleEntry>& entries,
                                std::string_view page_path) {
  for (const auto& entry : entries) {
    if (entry.path == page_path) {
      return entry.is_directory ? nullptr : &entry.bytes;
    }
    // The check for "/" keeps directory "js" from claiming "js2/a.js". Returning straight away is
    // enough, because directory_child keeps one entry per directory path.
    if (entry.is_directory && page_path.starts_with(entry.path) &&
        page_path.size() > entry.path.size() && page_path[entry.path.size()] == '/') {
      return find_in(entry.children, page_path);
    }
  }
  return nullptr;
}

void collect_files(const std::vector<BundleEntry>& entries, std::vector<std::string>& out) {
  for (const auto& entry : entries) {
    if (!entry.is_directory) out.push_back(entry.path);
  }
  for (const auto& entry : entries) {
    if (entry.is_directory) collect_files(entry.children, out);
  }
}

}  // namespace

PageBundle bundle_from_files(std::vector<BundleFile> files) {
  PageBundle bundle;
  for (auto& [path, bytes] : files) {
    std::vector<BundleEntry>* level = &bundle.root;
    std::size_t slash = path.find('/');
    while (slash != std::string::npos) {
      // For "js/lib/a.js" this enters "js", then "js/lib", creating what is absent; the file is
      // then added to the last level.
      level = &directory_child(*level, path.substr(0, slash)).children;
      slash = path.find('/', slash + 1);
    }
    level->push_back(BundleEntry{path, false, bytes, {}});
  }
  sort_tree(bundle.root);
  return bundle;
}

const std::string_view* find_bundle_file(const PageBundle& bundle, std::string_view page_path) {
  return find_in(bundle.root, page_path);
}

std::vector<std::string> bundle_file_paths(const PageBundle& bundle) {
  std::vector<std::string> out;
  collect_files(bundle.root, out);
  return out;
}

}  // namespace nivo
