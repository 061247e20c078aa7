/*
 * Tests the downloads folder from its rules up to the running service: which file names are
 * accepted, how package versions are ordered, which packages are listed and which files are sent.
 * The list builds on the first two, since a name is split into package, version and architecture
 * before the newest version can be picked. The tests of the plain functions use no service, and
 * those that need files make a temporary folder. The last two tests change files under the data
 * folder of a live service and ask again over HTTP, so they also show that nothing stale is
 * served.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

#include "pages/sha256.h"
#include "service/download_shelf.h"
#include "service_fixture.h"
#include "support/http_probe.h"
#include "support/temp_dir.h"

namespace nivo::service {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;
using test::ServiceTest;

TEST(DownloadShelf, DebianFileNamesAreReadOrRefused) {
  struct Case {
    std::string name;
    bool valid;
    std::string package, version, architecture;
  };
  // A name needs three parts between underscores: nivo-lm2_1.4.0.deb has two, and
  // nivo-lm2__amd64.deb has an empty version. The version must start with a digit, so v1 is
  // refused, but it may hold a tilde, a plus and a hyphen. Capitals in the package, a colon in the
  // version and path separators are refused too.
  const Case cases[] = {
      {"nivo-lm2_1.4.0_amd64.deb", true, "nivo-lm2", "1.4.0", "amd64"},
      {"nivo-lm2-service_1.4.0-2~bpo12+1_arm64.deb", true, "nivo-lm2-service", "1.4.0-2~bpo12+1",
       "arm64"},
      {"nivo-lm2_1.4.0_all.deb", true, "nivo-lm2", "1.4.0", "all"},
      {"nivo-lm2_1.4.0.deb", false, "", "", ""},
      {"nivo-lm2__amd64.deb", false, "", "", ""},
      {"nivo-lm2_v1_amd64.deb", false, "", "", ""},
      {"Nivo_1.0_amd64.deb", false, "", "", ""},
      {"../nivo-lm2_1.0_amd64.deb", false, "", "", ""},
      {"nivo-lm2_1.0_amd64.deb/../x", false, "", "", ""},
      {"nivo-lm2_1:1.0_amd64.deb", false, "", "", ""},
      {"nivo-lm2_1.0_amd64.zip", false, "", "", ""},
      {"a_1_b_c.deb", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_debian_package_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.name;
    // Both functions must agree on each of these names, or a package could be listed and then
    // refused, or the reverse.
    EXPECT_EQ(is_download_name(c.name), c.valid) << c.name;
    // A refused name has no parts to compare, and reading an empty optional is undefined.
    if (!parsed) continue;
    EXPECT_EQ(parsed->package, c.package);
    EXPECT_EQ(parsed->version, c.version);
    EXPECT_EQ(parsed->architecture, c.architecture);
  }
  // The two fixed names are accepted without the Debian form. web.json is refused as a file name,
  // although the service answers /download/web.json with a document of its own.
  EXPECT_TRUE(is_download_name("nivo-lm2-windows.zip"));
  EXPECT_TRUE(is_download_name("nivo-lm2.apk"));
  EXPECT_FALSE(is_download_name("web.json"));
  EXPECT_FALSE(is_download_name("../site/index.html"));
}

TEST(DownloadShelf, VersionsCompareAsDpkgCompares) {
  struct Case {
    const char* older;
    const char* newer;
  };
  // Runs of digits compare as numbers, so 1.2 is older than 1.10. A tilde sorts before the end of
  // the text, which puts 1.0~rc1 before 1.0. An epoch outweighs all that follows it, so 1:0.1 is
  // newer than 1.9.
  const Case cases[] = {
      {"1.2", "1.10"},    {"1.0~rc1", "1.0"},  {"1.0", "1.0+1"},   {"1.0", "1.0.1"},
      {"1.0-1", "1.0-2"}, {"1.0-9", "1.0-10"}, {"1.0a", "1.0b"},   {"1.0", "1.0a"},
      {"1.9", "1:0.1"},   {"2.0~~", "2.0~"},   {"0.9-3", "1.0-1"}, {"1.0-1~bpo1", "1.0-1"},
  };
  // Both directions are checked, because a comparison that gave the same sign for any order would
  // pass one of them.
  for (const auto& c : cases) {
    EXPECT_LT(compare_debian_versions(c.older, c.newer), 0) << c.older << " < " << c.newer;
    EXPECT_GT(compare_debian_versions(c.newer, c.older), 0) << c.newer << " > " << c.older;
  }
  // Leading zeros do not count, so versions can be equal while their texts differ.
  EXPECT_EQ(compare_debian_versions("1.0", "1.00"), 0);
  EXPECT_EQ(compare_debian_versions("1.01-1", "1.1-1"), 0);
}

TEST(DownloadShelf, TheListNamesWhatTheFolderHoldsAndTheNewestPackages) {
  test::TempDir dir;
  // The folder is read anew at each call, so files written between two calls show up in the
  // second.
  auto list = [&] { return json::parse(download_list_json(offered_downloads(dir.path()))); };
  EXPECT_EQ(list(), json::parse(R"({"files":[]})")) << "an empty folder offers nothing";
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_EQ(json::parse(download_list_json(offered_downloads(dir / "missing")))["files"].size(),
            0u);

  test::write_file(dir / "nivo-lm2.apk", "apk");
  test::write_file(dir / "nivo-lm2_1.9.0_amd64.deb", "old");
  test::write_file(dir / "nivo-lm2_1.10.0_amd64.deb", "newest");
  test::write_file(dir / "nivo-lm2_1.10.0~rc1_amd64.deb", "candidate");
  test::write_file(dir / "nivo-lm2_1.8.0_arm64.deb", "arm");
  test::write_file(dir / "nivo-lm2-service_1.10.0_amd64.deb", "service");
  test::write_file(dir / "notes.txt", "not a package");
  test::write_file(dir / "broken_name.deb", "not a package name");
  // Its name is a valid one with the highest amd64 version, so it would push out 1.10.0 if folders
  // were not skipped.
  std::filesystem::create_directory(dir / "nivo-lm2_2.0_amd64.deb");  // a folder, not a file

  // One package is kept for each pair of package and architecture. For nivo-lm2 on amd64, 1.10.0
  // beats 1.9.0, which a text comparison would prefer, and also its own candidate ~rc1. The arm64
  // package stays at 1.8.0 because it does not compete with amd64. Sizes are in bytes: "newest" is
  // 6.
  json expected = json::parse(R"({"files":[
    {"kind":"apk","name":"nivo-lm2.apk","size":3},
    {"kind":"deb","name":"nivo-lm2_1.10.0_amd64.deb","size":6,
     "package":"nivo-lm2","version":"1.10.0","architecture":"amd64"},
    {"kind":"deb","name":"nivo-lm2_1.8.0_arm64.deb","size":3,
     "package":"nivo-lm2","version":"1.8.0","architecture":"arm64"},
    {"kind":"deb","name":"nivo-lm2-service_1.10.0_amd64.deb","size":7,
     "package":"nivo-lm2-service","version":"1.10.0","architecture":"amd64"}]})");
  EXPECT_EQ(list(), expected);

  test::write_file(dir / "nivo-lm2-windows.zip", "zip");
  // The Windows archive goes to the front, ahead of the apk that was first until now.
  EXPECT_EQ(list()["files"][0],
            json::parse(R"({"kind":"windows","name":"nivo-lm2-windows.zip","size":3})"));
}

TEST(DownloadShelf, OnlyPackagesOfTheFolderAreServed) {
  test::TempDir dir;
  test::write_file(dir / "downloads" / "nivo-lm2_1.0_amd64.deb", "package bytes");
  // The name itself is a valid package name, so just its place outside the folder can be the
  // reason to refuse it below.
  test::write_file(dir / "secret_1.0_amd64.deb", "outside the folder");
  test::write_file(dir / "downloads" / "notes.txt", "not offered");
  auto folder = dir / "downloads";

  auto found = download_file(folder, http::verb::get, "nivo-lm2_1.0_amd64.deb");
  // A GET that succeeds yields the variant's file response. Any other alternative gives a null
  // pointer here, so it is checked before use.
  auto* file = std::get_if<FileResponse>(&found);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->result(), http::status::ok);
  EXPECT_EQ((*file)[http::field::content_type], "application/vnd.debian.binary-package");
  EXPECT_EQ((*file)[http::field::content_disposition],
            "attachment; filename=\"nivo-lm2_1.0_amd64.deb\"");
  EXPECT_EQ(file->body().size(), 13u);

  // HEAD yields a response without the file but with the length a GET would have: "package bytes"
  // is 13 bytes.
  auto head = download_file(folder, http::verb::head, "nivo-lm2_1.0_amd64.deb");
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(head));
  EXPECT_EQ(std::get<HttpResponse>(head)[http::field::content_length], "13");

  // The reasons differ: a path out of the folder, a file that exists but is not offered, two
  // acceptable names with no file behind them, and an empty name. The answer is 404 for them all,
  // so it does not tell which files exist.
  for (const char* name :
       {"../secret_1.0_amd64.deb", "notes.txt", "nivo-lm2_2.0_amd64.deb", "nivo-lm2.apk", ""}) {
    auto refused = download_file(folder, http::verb::get, name);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(refused)) << name;
    EXPECT_EQ(std::get<HttpResponse>(refused).result(), http::status::not_found) << name;
  }
}

// The running service lists what its downloads folder holds now, for any
// origin (the program's loopback pages ask too), and serves each package.
TEST_F(ServiceTest, TheDownloadListFollowsTheFolder) {
  auto folder = dir_.path() / "data" / "downloads";
  // Status and origin header are checked at each call, for the empty list as well as for a filled
  // one.
  auto list = [&] {
    auto reply = test::http_request(instance_->port(), "GET", "/download/files.json");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    return json::parse(reply.body)["files"];
  };
  EXPECT_EQ(list(), json::array());

  test::write_file(folder / "nivo-lm2_1.4.0_amd64.deb", "deb bytes");
  test::write_file(folder / "nivo-lm2-windows.zip", "zip");
  auto files = list();
  ASSERT_EQ(files.size(), 2u) << files.dump();
  // The archive was written second but is listed first, so the order does not come from the time
  // of writing.
  EXPECT_EQ(files[0]["name"], "nivo-lm2-windows.zip");
  EXPECT_EQ(files[1]["name"], "nivo-lm2_1.4.0_amd64.deb");
  auto deb = test::http_request(instance_->port(), "GET", "/download/nivo-lm2_1.4.0_amd64.deb");
  EXPECT_EQ(deb.status, 200);
  EXPECT_EQ(deb.body, "deb bytes");
  EXPECT_EQ(deb.header("content-type"), "application/vnd.debian.binary-package");

  std::filesystem::remove(folder / "nivo-lm2-windows.zip");
  EXPECT_EQ(list().size(), 1u) << "a removed package leaves the list at once";
  EXPECT_EQ(test::http_request(instance_->port(), "GET", "/download/nivo-lm2-windows.zip").status,
            404);
  EXPECT_EQ(test::http_request(instance_->port(), "POST", "/download/files.json").status, 405);
}

// Each document of /download/ carries the digest of its body: a client that
// holds that body gets the head alone, and once the document changed, the
// new body.
TEST_F(ServiceTest, DownloadDocumentsAnswerNotModifiedWhileUnchanged) {
  auto data = dir_.path() / "data";
  struct Case {
    std::string target;
    std::function<void()> change;  // empty: fixed while the service runs
  };
  // The document web.json must change when a file of the site does, and files.json when a package
  // is added. The actions capture by reference and run later, so data has to outlive the table.
  const Case cases[] = {
      {"/download/web.json", [&] { test::write_file(data / "site/css/style.css", "body{}"); }},
      {"/download/files.json", [&] { test::write_file(data / "downloads/nivo-lm2.apk", "apk"); }},
      {"/download/version.json", {}},
  };
  auto port = instance_->port();
  for (const auto& c : cases) {
    auto first = test::http_request(port, "GET", c.target);
    ASSERT_EQ(first.status, 200) << c.target;
    const std::string tag = first.header("etag");
    // The tag is the SHA-256 of the body in hex, inside the double quotes that an entity tag
    // needs.
    EXPECT_EQ(tag, "\"" + sha256_hex(first.body) + "\"") << c.target;
    for (const char* method : {"GET", "HEAD"}) {
      // The matching tag stands second, so the service has to go through the whole list, not just
      // compare the header with its own tag.
      auto again = test::http_request(port, method, c.target, {{"If-None-Match", "\"x\", " + tag}});
      EXPECT_EQ(again.status, 304) << method << " " << c.target;
      EXPECT_EQ(again.body, "");
      EXPECT_EQ(again.header("etag"), tag);
      EXPECT_EQ(again.header("cache-control"), "no-cache");
      EXPECT_EQ(again.header("access-control-allow-origin"), "*");
    }
    // A tag that does not match must bring the full body again, unchanged so far.
    auto other = test::http_request(port, "GET", c.target, {{"If-None-Match", "\"x\""}});
    EXPECT_EQ(other.status, 200) << c.target;
    EXPECT_EQ(other.body, first.body);
    // An empty std::function tests as false, and calling it would throw.
    if (!c.change) continue;
    c.change();
    // The tag sent is the one from before the change, so a digest kept from the first answer would
    // wrongly give 304 here.
    auto changed = test::http_request(port, "GET", c.target, {{"If-None-Match", tag}});
    EXPECT_EQ(changed.status, 200) << c.target;
    EXPECT_NE(changed.body, first.body);
    EXPECT_EQ(changed.header("etag"), "\"" + sha256_hex(changed.body) + "\"");
  }
}

}  // namespace
}  // namespace nivo::service
