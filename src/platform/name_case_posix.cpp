#include "platform/name_case.h"

#include <locale.h>
#include <wctype.h>

namespace ombrik::platform {

char16_t UpperCaseInNames(char16_t unit) {
  if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
  // The UTF-8 "C" locale's tables, whatever locale the process runs in; made once, kept for good.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (unicode == static_cast<locale_t>(nullptr) || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
  const wint_t upper = towupper_l(static_cast<wint_t>(unit), unicode);
  // Windows maps each unit to one unit: a letter whose capital lies beyond U+FFFF stays.
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

}  // namespace ombrik::platform
