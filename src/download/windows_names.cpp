#include "download/windows_names.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/name_case.h"
#include "text/utf8.h"

namespace ombrik {
namespace {

// The full-width form of a character Windows refuses in names; 0 for one it takes.
char32_t FullWidthForm(char32_t cp) {
  switch (cp) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'/':
    case U'\\':
    case U'|':
    case U'?':
    case U'*':
      return cp - 0x20 + 0xFF00;  // the full-width block mirrors ASCII from U+FF01
    default:
      return 0;
  }
}

bool IsControl(char32_t cp) { return cp < 0x20; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The length of the device name `name` starts with, when all of its part before the first dot
// (spaces after it aside) is one; else 0.
std::size_t DeviceNameLength(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (EqualsIgnoringAsciiCase(stem, device)) return stem.size();
  }
  if (stem.size() < 4) return 0;
  const std::string_view port = stem.substr(0, 3);
  if (!EqualsIgnoringAsciiCase(port, "COM") && !EqualsIgnoringAsciiCase(port, "LPT")) return 0;
  const std::string_view digit = stem.substr(3);
  if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return stem.size();
  for (const std::string_view superscript : {"\u00B9", "\u00B2", "\u00B3"}) {
    if (digit == superscript) return stem.size();
  }
  return 0;
}

}  // namespace

NameRules DecideNameRules(NameRules rules, const std::filesystem::path& folder) {
  if (rules != NameRules::FolderDecides) return rules;
  return platform::FolderNeedsWindowsNames(folder) ? NameRules::Windows : NameRules::Plain;
}

std::string WindowsNameKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char c = DecodeUtf8At(name, i);
    if (!c.valid) {
      key.append(name.substr(i, c.length));
    } else if (c.cp > 0xFFFF) {
      AppendUtf8(key, c.cp);  // two surrogate units, which have no case
    } else {
      AppendUtf8(key, platform::UpperCaseInNames(static_cast<char16_t>(c.cp)));
    }
    i += c.length;
  }
  return key;
}

std::size_t MeasureName(std::string_view text, NameLength unit) {
  if (unit == NameLength::Utf8Bytes) return text.size();
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = DecodeUtf8At(text, i);
    units += c.valid && c.cp > 0xFFFF ? 2 : 1;
    i += c.length;
  }
  return units;
}

std::string_view WithWindowsCharacters(std::string_view text, std::string& scratch) {
  const auto refused = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && (IsControl(b) || FullWidthForm(b) != 0);
  };
  if (std::none_of(text.begin(), text.end(), refused)) return text;
  scratch.clear();
  scratch.reserve(text.size() + 8);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80 && IsControl(b)) continue;
    if (const char32_t wide = b < 0x80 ? FullWidthForm(b) : 0) {
      AppendUtf8(scratch, wide);
    } else {
      scratch += c;  // bytes of longer sequences pass as they are
    }
  }
  return scratch;
}

bool IsWindowsDeviceName(std::string_view name) { return DeviceNameLength(name) != 0; }

void FinishWindowsName(std::string& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (const std::size_t device = DeviceNameLength(name)) {
    // Right after the device's own letters: "CON .m4a" -> "CON_ .m4a".
    name.insert(device, 1, '_');
  }
}

}  // namespace ombrik
