// Chat attachments end to end: uploads checked by their bytes, videos
// converted by ffmpeg, media served to signed-in users only, nothing left
// behind by a refused or broken upload.
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "service_fixture.h"

namespace nivo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One field of a multipart form. Without file_name it is a plain field such as {"height", "720"};
// with one, form() adds a filename, which makes it an uploaded file. Data holding NUL bytes must
// arrive as a std::string built with an explicit length, because a bare literal stops at its first
// NUL.
struct Part {
  Part(std::string name, std::string data, std::optional<std::string> file_name = std::nullopt)
      : name(std::move(name)), data(std::move(data)), file_name(std::move(file_name)) {}
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
};

// form() does not look for this text inside the data, so a test's bytes must not contain it. The
// Content-Type headers built by upload() and by the hand-written requests below have to name the
// same boundary.
constexpr const char* kBoundary = "----nivoTestBoundary7MA4YWxk";

// Builds the body byte for byte: data and file names go in unescaped, so control characters,
// backslashes and NULs reach the service exactly as a test wrote them. A double quote in a name
// would end the filename early.
std::string form(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& part : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
            part.name + "\"";
    if (part.file_name) body += "; filename=\"" + *part.file_name + "\"";
    body += "\r\n\r\n" + part.data + "\r\n";
  }
  // The two dashes after the boundary mark the end of the form. Tests of a cut-off body build
  // their text by hand to leave this line out.
  return body + "--" + kBoundary + "--\r\n";
}

// Returns what the command writes to standard output, or an empty string if the pipe cannot be
// opened. The exit status is dropped, so callers judge success by the output or by the file
// produced.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  // fread gives 0 at end of output, which ends the loop. Appending exactly got bytes keeps short
  // reads and embedded NULs right.
  while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, got);
  pclose(pipe);
  return out;
}

// Test media made by ffmpeg's own generators.
std::string make_media(const fs::path& file, const std::string& arguments) {
  // -y lets a test write the same file name again in each round, and -nostdin stops ffmpeg from
  // reading the test runner's terminal. Error text is discarded, so callers assert that the
  // returned bytes are not empty.
  run("ffmpeg -nostdin -v error -y " + arguments + " '" + file.string() + "' 2>&1");
  return read_file(file);
}

// "codec,width,height" of the first video stream.
std::string probe_video(const fs::path& file) {
  // csv=p=0 leaves out the section name, so a 480-line result prints as "h264,854,480" and a
  // newline.
  std::string out =
      run("ffprobe -v error -select_streams v:0 -show_entries "
          "stream=codec_name,width,height -of csv=p=0 '" +
          file.string() + "'");
  // The line ending has to go, since callers compare the whole string for equality.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// Pairs requests over HTTP with a direct look into the service's media directory, so a test can
// compare what was answered with what lies on disk. ServiceClient::call is used for JSON requests;
// upload() and fetch() build their own requests and borrow just the client's cookie.
class ChatMediaTest : public ServiceTest {
 protected:
  fs::path media_dir() { return dir_.path() / "data" / "media"; }

  // Lists dot files too, so a leftover ".upload-" temporary counts as a stored file. Names are
  // sorted because directory order is unspecified and tests compare whole lists.
  std::vector<std::string> media_files() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code, a directory that cannot be opened gives an empty range instead of an
    // exception, so a media directory not yet created reads as no files.
    for (const auto& entry : fs::directory_iterator(media_dir(), error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Posts a ready-made form, whole or deliberately broken. The cookie is added only when the
  // client has one, which lets the same helper send an anonymous upload.
  ApiReply upload(ServiceClient& client, const std::string& endpoint, const std::string& body) {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary}};
    if (!client.cookie().empty()) headers.emplace_back("Cookie", client.cookie());
    HttpReply raw = http_request(instance_->port(), "POST", "/api/" + endpoint, headers, body);
    // With exceptions off, a reply that is not JSON parses to a discarded value. The raw reply is
    // kept beside it so that failure messages can print what really came back.
    return ApiReply{raw.status, json::parse(raw.body, nullptr, false), raw};
  }

  // Takes the path as a message carries it, such as "media/<name>.png", and puts "/api/" in front.
  // range is the full header value, for example "bytes=1-8"; an empty one sends no Range header.
  HttpReply fetch(ServiceClient& client, const std::string& path, const std::string& range = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!client.cookie().empty()) headers.emplace_back("Cookie", client.cookie());
    if (!range.empty()) headers.emplace_back("Range", range);
    return http_request(instance_->port(), "GET", "/api/" + path, headers);
  }

  // Turns a message's "media/<name>" into the file on disk by cutting the first 6 characters. The
  // member must be present: a missing one yields an empty string, and substr(6) on that throws
  // std::out_of_range.
  fs::path stored(const json& message, const char* member) {
    std::string path = message.value(member, "");
    return media_dir() / path.substr(std::string("media/").size());
  }

  // Checks both halves of a stored attachment, the message and the file, since a refused upload
  // could leave either one alone. The client must be signed in to read the chat.
  void expect_nothing_stored(ServiceClient& client) {
    EXPECT_EQ(client.call("GET", "/api/chat.php?after=0").body["total"], 0);
    EXPECT_EQ(media_files(), std::vector<std::string>{});
  }

  // Source media is made here, apart from the service's data directory, so it never appears in
  // media_files().
  TempDir work_;
};

