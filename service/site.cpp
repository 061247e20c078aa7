#include "service/site.h"

#include <nlohmann/json.hpp>

#include <set>
#include <system_error>

#include "pages/page_bundle.h"
#include "pages/page_manifest.h"
#include "pages/page_path.h"
#include "pages/sha256.h"
#include "server/serve_page.h"
#include "service/security_headers.h"

namespace nivo::service {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

Site::Site(SiteOptions options)
    : options_(std::move(options)), pages_(options_.published_dir, options_.site_dir) {}

SiteResponse Site::serve(http::verb method, std::string_view path) {
  SiteResponse response = serve_file(method, path);
  if (auto* text = std::get_if<HttpResponse>(&response))
    set_page_headers(*text, text->body());
  else
    set_page_headers(std::get<FileResponse>(response), {});
  return response;
}

SiteResponse Site::serve_file(http::verb method, std::string_view path) {
  if (!path.starts_with("/download/")) return serve_page(pages_, method, path);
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
  } else if (name == "nivo-lm2-windows.zip" || name == "nivo-lm2.apk") {
    return download_file(method, std::string(name));
  } else {
    return empty_response(http::status::not_found);
  }
  // Public and cookie-free: the program's loopback pages read them as a fallback.
  response.set(http::field::access_control_allow_origin, "*");
  return response;
}

HttpResponse Site::version_document() const {
  nlohmann::json names = nlohmann::json::object();
  names[std::to_string(options_.version_code)] = options_.version_name;
  nlohmann::json document{{"versionCode", options_.version_code},
                          {"versionName", options_.version_name},
                          {"names", names}};
  return json_response(document.dump());
}

SiteResponse Site::download_file(http::verb method, const std::string& name) const {
  boost::beast::error_code error;
  http::file_body::value_type file;
  file.open((options_.downloads_dir / name).c_str(), boost::beast::file_mode::scan, error);
  if (error) return empty_response(http::status::not_found);
  FileResponse response{http::status::ok, 11};
  response.set(http::field::content_type, name.ends_with(".apk")
                                              ? "application/vnd.android.package-archive"
                                              : "application/zip");
  response.set(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
  response.set(http::field::cache_control, "no-cache");
  auto size = file.size();
  if (method == http::verb::head) {
    HttpResponse head{http::status::ok, 11};
    for (const auto& field : response)
      head.set(field.name_string(), field.value());
    head.content_length(size);
    return head;
  }
  response.body() = std::move(file);
  response.content_length(size);
  return response;
}

std::string Site::site_fingerprint() const {
  // Sizes and modification times of every file of the two folders that can
  // change while the service runs; the compiled-in pages never do.
  std::string fingerprint;
  for (const auto& root : {std::optional<fs::path>(options_.published_dir), options_.site_dir}) {
    if (!root) continue;
    std::error_code error;
    for (fs::recursive_directory_iterator it(*root, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code stat_error;
      if (!it->is_regular_file(stat_error)) continue;
      auto size = it->file_size(stat_error);
      auto time = it->last_write_time(stat_error);
      fingerprint += it->path().string();
      fingerprint +=
          ':' + std::to_string(size) + ':' + std::to_string(time.time_since_epoch().count()) + '\n';
    }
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
    if (auto bytes = pages_.read_page(path)) files[path] = sha256_hex(*bytes);
  }
  return PageManifest{manifest_revision(files), std::move(files)};
}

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
