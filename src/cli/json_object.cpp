/*
 * Writes JSON by appending to a string the caller owns. AppendJsonString does all the escaping.
 * JsonObject writes '{' when it is constructed, then each typed method writes one name:value pair
 * through Member and returns the object so calls can chain, and End writes the closing brace.
 */
#include "cli/json_object.h"

#include <algorithm>

#include "text/hex.h"

namespace ombrik::cli {

void AppendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Only the quote and the backslash get a backslash; other bytes, non-ASCII UTF-8 included,
    // pass through unchanged.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      AppendHexByte(out, byte, HexCase::Lower);
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string JsonString(std::string_view utf8) {
  std::string out;
  AppendJsonString(out, utf8);
  return out;
}

// List numbers are plain integers; anything else stays a string so the line is still JSON.
std::string JsonNumber(std::string_view s) {
  const std::string_view digits = s.starts_with('-') ? s.substr(1) : s;
  // At most 15 digits keeps the value exact as a double. Leading zeros, an empty text and "-"
  // alone stay strings: "007" and "-" are quoted, while "42" and "-3" are not.
  const bool integer = !digits.empty() && digits.size() <= 15 &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       (digits.size() == 1 || digits[0] != '0');
  return integer ? std::string{s} : JsonString(s);
}

std::string& JsonObject::Member(std::string_view name) {
  // The comma goes before every member after the first, so End never has a trailing comma to
  // remove.
  if (!first_) out_ += ',';
  first_ = false;
  AppendJsonString(out_, name);
  out_ += ':';
  return out_;
}

JsonObject& JsonObject::String(std::string_view name, std::string_view utf8) {
  AppendJsonString(Member(name), utf8);
  return *this;
}

JsonObject& JsonObject::StringOrNull(std::string_view name, const std::optional<std::string>& utf8) {
  return utf8 ? String(name, *utf8) : Null(name);
}

JsonObject& JsonObject::Integer(std::string_view name, long long value) {
  Member(name) += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::ListNumber(std::string_view name, std::string_view number) {
  Member(name) += JsonNumber(number);
  return *this;
}

JsonObject& JsonObject::Bool(std::string_view name, bool value) {
  Member(name) += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Null(std::string_view name) {
  Member(name) += "null";
  return *this;
}

JsonObject& JsonObject::Json(std::string_view name, std::string_view json) {
  // The text is inserted as it is; it must already be valid JSON for the line to stay JSON.
  Member(name) += json;
  return *this;
}

}  // namespace ombrik::cli
