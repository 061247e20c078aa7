#include "shell/ipc_command.h"

#include <nlohmann/json.hpp>

namespace nivo {
namespace {

using json = nlohmann::json;

// Walks the parse events and keeps only what a command needs; any value it
// cannot use marks the whole message invalid.
class CommandReader : public nlohmann::json_sax<json> {
 public:
  std::optional<IpcCommand> result() const {
    if (!valid_ || !id_ || !cmd_) return std::nullopt;
    return IpcCommand{*id_, *cmd_};
  }

  bool null() override { return other_value(); }
  bool boolean(bool) override { return other_value(); }
  bool number_integer(number_integer_t value) override {
    if (value < 0) return other_value();
    return id_value(static_cast<std::uint64_t>(value));
  }
  bool number_unsigned(number_unsigned_t value) override { return id_value(value); }
  bool number_float(number_float_t, const string_t&) override { return other_value(); }
  bool string(string_t& value) override { return cmd_value(value); }
  bool binary(binary_t&) override { return other_value(); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) shape_ = Shape::Object;
    if (depth_ == 1 && !nested_value_allowed()) return invalid();
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    slot_ = Slot::Ignored;
    if (name == "id") slot_ = Slot::Id;
    if (name == "cmd") slot_ = Slot::Cmd;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) shape_ = Shape::Array;
    if (depth_ == 1 && !nested_value_allowed()) return invalid();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 0 && shape_ == Shape::Array && elements_ != 2) return invalid();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return invalid();
  }

 private:
  enum class Shape { None, Object, Array };
  enum class Slot { Ignored, Id, Cmd };

  // The slot that the value now at depth 1 fills.
  Slot current_slot() {
    if (shape_ == Shape::Object) return slot_;
    ++elements_;
    if (elements_ == 1) return Slot::Id;
    if (elements_ == 2) return Slot::Cmd;
    return Slot::Ignored;  // a third element; end_array refuses it
  }

  // An object or array is fine only as the value of a member that is
  // ignored; it is then skipped whole.
  bool nested_value_allowed() { return shape_ == Shape::Object && slot_ == Slot::Ignored; }

  bool id_value(std::uint64_t value) {
    if (depth_ != 1) return depth_ != 0 || invalid();
    Slot slot = current_slot();
    if (slot == Slot::Cmd) return invalid();
    if (slot == Slot::Id) {
      if (id_) return invalid();
      id_ = value;
    }
    return true;
  }

  bool cmd_value(const std::string& value) {
    if (depth_ != 1) return depth_ != 0 || invalid();
    Slot slot = current_slot();
    if (slot == Slot::Id) return invalid();
    if (slot == Slot::Cmd) {
      if (cmd_) return invalid();
      cmd_ = value;
    }
    return true;
  }

  bool other_value() {
    if (depth_ != 1) return depth_ != 0 || invalid();
    if (current_slot() != Slot::Ignored) return invalid();
    return true;
  }

  bool invalid() {
    valid_ = false;
    return false;
  }

  Shape shape_ = Shape::None;
  Slot slot_ = Slot::Ignored;
  int depth_ = 0;
  int elements_ = 0;
  bool valid_ = true;
  std::optional<std::uint64_t> id_;
  std::optional<std::string> cmd_;
};

}  // namespace

std::optional<IpcCommand> parse_ipc_command(std::string_view text) {
  CommandReader reader;
  bool parsed =
      json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true, false);
  if (!parsed) return std::nullopt;
  return reader.result();
}

}  // namespace nivo
