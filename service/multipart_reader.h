#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nivo::service {

// The boundary of a "multipart/form-data" Content-Type value, or none.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// One part's head as the form names it.
struct FormPart {
  std::string name;
  std::optional<std::string> file_name;  // present when the part is a file
};

// Splits a multipart/form-data body fed in pieces of any size; a part's bytes
// reach `on_data` as they arrive, so a large file never sits in memory.
class MultipartReader {
 public:
  struct Handlers {
    // Returning false stops the reading (the handler keeps its reason).
    std::function<bool(const FormPart&)> on_part;
    std::function<bool(std::string_view)> on_data;
  };

  MultipartReader(std::string boundary, Handlers handlers);

  // False once the body is malformed or a handler refused; see error().
  bool feed(std::string_view bytes);
  // True when the closing delimiter has been read.
  bool complete() const { return state_ == State::Done; }
  const std::string& error() const { return error_; }

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Data, Done, Failed };
  bool step();
  bool fail(std::string message);
  bool start_part(std::string_view head);

  std::string delimiter_;  // "\r\n--" + boundary
  Handlers handlers_;
  State state_ = State::Preamble;
  std::string pending_;
  std::string error_;
};

}  // namespace nivo::service
