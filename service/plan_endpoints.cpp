// plan.php, shift_tabs.php
#include "service/clock_text.h"
#include "service/driver_directory.h"
#include "service/endpoint_helpers.h"
#include "service/endpoints.h"
#include "service/json_input.h"
#include "service/plan_store.h"

namespace nivo::service {
namespace {

// Together with the 64-character limit on each member and the dropping of unknown ones, this
// bounds what one user's plan can take up.
constexpr std::size_t kMaxPlanDays = 400;
// Shared by the check and the copy: a member added here is both validated and stored, while one
// left out is dropped silently.
constexpr const char* kPlanEntryMembers[] = {"id", "exit", "route"};

// A plan is an object of day → {id, exit, route}; anything else is refused
// so that a broken client cannot store what another device cannot read.
std::optional<std::string> plan_problem(const json& plan) {
  if (!plan.is_object()) return "План должен быть объектом";
  if (plan.size() > kMaxPlanDays) return "Слишком много дней в плане";
  for (const auto& [day, entry] : plan.items()) {
    // The key comes from the client and may have any length, so only its first 16 bytes are
    // echoed.
    if (!is_calendar_day(day)) return "Неверная дата в плане: " + day.substr(0, 16);
    if (!entry.is_object()) return "Запись плана должна быть объектом";
    for (const char* member : kPlanEntryMembers) {
      auto it = entry.find(member);
      // Each member is optional; an entry may even be an empty object.
      if (it == entry.end()) continue;
      // The type is tested first because get_ref throws on a value that is not a string.
      if (!it->is_string() || utf8_length(it->get_ref<const std::string&>()) > 64)
        return std::string("Неверное поле ") + member + " в плане";
    }
  }
  return std::nullopt;
}

// Only the members the pages read are stored: anything else a client adds
// would be kept and sent to every device of the user unbounded.
json stored_plan(const json& plan) {
  // Starting from an object makes an empty plan serialise as {} rather than null. A day without
  // known members is likewise kept as {}.
  json kept = json::object();
  for (const auto& [day, entry] : plan.items()) {
    json& stored = kept[day] = json::object();
    for (const char* member : kPlanEntryMembers)
      if (auto it = entry.find(member); it != entry.end()) stored[member] = *it;
  }
  return kept;
}

// Takes 1 to 64 ASCII letters, digits, "-" or "_".
bool is_sheet_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Empty text passes: save_tab accepts it and gives it an answer of its own. "1234/5678" passes
// too; a space does not, which is why save_tab trims first.
bool is_tab_text(const std::string& tab) {
  if (tab.size() > 17) return false;
  for (char c : tab)
    if (!((c >= '0' && c <= '9') || c == '/')) return false;
  return true;
}

// The driver list is handed in, so list_tabs reads the directory once for all its rows instead of
// once per row.
json tab_item(const std::string& id, std::int64_t shift, const std::string& tab,
              const std::string& day, const std::vector<DriverRow>& drivers) {
  return json{{"id", id},
              {"shift", shift},
              {"tab", tab},
              {"day", day},
              {"name", names_for_tab(drivers, tab)}};
}

ApiAnswer list_tabs(ServiceContext& context) {
  auto drivers = context.directory.list();
  // Yesterday's list is still needed in the small hours (the night exit).
  std::string since = moscow_day(unix_now(), -1);
  json items = json::array();
  for (const auto& entry : context.plans.shift_tabs(since))
    items.push_back(tab_item(entry.sheet_id, entry.shift, entry.tab, entry.day, drivers));
  return answer_ok(json{{"items", std::move(items)}});
}

// Runs in three stages: members are read with type and length checks, then their values are
// checked, then the tab is saved. Nothing is stored unless all four values pass. Each refusal must
// be returned before its std::get, which would throw when the variant holds an answer instead of a
// value.
ApiAnswer save_tab(ServiceContext& context, const json& body) {
  auto id = text_member(body, "id", 64);
  if (auto* no = refusal(id)) return *no;
  auto shift = integer_member(body, "shift");
  if (auto* no = refusal(shift)) return *no;
  auto tab = text_member(body, "tab", 17);
  if (auto* no = refusal(tab)) return *no;
  auto day = text_member(body, "day", 10, false);
  if (auto* no = refusal(day)) return *no;

  const std::string& sheet = std::get<std::string>(id);
  std::int64_t shift_number = std::get<std::int64_t>(shift);
  std::string tab_text = trim(std::get<std::string>(tab));
  std::string day_text = std::get<std::string>(day);
  // A missing day means today in Moscow, not the server's local date, in line with the day
  // list_tabs counts from.
  if (day_text.empty()) day_text = moscow_day(unix_now());
  if (!is_sheet_id(sheet)) return answer_error(400, "Неверный выход");
  if (shift_number != 1 && shift_number != 2) return answer_error(400, "Смена должна быть 1 или 2");
  if (!is_tab_text(tab_text))
    return answer_error(400, "Табельный номер: только цифры и «/», не длиннее 17 символов");
  if (!is_calendar_day(day_text)) return answer_error(400, "Неверная дата");

  bool saved = context.plans.save_shift_tab(ShiftTab{sheet, shift_number, day_text, tab_text});
  if (!saved) return answer_error(500, "Не удалось сохранить");
  // An empty number leaves no driver to name, so the answer is a plain confirmation without an
  // item.
  if (tab_text.empty()) return answer_ok(json{{"ok", true}});
  auto drivers = context.directory.list();
  return answer_ok(json{{"item", tab_item(sheet, shift_number, tab_text, day_text, drivers)}});
}

}  // namespace

// Reads or replaces the plan of the signed-in user. The caller must have set request.user, since
// it is dereferenced before anything else. A PUT replaces the whole plan; days absent from the
// request are not merged in from the old one.
ApiAnswer plan_endpoint(ServiceContext& context, const ApiRequest& request) {
  const SessionUser& user = *request.user;
  if (request.method == "GET") {
    json plan = json::object();
    if (auto text = context.plans.plan(user.id)) {
      // The last argument turns exceptions off: text that does not parse gives a discarded value,
      // which is not an object, so the page gets an empty plan instead of an error.
      json stored = json::parse(*text, nullptr, false);
      if (stored.is_object()) plan = std::move(stored);
    }
    return answer_ok(json{{"plan", std::move(plan)}});
  }
  if (request.method != "PUT") return method_not_allowed();
  auto parsed = parse_body_object(request.body);
  if (auto* no = refusal(parsed)) return *no;
  const json& body = std::get<json>(parsed);
  auto it = body.find("plan");
  if (it == body.end()) return answer_error(400, "Не указано поле plan");
  if (auto problem = plan_problem(*it)) return answer_error(400, *problem);
  // Comes after plan_problem, so each entry is known to be an object with well-formed members.
  json plan = stored_plan(*it);
  if (!context.plans.save_plan(user.id, plan.dump()))
    return answer_error(500, "Не удалось сохранить план");
  // The plan sent back is the filtered one, so the client sees exactly what was kept. It may be
  // moved here because dump() has already made the stored text.
  return answer_ok(json{{"ok", true}, {"plan", std::move(plan)}});
}

// Unlike plans, these records are not tied to a user: a ShiftTab holds sheet, shift, day and
// number, and neither branch reads request.user.
ApiAnswer shift_tabs_endpoint(ServiceContext& context, const ApiRequest& request) {
  if (request.method == "GET") return list_tabs(context);
  if (request.method != "PUT") return method_not_allowed();
  auto parsed = parse_body_object(request.body);
  if (auto* no = refusal(parsed)) return *no;
  return save_tab(context, std::get<json>(parsed));
}

}  // namespace nivo::service
