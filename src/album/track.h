// A track of an album as a plain value: what the listing makes and the download takes, so that
// neither of the two depends on the other.
#pragma once

#include <string>

namespace ombrik {

struct Track {
  std::string number;    // the list number, as the list shows it ("250" down to "1")
  std::string title;     // as the service sent it, UTF-8 (U+FFFD where its bytes were no UTF-8)
  std::string playPath;  // the address of the audio file, UTF-8, as the service sent it

  friend bool operator==(const Track&, const Track&) = default;
};

}  // namespace ombrik
