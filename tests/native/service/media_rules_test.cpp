// The pure rules behind chat attachments: the form reader fed in any
// pieces, byte ranges, safe names, content sniffing.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <variant>

#include "service/child_process.h"
#include "service/media_checks.h"
#include "service/media_serving.h"
#include "service/media_store.h"
#include "service/multipart_reader.h"
#include "service/video_conversion.h"
#include "service/video_probe.h"
#include "support/temp_dir.h"

namespace nivo::test {
namespace {

using namespace service;

// file_name is nullopt for a part without a file name, which is not the same as an empty one.
struct ReadPart {
  std::string name;
  std::optional<std::string> file_name;
  std::string data;
};

// ok says that no piece was refused, complete that the reader reported the form as finished. A
// form cut short is ok but not complete.
struct ReadForm {
  bool ok = false;
  bool complete = false;
  std::vector<ReadPart> parts;
};

// Feeds the body in slices of the given size and gathers what the callbacks report. The piece must
// be above zero, or the loop would not advance.
ReadForm read_form(const std::string& body, std::size_t piece,
                   const std::string& boundary = "XyZ") {
  ReadForm form;
  MultipartReader reader(boundary, {[&](const FormPart& part) {
                                      form.parts.push_back({part.name, part.file_name, ""});
                                      return true;
                                    },
                                    [&](std::string_view bytes) {
                                      // Data goes to the part added last, which relies on the
                                      // reader announcing a part before handing over its bytes.
                                      form.parts.back().data.append(bytes);
                                      return true;
                                    }});
  form.ok = true;
  // Stops at the first refused slice; the last slice may be shorter, as substr() clips it.
  for (std::size_t at = 0; at < body.size() && form.ok; at += piece)
    form.ok = reader.feed(std::string_view(body).substr(at, piece));
  form.complete = reader.complete();
  return form;
}

// Holds the awkward spots of the format: text before and after the form, blanks behind a
// delimiter, escaped quotes in a file name, and data that begins like a delimiter. Of the two line
// ends before the closing delimiter the first is data and the second belongs to the delimiter.
const std::string kForm =
    "preamble\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"body\"\r\n\r\n"
    "привет\r\nвторая строка\r\n"
    "--XyZ  \r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".txt\"\r\n"
    "Content-Type: text/plain\r\n\r\n"
    "--XyZ- not a boundary\r\n--XY\r\n\r\n"
    "--XyZ--\r\n"
    "epilogue";

TEST(MultipartReader, GivesTheSamePartsWhateverThePieceSize) {
  // One byte at a time splits every delimiter and line end, while 100000 is more than the form and
  // hands it over in one piece.
  for (std::size_t piece : {1u, 2u, 3u, 5u, 7u, 64u, 100000u}) {
    SCOPED_TRACE(piece);
    ReadForm form = read_form(kForm, piece);
    ASSERT_TRUE(form.ok);
    EXPECT_TRUE(form.complete);
    ASSERT_EQ(form.parts.size(), 2u);
    EXPECT_EQ(form.parts[0].name, "body");
    EXPECT_EQ(form.parts[0].file_name, std::nullopt);
    EXPECT_EQ(form.parts[0].data, "привет\r\nвторая строка");
    EXPECT_EQ(form.parts[1].name, "file");
    EXPECT_EQ(form.parts[1].file_name, "a \"b\".txt");
    EXPECT_EQ(form.parts[1].data, "--XyZ- not a boundary\r\n--XY\r\n");
  }
}

TEST(MultipartReader, RefusesOrLeavesIncompleteWhatIsNotAWholeForm) {
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  };
  // The first two bodies just stop early, which feed() cannot know to be an error, so ok stays
  // true and only complete tells. The others break the format and must be refused while being fed.
  const Case cases[] = {
      {"cut in the data", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc", true},
      {"no closing delimiter", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc\r\n",
       true},
      {"no disposition", "--XyZ\r\nContent-Type: text/plain\r\n\r\nabc\r\n--XyZ--", false},
      {"head line without colon", "--XyZ\r\nnonsense\r\n\r\nabc\r\n--XyZ--", false},
      {"junk after delimiter", "--XyZjunk\r\n\r\n--XyZ--", false},
      {"endless part head", "--XyZ\r\n" + std::string(9000, 'h'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadForm form = read_form(c.body, 4);
    EXPECT_EQ(form.ok, c.ok);
    EXPECT_FALSE(form.complete);
  }
}

// The type and parameter names are matched in any case, and a quoted boundary may hold a space. A
// boundary has at most 70 characters in MIME, so 71 gives none.
TEST(MultipartReader, FindsTheBoundaryOfAFormTypeOnly) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=x; boundary=\"a b\""), "a b");
  EXPECT_EQ(multipart_boundary("multipart/form-data; filename*=UTF-8''%D1%84"), std::nullopt);
  EXPECT_EQ(multipart_boundary("application/json"), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'b')),
            std::nullopt);
}