TEST_F(ChatMediaTest, PhotoIsStoredUnderAServiceNameAndServedOnlyWithASession) {
  ServiceClient ivanov = driver();
  std::string png = make_media(work_ / "p.png", "-f lavfi -i color=red:size=64x48 -frames:v 1");
  ASSERT_FALSE(png.empty());
  // The sent name is a path ending in .jpg while the bytes are PNG. The stored name must be 32 hex
  // digits with .png, which shows that the extension follows the content and nothing of the sent
  // name survives.
  auto reply =
      upload(ivanov, "chat_photo.php",
             form({{"body", "фото\r\nс подписью"}, {"file", png, "../../etc/passwd.jpg"}}));
  ASSERT_EQ(reply.status, 200) << reply.raw.body;
  const json& message = reply.body["message"];
  EXPECT_EQ(message["kind"], "photo");
  // The form's CRLF line break is stored as a single LF.
  EXPECT_EQ(message["body"], "фото\nс подписью");
  EXPECT_FALSE(message.contains("file_name"));
  std::string image = message["image"];
  EXPECT_TRUE(std::regex_match(image, std::regex(R"(media/[0-9a-f]{32}\.png)"))) << image;
  EXPECT_EQ(read_file(stored(message, "image")), png);
  // The chat list must return the same object as the upload reply, compared member for member.
  EXPECT_EQ(ivanov.call("GET", "/api/chat.php?after=0").body["messages"][0], message);

  // This client has no session, so the 401 shows that knowing the file's full name is not enough
  // to read it.
  ServiceClient stranger = client();
  auto anonymous = fetch(stranger, image);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_NE(anonymous.body.find("Требуется вход"), std::string::npos);

  ServiceClient boss = admin();
  auto whole = fetch(boss, image);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, png);
  EXPECT_EQ(whole.header("Content-Type"), "image/png");
  EXPECT_EQ(whole.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(whole.header("Cache-Control"), "private");
  EXPECT_EQ(whole.header("Content-Disposition"), "");

  // Both ends of a range are inclusive, so bytes 1-8 are eight bytes, the same as substr(1, 8).
  auto part = fetch(boss, image, "bytes=1-8");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, png.substr(1, 8));
  EXPECT_EQ(part.header("Content-Range"), "bytes 1-8/" + std::to_string(png.size()));
  auto beyond = fetch(boss, image, "bytes=" + std::to_string(png.size()) + "-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */" + std::to_string(png.size()));

  std::string name = image.substr(6);
  // Paths that must not lead to a file: climbing out of the directory, plainly and
  // percent-encoded; a well-formed name that does not exist; a trailing slash; a temporary's name;
  // and the real name without its extension. The signed-in client gets 404 for each, so the
  // session is not what stops it.
  for (const std::string& bad : std::vector<std::string>{
           std::string("media/../service.db"), std::string("media/..%2fservice.db"),
           std::string("media/") + std::string(32, 'a') + ".png", "media/" + name + "/",
           "media/.upload-0", "media/" + name.substr(0, 32)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(fetch(boss, bad).status, 404);
  }

  // Deleting the message must take its file along, both on disk and over HTTP.
  ASSERT_EQ(boss.call("DELETE", "/api/chat.php", json{{"id", message["id"]}}).status, 200);
  EXPECT_FALSE(fs::exists(stored(message, "image")));
  EXPECT_EQ(fetch(boss, image).status, 404);
}

