// schedules.php: the sheet editor's list, sheets, saves and deletions.
#include "service/endpoint_helpers.h"
#include "service/endpoints.h"
#include "service/json_input.h"
#include "service/line_facts.h"
#include "service/sheet_draft.h"
#include "service/sheet_store.h"

namespace nivo::service {
namespace {

// Converts by way of text, which gives a separate copy: draft_json can add fields to it without
// touching the stored sheet.
json plain(const ordered_json& value) {
  return json::parse(value.dump());
}

// The sheet as the editor edits it: the file's fields and the group.
json draft_json(const StoredSheet& stored) {
  json draft = plain(stored.sheet);
  draft["group"] = stored.group;
  return draft;
}

// What "Новый выход" starts from.
json blank_sheet() {
  // The columns are looked up for the same route that the "route" field names, so change both
  // together.
  return json{{"exit", ""},
              {"route", "ЛМ-2"},
              {"depot", "Депо № 5"},
              {"dayType", "Будни"},
              {"validFrom", ""},
              {"startTime", ""},
              {"endTime", ""},
              {"startPoint", ""},
              {"group", "weekdays"},
              {"table", {{"columns", line_facts().columns_of("ЛМ-2")}, {"rows", json::array()}}}};
}

// Finds the id for showing or deleting a sheet. An id in the body wins over one in the query,
// which is used only when the body gives none or an empty one. A body id that is not a string is
// refused at once, with no fallback to the query.
std::variant<std::string, ApiAnswer> requested_id(const ApiRequest& request, bool from_body) {
  std::string id;
  if (from_body && !request.body.empty()) {
    auto body = parse_body_object(request.body);
    if (auto* no = refusal(body)) return *no;
    const json& object = std::get<json>(body);
    if (auto it = object.find("id"); it != object.end()) {
      if (!it->is_string()) return answer_error(400, "Неверный id графика");
      id = it->get<std::string>();
    }
  }
  if (id.empty()) {
    if (auto it = request.query.find("id"); it != request.query.end()) id = it->second;
  }
  if (id.empty()) return answer_error(400, "Не указан id графика");
  // Checked after both sources have been tried, so no id reaches the store without passing
  // is_sheet_id.
  if (!is_sheet_id(id)) return answer_error(400, "Неверный id графика");
  return id;
}

// Turns a store error into an answer. Failed leaves the switch and shares the last return, which
// speaks of saving.
ApiAnswer sheet_refusal(SheetError error, const SheetDraft& draft) {
  switch (error) {
    case SheetError::NotFound:
      return answer_error(404, "Нет такого графика");
    case SheetError::GroupChanged:
      return answer_error(400, "День графика менять нельзя");
    case SheetError::BadExit:
      return answer_error(400, "Номер выхода: только цифры и буквы");
    // The draft may lack "exit" or hold another type there, as the empty draft from remove() does;
    // the number is then left blank.
    case SheetError::ExitTaken: {
      auto exit = draft.fields.find("exit");
      std::string number =
          exit != draft.fields.end() && exit->is_string() ? exit->get<std::string>() : "";
      return answer_error(409, "Выход " + number + " уже есть в этом дне: откройте его из списка");
    }
    case SheetError::NotPublished:
      return answer_error(500, "Не удалось опубликовать график; ничего не изменено");
    case SheetError::Failed:
      break;
  }
  return answer_error(500, "Не удалось сохранить график");
}

ApiAnswer list_or_show(ServiceContext& context, const ApiRequest& request) {
  // Presence of the parameter decides, not its value: an empty "id" gets a 400 from requested_id
  // and not the list.
  if (request.query.contains("id")) {
    auto id = requested_id(request, false);
    if (auto* no = refusal(id)) return *no;
    auto stored = context.sheets.find(std::get<std::string>(id));
    if (!stored) return answer_error(404, "Нет такого графика");
    return answer_ok(json{{"schedule", draft_json(*stored)}});
  }
  json items = json::array();
  for (const auto& item : context.sheets.list())
    items.push_back(
        json{{"id", item.id}, {"label", item.label}, {"group", item.group}, {"route", item.route}});
  return answer_ok(json{{"schedules", std::move(items)}, {"blank", blank_sheet()}});
}

// Reads the draft, stores it, then announces the change. A refusal at either of the first two
// steps returns before anything is published.
ApiAnswer save(ServiceContext& context, const ApiRequest& request) {
  auto draft = read_sheet_draft(request.body);
  if (auto* no = refusal(draft)) return *no;
  // A reference into `draft`, which stays alive until the end because sheet_refusal may still need
  // the exit number.
  const SheetDraft& sheet = std::get<SheetDraft>(draft);
  auto saved = context.sheets.save(sheet);
  if (auto* error = std::get_if<SheetError>(&saved)) return sheet_refusal(*error, sheet);
  const auto& result = std::get<SavedSheet>(saved);
  context.changes.publish({ChangeKind::SheetsChanged});
  // The sheet in the answer is built from what the store returned, not from the posted draft.
  json answer{{"ok", true},
              {"id", result.stored.sheet.value("id", "")},
              {"schedule", draft_json(result.stored)}};
  // A warning does not undo the save: the answer stays ok and carries the text both at the top
  // level and inside the schedule.
  if (!result.warning.empty()) {
    answer["warning"] = result.warning;
    answer["schedule"]["warning"] = result.warning;
  }
  return answer_ok(std::move(answer));
}

ApiAnswer remove(ServiceContext& context, const ApiRequest& request) {
  auto id = requested_id(request, true);
  if (auto* no = refusal(id)) return *no;
  // A value here is an error; an empty result means the sheet was removed.
  if (auto error = context.sheets.remove(std::get<std::string>(id))) {
    // Answered here because sheet_refusal would word this failure as one of saving.
    if (*error == SheetError::Failed) return answer_error(500, "Не удалось удалить график");
    return sheet_refusal(*error, SheetDraft{});
  }
  context.changes.publish({ChangeKind::SheetsChanged});
  return answer_ok(json{{"ok", true}});
}

}  // namespace

// The method picks the action, and one outside these three is answered by method_not_allowed().
ApiAnswer schedules_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method == "GET") return list_or_show(context, request);
  if (request.method == "POST") return save(context, request);
  if (request.method == "DELETE") return remove(context, request);
  return method_not_allowed();
}

}  // namespace nivo::service