TEST(MultipartReader, ReadsTheExtendedFileName) {
  // Both forms of the name are given and the extended one wins. Its bytes are percent-encoded
  // UTF-8, and slices of three bytes split the escapes.
  ReadForm form = read_form(
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fallback.pdf\"; "
      "filename*=UTF-8''%D0%BF%D0%BB%D0%B0%D0%BD.pdf\r\n\r\nx\r\n--XyZ--",
      3);
  ASSERT_TRUE(form.complete);
  EXPECT_EQ(form.parts.at(0).file_name, "план.pdf");
}

TEST(ByteRange, SingleRangesAreTakenAndTheRestAsksForTheWholeFile) {
  struct Case {
    const char* header;
    int kind;  // 0 whole, 1 range, 2 unsatisfiable
    std::uint64_t first, last;
  };
  // All cases are for a file of 100 bytes, so the last offset is 99. A range running past the end
  // is clipped (95-500 gives 95-99), and a suffix counts from the end (-10 gives 90-99, -500 the
  // whole file). Starting at 100 or asking for the last 0 bytes cannot be met. Reversed, multiple
  // or malformed ranges are ignored.
  const Case cases[] = {
      {"", 0, 0, 0},
      {"bytes=0-9", 1, 0, 9},
      {"bytes=90-", 1, 90, 99},
      {"bytes=95-500", 1, 95, 99},
      {"bytes=-10", 1, 90, 99},
      {"bytes=-500", 1, 0, 99},
      {"bytes=100-", 2, 0, 0},
      {"bytes=-0", 2, 0, 0},
      {"bytes=5-2", 0, 0, 0},
      {"bytes=0-1,5-6", 0, 0, 0},
      {"items=0-1", 0, 0, 0},
      {"bytes=x-1", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto range = parse_byte_range(c.header, 100);
    // The kind is compared with the position in the variant, so reordering its alternatives means
    // renumbering the cases.
    ASSERT_EQ(static_cast<int>(range.index()), c.kind);
    if (auto* part = std::get_if<ByteRange>(&range)) {
      EXPECT_EQ(part->first, c.first);
      EXPECT_EQ(part->last, c.last);
    }
  }
}

TEST(MediaNames, SafeFileNamesKeepOnlyTheLastPartWithoutControls) {
  // Both kinds of slash separate folders. A name with nothing left, or one that is not valid
  // UTF-8, becomes "файл". The long name keeps its extension: 250 letters and the 5 bytes of
  // ".xlsx" make the limit of 255. The split literal keeps the "d" from being read as part of the
  // hex escape.
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd.txt", "passwd.txt"},
      {"C:\\Users\\me\\План.docx", "План.docx"},
      {"a/b\\c\x01\x1f"
       "d.txt",
       "cd.txt"},
      {"  spaced.csv \t", "spaced.csv"},
      {"\x01\x02\x03", "файл"},
      {"dir/", "файл"},
      {"\xff\xfe.txt", "файл"},
      {std::string(300, 'a') + ".xlsx", std::string(250, 'a') + ".xlsx"},
  };
  for (const auto& [given, safe] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(safe_file_name(given), safe);
    EXPECT_LE(safe_file_name(given).size(), 255u);
  }
  // A long Cyrillic name is cut between characters.
  std::string cut = safe_file_name(std::string(200, 'x') + std::string(40, 'a') + "ж" +
                                   std::string(40, 'a') + "жжжжжжжжжж");
  // The limit is in bytes while "ж" takes two, so ends_with() compares both of them and half a
  // letter at the end would not match.
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(cut.ends_with("a") || cut.ends_with("ж"));
}