TEST_F(ChatMediaTest, DocumentsKeepASafeNameAndAreServedAsSandboxedDownloads) {
  ServiceClient ivanov = driver();
  // The literal is split because a hex escape swallows following hex digits: "\x04content" would
  // read the c as part of the escape. The length is 4 signature bytes plus 7 letters.
  const std::string zip(
      "PK\x03\x04"
      "content",
      11);
  // Split before "content" for the same reason as the zip bytes; 8 signature bytes plus 7 letters
  // make 15.
  const std::string ole2(
      "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"
      "content",
      15);
  struct Case {
    std::string sent_name;
    std::string bytes;
    std::string kept_name;
    std::string type;
  };
  // Each row gives the name sent, the bytes, the name kept and the type served. In the second row
  // everything up to the last slash is dropped, then the control characters 0x01 and 0x1F, leaving
  // "bплан.txt". The first row shows that an upper-case extension is recognised and kept as
  // written.
  const Case cases[] = {
      {"Отчёт.PDF", "%PDF-1.4\n%\xE2\xE3\n", "Отчёт.PDF", "application/pdf"},
      {"C:\\Users\\me\\a/b\x01\x1f"
       "план.txt",
       "Привет\n", "bплан.txt", "text/plain; charset=utf-8"},
      {"table.xlsx", zip, "table.xlsx",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"old.xls", ole2, "old.xls", "application/vnd.ms-excel"},
      {"data.csv", "a;b\n1;2\n", "data.csv", "text/csv; charset=utf-8"},
      {"note.rtf", "{\\rtf1 hi}", "note.rtf", "application/rtf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept_name);
    // The caption is empty here, so a document alone is enough for a message.
    auto reply =
        upload(ivanov, "chat_file.php", form({{"body", ""}, {"file", c.bytes, c.sent_name}}));
    ASSERT_EQ(reply.status, 200) << reply.raw.body;
    const json& message = reply.body["message"];
    EXPECT_EQ(message["kind"], "file");
    EXPECT_EQ(message["file_name"], c.kept_name);
    std::string image = message["image"];
    EXPECT_TRUE(std::regex_match(image, std::regex(R"(media/[0-9a-f]{32}\.[a-z]+)"))) << image;

    auto served = fetch(ivanov, image);
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.body, c.bytes);
    EXPECT_EQ(served.header("Content-Type"), c.type);
    EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
    // Together with the attachment disposition checked below, this keeps an uploaded document from
    // opening as a page of the service with its scripts running.
    EXPECT_EQ(served.header("Content-Security-Policy"), "sandbox");
    std::string disposition = served.header("Content-Disposition");
    EXPECT_TRUE(disposition.starts_with("attachment; filename=\"")) << disposition;
    EXPECT_NE(disposition.find("filename*=UTF-8''"), std::string::npos) << disposition;
    // The name goes into a response header, where a CR or LF would end the line and start a new
    // header.
    EXPECT_EQ(disposition.find_first_of("\r\n\x01"), std::string::npos);
  }
  // The first message is the PDF, sent first in the loop. The fallback name has ten underscores
  // because "Отчёт" is five letters of two UTF-8 bytes each, one underscore per byte; filename*
  // carries the real name percent-encoded.
  auto pdf = fetch(ivanov, ivanov.call("GET", "/api/chat.php").body["messages"][0]["image"]);
  EXPECT_EQ(pdf.header("Content-Disposition"),
            "attachment; filename=\"__________.PDF\"; "
            "filename*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82.PDF");

  ServiceClient boss = admin();
  ASSERT_EQ(boss.call("DELETE", "/api/chat.php", json{{"all", true}}).status, 200);
  EXPECT_EQ(media_files(), std::vector<std::string>{}) << "clearing the room deletes the files";
}

