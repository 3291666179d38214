// Writes code page 936's lookup tables (text/cp936_tables.h) as a C++ source file, from the C
// library's converter, so that the programs carry them ready-made.
//   ombrik_cp936_tables_gen OUTPUT
// The tables are the converter's, whose CP936 is the Windows table, by the rules of
// cp936_tables_build.h.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "cp936_tables_build.h"

namespace {

constexpr const char* kName = "ombrik_cp936_tables_gen";

using Table = ombrik::cp936::BuiltTable;

// Sixteen numbers a line, zero as "0" (most entries are), the rest in hex.
void WriteTable(std::ostream& out, const char* type, const char* name, const Table& table) {
  out << "constinit const std::array<" << type << ", 65536> " << name << " = {\n";
  char number[8];
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::snprintf(number, sizeof number, table[i] == 0 ? "0" : "0x%X", static_cast<unsigned>(table[i]));
    out << number << (i % 16 == 15 ? ",\n" : ",");
  }
  out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", kName);
    return 2;
  }
  const std::string path = argv[1];
  iconv_t cd = iconv_open("UTF-16LE", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr,
                 "%s: the C library has no converter from CP936 to UTF-16LE (iconv_open: %s); the code page 936 "
                 "tables cannot be made without it (its gconv modules may be missing)\n",
                 kName, std::strerror(errno));
    return 1;
  }
  static Table doubleToUnicode{}, unicodeToCode{};
  ombrik::cp936::BuildTables(cd, doubleToUnicode, unicodeToCode);
  iconv_close(cd);

  // Written beside the target and renamed into place, so a failed run leaves no half file that
  // the build would take for finished.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "// Made by " << kName << " from the C library's CP936 converter at build time; do not edit.\n"
        << "#include \"text/cp936_tables.h\"\n\nnamespace ombrik::cp936 {\n\n";
    WriteTable(out, "char16_t", "kDoubleToUnicode", doubleToUnicode);
    out << "\n";
    WriteTable(out, "std::uint16_t", "kUnicodeToCode", unicodeToCode);
    out << "\n}  // namespace ombrik::cp936\n";
    out.close();
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s\n", kName, temp.c_str());
      std::remove(temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot rename %s to %s: %s\n", kName, temp.c_str(), path.c_str(), std::strerror(errno));
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
