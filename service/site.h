#pragma once

#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/verb.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pages/page_manifest.h"
#include "pages/page_store.h"
#include "pages/responses.h"
#include "service/site_files.h"

namespace nivo::service {

using FileResponse = boost::beast::http::response<boost::beast::http::file_body>;
using SiteResponse = std::variant<HttpResponse, FileResponse>;

struct SiteOptions {
  // Sheets the service regenerates; served before everything else.
  std::filesystem::path published_dir;
  // The deployer's own page folder (--site), served before the compiled-in pages.
  std::optional<std::filesystem::path> site_dir;
  // Program packages offered under /download/.
  std::filesystem::path downloads_dir;
  std::string version_name;
  int version_code = 0;
};

// What a request says about the copies it can take.
struct ClientCopies {
  std::optional<std::string> accept_encoding;  // nothing: no such header
  std::string if_none_match;                   // every line, joined with ","
};

// The public web site: the page bundle as the desktop program serves it, and
// the documents of /download/ that the program's updater and the pages read,
// each with the headers that keep a browser to what the site means.
class Site {
 public:
  explicit Site(SiteOptions options);
  SiteResponse serve(boost::beast::http::verb method, std::string_view path,
                     const ClientCopies& copies = {});
  const PageStore& pages() const { return pages_; }

  // The page manifest of the site's files, recomputed only when a file of the
  // site changed since the last request.
  std::string manifest_text();
  PageManifest manifest() const;
  std::vector<std::string> page_paths() const;

  // Prepares the compressed forms of files (page paths, as page_paths()
  // gives them) ahead of the first visit; stops early when `stopping` turns
  // true. Returns how many files it prepared.
  std::size_t warm_up(const std::vector<std::string>& paths, const std::atomic<bool>& stopping);

 private:
  SiteResponse serve_file(boost::beast::http::verb method, std::string_view path,
                          const ClientCopies& copies);
  HttpResponse serve_page_file(boost::beast::http::verb method, std::string_view path,
                               const ClientCopies& copies);
  HttpResponse version_document() const;
  std::string site_fingerprint() const;

  SiteOptions options_;
  PageStore pages_;
  SiteFileCache files_;
  std::mutex manifest_mutex_;
  std::string manifest_fingerprint_;
  std::string manifest_text_;
};

}  // namespace nivo::service
