// chat_photo.php, chat_video.php, chat_file.php
#include "service/chat_uploads.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "service/chat_text.h"
#include "service/chat_wire.h"
#include "service/endpoint_helpers.h"
#include "service/media_checks.h"

namespace nivo::service {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// The text fields and the form's own lines.
constexpr std::uint64_t kFormRoom = 64 * 1024;
// Bytes kept per text field. 500 characters take at most 2000 bytes in UTF-8, so this only bounds
// memory while chat_message_text() applies the exact limit later.
constexpr std::size_t kMaxField = 8 * 1024;

constexpr const char* kCannotStore = "Не удалось сохранить файл";

// A file removed when the guard goes, unless kept.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, and a path at which no file was
    // ever created is not an error.
    if (!path_.empty()) fs::remove(path_, ignored);
  }
  // A copy would make two guards remove the same path.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Returns at most the first 16 bytes; a shorter file gives a shorter string and one that cannot be
// opened gives an empty string.
std::string read_head(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// Browsers send a field's line breaks as CR LF; chat.php stores LF.
std::string plain_line_breaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR stays.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
  return out;
}

struct Placement {
  // Not owned: points at a path inside the UploadReception or a TemporaryFile, which must stay
  // alive until commit() has run.
  const fs::path* temporary;
  std::string name;
};

// What is ready to be stored: the files in their temporaries and the message.
struct Prepared {
  // Order matters: commit() records the first file as the message's image and the second, if there
  // is one, as its poster.
  std::vector<Placement> files;
  NewMessage message;
};

std::variant<Prepared, ApiAnswer> prepare_photo(MediaStore& media, UploadReception& upload) {
  Sniffed photo = sniff_photo(read_head(upload.file()));
  if (!photo.error.empty()) return answer_error(400, photo.error);
  Prepared ready;
  // The final name is built from what the leading bytes showed, not from the name the client sent.
  ready.files.push_back({&upload.file(), media.final_name(photo.value)});
  ready.message.kind = "photo";
  return ready;
}

// Here the extension comes from the cleaned client name, so the content is then checked against it
// before the file is accepted.
std::variant<Prepared, ApiAnswer> prepare_document(MediaStore& media, UploadReception& upload) {
  std::string name = safe_file_name(upload.file_name());
  std::string extension = document_extension(name);
  if (extension.empty())
    return answer_error(400, "Можно отправить фото, видео, PDF, текст или таблицу");
  std::string mismatch = check_document(upload.file(), extension);
  if (!mismatch.empty()) return answer_error(400, mismatch);
  Prepared ready;
  ready.files.push_back({&upload.file(), media.final_name(extension)});
  ready.message.kind = "file";
  ready.message.file_name = name;
  return ready;
}

// Files go into place before the message is stored, so a stored message does not name a file that
// was never placed. Any failure discards what was placed so far: if a video's poster cannot be
// placed, the video goes too.
ApiAnswer commit(ServiceContext& context, const SessionUser& author, Prepared& ready) {
  std::vector<std::string> placed;
  for (const auto& file : ready.files) {
    auto path = context.media.place(*file.temporary, file.name);
    if (!path) {
      context.media.discard(placed);
      return answer_error(500, kCannotStore);
    }
    placed.push_back(path.value());
  }
  // at(0) relies on each successful preparation having added at least one file.
  ready.message.image = placed.at(0);
  if (placed.size() > 1) ready.message.poster = placed.at(1);
  auto stored = context.chat.post(author, ready.message);
  if (!stored) {
    context.media.discard(placed);
    return answer_error(500, "Не удалось сохранить сообщение");
  }
  // Announced only after storing, because the change carries the id that the store gave the
  // message.
  context.changes.publish({ChangeKind::ChatMessage, stored->id});
  return answer_ok(json{{"message", message_json(*stored)}});
}

}  // namespace

std::optional<UploadKind> upload_kind_of(std::string_view endpoint) {
  if (endpoint == "chat_photo.php") return UploadKind::Photo;
  if (endpoint == "chat_video.php") return UploadKind::Video;
  if (endpoint == "chat_file.php") return UploadKind::File;
  return std::nullopt;
}

std::uint64_t upload_file_limit(UploadKind kind) {
  switch (kind) {
    case UploadKind::Photo:
      return 12 * kMiB;
    case UploadKind::Video:
      return 180 * kMiB;
    case UploadKind::File:
      break;
  }
  return 25 * kMiB;
}

std::uint64_t upload_body_limit(UploadKind kind) {
  // For a photo this is 12 * 1048576 + 65536 = 12648448 bytes.
  return upload_file_limit(kind) + kFormRoom;
}

// The sizes in these texts are written out by hand and must change together with
// upload_file_limit().
ApiAnswer upload_too_large(UploadKind kind) {
  switch (kind) {
    case UploadKind::Photo:
      return answer_error(413, "Фото больше 12 МБ");
    case UploadKind::Video:
      return answer_error(413, "Видео больше 180 МБ");
    case UploadKind::File:
      break;
  }
  return answer_error(413, "Файл больше 25 МБ");
}

// The handlers capture `this`, so the object must stay at one address for as long as the reader
// may call them; copying is deleted for that reason too.
UploadReception::UploadReception(MediaStore& media, UploadKind kind, std::string boundary)
    : media_(media),
      kind_(kind),
      reader_(std::move(boundary), MultipartReader::Handlers{
                                       [this](const FormPart& part) { return on_part(part); },
                                       [this](std::string_view bytes) { return on_data(bytes); }}) {
}

