// Any request path: normalising never yields a path that leaves the roots,
// and looking it up in the page store never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "pages/page_bundle.h"
#include "pages/page_path.h"
#include "pages/page_store.h"

namespace {

const nivo::PageStore& store() {
  static const nivo::PageBundle bundle = nivo::bundle_from_files(
      {{"index.html", "<p>i</p>"}, {"js/aA.js", "x"}, {"data/index.json", "{}"}});
  static const nivo::PageStore pages(std::filesystem::temp_directory_path() / "nivo-fuzz-web",
                                     std::nullopt, bundle);
  return pages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto normalized = nivo::normalize_page_path(raw);
  if (normalized.is_page()) {
    const auto& path = normalized.path;
    // A kept path is relative, has no dot segment and no hidden name.
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) std::abort();
    std::size_t start = 0;
    for (;;) {
      auto end = path.find('/', start);
      auto part = std::string_view(path).substr(start, end - start);
      if (part.empty() || part.front() == '.' || part.find('\\') != std::string_view::npos) {
        std::abort();
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  store().read_page(raw);
  return 0;
}
