/*
 * Answers with the schedule catalog after dropping the entries whose sheet cannot be served. Each
 * call reads the catalog and then every well-formed sheet path it names, so the list follows the
 * page store without a cache. A missing or unparsable catalog gives a 500, while one without a
 * "schedules" array is sent on unfiltered.
 */
#include "server/schedule_list.h"

#include "pages/page_path.h"

namespace nivo {

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

void keep_usable_schedules(const PageStore& pages, json& catalog) {
  json& schedules = catalog["schedules"];
  json kept = json::array();
  for (const auto& entry : schedules) {
    if (schedule_entry_usable(pages, entry)) kept.push_back(entry);
  }
  // With nothing dropped the catalog stays as it was, including its defaultId.
  if (kept.size() == schedules.size()) return;

  std::string wanted;
  if (auto it = catalog.find("defaultId"); it != catalog.end() && it->is_string()) {
    wanted = it->get<std::string>();
  }
  bool default_kept = false;
  for (const auto& entry : kept) {
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
        entry["id"].get<std::string>() == wanted) {
      default_kept = true;
    }
  }
  // The default must name a listed entry: if "a" was dropped and "b" and "c" remain, it becomes
  // "b"; with no entry left it becomes "".
  if (!default_kept) {
    bool has_first_id = !kept.empty() && kept[0].is_object() && kept[0].contains("id");
    catalog["defaultId"] = has_first_id ? kept[0]["id"] : json("");
  }
  schedules = std::move(kept);
}

}  // namespace

bool is_json_strictly(std::string_view bytes) {
  // Checked without building the document: the sheet itself is not sent.
  return !bytes.starts_with("\xEF\xBB\xBF") && json::accept(bytes);
}

std::optional<json> parse_json_strictly(std::string_view bytes) {
  // The parser skips a leading byte-order mark by itself, so the mark has to be refused here.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto value = json::parse(bytes, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool schedule_entry_usable(const PageStore& pages, const json& entry) {
  if (!entry.is_object()) return false;
  auto file = entry.find("file");
  if (file == entry.end() || !file->is_string()) return false;
  auto normalized = normalize_page_path("data/" + file->get<std::string>());
  if (!normalized.is_page()) return false;
  // Checked after normalizing, so a "file" value that resolves outside data/ is refused.
  if (normalized.path.size() <= 4 || !normalized.path.starts_with("data/")) return false;
  auto bytes = pages.read_page(normalized.path);
  return bytes && is_json_strictly(*bytes);
}

HttpResponse serve_schedule_list(const PageStore& pages) {
  auto bytes = pages.read_page("data/index.json");
  if (!bytes) {
    return text_response(http::status::internal_server_error, "Нет списка графиков");
  }
  auto catalog = parse_json_strictly(*bytes);
  if (!catalog) {
    return text_response(http::status::internal_server_error, "Список графиков повреждён");
  }
  if (catalog->is_object() && catalog->contains("schedules") &&
      (*catalog)["schedules"].is_array()) {
    keep_usable_schedules(pages, *catalog);
  }
  std::string body;
  try {
    // The strict handler throws on text that is not valid UTF-8.
    body = catalog->dump(2, ' ', false, json::error_handler_t::strict) + "\n";
  } catch (const json::exception&) {
    body = "{}\n";
  }
  return json_response(std::move(body));
}

}  // namespace nivo