TEST_F(ChatMediaTest, RefusedUploadsSayWhyAndStoreNothing) {
  ServiceClient ivanov = driver();
  std::string mp4 = make_media(work_ / "v.mp4",
                               "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 "
                               "-c:v libx264 -pix_fmt yuv420p");
  ASSERT_FALSE(mp4.empty());
  // A JPEG signature with no picture behind it: 4 bytes plus 11 of text. Cases that must fail for
  // another reason, such as two files or a long caption, use it as their photo.
  const std::string jpeg("\xFF\xD8\xFF\xE0 not really", 15);
  struct Case {
    const char* what;
    std::string endpoint;
    std::string body;
    int status;
    std::string error;
  };
  // Each error is a fragment to be found in the reply, not the full text. Bytes with NULs are
  // given explicit lengths, as in the HEIC row: 4 size bytes, 8 of "ftypheic" and 4 zeros make 16.
  // The long caption has 501 characters, one past the limit its message names.
  const Case cases[] = {
      {"text as a photo", "chat_photo.php", form({{"file", "hello", "x.jpg"}}), 400, "Это не фото"},
      {"HEIC photo", "chat_photo.php",
       form({{"file",
              std::string("\0\0\0\x18"
                          "ftypheic\0\0\0\0",
                          16),
              "x.heic"}}),
       400, "HEIC"},
      {"SVG photo", "chat_photo.php", form({{"file", "<svg onload=alert(1)>", "x.png"}}), 400,
       "Это не фото"},
      {"photo as a video", "chat_video.php", form({{"height", "720"}, {"file", jpeg, "clip.mp4"}}),
       400, "Это не видео"},
      {"playlist as a video", "chat_video.php",
       form({{"height", "720"}, {"file", "#EXTM3U\nfile:/etc/passwd\n", "clip.mp4"}}), 400,
       "Это не видео"},
      {"wrong height", "chat_video.php", form({{"height", "360"}, {"file", mp4, "v.mp4"}}), 400,
       "Разрешение"},
      {"no height", "chat_video.php", form({{"file", mp4, "v.mp4"}}), 400, "Разрешение"},
      {"html as a pdf", "chat_file.php", form({{"file", "<html><script>", "a.pdf"}}), 400,
       "не соответствует"},
      {"pdf as a docx", "chat_file.php", form({{"file", "%PDF-1.4", "a.docx"}}), 400,
       "не соответствует"},
      {"binary text", "chat_file.php", form({{"file", std::string("ab\0cd", 5), "a.txt"}}), 400,
       "не соответствует"},
      {"zip archive", "chat_file.php", form({{"file", "PK\x03\x04zz", "a.zip"}}), 400,
       "Можно отправить фото, видео, PDF, текст или таблицу"},
      {"name of control characters", "chat_file.php", form({{"file", "text", "\x01\x02"}}), 400,
       "Можно отправить"},
      {"empty document", "chat_file.php", form({{"file", "", "a.txt"}}), 400, "Пустой файл"},
      {"no file", "chat_photo.php", form({{"body", "где фото?"}}), 400, "Нет файла"},
      {"two files", "chat_photo.php", form({{"file", jpeg, "a.jpg"}, {"file", jpeg, "b.jpg"}}), 400,
       "только один файл"},
      {"text too long", "chat_photo.php",
       form({{"body", std::string(501, 'x')}, {"file", jpeg, "a.jpg"}}), 400, "длиннее 500"},
      {"form cut short", "chat_photo.php",
       std::string("--") + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; "
           "filename=\"a.jpg\"\r\n\r\n" +
           jpeg,
       400, "не целиком"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = upload(ivanov, c.endpoint, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.raw.body;
    // A reply with no error member falls back to an empty string, in which none of the fragments
    // can be found, so a missing message fails too.
    EXPECT_NE(reply.body.value("error", "").find(c.error), std::string::npos) << reply.raw.body;
  }

  ServiceClient stranger = client();
  auto anonymous = upload(stranger, "chat_photo.php", form({{"file", jpeg, "a.jpg"}}));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body["error"], "Требуется вход");
  // A JSON body on an upload address is refused as a bad request, and a GET on one as a wrong
  // method.
  auto json_body = ivanov.call("POST", "/api/chat_photo.php", json{{"body", "x"}});
  EXPECT_EQ(json_body.status, 400);
  EXPECT_EQ(ivanov.call("GET", "/api/chat_video.php").status, 405);
  // One check at the end covers the whole table, because any refused upload that left a file or
  // message would still be there.
  expect_nothing_stored(ivanov);
}

// The uploads are refused for their content anyway, so this shows that failed attempts count
// towards the rate as well.
TEST_F(ChatMediaTest, OnePersonsFloodOfUploadsIsHeldToARate) {
  ServiceClient ivanov = driver();
  int answered = 0;
  ApiReply refused;
  // Stops at the first 429. If none came, answered would reach 100 and fail the upper bound below.
  for (int i = 0; i < 100 && refused.status != 429; ++i) {
    refused = upload(ivanov, "chat_photo.php", form({{"file", "hello", "x.jpg"}}));
    // Adds 1 for a reply other than 429 and 0 for the 429 itself, so the refused attempt is not
    // counted.
    answered += refused.status != 429;
  }
  EXPECT_GE(answered, 20);
  EXPECT_LT(answered, 40);
  EXPECT_EQ(refused.status, 429);
  EXPECT_TRUE(std::regex_match(refused.body.value("error", ""),
                               std::regex("Слишком много файлов подряд. Повторите через [1-3] с.")))
      << refused.raw.body;
  // The 400 is the ordinary refusal of text sent as a photo. It shows that this upload got as far
  // as the content check while the other user was being held back.
  ServiceClient boss = admin();
  EXPECT_EQ(upload(boss, "chat_photo.php", form({{"file", "hello", "x.jpg"}})).status, 400)
      << "others are still heard";
}

TEST_F(ChatMediaTest, OverLimitUploadsAreRefusedWith413) {
  ServiceClient ivanov = driver();
  // The file part alone is over the photo limit, the body within its room.
  std::string big = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(12 * 1024 * 1024, 'x');
  auto reply = upload(ivanov, "chat_photo.php", form({{"file", big, "big.jpg"}}));
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body["error"], "Фото больше 12 МБ");

  // A declared length over the limit is refused before the body is read.
  std::string head = "POST /api/chat_video.php HTTP/1.1\r\nHost: x\r\nCookie: " + ivanov.cookie() +
                     "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                     "\r\nContent-Length: " + std::to_string(181 * 1024 * 1024) + "\r\n\r\n";
  // Only 100000 bytes follow a declared 189792256, so the answer has to come from the header
  // alone; a service waiting for the whole body would not reply.
  std::string answer = raw_exchange(instance_->port(), head + std::string(100000, 'x'));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Видео больше 180 МБ"), std::string::npos);
  expect_nothing_stored(ivanov);
}

