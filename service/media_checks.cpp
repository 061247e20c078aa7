/*
 * Decides from a file's bytes and name whether an upload is an accepted photo, video or document,
 * and under what name and type it is handled. The sniffers take a head already in memory and
 * answer with either a value or an error text. Documents are judged by extension first:
 * document_extension picks it from the name, then check_document opens the file and compares its
 * content with that extension. Text formats have no signature, so they are read through to the end
 * as UTF-8. No state is kept between calls.
 */
#include "service/media_checks.h"

#include <array>
#include <cstdint>
#include <fstream>

#include "common/utf8.h"

namespace nivo::service {
namespace {

constexpr std::string_view kJpeg("\xFF\xD8\xFF", 3);
constexpr std::string_view kPng("\x89PNG\r\n\x1A\n", 8);
constexpr std::string_view kMatroska("\x1A\x45\xDF\xA3", 4);
// This signature and kZip belong to containers shared by several formats, so check_document uses
// them to confirm a family and leaves the exact format to the extension.
constexpr std::string_view kOle2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::string_view kZip("PK\x03\x04", 4);

struct DocumentKind {
  std::string_view extension;
  std::string_view type;
};

// Both the list of accepted extensions and the source of served types. A new entry whose type does
// not start with "text/" also needs a branch in check_document, which otherwise refuses every such
// file.
constexpr std::array kDocuments = {
    DocumentKind{"pdf", "application/pdf"},
    DocumentKind{"txt", "text/plain"},
    DocumentKind{"text", "text/plain"},
    DocumentKind{"md", "text/plain"},
    DocumentKind{"markdown", "text/plain"},
    DocumentKind{"rst", "text/plain"},
    DocumentKind{"log", "text/plain"},
    DocumentKind{"tex", "text/plain"},
    DocumentKind{"rtf", "application/rtf"},
    DocumentKind{"doc", "application/msword"},
    DocumentKind{"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    DocumentKind{"odt", "application/vnd.oasis.opendocument.text"},
    DocumentKind{"xls", "application/vnd.ms-excel"},
    DocumentKind{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    DocumentKind{"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    DocumentKind{"xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
    DocumentKind{"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    DocumentKind{"csv", "text/csv"},
    DocumentKind{"tsv", "text/tab-separated-values"},
};

constexpr const char* kWrongDocument = "Содержимое файла не соответствует его расширению";

// An ISO-BMFF file starts with a box whose type sits at bytes 4..7.
std::string_view box_type(std::string_view head) {
  // Twelve bytes rather than eight, so that is_heif_brand can read the brand at bytes 8..11 once
  // the type has matched.
  return head.size() >= 12 ? head.substr(4, 4) : std::string_view();
}

// HEIF photos open with the same "ftyp" box as MP4 video, and only the brand after it tells them
// apart. sniff_photo uses this to give a more precise refusal, sniff_video to keep such photos
// out.
bool is_heif_brand(std::string_view head) {
  if (box_type(head) != "ftyp") return false;
  std::string_view brand = head.substr(8, 4);
  return brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" ||
         brand == "hevc" || brand == "mif1" || brand == "msf1" || brand == "avif";
}

// Changes A-Z only and ignores the locale; bytes of multi-byte UTF-8 characters are 0x80 or above
// and pass through unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string read_head(const std::filesystem::path& file, std::size_t size) {
  std::ifstream in(file, std::ios::binary);
  std::string head(size, '\0');
  in.read(head.data(), static_cast<std::streamsize>(size));
  // A file shorter than `size` sets the stream's fail bit but still delivers its bytes; cutting to
  // gcount() drops the zero padding that was never read.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// The whole file is UTF-8 without NUL; read in pieces, a sequence split
// between two pieces carried over.
bool is_utf8_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string carry;
  std::array<char, 64 * 1024> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    // The bytes held back last time go in front, so a character cut by the buffer's edge is judged
    // whole.
    std::string piece = carry;
    piece.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (piece.find('\0') != std::string::npos) return false;
    // Keep back an incomplete sequence at the end (at most 3 bytes).
    std::size_t cut = piece.size();
    // Walks back over continuation bytes to the last lead byte. A piece ending in E2 82 finds E2
    // at back = 2; it announces 3 bytes, more than 2, so both are held back. A piece ending in D1
    // 84 is complete and nothing is held. An ASCII byte ends the search at once.
    for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
      auto byte = static_cast<std::uint8_t>(piece[piece.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;
      if (byte >= 0xC0) {
        std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (length > back) cut = piece.size() - back;
      }
      break;
    }
    // Without this a file ending in the middle of a character would leave its tail in `carry`
    // unchecked by the validator.
    if (!in) cut = piece.size();  // nothing follows: judge it all
    if (!is_valid_utf8(std::string_view(piece).substr(0, cut))) return false;
    carry = piece.substr(cut);
  }
  return carry.empty();
}

// The start of a name up to `limit` bytes without splitting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  // text[cut] is the first byte dropped; while it is a continuation byte the cut lies inside a
  // character. For "ффф" (6 bytes) and limit 3 the cut moves from 3 to 2, leaving one whole
  // letter.
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return text.substr(0, cut);
}

}  // namespace

Sniffed sniff_photo(std::string_view head) {
  if (head.starts_with(kJpeg)) return {"jpg", ""};
  if (head.starts_with(kPng)) return {"png", ""};
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return {"gif", ""};
  // RIFF is a general container, so the form name at bytes 8..11 must match as well.
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP")
    return {"webp", ""};
  if (is_heif_brand(head))
    return {"", "Фото в формате HEIC не принимается: отправьте JPEG, PNG, WebP или GIF"};
  return {"", "Это не фото: принимаются JPEG, PNG, WebP и GIF"};
}

Sniffed sniff_video(std::string_view head) {
  if (head.starts_with(kMatroska)) return {"matroska", ""};
  std::string_view box = box_type(head);
  // QuickTime files may begin with a box other than "ftyp", hence the further types.
  if (!is_heif_brand(head) && (box == "ftyp" || box == "moov" || box == "mdat" || box == "wide" ||
                               box == "free" || box == "skip"))
    return {"mov", ""};
  return {"", "Это не видео: принимаются MP4, MOV, 3GP, M4V, WebM и MKV"};
}

// Takes the part after the last dot: "Report.DOCX" gives "docx", while "a.tar.gz" gives "" because
// "gz" is not in the table.
std::string document_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string extension = lower_ascii(name.substr(dot + 1));
  for (const auto& kind : kDocuments)
    if (kind.extension == extension) return extension;
  return "";
}

std::string document_type(std::string_view extension) {
  for (const auto& kind : kDocuments)
    if (kind.extension == extension) return std::string(kind.type);
  // Reached for an extension outside the table; as it is not a "text/" type, check_document
  // refuses such a file.
  return "application/octet-stream";
}

std::string check_document(const std::filesystem::path& file, std::string_view extension) {
  // Eight bytes cover the longest signature compared below, kOle2.
  std::string head = read_head(file, 8);
  if (head.empty()) return "Пустой файл";
  bool zip = head.starts_with(kZip);
  bool ole2 = head.starts_with(kOle2);
  bool fits = false;
  if (extension == "pdf")
    fits = head.starts_with("%PDF-");
  else if (extension == "rtf")
    fits = head.starts_with("{\\rtf");
  else if (extension == "doc" || extension == "xls")
    fits = ole2;
  else if (extension == "xlsb")
    fits = ole2 || zip;
  else if (extension == "docx" || extension == "xlsx" || extension == "xlsm" ||
           extension == "odt" || extension == "ods")
    fits = zip;
  else if (document_type(extension).starts_with("text/"))
    fits = is_utf8_text_file(file);
  return fits ? "" : kWrongDocument;
}

// The steps depend on their order: the folder part goes first, control bytes next, and trimming
// follows so that spaces exposed by the removal go too. The length is cut last, on text already
// known to be valid UTF-8, which utf8_prefix relies on.
std::string safe_file_name(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string kept;
  for (char c : name) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 0x20 && byte != 0x7F) kept.push_back(c);
  }
  // One bad sequence discards the whole name, which then becomes "файл" below.
  if (!is_valid_utf8(kept)) kept.clear();
  std::string_view text = kept;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  if (text.empty()) return "файл";
  if (text.size() <= 255) return std::string(text);
  // Too long: shorten the stem and keep a short extension.
  auto dot = text.rfind('.');
  // The 16 bytes include the dot. A 300-byte name ending in ".pdf" keeps those 4 bytes and at most
  // 251 of its stem. With no dot, or one further from the end, the name is simply cut at 255.
  std::string_view extension =
      dot != std::string_view::npos && text.size() - dot <= 16 ? text.substr(dot) : "";
  std::string_view stem = text.substr(0, text.size() - extension.size());
  return std::string(utf8_prefix(stem, 255 - extension.size())) + std::string(extension);
}

}  // namespace nivo::service
