/*
 * Picks the representation to send from an Accept-Encoding value and names it for the response.
 * The list is split at commas, each member's q parameter becomes an integer weight from 0 to 1000,
 * and choose_coding compares those weights for the codings that are ready. Integer thousandths
 * make ties exact.
 */
#include "service/content_coding.h"

#include <optional>

namespace nivo::service {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

// Only a is folded to lower case, so b must already be lower case.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char lower = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (lower != b[i]) return false;
  }
  return true;
}

// A qvalue in thousandths: "0", "0.5", "1", "1.000"; nothing when malformed.
std::optional<int> read_qvalue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int whole = text[0] - '0';
  text.remove_prefix(1);
  if (text.empty()) return whole * 1000;
  // What is left may be a point and up to three digits, four characters in total.
  if (text[0] != '.' || text.size() > 4) return std::nullopt;
  int thousandths = 0;
  // The first digit counts hundreds, the next tens, the last ones: "0.25" gives 2*100 + 5*10 =
  // 250.
  int scale = 100;
  for (char digit : text.substr(1)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    thousandths += (digit - '0') * scale;
    scale /= 10;
  }
  if (whole == 1 && thousandths != 0) return std::nullopt;
  return whole * 1000 + thousandths;
}

// The weight of one list member: its q parameter, 1 without one.
int member_weight(std::string_view parameters) {
  int weight = 1000;
  // parameters begins with a semicolon on every pass, so the search for the next one starts at 1.
  // For ";q=0.5;x=1" the next is at 6, and the five characters between them are "q=0.5".
  while (!parameters.empty()) {
    auto semicolon = parameters.find(';', 1);
    auto parameter = trimmed(parameters.substr(
        1, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - 1));
    // Requires an equals sign right after the q, blanks aside, so a longer name that merely starts
    // with q is not taken for a weight.
    if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
        trimmed(parameter.substr(1)).starts_with('=')) {
      auto value = trimmed(trimmed(parameter.substr(1)).substr(1));
      weight = read_qvalue(value).value_or(0);
    }
    if (semicolon == std::string_view::npos) break;
    parameters.remove_prefix(semicolon);
  }
  return weight;
}

// An unset weight means the request did not name the coding, which differs from a weight of 0, an
// explicit refusal. Only the unset ones fall back to "*".
struct Weights {
  std::optional<int> gzip, brotli, identity, any;
};

Weights weigh(std::string_view list) {
  Weights weights;
  while (!list.empty()) {
    auto comma = list.find(',');
    auto member = list.substr(0, comma);
    // The list moves on before the member is examined, so skipping an empty member, as in
    // "gzip,,br", cannot loop forever. If a coding is named twice, the later weight stands.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    auto semicolon = member.find(';');
    auto name = trimmed(member.substr(0, semicolon));
    if (name.empty()) continue;
    int weight =
        semicolon == std::string_view::npos ? 1000 : member_weight(member.substr(semicolon));
    if (same_token(name, "gzip") || same_token(name, "x-gzip"))
      weights.gzip = weight;
    else if (same_token(name, "br"))
      weights.brotli = weight;
    else if (same_token(name, "identity"))
      weights.identity = weight;
    else if (name == "*")
      weights.any = weight;
  }
  return weights;
}

}  // namespace

ContentCoding choose_coding(bool present, std::string_view accept_encoding, ReadyCodings ready) {
  if (!present) return ContentCoding::identity;
  Weights weights = weigh(accept_encoding);
  // With "gzip;q=0.5, *;q=0.8" and both codings ready, brotli takes 800 from "*", gzip keeps 500
  // and identity also gets 800. The best, 800, is not below identity, so brotli is sent.
  int brotli = ready.brotli ? weights.brotli.value_or(weights.any.value_or(0)) : 0;
  int gzip = ready.gzip ? weights.gzip.value_or(weights.any.value_or(0)) : 0;
  // Plain bytes compete only when the request weighs them; they are also
  // what goes out when nothing else is acceptable.
  int identity = weights.identity.value_or(weights.any.value_or(0));
  int best = std::max(brotli, gzip);
  if (best == 0 || best < identity) return ContentCoding::identity;
  return brotli == best ? ContentCoding::brotli : ContentCoding::gzip;
}

std::string_view coding_token(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::gzip:
      return "gzip";
    case ContentCoding::brotli:
      return "br";
    case ContentCoding::identity:
      break;
  }
  return {};
}

}  // namespace nivo::service