TEST_F(ChatMediaTest, AnUploadCutHalfWayLeavesNoFileBehind) {
  ServiceClient ivanov = driver();
  // An opened file part with a PDF signature and no closing boundary, so the service has begun to
  // receive a document it could accept.
  std::string start = std::string("--") + kBoundary +
                      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n"
                      "\r\n%PDF-1.4\n" +
                      std::string(300 * 1024, 'p');
  std::string head = "POST /api/chat_file.php HTTP/1.1\r\nHost: x\r\nCookie: " + ivanov.cookie() +
                     "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                     "\r\nContent-Length: " + std::to_string(1024 * 1024) + "\r\n\r\n";
  // The connection is closed after the first third of the body.
  raw_exchange(instance_->port(), head + start, 300);
  // The service notices the closed connection in its own time, so the check polls for up to 100 ×
  // 20 ms, two seconds, and stops as soon as the directory is empty.
  for (int wait = 0; wait < 100 && !media_files().empty(); ++wait)
    std::this_thread::sleep_for(20ms);
  expect_nothing_stored(ivanov);
}

TEST_F(ChatMediaTest, VideosAreConvertedToTheChosenHeightWithAPoster) {
  ServiceClient ivanov = driver();
  // A 16:9 clip with sound and a small WebM without any, so the conversion meets input both with
  // and without an audio stream.
  std::string mp4 = make_media(work_ / "in.mp4",
                               "-f lavfi -i testsrc=size=1280x720:rate=25:duration=2 "
                               "-f lavfi -i sine=duration=2 -shortest -c:v libx264 "
                               "-pix_fmt yuv420p -c:a aac");
  std::string webm = make_media(work_ / "in.webm",
                                "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 "
                                "-c:v libvpx -b:v 200k");
  ASSERT_FALSE(mp4.empty());
  ASSERT_FALSE(webm.empty());
  struct Case {
    std::string bytes;
    std::string name;
    std::string height;
    std::string probed;
  };
  // At height 480 the exact width is 1280 × 480 / 720 = 853.33, and the result is 854 because
  // yuv420p halves the colour planes and needs even sizes. The WebM asks for 1080 and keeps its
  // 240 lines.
  const Case cases[] = {
      {mp4, "clip.mp4", "480", "h264,854,480"},
      {webm, "clip.webm", "1080", "h264,320,240"},  // never upscaled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = upload(ivanov, "chat_video.php",
                        form({{"body", "видео"}, {"height", c.height}, {"file", c.bytes, c.name}}));
    ASSERT_EQ(reply.status, 200) << reply.raw.body;
    const json& message = reply.body["message"];
    EXPECT_EQ(message["kind"], "video");
    EXPECT_TRUE(std::regex_match(message["image"].get<std::string>(),
                                 std::regex(R"(media/[0-9a-f]{32}\.mp4)")));
    EXPECT_TRUE(std::regex_match(message["poster"].get<std::string>(),
                                 std::regex(R"(media/[0-9a-f]{32}\.jpg)")));
    // The file on disk is probed, so the codec and size are those really stored, not what the
    // reply claims.
    EXPECT_EQ(probe_video(stored(message, "image")), c.probed);
    std::string video = read_file(stored(message, "image"));
    // moov is the MP4 index and mdat the frames; a player needs the index first. If moov were
    // missing, find would return npos, the largest value, and the check would fail.
    EXPECT_LT(video.find("moov"), video.find("mdat")) << "playable while it downloads";

    auto poster = fetch(ivanov, message["poster"]);
    EXPECT_EQ(poster.status, 200);
    EXPECT_EQ(poster.header("Content-Type"), "image/jpeg");
    EXPECT_TRUE(poster.body.starts_with("\xFF\xD8\xFF"));
    // An open-ended range, as a player sends when seeking, returns everything from byte 100 to the
    // end.
    auto seek = fetch(ivanov, message["image"], "bytes=100-");
    EXPECT_EQ(seek.status, 206);
    EXPECT_EQ(seek.header("Content-Type"), "video/mp4");
    EXPECT_EQ(seek.body, video.substr(100));
  }
  EXPECT_EQ(media_files().size(), 4u) << "no temporaries beside the two videos and posters";

  // Cut in half: the MP4 loses its index, the WebM its second half.
  for (const auto& [bytes, name] : {std::pair{mp4, "t.mp4"}, std::pair{webm, "t.webm"}}) {
    SCOPED_TRACE(name);
    auto truncated =
        upload(ivanov, "chat_video.php",
               form({{"height", "720"}, {"file", bytes.substr(0, bytes.size() / 2), name}}));
    EXPECT_EQ(truncated.status, 400);
    EXPECT_NE(truncated.body.value("error", "").find("не удалось обработать"), std::string::npos)
        << truncated.raw.body;
  }
  // Neither failed conversion may add to the earlier count: two videos with a poster each, four
  // files, and two messages.
  EXPECT_EQ(media_files().size(), 4u);
  EXPECT_EQ(ivanov.call("GET", "/api/chat.php").body["total"], 2);

  ServiceClient boss = admin();
  ASSERT_EQ(boss.call("DELETE", "/api/chat.php", json{{"all", true}}).status, 200);
  EXPECT_EQ(media_files(), std::vector<std::string>{});
}

