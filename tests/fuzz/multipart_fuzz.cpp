// Any bytes as the body of a chat upload, read the way the service reads one:
// the form split by the multipart reader as it arrives in pieces, the text
// fields kept, the file written to a temporary in the media folder, then the
// checks an upload passes before it is stored (the message text, the photo
// or video kind by its first bytes, a document's name and bytes). No video
// is converted. The first byte picks the kind of upload and the size of the
// pieces; up to the first line break comes the Content-Type value.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "service/chat_text.h"
#include "service/chat_uploads.h"
#include "service/media_checks.h"
#include "service/media_store.h"
#include "support/temp_dir.h"

namespace {

using namespace nivo::service;
namespace fs = std::filesystem;

struct Fixture {
  Fixture() : media(dir / "media") {
    if (!media.prepare({})) std::abort();
  }
  nivo::test::TempDir dir;
  MediaStore media;
};

[[noreturn]] void fault(std::string_view what) {
  std::cerr << "multipart_fuzz: " << what << "\n";
  std::abort();
}

std::string file_head(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(64, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// What store_upload checks before it converts, moves or stores anything.
void check_received(const UploadReception& upload) {
  (void)chat_message_text(upload.field("body"));
  if (!upload.has_file()) return;
  std::string head = file_head(upload.file());
  switch (upload.kind()) {
    case UploadKind::Photo:
      (void)sniff_photo(head);
      break;
    case UploadKind::Video:
      (void)sniff_video(head);
      break;
    case UploadKind::File: {
      std::string name = safe_file_name(upload.file_name());
      std::string extension = document_extension(name);
      if (!extension.empty()) (void)check_document(upload.file(), extension);
      break;
    }
  }
}

bool media_folder_empty(const Fixture& fixture) {
  return fs::is_empty(fixture.media.dir());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size < 1) return 0;
  static constexpr UploadKind kKinds[] = {UploadKind::Photo, UploadKind::Video, UploadKind::File,
                                          UploadKind::File};
  UploadKind kind = kKinds[data[0] & 3];
  // 0 feeds the body whole; otherwise pieces of 1 to 63 bytes.
  std::size_t piece = data[0] >> 2;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t line_end = rest.find('\n');
  if (line_end == std::string_view::npos) return 0;
  auto boundary = multipart_boundary(rest.substr(0, line_end));
  if (!boundary) return 0;
  std::string_view body = rest.substr(line_end + 1);
  if (body.size() > upload_body_limit(kind)) return 0;

  {
    UploadReception upload(fixture.media, kind, *boundary);
    bool going = true;
    for (std::size_t at = 0; going && at < body.size();) {
      std::size_t length = piece == 0 ? body.size() : std::min(piece, body.size() - at);
      going = upload.feed(body.substr(at, length));
      at += length;
    }
    if (going) going = upload.finish();
    if (!going) {
      int status = upload.refusal().status;
      if (status < 400 || status > 499) fault("a refusal that is not the sender's fault");
    } else {
      if (upload.has_file() && upload.file_size() != fs::file_size(upload.file()))
        fault("the file size differs from the bytes written");
      check_received(upload);
    }
  }
  if (!media_folder_empty(fixture)) fault("a temporary file outlived its upload");
  return 0;
}
