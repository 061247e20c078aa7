/*
 * Runs safe_download_name over a table of suggested names, checking that folders, control
 * characters and outer spaces go and that a fallback name replaces an unusable rest.
 */
#include "shell/download_name.h"

#include <gtest/gtest.h>

namespace nivo {
namespace {

TEST(DownloadName, KeepsTheLastPartWithoutControlCharacters) {
  struct Case {
    std::string suggested;
    std::string offered;
  };
  for (const auto& [suggested, offered] : {
           // Both slash kinds separate folders on every platform. Trimming comes before the dot
           // check: " . " becomes ".", which gives the fallback.
           Case{"отчёт.pdf", "отчёт.pdf"},
           Case{"../../.bashrc", ".bashrc"},
           Case{"C:\\Users\\x\\план.xlsx", "план.xlsx"},
           Case{"a/b\\c.txt", "c.txt"},
           Case{"  list\t\n.csv  ", "list.csv"},
           Case{std::string("\x01\x1f\x7f", 3), "файл"},
           Case{"", "файл"},
           Case{"dir/", "файл"},
           Case{"..", "файл"},
           Case{" . ", "файл"},
       }) {
    EXPECT_EQ(safe_download_name(suggested), offered) << suggested;
  }
}

}  // namespace
}  // namespace nivo
