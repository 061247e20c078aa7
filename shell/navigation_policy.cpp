#include "shell/navigation_policy.h"

namespace nivo {
namespace {

constexpr std::string_view kWindowsDownload = "/download/nivo-lm2-windows.zip";
constexpr std::string_view kAndroidDownload = "/download/nivo-lm2.apk";

bool is_local_url(std::string_view page_origin, std::string_view url) {
  return is_page_origin_url(page_origin, url) || url.starts_with("about:") ||
         url.starts_with("blob:") || url.starts_with("data:");
}

}  // namespace

bool is_page_origin_url(std::string_view page_origin, std::string_view url) {
  if (!url.starts_with(page_origin)) return false;
  if (url.size() == page_origin.size()) return true;
  char next = url[page_origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::optional<std::string> download_link_target(const LinkPolicy& policy, std::string_view url) {
  for (std::string_view download : {kWindowsDownload, kAndroidDownload}) {
    if (url.find(download) != std::string_view::npos) {
      return policy.public_origin + std::string(download);
    }
  }
  return std::nullopt;
}

NavigationDecision decide_navigation(const LinkPolicy& policy, std::string_view url) {
  if (is_local_url(policy.page_origin, url)) {
    if (auto download = download_link_target(policy, url)) return {false, download};
    return {true, std::nullopt};
  }
  if (url.starts_with("http://") || url.starts_with("https://")) {
    return {false, std::string(url)};
  }
  return {false, std::nullopt};
}

}  // namespace nivo
