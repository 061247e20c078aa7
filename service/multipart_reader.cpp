/*
 * Parses a multipart/form-data body as a stream, with a small state machine over a buffer of
 * unread bytes. feed() appends input and repeats step() until it needs more bytes, finishes or
 * fails. Each part runs through AfterDelimiter, Headers and Data: on_part is called once its head
 * is complete, then on_data zero or more times. No callback marks the end of a part; the next
 * on_part or complete() shows it. The caller gets the boundary from multipart_boundary() first.
 */
#include "service/multipart_reader.h"

#include <algorithm>
#include <cctype>

namespace nivo::service {
namespace {

constexpr std::size_t kMaxBoundary = 70;
// Limits how much is buffered while waiting for the blank line that ends a part's head.
constexpr std::size_t kMaxPartHead = 8 * 1024;

bool same_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for negative values, which a plain char
           // can hold for non-ASCII bytes.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Parameters of a header value after its first ";": name=value or
// name="quoted value" (a backslash escapes the next character).
std::optional<std::string> header_parameter(std::string_view value, std::string_view wanted) {
  // The first segment, such as "form-data", is skipped; without a ";" there are no parameters and
  // the loop does not run.
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
      ++i;
    std::size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = trim_spaces(value.substr(i, eq - i));
    std::string text;
    std::size_t j = eq + 1;
    if (j < value.size() && value[j] == '"') {
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        // Skips the backslash and takes the next character as it is, so an escaped quote does not
        // end the value.
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        text.push_back(value[j]);
      }
      // The search resumes at the closing quote, so a ";" inside the quotes, as in name="a;b",
      // does not split the value.
      j = value.find(';', j);
    } else {
      std::size_t end = value.find(';', j);
      // When no ";" follows, `end` is npos and the large difference is clamped by substr to the
      // rest of the value.
      text = std::string(trim_spaces(value.substr(j, end - j)));
      j = end;
    }
    if (same_ascii_case(name, wanted)) return text;
    i = j;
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// filename*=UTF-8''percent-encoded, as non-browser clients may send it.
std::optional<std::string> extended_file_name(std::string_view value) {
  auto raw = header_parameter(value, "filename*");
  if (!raw) return std::nullopt;
  std::string_view text = *raw;
  auto quote = text.find("''");
  // Only UTF-8 with an empty language tag is taken; for other forms start_part falls back to the
  // plain "filename".
  if (quote == std::string_view::npos || !same_ascii_case(text.substr(0, quote), "utf-8"))
    return std::nullopt;
  text.remove_prefix(quote + 2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%D1%84" becomes the two bytes of "ф". A "%" without two hex digits after it is kept
    // literally.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  std::string_view type = trim_spaces(content_type.substr(0, content_type.find(';')));
  if (!same_ascii_case(type, "multipart/form-data")) return std::nullopt;
  auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary) return std::nullopt;
  return boundary;
}

MultipartReader::MultipartReader(std::string boundary, Handlers handlers)
    : delimiter_("\r\n--" + boundary), handlers_(std::move(handlers)) {
  // The first delimiter may open the body without a line break before it.
  pending_ = "\r\n";
}

// Failure is final: feed() refuses all further input. Callers pass an empty message when a handler
// refused, so the result of feed(), not an empty error(), tells whether reading went well.
bool MultipartReader::fail(std::string message) {
  state_ = State::Failed;
  error_ = std::move(message);
  pending_.clear();
  return false;
}

bool MultipartReader::feed(std::string_view bytes) {
  if (state_ == State::Failed) return false;
  if (state_ == State::Done) return true;  // the epilogue is ignored
  pending_.append(bytes);
  // One piece may hold several parts, so steps repeat; a false from step() can mean waiting,
  // finished or failed, and state_ tells which.
  while (step()) {
  }
  return state_ != State::Failed;
}

bool MultipartReader::start_part(std::string_view head) {
  FormPart part;
  bool disposition = false;
  while (!head.empty()) {
    auto end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return fail("Неверная форма");
    // Other headers, such as Content-Type, are skipped, though each line still needs a colon.
    if (!same_ascii_case(trim_spaces(line.substr(0, colon)), "content-disposition")) continue;
    std::string_view value = trim_spaces(line.substr(colon + 1));
    auto name = header_parameter(value, "name");
    if (!name) return fail("Неверная форма");
    disposition = true;
    part.name = *name;
    // The extended name wins when both are sent. A filename present but empty still sets
    // file_name, so the part counts as a file.
    if (auto extended = extended_file_name(value))
      part.file_name = *extended;
    else
      part.file_name = header_parameter(value, "filename");
  }
  if (!disposition) return fail("Неверная форма");
  if (!handlers_.on_part(part)) return fail("");
  return true;
}

// Handles what `pending_` allows; true while progress was made.
bool MultipartReader::step() {
  switch (state_) {
    case State::Preamble: {
      auto at = pending_.find(delimiter_);
      if (at == std::string::npos) {
        if (pending_.size() >= delimiter_.size())
          pending_.erase(0, pending_.size() - (delimiter_.size() - 1));
        return false;
      }
      pending_.erase(0, at + delimiter_.size());
      state_ = State::AfterDelimiter;
      return true;
    }
    case State::AfterDelimiter: {
      // Two bytes are needed to tell the closing "--" from the line break before another part.
      if (pending_.size() < 2) return false;
      if (pending_.compare(0, 2, "--") == 0) {
        state_ = State::Done;
        pending_.clear();
        return false;
      }
      auto end = pending_.find("\r\n");
      if (end == std::string::npos) {
        if (pending_.size() > 256) return fail("Неверная форма");
        return false;
      }
      // Only spaces and tabs may stand between the delimiter and its line break.
      if (!trim_spaces(std::string_view(pending_).substr(0, end)).empty())
        return fail("Неверная форма");
      pending_.erase(0, end + 2);
      state_ = State::Headers;
      return true;
    }
    case State::Headers: {
      // A part starting with a blank line has no headers, hence no name, and is refused without
      // waiting for more.
      if (pending_.compare(0, 2, "\r\n") == 0) return fail("Неверная форма");
      auto end = pending_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (pending_.size() > kMaxPartHead) return fail("Неверная форма");
        return false;
      }
      // A copy, because the erase below would invalidate a view into pending_ while start_part
      // still reads it.
      std::string head = pending_.substr(0, end);
      pending_.erase(0, end + 4);
      if (!start_part(head)) return false;
      state_ = State::Data;
      return true;
    }
    case State::Data: {
      // Without a delimiter in sight, all but the last delimiter_.size() - 1 bytes are passed on,
      // since those could begin one. With it found, `ready` is its position and the line break
      // before it is not part of the data.
      auto at = pending_.find(delimiter_);
      std::size_t ready = at;
      if (at == std::string::npos)
        ready =
            pending_.size() >= delimiter_.size() ? pending_.size() - (delimiter_.size() - 1) : 0;
      // The handler sees a view into pending_, which is erased right after, so it must copy what
      // it wants to keep. An empty part causes no call.
      if (ready > 0 && !handlers_.on_data(std::string_view(pending_).substr(0, ready)))
        return fail("");
      if (at == std::string::npos) {
        pending_.erase(0, ready);
        return false;
      }
      pending_.erase(0, at + delimiter_.size());
      state_ = State::AfterDelimiter;
      return true;
    }
    case State::Done:
    case State::Failed:
      return false;
  }
  return false;
}

}  // namespace nivo::service
