#pragma once

#include <string_view>

namespace nivo::service {

enum class ContentCoding { identity, gzip, brotli };

// Which codings a file has ready besides its plain bytes.
struct ReadyCodings {
  bool gzip = false;
  bool brotli = false;
};

// The coding to send for an Accept-Encoding value (`present` false when the
// request has none): the ready coding with the highest q-value above 0,
// brotli before gzip on a tie, unless the request names "identity" (or "*")
// with a higher weight.  "*" stands for codings not
// named; "x-gzip" is gzip.  A q-value that cannot be read refuses its coding.
ContentCoding choose_coding(bool present, std::string_view accept_encoding, ReadyCodings ready);

// The Content-Encoding token of a coding; empty for identity.
std::string_view coding_token(ContentCoding coding);

}  // namespace nivo::service