// Covers an upload abandoned halfway, when the file is still open, as well as a finished one,
// whose path stays set after finish().
UploadReception::~UploadReception() {
  if (out_) std::fclose(out_);
  std::error_code ignored;
  if (!file_path_.empty()) fs::remove(file_path_, ignored);
}

// Returns false so that a handler can record the answer and stop in a single return statement.
bool UploadReception::refuse(ApiAnswer answer) {
  refusal_ = std::move(answer);
  return false;
}

const std::string& UploadReception::field(const std::string& name) const {
  // Static, so the reference returned for a field that was not sent stays valid; such a field
  // reads as empty.
  static const std::string kNone;
  auto it = fields_.find(name);
  return it == fields_.end() ? kNone : it->second;
}

bool UploadReception::on_part(const FormPart& part) {
  // Both are reset for each part; otherwise the bytes of an unknown field would be appended to the
  // field or file before it.
  current_field_ = nullptr;
  in_file_ = false;
  if (part.name == "file") {
    if (has_file_) return refuse(answer_error(400, "Можно приложить только один файл"));
    file_path_ = media_.temporary_path();
    // The "x" makes the open fail if the file already exists, so nothing is overwritten.
    out_ = std::fopen(file_path_.c_str(), "wbx");
    if (!out_) {
      // Cleared so the destructor does not remove a file that this upload did not create.
      file_path_.clear();
      return refuse(answer_error(500, kCannotStore));
    }
    has_file_ = true;
    in_file_ = true;
    file_name_ = part.file_name.value_or("");
    return true;
  }
  // Unknown fields are read past; known ones are small.
  if (part.name == "body" || part.name == "height") current_field_ = &fields_[part.name];
  return true;
}

bool UploadReception::on_data(std::string_view bytes) {
  if (in_file_) {
    file_size_ += bytes.size();
    // Checked before writing, so the temporary never grows past the limit; a file of exactly the
    // limit passes.
    if (file_size_ > upload_file_limit(kind_)) return refuse(upload_too_large(kind_));
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size())
      return refuse(answer_error(500, kCannotStore));
    return true;
  }
  if (!current_field_) return true;
  // A field sent twice continues in the same map entry, so the cap covers both parts together.
  if (current_field_->size() + bytes.size() > kMaxField)
    return refuse(
        answer_error(400, "Сообщение длиннее " + std::to_string(kMaxChatChars) + " символов"));
  current_field_->append(bytes);
  return true;
}

bool UploadReception::feed(std::string_view bytes) {
  if (reader_.feed(bytes)) return true;
  // An empty reader error leaves in place the refusal that a handler recorded.
  if (!reader_.error().empty()) refuse(answer_error(400, reader_.error()));
  return false;
}

bool UploadReception::finish() {
  if (!reader_.complete()) return refuse(answer_error(400, "Форма пришла не целиком"));
  if (out_) {
    // Closing flushes buffered bytes, so a write failure such as a full disk may show only here.
    // store_upload() reads the file by its path and needs this done first.
    bool closed = std::fclose(out_) == 0;
    // Cleared even when closing failed, since the destructor must not close the stream a second
    // time.
    out_ = nullptr;
    if (!closed) return refuse(answer_error(500, kCannotStore));
  }
  return true;
}

ApiAnswer store_upload(ServiceContext& context, const SessionUser& author, UploadReception& upload,
                       VideoConverter& converter) {
  // The text is checked before any file work, so a bad message is refused without waiting for a
  // conversion.
  auto text = chat_message_text(plain_line_breaks(upload.field("body")));
  if (auto* no = refusal(text)) return *no;
  if (!upload.has_file()) return answer_error(400, "Нет файла");
  if (upload.file_size() == 0) return answer_error(400, "Пустой файл");

  // Starts as a refusal, so a kind that no case handles ends in an error instead of an empty
  // message.
  std::variant<Prepared, ApiAnswer> prepared = answer_error(500, kCannotStore);
  // Outlive `prepared`, which points at them.
  TemporaryFile video(context.media.temporary_path());
  TemporaryFile poster(context.media.temporary_path());
  switch (upload.kind()) {
    case UploadKind::Photo:
      prepared = prepare_photo(context.media, upload);
      break;
    case UploadKind::File:
      prepared = prepare_document(context.media, upload);
      break;
    case UploadKind::Video: {
      const std::string& height = upload.field("height");
      // Only these three strings pass, which also means std::stoi below cannot throw.
      if (height != "480" && height != "720" && height != "1080")
        return answer_error(400, "Разрешение должно быть 480, 720 или 1080");
      // The container is sniffed before converting, so an unsuitable file is refused cheaply.
      Sniffed container = sniff_video(read_head(upload.file()));
      if (!container.error.empty()) return answer_error(400, container.error);
      VideoResult converted = converter.convert(
          VideoJob{upload.file(), container.value, std::stoi(height), video.path(), poster.path()});
      if (!converted.error.empty()) return answer_error(converted.status, converted.error);
      Prepared ready;
      ready.files.push_back({&video.path(), context.media.final_name("mp4")});
      ready.files.push_back({&poster.path(), context.media.final_name("jpg")});
      ready.message.kind = "video";
      prepared = std::move(ready);
      break;
    }
  }
  if (auto* no = refusal(prepared)) return *no;
  Prepared& ready = std::get<Prepared>(prepared);
  // The preparation steps leave the body unset; the checked text is added here for all kinds
  // alike.
  ready.message.body = std::get<std::string>(text);
  return commit(context, author, ready);
}

}  // namespace nivo::service
