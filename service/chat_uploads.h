#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "service/api_types.h"
#include "service/media_store.h"
#include "service/multipart_reader.h"
#include "service/service_context.h"
#include "service/video_conversion.h"

namespace nivo::service {

enum class UploadKind { Photo, Video, File };

// chat_photo.php, chat_video.php and chat_file.php; none for other names.
std::optional<UploadKind> upload_kind_of(std::string_view endpoint);
// The largest attached file, and the largest request body (the file plus
// room for the other fields and the form's framing).
std::uint64_t upload_file_limit(UploadKind kind);
std::uint64_t upload_body_limit(UploadKind kind);
ApiAnswer upload_too_large(UploadKind kind);

// Reads an upload's form as it arrives: the text fields into memory, the file
// into a temporary in the media folder, which is removed again unless the
// upload is stored.
class UploadReception {
 public:
  UploadReception(MediaStore& media, UploadKind kind, std::string boundary);
  ~UploadReception();
  UploadReception(const UploadReception&) = delete;
  UploadReception& operator=(const UploadReception&) = delete;

  // False once the form is refused; refusal() then holds the answer.
  bool feed(std::string_view bytes);
  // Once the body has ended: false (with a refusal) when the form is cut short.
  bool finish();
  const ApiAnswer& refusal() const { return refusal_; }

  UploadKind kind() const { return kind_; }
  const std::string& field(const std::string& name) const;
  bool has_file() const { return has_file_; }
  const std::string& file_name() const { return file_name_; }
  std::uint64_t file_size() const { return file_size_; }
  const std::filesystem::path& file() const { return file_path_; }

 private:
  bool on_part(const FormPart& part);
  bool on_data(std::string_view bytes);
  bool refuse(ApiAnswer answer);

  MediaStore& media_;
  UploadKind kind_;
  MultipartReader reader_;
  ApiAnswer refusal_;
  std::map<std::string, std::string> fields_;
  std::string* current_field_ = nullptr;
  bool in_file_ = false;
  bool has_file_ = false;
  std::string file_name_;
  std::uint64_t file_size_ = 0;
  std::filesystem::path file_path_;
  std::FILE* out_ = nullptr;
};

// Checks the received file by its bytes, converts a video, moves the files
// into place, stores the message and announces it. Blocks (a conversion takes
// seconds): run it off the I/O threads.
ApiAnswer store_upload(ServiceContext& context, const SessionUser& author, UploadReception& upload,
                       VideoConverter& converter);

}  // namespace nivo::service
