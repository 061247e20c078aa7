/*
 * Builds URLs below the remote base and uses one to fetch the remote manifest for comparison with
 * the local one. A failed download is passed on with its own message.
 */
#include "updater/check_update.h"

#include "relay/remote_target.h"

namespace nivo {
namespace {

// Controls, space, non-ASCII and the few printable characters that would end
// or break a request target.
bool needs_escape(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
         c == '`' || c == '{' || c == '}';
}

}  // namespace

// Base "base//" and page "data/a b.json" give "base/data/a%20b.json". Escaping works byte by byte,
// so a two-byte UTF-8 letter becomes two escapes.
std::string remote_file_url(std::string_view remote_base, std::string_view page_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = without_trailing_slashes(remote_base);
  url.push_back('/');
  for (char c : page_path) {
    // A plain `char` may be negative, which would make the shift below index outside `kHex`.
    auto byte = static_cast<unsigned char>(c);
    if (needs_escape(byte)) {
      url.push_back('%');
      url.push_back(kHex[byte >> 4]);
      url.push_back(kHex[byte & 0x0F]);
    } else {
      url.push_back(c);
    }
  }
  return url;
}

// `client` and `pages` are held by reference, so the caller keeps them alive until the awaitable
// finishes.
boost::asio::awaitable<Result<CheckResult>> check_update(HttpClient& client,
                                                         std::string remote_base,
                                                         const PageStore& pages,
                                                         std::chrono::milliseconds time_limit) {
  PageManifest local = local_manifest(pages);
  auto body = co_await download_bytes(client, remote_file_url(remote_base, "download/web.json"),
                                      time_limit);
  if (!body) co_return fail(body.error());
  co_return compare_with_remote(local, *body);
}

}  // namespace nivo
