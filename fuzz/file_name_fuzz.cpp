// The file name of a track, built from a server's title and play address and a user's format:
// whatever they hold, the name stays one entry inside the chosen folder and fits the file system,
// and under Windows' rule holds nothing Windows refuses.
#include <cstring>
#include <string>

#include "download/name_format.h"
#include "download/target_name.h"
#include "download/windows_names.h"
#include "fuzz_input.h"
#include "text/utf8.h"

using namespace ombrik;
using ombrik::fuzz::FuzzInput;

namespace {

// The name as the file system gets it.
void CheckOneEntry(const std::string& name, std::size_t room) {
  FUZZ_CHECK(name.find('/') == std::string::npos);
  FUZZ_CHECK(name.find('\0') == std::string::npos);
  FUZZ_CHECK(!name.empty() && name != "." && name != "..");
  FUZZ_CHECK(name.size() <= room);
}

// A name under Windows' rule, with its length counted in `unit`s.
void CheckWindowsName(const std::string& name, std::size_t room, NameLength unit) {
  CheckOneEntry(name, unit == NameLength::Utf8Bytes ? room : name.size());
  FUZZ_CHECK(MeasureName(name, unit) <= room);
  for (const char c : name) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    FUZZ_CHECK(std::strchr("<>:\"/\\|?*", c) == nullptr);
  }
  FUZZ_CHECK(name.back() != '.' && name.back() != ' ');
  FUZZ_CHECK(!IsWindowsDeviceName(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::size_t reserve = in.Byte() % 8;
  const int index = in.SmallInt();
  const int count = in.SmallInt();
  const std::string number = in.NextText().str();
  const std::string title = in.NextText().str();
  const std::string playPath = in.NextText().str();
  const std::string album = in.NextText().str();
  const std::string format(in.Rest());

  const std::string clean = SanitizeFileName(title);
  FUZZ_CHECK(IsValidUtf8(clean));
  for (const char removed : {' ', '/', '\\', '*', '|', '<', '>', '.', ':', '%', '?', '\''}) {
    FUZZ_CHECK(clean.find(removed) == std::string::npos);
  }
  FUZZ_CHECK(clean.find("\u3000") == std::string::npos && clean.find("\uFFFD") == std::string::npos);

  const std::optional<std::string> ext = PlayPathExtension(playPath);
  if (!ext) return 0;
  FUZZ_CHECK(ext->find('/') == std::string::npos && !ext->empty());
  const TrackNameFields fields{
      .number = number, .index = index, .count = count, .title = clean, .ext = *ext, .album = album};
  const std::size_t room = FileNameRoom(reserve);
  if (const auto name = NameFormat::Default().Render(fields, room)) CheckOneEntry(*name, room);
  const NameFormatResult parsed = ParseNameFormat(format);
  if (parsed.format) {
    if (const auto name = parsed.format->Render(fields, room)) CheckOneEntry(*name, room);
    for (const NameLength unit : {NameLength::Utf8Bytes, NameLength::Utf16Units}) {
      if (const auto name = parsed.format->Render(fields, room, NameRules::Windows, unit)) {
        CheckWindowsName(*name, room, unit);
      }
    }
  } else {
    FUZZ_CHECK(!parsed.error.message.empty() && parsed.error.offset <= format.size());
  }
  return 0;
}
