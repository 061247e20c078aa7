// Writes a C++ source that holds a PEM bundle of root certificates as the
// program's compiled-in trust anchors.  Usage: nivo_embed_certs BUNDLE.pem OUTPUT.cpp
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: nivo_embed_certs BUNDLE.pem OUTPUT.cpp\n";
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  std::string pem{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
  if (!input.good() && !input.eof()) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    std::cerr << argv[1] << " holds no certificate\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated at build time from " << argv[1] << "; do not edit.\n"
      << "#include <string_view>\n\n"
      << "namespace nivo {\n\n"
      << "extern const std::string_view kRootCertificatesPem;\n"
      << "const std::string_view kRootCertificatesPem =\n";
  // One literal per line: PEM is plain ASCII, so only quotes and backslashes
  // (never present) would need escaping.
  std::istringstream lines(pem);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find_first_of("\"\\") != std::string::npos) {
      std::cerr << "unexpected character in " << argv[1] << "\n";
      return 1;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << "    \"" << line << "\\n\"\n";
  }
  out << "    ;\n\n}  // namespace nivo\n";

  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << out.str();
  if (!output) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
