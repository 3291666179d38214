// How Windows' file systems compare names: without case, by upper-casing each UTF-16 unit
// through the system's own table (NTFS keeps a copy of it in $UpCase; FAT, exFAT and SMB follow
// the same rule).
#pragma once

namespace ombrik::platform {

// `unit` (U+0000 to U+FFFF) upper-cased as Windows does for names; a unit without an upper case
// is itself. Elsewhere the C library's simple Unicode mapping stands for Windows' table: they
// agree on every letter a title is likely to hold.
char16_t UpperCaseInNames(char16_t unit);

}  // namespace ombrik::platform
