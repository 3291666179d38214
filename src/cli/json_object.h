// The command line's JSON output: one small writer for every JSON line it prints (tracks listed,
// tracks fetched, albums synced, subscriptions), so that escaping lives in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrik::cli {

// A JSON string of the text (UTF-8), quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view utf8);
void AppendJsonString(std::string& out, std::string_view utf8);
// A list number as a JSON number when it is a plain integer, else as a string.
std::string JsonNumber(std::string_view number);

// One object written member by member at the end of a string, in the order given.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }

  JsonObject& String(std::string_view name, std::string_view utf8);
  // The string, or null when there is none.
  JsonObject& StringOrNull(std::string_view name, const std::optional<std::string>& utf8);
  JsonObject& Integer(std::string_view name, long long value);
  JsonObject& ListNumber(std::string_view name, std::string_view number);
  JsonObject& Bool(std::string_view name, bool value);
  JsonObject& Null(std::string_view name);
  // A value already written as JSON (an array of objects, say).
  JsonObject& Json(std::string_view name, std::string_view json);
  // Closes the object; nothing is added after.
  void End() { out_ += '}'; }

 private:
  std::string& Member(std::string_view name);

  std::string& out_;
  bool first_ = true;
};

}  // namespace ombrik::cli
