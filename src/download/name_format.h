// The file name of a track from a format the user writes, such as "{index:03} {title}.{ext}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/windows_names.h"

namespace ombrik {

// The format that gives the names the program has always made.
inline constexpr std::string_view kDefaultNameFormat = "{number}{title}.{ext}";

// What a track's name can be made of. Values are UTF-8.
struct TrackNameFields {
  std::string_view number;  // the list number's text ("36" for the first of 36 tracks)
  int index = 0;            // 1-based position in album order
  int count = 0;            // tracks in the album
  std::string_view title;   // already cleaned for a file name
  std::string_view ext;     // the play address's extension, without the dot
  std::string_view album;   // the album id, as the link gave it
};

enum class NameFormatProblem {
  Empty,
  InvalidUtf8,
  ForbiddenCharacter,  // '/' or NUL: a name cannot make a folder
  UnclosedBrace,
  StrayBrace,
  UnknownField,
  PaddingNotAllowed,  // padding on {title}, {ext} or {album}
  BadWidth,
  SameNameForEveryTrack,  // none of {number}, {index}, {title}
};

struct NameFormatError {
  NameFormatProblem problem = NameFormatProblem::Empty;
  std::size_t offset = 0;  // bytes into the format where the problem starts
  std::string message;     // for people, in English; counts the column in characters, from 1
};

// A parsed format: made once, rendered once per track.
class NameFormat {
 public:
  // kDefaultNameFormat.
  static NameFormat Default();

  // Writes the name into `out` (its storage is reused) and says whether there is one; without
  // one `out` is left empty. The name fits `room` (counted in `unit`s): a title too long for it
  // is cut at a character boundary. There is no name when it cannot fit even with an empty
  // title, or when it would be empty, "." or "..". '/' and NUL in any value are dropped, so a
  // name never reaches into a folder. Under Windows' rule (`rules`) the whole name, literals
  // and values, then follows it (windows_names.h). Two tracks whose names are equal would
  // collide: compare the names.
  bool Render(const TrackNameFields& fields, std::size_t room, std::string& out, NameRules rules = NameRules::Plain,
              NameLength unit = kFileSystemNameLength) const;
  std::optional<std::string> Render(const TrackNameFields& fields, std::size_t room, NameRules rules = NameRules::Plain,
                                    NameLength unit = kFileSystemNameLength) const;

 private:
  enum class Kind : std::uint8_t { Literal, Number, Index, Count, Title, Ext, Album };
  struct Piece {
    Kind kind;
    std::uint8_t width;           // zero padding; 0 for none
    std::uint32_t begin, length;  // a literal's bytes in literals_
  };

  friend struct NameFormatParser;
  std::string literals_;
  std::vector<Piece> pieces_;
  std::size_t titles_ = 0;  // how often {title} appears
};

struct NameFormatResult {
  std::optional<NameFormat> format;  // set on success
  NameFormatError error;             // otherwise
};

NameFormatResult ParseNameFormat(std::string_view format);

// The room a name may take: the file system's 255, less ".part" and `reserveBytes` (room the
// caller keeps, e.g. for "(99)"). Both are ASCII, so the room is the same in UTF-16 units.
std::size_t FileNameRoom(std::size_t reserveBytes = 0);

}  // namespace ombrik
