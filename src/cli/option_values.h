// Readers of option values: small numbers, decimal seconds, addresses by their scheme.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace ombrik::cli {

// A whole number from min to max, nothing else.
std::optional<int> SmallNumber(std::string_view text, int min, int max);
// "0.5", "2": a number with at most three decimals, from 0 to `most`, in thousandths.
std::optional<std::int64_t> Thousandths(std::string_view text, int most);
// `url` starts with one of `schemes` ("http://") and has something after it.
bool HasScheme(std::string_view url, std::initializer_list<std::string_view> schemes);

}  // namespace ombrik::cli