TEST_F(ChatMediaTest, VideosPastTheLimitsAreRefusedBeforeConverting) {
  ServiceClient ivanov = driver();
  struct Case {
    const char* what;
    std::string arguments;
    std::string error;
  };
  // In the first row setpts moves the third frame, N = 2, to 36000 seconds, so three frames span
  // ten hours and a check by frame count would miss it; passthrough stops ffmpeg from filling the
  // gap. 7696 is 16 pixels past 7680. The last clip lasts 20 / 1000 = 0.02 seconds, so only its
  // frame rate is out of bounds.
  const Case cases[] = {
      {"three frames, the last at ten hours",
       "-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 3 "
       "-vf \"setpts='if(eq(N,2),36000/TB,N/TB)'\" -fps_mode passthrough -c:v libx264 -pix_fmt "
       "yuv420p",
       "Видео длиннее 30 секунд"},
      {"31 seconds", "-f lavfi -i testsrc=size=64x48:rate=2:duration=31 -c:v libx264",
       "Видео длиннее 30 секунд"},
      {"wider than 8K", "-f lavfi -i color=size=7696x16:rate=1 -frames:v 1 -c:v libx264",
       "Разрешение видео больше 7680×4320"},
      {"1000 frames a second", "-f lavfi -i testsrc=size=64x48:rate=1000 -frames:v 20 -c:v libx264",
       "Частота кадров видео больше 240"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string video = make_media(work_ / "limit.mp4", c.arguments);
    ASSERT_FALSE(video.empty());
    auto reply =
        upload(ivanov, "chat_video.php", form({{"height", "480"}, {"file", video, "clip.mp4"}}));
    EXPECT_EQ(reply.status, 400) << reply.raw.body;
    EXPECT_NE(reply.body.value("error", "").find(c.error), std::string::npos) << reply.raw.body;
  }
  expect_nothing_stored(ivanov);

  // The page's own limit is accepted as it is.
  std::string longest = make_media(
      work_ / "longest.mp4", "-f lavfi -i testsrc=size=64x48:rate=2:duration=30.5 -c:v libx264");
  auto reply =
      upload(ivanov, "chat_video.php", form({{"height", "480"}, {"file", longest, "longest.mp4"}}));
  EXPECT_EQ(reply.status, 200) << reply.raw.body;
}

TEST_F(ChatMediaTest, LeftoversOfAStoppedUploadAreRemovedAtStart) {
  ServiceClient ivanov = driver();
  auto reply = upload(ivanov, "chat_file.php", form({{"file", "kept", "kept.txt"}}));
  ASSERT_EQ(reply.status, 200) << reply.raw.body;
  // Cuts "media/" off, leaving the bare name that media_files() returns.
  std::string kept = reply.body["message"]["image"].get<std::string>().substr(6);
  // Two kinds of leftover: a temporary, and a file with a well-formed name that no message refers
  // to. The second can be told from a real attachment only by checking the messages.
  write_file(media_dir() / ".upload-0123", "half");
  write_file(media_dir() / (std::string(32, 'b') + ".jpg"), "no message holds it");
  restart();
  // The exact list proves both sides at once: the leftovers are gone and the file a message still
  // holds has stayed.
  EXPECT_EQ(media_files(), std::vector<std::string>{kept});
}

}  // namespace
}  // namespace nivo::test
