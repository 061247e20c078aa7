/*
 * Turns a request path into a response: names under /download/ get documents built in memory or
 * package files, and other paths get prepared page files from a cache shared by requests. serve()
 * wraps both routes and fills in the security headers. The manifest is kept as text next to a
 * fingerprint of the on-disk folders, so a request for it costs a walk over file stamps and not a
 * fresh hash of each page.
 */
#include "service/site.h"

#include <nlohmann/json.hpp>

#include <set>
#include <system_error>

#include "pages/conditional_request.h"
#include "pages/page_bundle.h"
#include "pages/page_manifest.h"
#include "pages/page_path.h"
#include "pages/serve_page.h"
#include "pages/sha256.h"
#include "service/download_shelf.h"
#include "service/security_headers.h"

namespace nivo::service {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

Site::Site(SiteOptions options)
    : options_(std::move(options)), pages_(options_.published_dir, options_.site_dir) {}

SiteResponse Site::serve(http::verb method, std::string_view path, const ClientCopies& copies) {
  SiteResponse response = serve_file(method, path, copies);
  if (auto* text = std::get_if<HttpResponse>(&response)) {
    // Page files bring their policy, worked out once from their plain bytes.
    if (text->find("Content-Security-Policy") == text->end()) set_page_headers(*text, text->body());
  } else {
    // A file body is not held in memory, so the headers are worked out from an empty text.
    set_page_headers(std::get<FileResponse>(response), {});
  }
  return response;
}

HttpResponse Site::serve_page_file(http::verb method, std::string_view path,
                                   const ClientCopies& copies) {
  auto found = find_page(pages_, method, path);
  if (auto* refusal = std::get_if<HttpResponse>(&found)) return std::move(*refusal);
  const auto& page = std::get<FoundPage>(found);
  auto file = files_.get(page.page_path, page.source, page.content_type);
  if (!file) return empty_response(http::status::not_found);

  // An absent Accept-Encoding and an empty one are different facts, so presence is passed beside
  // the value.
  auto coding = choose_coding(copies.accept_encoding.has_value(),
                              copies.accept_encoding.value_or(""), file->ready());
  // The tag depends on the coding, so this must follow the choice: a client holding the gzip copy
  // does not match when brotli is chosen now.
  auto etag = file->etag(coding);
  bool unchanged = none_match_hits(copies.if_none_match, etag);
  HttpResponse response{unchanged ? http::status::not_modified : http::status::ok, 11};
  if (!unchanged) response.set(http::field::content_type, page.content_type);
  response.set(http::field::etag, etag);
  response.set(http::field::cache_control, "no-cache");
  // Vary follows the forms that exist, not the one chosen. A plain answer and a 304 need it too,
  // or a shared cache could reuse one coding for a client that asked for another.
  if (file->ready().gzip || file->ready().brotli)
    response.set(http::field::vary, "Accept-Encoding");
  set_site_file_headers(response, file->policy);
  // A 304 leaves here with tag, caching and policy headers, but without body, type or encoding.
  if (unchanged) return response;
  if (coding != ContentCoding::identity)
    response.set(http::field::content_encoding, coding_token(coding));
  response.body() = file->body(coding);
  response.prepare_payload();
  return response;
}

SiteResponse Site::serve_file(http::verb method, std::string_view path,
                              const ClientCopies& copies) {
  if (!path.starts_with("/download/")) return serve_page_file(method, path, copies);
  if (method != http::verb::get && method != http::verb::head) {
    auto response = empty_response(http::status::method_not_allowed);
    response.set(http::field::allow, "GET,HEAD");
    return response;
  }
  std::string_view name = path.substr(std::string_view("/download/").size());
  HttpResponse response;
  if (name == "web.json") {
    response = json_response(manifest_text());
  } else if (name == "version.json" || name == "store.json") {
    response = version_document();
  } else if (name == kDownloadListName) {
    // Read afresh each time: a deployer adds and removes packages while the service runs.
    response = json_response(download_list_json(offered_downloads(options_.downloads_dir)));
  } else if (is_download_name(name)) {
    // Packages return at once, so they skip the cross-origin header and the body validation below.
    // The fixed document names are tested first and never reach this branch.
    return download_file(options_.downloads_dir, method, name);
  } else {
    return empty_response(http::status::not_found);
  }
  // Public and cookie-free: the program's loopback pages read them as a fallback.
  response.set(http::field::access_control_allow_origin, "*");
  validate_by_body(response, copies.if_none_match);
  return response;
}

// With code 12 and name "1.2" this gives
// {"names":{"12":"1.2"},"versionCode":12,"versionName":"1.2"}; the key in names is a string
// because JSON object keys must be.
HttpResponse Site::version_document() const {
  nlohmann::json names = nlohmann::json::object();
  names[std::to_string(options_.version_code)] = options_.version_name;
  nlohmann::json document{{"versionCode", options_.version_code},
                          {"versionName", options_.version_name},
                          {"names", names}};
  return json_response(document.dump());
}

std::string Site::site_fingerprint() const {
  // Sizes and modification times of every file of the two folders that can
  // change while the service runs; the compiled-in pages never do.
  std::string fingerprint;
  for (const auto& root : {std::optional<fs::path>(options_.published_dir), options_.site_dir}) {
    if (!root) continue;
    std::error_code error;
    // A missing folder or a failed step sets `error` and ends the walk without throwing; what was
    // gathered until then still counts.
    for (fs::recursive_directory_iterator it(*root, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code stat_error;
      if (!it->is_regular_file(stat_error)) continue;
      // A file that vanishes after the check above does not throw either: the calls return their
      // error values, which go into the line like real ones.
      auto size = it->file_size(stat_error);
      auto time = it->last_write_time(stat_error);
      fingerprint += it->path().string();
      fingerprint +=
          ':' + std::to_string(size) + ':' + std::to_string(time.time_since_epoch().count()) + '\n';
    }
    // Closes each folder that is configured, even an empty one, so a file list cannot run over
    // from one folder into the next.
    fingerprint += "|\n";
  }
  return fingerprint;
}

std::vector<std::string> Site::page_paths() const {
  // Every file a request can get: the compiled-in pages overlaid file by file
  // with the deployer's folder and the published sheets.
  std::set<std::string> paths;
  for (const auto& path : bundle_file_paths(compiled_page_bundle()))
    paths.insert(path);
  for (const auto& root : {std::optional<fs::path>(options_.published_dir), options_.site_dir}) {
    if (!root) continue;
    std::error_code error;
    for (fs::recursive_directory_iterator it(*root, error), end; !error && it != end;
         it.increment(error)) {
      // Paths are stored relative to their root with forward slashes: /srv/p/data/a.json under
      // /srv/p becomes data/a.json. An overlaid file thus meets its compiled-in name in the set
      // and is listed once.
      std::error_code stat_error;
      if (it->is_regular_file(stat_error))
        paths.insert(it->path().lexically_relative(*root).generic_string());
    }
  }
  return {paths.begin(), paths.end()};
}

PageManifest Site::manifest() const {
  PageDigests files;
  for (const auto& path : page_paths()) {
    if (!is_allowed_page_path(path) || is_denied_page_path(path)) continue;
    // Bytes come through the page store, so the digest is of the copy that wins the overlay; a
    // file that cannot be read is left out.
    if (auto bytes = pages_.read_page(path)) files[path] = sha256_hex(*bytes);
  }
  // Braced initializers run left to right, so the revision is computed before the digests are
  // moved away.
  return PageManifest{manifest_revision(files), std::move(files)};
}

// The responses are thrown away; the lasting effect is the entry each call leaves in files_.
// `stopping` is looked at between files, so one already being compressed is finished first.
std::size_t Site::warm_up(const std::vector<std::string>& paths,
                          const std::atomic<bool>& stopping) {
  const ClientCopies any_coding{std::string("br, gzip"), {}};
  std::size_t prepared = 0;
  for (const auto& path : paths) {
    if (stopping) break;
    auto response = serve_page_file(http::verb::get, "/" + path, any_coding);
    if (response.result() == http::status::ok) ++prepared;
  }
  return prepared;
}

// The lock is held through the rebuild, so simultaneous requests wait for one result. The
// fingerprint is taken before hashing: a file changed meanwhile gives another fingerprint at the
// next call, and the text is built again.
std::string Site::manifest_text() {
  std::lock_guard guard(manifest_mutex_);
  std::string fingerprint = site_fingerprint();
  if (fingerprint != manifest_fingerprint_ || manifest_text_.empty()) {
    auto encoded = encode_manifest(manifest());
    manifest_text_ = encoded ? encoded.value() : "{}";
    manifest_fingerprint_ = std::move(fingerprint);
  }
  return manifest_text_;
}

}  // namespace nivo::service
