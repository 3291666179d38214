/*
 * Reads option values: bounded whole numbers, decimals with up to three places as integer
 * thousandths, URL scheme prefixes, and byte rates with a binary K, M or G suffix. Thousandths
 * uses SmallNumber for both its whole and fractional parts, and ParseRate uses Thousandths, so
 * "1.5M" passes through all three.
 */
#include "cli/option_values.h"

#include <charconv>

#include "cli/cli_options.h"

namespace ombrik::cli {

std::optional<int> SmallNumber(std::string_view text, int min, int max) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot read, so end must reach the end of the text:
  // "12x" fails, and so do " 5" and "+5", since from_chars accepts neither leading spaces nor a
  // plus sign.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> Thousandths(std::string_view text, int most) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 3)) return std::nullopt;
  const auto units = SmallNumber(whole, 0, most);
  if (!units) return std::nullopt;
  std::int64_t part = 0;
  if (!fraction.empty()) {
    const auto digits = SmallNumber(fraction, 0, 999);
    if (!digits) return std::nullopt;
    part = *digits;
    // Pads the fraction to three digits: "0.5" reads 5 and becomes 500, "0.05" reads 5 and becomes
    // 50, so a total of 0.05 s is 50 thousandths.
    for (std::size_t i = fraction.size(); i < 3; ++i) part *= 10;
  }
  const std::int64_t total = std::int64_t{*units} * 1000 + part;
  if (total > std::int64_t{most} * 1000) return std::nullopt;
  return total;
}

bool HasScheme(std::string_view url, std::initializer_list<std::string_view> schemes) {
  for (std::string_view scheme : schemes) {
    if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

std::optional<std::int64_t> ParseRate(std::string_view text) {
  std::int64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        unit = 1024;
        break;
      case 'm':
      case 'M':
        unit = 1024 * 1024;
        break;
      case 'g':
      case 'G':
        unit = 1024 * 1024 * 1024;
        break;
    }
    if (unit > 1) text.remove_suffix(1);
  }
  // A plain number of units, with at most three decimals.
  const auto thousandths = Thousandths(text, 1'000'000);
  if (!thousandths) return std::nullopt;
  // Multiplies before dividing so the fraction keeps its weight: "1.5M" is 1500 × 1048576 / 1000 =
  // 1572864 bytes.
  const std::int64_t rate = *thousandths * unit / 1000;
  if (rate < 1024) return std::nullopt;
  return rate;
}

}  // namespace ombrik::cli
