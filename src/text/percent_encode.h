// Percent-encoding: every byte outside a set kept as it stands becomes '%' and two upper-case
// hex digits. Request lines, feed enclosure links and lock file names each keep their own set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrik {

// A set of byte values, built at compile time.
class ByteSet {
 public:
  constexpr ByteSet() = default;

  // The bytes from `first` to `last`, both included.
  static constexpr ByteSet Range(unsigned char first, unsigned char last) {
    ByteSet set;
    for (unsigned b = first; b <= last; ++b) set.Add(static_cast<unsigned char>(b));
    return set;
  }
  // The bytes of `chars`.
  static constexpr ByteSet Of(std::string_view chars) {
    ByteSet set;
    for (const char c : chars) set.Add(static_cast<unsigned char>(c));
    return set;
  }

  constexpr ByteSet operator|(const ByteSet& other) const {
    ByteSet set;
    for (std::size_t i = 0; i < bits_.size(); ++i) set.bits_[i] = bits_[i] | other.bits_[i];
    return set;
  }
  // This set less the bytes of `chars`.
  constexpr ByteSet Without(std::string_view chars) const {
    ByteSet set = *this;
    for (const char c : chars) {
      const auto b = static_cast<unsigned char>(c);
      set.bits_[b >> 6] &= ~(std::uint64_t{1} << (b & 63));
    }
    return set;
  }

  constexpr bool Contains(unsigned char b) const { return (bits_[b >> 6] >> (b & 63) & 1) != 0; }

 private:
  constexpr void Add(unsigned char b) { bits_[b >> 6] |= std::uint64_t{1} << (b & 63); }

  std::array<std::uint64_t, 4> bits_{};
};

// Letters, digits and "-._~": the bytes a URL never needs escaped.
inline constexpr ByteSet kUnreservedBytes =
    ByteSet::Range('A', 'Z') | ByteSet::Range('a', 'z') | ByteSet::Range('0', '9') | ByteSet::Of("-._~");
// Printable ASCII but the space: what a request line carries as it stands.
inline constexpr ByteSet kVisibleAsciiBytes = ByteSet::Range(0x21, 0x7E);

// `bytes` with every byte outside `kept` written as "%XX".
std::string PercentEncode(std::string_view bytes, const ByteSet& kept);

}  // namespace ombrik
