#include "platform/name_case.h"

#include <windows.h>

namespace ombrik::platform {

char16_t UpperCaseInNames(char16_t unit) {
  if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
  // The invariant locale's upper case is the system's table, the one the file systems use.
  const wchar_t in = static_cast<wchar_t>(unit);
  wchar_t out = in;
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) != 1) return unit;
  return static_cast<char16_t>(out);
}

}  // namespace ombrik::platform