TEST(MediaNames, OnlyServiceMadeNamesReachTheFolder) {
  // The folder is never prepared here: the names are judged without touching the disk.
  MediaStore media("/srv/media");
  std::string made = media.final_name("jpg");
  EXPECT_TRUE(is_media_name(made));
  // The "media/" prefix of the stored address is replaced by the real folder.
  EXPECT_EQ(media.file_of("media/" + made), std::filesystem::path("/srv/media") / made);
  for (std::string bad :
       {"../service.db", "0123456789abcdef0123456789abcdef", "0123456789ABCDEF0123456789abcdef.jpg",
        "0123456789abcdef0123456789abcdef.j/g", "0123456789abcdef0123456789abcdef.jpg/..",
        ".upload-1", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(media.file_of(bad));
  }
}

TEST(MediaSniffing, PhotosAndVideosAreKnownByTheirFirstBytes) {
  // The explicit lengths keep the zero bytes, at which a plain literal would end. RIFF alone is
  // not enough: WEBP after the size makes a photo, WAVE does not.
  const std::pair<std::string, std::string> photos[] = {
      {std::string("\xFF\xD8\xFF\xE0", 4), "jpg"},
      {std::string("\x89PNG\r\n\x1A\n", 8), "png"},
      {"GIF89a....", "gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ""},
      {std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0",
                   16),
       ""},
      {"<svg xmlns=", ""},
  };
  for (const auto& [head, extension] : photos) {
    SCOPED_TRACE(extension);
    Sniffed photo = sniff_photo(head);
    EXPECT_EQ(photo.value, extension);
    // Exactly one of value and error is filled in.
    EXPECT_EQ(photo.error.empty(), !extension.empty());
  }
  // Files of this family get a message that names the format instead of a general refusal.
  EXPECT_NE(sniff_photo(std::string("\0\0\0\x18"
                                    "ftypmif1\0\0\0\0",
                                    16))
                .error.find("HEIC"),
            std::string::npos);

  // Both ftyp brands come out as "mov". Playlists and concat scripts are refused, as they are text
  // that points to other media rather than video data.
  const std::pair<std::string, std::string> videos[] = {
      {std::string("\0\0\0\x20"
                   "ftypisom\0\0\0\0",
                   16),
       "mov"},
      {std::string("\0\0\0\x14"
                   "ftypqt  \0\0\0\0",
                   16),
       "mov"},
      {std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81", 8), "matroska"},
      {"#EXTM3U\nhttp://x", ""},
      {"ffconcat version 1.0", ""},
      {std::string("\xFF\xD8\xFF\xE0", 4), ""},
  };
  for (const auto& [head, container] : videos) {
    SCOPED_TRACE(container);
    EXPECT_EQ(sniff_video(head).value, container);
  }
}

TEST(MediaSniffing, DocumentsMustFitTheirExtension) {
  TempDir dir;
  struct Case {
    const char* extension;
    std::string bytes;
    bool fits;
  };
  // Zip is the container of docx, xlsx and odt, OLE2 that of the older doc and xls. An xlsb passes
  // with either, since a workbook with that extension is accepted in both containers.
  const std::string zip("PK\x03\x04rest", 8);
  const std::string ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12);
  // For plain text a zero byte, a UTF-8 character cut off at the end of the file or an empty file
  // is a misfit, while a byte order mark is allowed.
  const Case cases[] = {
      {"pdf", "%PDF-1.7\n", true},
      {"pdf", "<html>", false},
      {"docx", zip, true},
      {"xlsx", ole2, false},
      {"odt", zip, true},
      {"doc", ole2, true},
      {"xls", zip, false},
      {"xlsb", ole2, true},
      {"xlsb", zip, true},
      {"rtf", "{\\rtf1 x}", true},
      {"rtf", "{\\rt", false},
      {"txt", "Привет, мир\n", true},
      {"md", std::string("a\0b", 3), false},
      {"csv", "a;b\n\xC3", false},
      {"tsv",
       "\xEF\xBB\xBF"
       "a\tb",
       true},
      {"log", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " " + c.bytes);
    write_file(dir / "f", c.bytes);
    EXPECT_EQ(check_document(dir / "f", c.extension).empty(), c.fits);
  }
  // A long text split mid-character between reads is still text.
  std::string text;
  while (text.size() < 200000)
    text += "ж";
  // The leading "a" puts each two-byte letter at an odd offset, so reading in blocks of any even
  // size cuts a letter in two at every block end.
  write_file(dir / "f", "a" + text);
  EXPECT_EQ(check_document(dir / "f", "txt"), "");
  EXPECT_EQ(document_extension("Отчёт.PDF"), "pdf");
  EXPECT_EQ(document_extension("archive.zip"), "");
  EXPECT_EQ(document_extension("noext"), "");
}

TEST(ChildProcess, EndsWithTheProgramOrIsKilledAtItsLimit) {
  using namespace std::chrono_literals;
  std::atomic<bool> go_on{false};
  // Already set before the child starts, so the run must notice it without any change happening
  // meanwhile.
  std::atomic<bool> cancelled{true};
  struct Case {
    std::vector<std::string> argv;
    const std::atomic<bool>* cancel;
    ChildOutcome outcome;
  };
  // The sleeps would last 30 s against a wall time of 300 ms. Ending within 5 s shows that they
  // were killed and not waited for.
  const Case cases[] = {
      {{"true"}, &go_on, ChildOutcome::Succeeded},
      {{"false"}, &go_on, ChildOutcome::Failed},
      {{"sleep", "30"}, &go_on, ChildOutcome::TimedOut},
      {{"sleep", "30"}, &cancelled, ChildOutcome::Cancelled},
      {{"nivo-no-such-program"}, &go_on, ChildOutcome::NotStarted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_child(c.argv, ChildLimits{.wall_time = 300ms}, *c.cancel), c.outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

// Gone or a zombie nobody has reaped yet.
bool running(pid_t pid) {
  // Reads the first three fields: the id, the name in brackets and the state. When the process is
  // gone the file cannot be opened, the reads fail and the result is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  return stat >> id >> name >> state && state != "Z";
}

bool ends_soon(pid_t pid) {
  // Polls for up to 250 × 20 ms = 5 s, because a killed process may take a moment to disappear.
  for (int wait = 0; wait < 250 && running(pid); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !running(pid);
}

TEST(ChildProcess, WhatItStartedIsKilledWithIt) {
  using namespace std::chrono_literals;
  TempDir dir;
  std::string pid_file = (dir / "grandchild").string();
  std::atomic<bool> go_on{false};
  std::atomic<bool> cancelled{true};
  for (const auto* cancel : {&go_on, &cancelled}) {
    SCOPED_TRACE(cancel == &go_on ? "time limit" : "cancel");
    // The shell starts a sleep in the background, writes down its id and waits. Killing the shell
    // alone would leave the sleep running.
    std::vector<std::string> argv{"sh", "-c", "sleep 30 & echo $! > '" + pid_file + "'; wait"};
    auto outcome =
        run_child(argv, ChildLimits{.wall_time = cancel == &go_on ? 500ms : 300ms}, *cancel);
    EXPECT_NE(outcome, ChildOutcome::Succeeded);
    // atoi() gives 0 for an empty file, and the check below stops the test before that is used as
    // a process id.
    pid_t grandchild = std::atoi(read_file(pid_file).c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends_soon(grandchild)) << "the sleep outlived its parent";
  }
}

TEST(ChildProcess, RunsInAGroupOfItsOwnUnderItsLimits) {
  using namespace std::chrono_literals;
  TempDir dir;
  std::atomic<bool> go_on{false};
  ChildLimits limits{
      .wall_time = 10s, .cpu_time = 7s, .address_space = 256ull << 20, .file_size = 1 << 20};
  // The shell reports its own limits, then compares the fifth field of its stat line, the process
  // group, with its own id. The last line shows which signals it started with blocked.
  std::string script =
      "ulimit -t; ulimit -v; ulimit -f; read pid name state parent group rest < /proc/$$/stat; "
      "[ \"$group\" = \"$$\" ] && echo own group; grep SigBlk /proc/$$/status";
  ASSERT_EQ(run_child({"sh", "-c", script}, limits, go_on, {.output_file = (dir / "out").string()}),
            ChildOutcome::Succeeded);
  // ulimit -v counts in KiB, so 256 MiB reads 262144; ulimit -f counts blocks of 512 bytes, so 1
  // MiB reads 2048. An all-zero SigBlk means that the child inherited no blocked signals.
  EXPECT_EQ(read_file(dir / "out"), "7\n262144\n2048\nown group\nSigBlk:\t0000000000000000\n");

  // Spinning past its CPU time counts as running too long.
  ChildLimits cpu{.wall_time = 30s, .cpu_time = 1s};
  // Only the CPU limit of 1 s can end this loop early, as the wall time allows 30 s.
  EXPECT_EQ(run_child({"sh", "-c", "while :; do :; done"}, cpu, go_on), ChildOutcome::TimedOut);
}

TEST(VideoProbe, TheLimitsRefuseWhatHoldsAConverterLong) {
  // Builds the JSON that a probe prints. The duration is inserted as it stands, so callers pass it
  // with its quotes.
  auto facts = [](const std::string& stream, const std::string& duration = "\"2.0\"") {
    return R"({"streams":[{)" + stream + R"(}],"format":{"duration":)" + duration + "}}";
  };
  const std::string plain =
      R"("width":1920,"height":1080,"r_frame_rate":"30/1","avg_frame_rate":"30/1","nb_read_packets":"60")";
  struct Case {
    const char* what;
    std::string output;
    std::string refusal;
  };
  // The stated 30 seconds have half a second of slack, and the longer of the stream and file
  // durations counts. The sides are compared whichever way the picture is turned: 4320×7680
  // passes, 4336×4336 does not. A high stated rate is forgiven when the average is ordinary. With
  // no length known the packet count still limits: 7320 is 30.5 s at 240 frames a second.
  const Case cases[] = {
      {"ordinary", facts(plain), ""},
      {"ten hours", facts(plain, "\"36001.000000\""), "Видео длиннее 30 секунд"},
      {"exactly 30.5 s", facts(plain, "\"30.500000\""), ""},
      {"30.6 s", facts(plain, "\"30.600000\""), "Видео длиннее 30 секунд"},
      {"stream longer than the file says", facts(plain + R"(,"duration":"40.0")"),
       "Видео длиннее 30 секунд"},
      {"length unknown", facts(plain, "\"N/A\""), ""},
      {"portrait 8K", facts(R"("width":4320,"height":7680,"r_frame_rate":"30/1")"), ""},
      {"too wide", facts(R"("width":7696,"height":16,"r_frame_rate":"1/1")"),
       "Разрешение видео больше 7680×4320"},
      {"too large both ways", facts(R"("width":4336,"height":4336,"r_frame_rate":"1/1")"),
       "Разрешение видео больше 7680×4320"},
      {"slow motion", facts(R"("width":1280,"height":720,"r_frame_rate":"240/1")"), ""},
      {"too fast",
       facts(R"("width":64,"height":48,"r_frame_rate":"1000/1","avg_frame_rate":"1000/1")"),
       "Частота кадров видео больше 240 в секунду"},
      {"odd stated rate of a steady video",
       facts(R"("width":64,"height":48,"r_frame_rate":"90000/1","avg_frame_rate":"30/1")"), ""},
      {"too many frames",
       facts(R"("width":64,"height":48,"r_frame_rate":"30/1","nb_read_packets":"7321")", "\"N/A\""),
       "В видео больше 7320 кадров"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_probe(c.output);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(video_limits_refusal(*read), c.refusal);
  }
  // Output without a stream or with a zero or missing side gives no facts at all, which is
  // different from facts that break a limit.
  for (const std::string& unreadable :
       {std::string(""), std::string("not json"), std::string(R"({"streams":[],"format":{}})"),
        facts(R"("width":0,"height":1080)"), facts(R"("height":1080)"), std::string("[1]")}) {
    SCOPED_TRACE(unreadable);
    EXPECT_FALSE(read_probe(unreadable).has_value());
  }
}

TEST(VideoConverter, OneUserHasOneConversionAtATime) {
  VideoConverter converter;
  // The returned value holds the user's place for as long as it lives; there is no separate call
  // to give it back.
  auto first = converter.admit(7);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(converter.admit(7).has_value());
  EXPECT_TRUE(converter.admit(8).has_value()) << "others are not held up";
  // Letting go of the first admission frees the place, so the same user gets in again.
  first.reset();
  EXPECT_TRUE(converter.admit(7).has_value());
}

}  // namespace
}  // namespace nivo::test
