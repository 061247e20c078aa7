// Writes a C++ source that holds every file under a directory as the
// compiled-in page bundle.  Usage: nivo_embed_bundle WEB_DIR OUTPUT.cpp
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Splits the text into adjacent literals, which the compiler joins again, so the source has no
// endless lines. Looping over `unsigned char` keeps bytes from 0x80 up positive, so they fit three
// octal digits. Empty input yields an empty literal.
std::string literal_of(const std::string& bytes) {
  std::string out = "\"";
  int column = 0;
  for (unsigned char c : bytes) {
    // Tested between characters, so an escape is never cut in two; a line may run slightly over,
    // to 123 columns when a four-column escape starts at 119.
    if (column >= 120) {
      out += "\"\n    \"";
      column = 0;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      column += 2;
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      // A question mark goes out as \077, so that two in a row can never start a trigraph.
      out += static_cast<char>(c);
      column += 1;
    } else {
      // Always three octal digits, so a following digit cannot join the escape.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
      column += 4;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: nivo_embed_bundle WEB_DIR OUTPUT.cpp [PAGE_PATH=FILE ...]\n";
    return 2;
  }
  fs::path root = argv[1];
  // Pages the build generates (deployment settings) replace their web/ copy.
  std::map<std::string, fs::path> replaced;
  for (int i = 3; i < argc; ++i) {
    std::string argument = argv[i];
    auto equals = argument.find('=');
    if (equals == std::string::npos) {
      std::cerr << "not PAGE_PATH=FILE: " << argument << "\n";
      return 2;
    }
    // Splits at the first "=", so FILE may contain one but PAGE_PATH may not. A repeated page
    // keeps its last file. The map is only consulted for files found under WEB_DIR, so it replaces
    // pages and adds none.
    replaced[argument.substr(0, equals)] = argument.substr(equals + 1);
  }
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // The generic form uses "/" on every platform, as page paths and the keys of `replaced` do.
      paths.push_back(fs::relative(entry.path(), root).generic_string());
    }
  }
  // Directory order is unspecified; sorting fixes the number each file gets, so the same tree
  // yields the same output text.
  std::sort(paths.begin(), paths.end());

  std::ostringstream out;
  out << "// Generated from web/ at build time; edit the pages, not this file.\n"
      << "#include \"pages/page_bundle.h\"\n\nnamespace {\n";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto source = replaced.find(paths[i]);
    std::ifstream in(source == replaced.end() ? root / paths[i] : source->second, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that failed to open has its fail bit set but not its end-of-file bit, and stops the
    // build here.
    if (!in.good() && !in.eof()) {
      std::cerr << "cannot read " << paths[i] << "\n";
      return 1;
    }
    // The size is stored separately because the array also holds the literal's closing null: a
    // 3-byte file makes a 4-element array.
    out << "constexpr char file_" << i << "[] =\n    " << literal_of(bytes) << ";\n"
        << "constexpr std::size_t file_" << i << "_size = " << bytes.size() << ";\n";
  }
  out << "}  // namespace\n\nnamespace nivo {\n\nconst PageBundle& compiled_page_bundle() {\n"
      << "  static const PageBundle bundle = bundle_from_files({\n";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    out << "      {\"" << paths[i] << "\", {file_" << i << ", file_" << i << "_size}},\n";
  }
  out << "  });\n  return bundle;\n}\n\n}  // namespace nivo\n";

  std::string text = out.str();
  std::ifstream previous(argv[2], std::ios::binary);
  std::string old((std::istreambuf_iterator<char>(previous)), std::istreambuf_iterator<char>());
  // Unchanged output is left alone, so its timestamp does not trigger a recompile. A missing
  // output file reads as empty and therefore differs.
  if (old != text) {
    std::ofstream(argv[2], std::ios::binary) << text;
  }
  return 0;
}
