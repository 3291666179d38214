// The reads of a document answered natively against the same reads answered by the engine,
// op by op and byte for byte. Shared by the tests and the fuzz target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "json/json_document.h"
#include "json/script_engine.h"
#include "text/codepage.h"
#include "text/text_ops.h"

namespace ombrik::testing {

// UTF-8 JSON loaded by the engine's own parser alone, as every document was before it had a
// native value (bytes that form no character replaced first, as ParseUtf8 does).
inline JsonDocument EngineDocumentUtf8(std::string utf8, bool direct) {
  JsonDocument doc;
  if (std::shared_ptr<ScriptEngine> engine = doc.GetEngine()) {
    engine->Run("var da = null");
    ReplaceInvalidUtf8(utf8);
    engine->LoadJson("da", utf8, !direct, nullptr);
  }
  return doc;
}

inline JsonDocument EngineDocument(const Text& text, bool direct) {
  return EngineDocumentUtf8(TextToUtf8(text), direct);
}

inline std::string NumberBits(double d) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  char buf[24];
  std::snprintf(buf, sizeof buf, "#%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

inline std::string Joined(const TextArray& items) {
  std::string out = std::to_string(items.Size());
  for (const Text& item : items) out += "\x01" + item.str();
  return out;
}

struct Read {
  const char* name;
  std::string (*run)(JsonDocument& doc, const Text& path);
};

// Every read with a native answer, each as a text that tells its results apart.
inline const std::vector<Read>& Reads() {
  static const std::vector<Read> reads = {
      {"GetText", [](JsonDocument& d, const Text& p) { return d.GetText(p).str(); }},
      {"GetText json", [](JsonDocument& d, const Text& p) { return d.GetText(p, true).str(); }},
      {"GetUtf8", [](JsonDocument& d, const Text& p) { return d.GetUtf8(p); }},
      {"GetUtf8 json", [](JsonDocument& d, const Text& p) { return d.GetUtf8(p, true); }},
      {"GetJson", [](JsonDocument& d, const Text& p) { return d.GetJson(p).str(); }},
      {"TypeOf", [](JsonDocument& d, const Text& p) { return std::to_string(static_cast<int>(d.TypeOf(p))); }},
      {"Exists", [](JsonDocument& d, const Text& p) { return std::to_string(d.Exists(p)); }},
      {"ResolvePath",
       [](JsonDocument& d, const Text& p) {
         Text path = p;
         const bool found = d.ResolvePath(path);
         return std::to_string(found) + path.str();
       }},
      {"Count", [](JsonDocument& d, const Text& p) { return std::to_string(d.Count(p)); }},
      {"GetNames",
       [](JsonDocument& d, const Text& p) {
         TextArray names{"stale"};
         const int n = d.GetNames(names, p);
         return std::to_string(n) + ":" + Joined(names);
       }},
      {"GetNumber", [](JsonDocument& d, const Text& p) { return NumberBits(d.GetNumber(p)); }},
      {"GetItemText",
       [](JsonDocument& d, const Text& p) {
         std::string out;
         for (int i : {-1, 0, 1, 2, 10}) out += d.GetItemText(i, p).str() + "\x01";
         return out;
       }},
      {"GetItemText json",
       [](JsonDocument& d, const Text& p) {
         std::string out;
         for (int i : {-1, 0, 1, 2, 10}) out += d.GetItemText(i, p, true).str() + "\x01";
         return out;
       }},
      {"GetObject",
       [](JsonDocument& d, const Text& p) {
         JsonDocument part = d.GetObject(p);
         return part.ToJson().str() + "\x01" + std::to_string(static_cast<int>(part.TypeOf()));
       }},
      {"GetItemObject", [](JsonDocument& d, const Text& p) { return d.GetItemObject(1, p).ToJson().str(); }},
      {"ToJson", [](JsonDocument& d, const Text&) { return d.ToJson().str(); }},
  };
  return reads;
}

struct ReadComparison {
  const char* read = nullptr;
  std::string native;
  std::string engine;
  bool usedEngine = false;  // the document made an engine for its Parse or this read
};

// Runs every read of `path` on a document parsed from `utf8` by ParseUtf8 (a fresh one
// whenever the last read made an engine, so that each read starts native) and on `engineDoc`,
// which holds the same JSON loaded by the engine.
inline std::vector<ReadComparison> CompareReads(const std::string& utf8, bool direct, const Text& path,
                                                JsonDocument& engineDoc) {
  std::vector<ReadComparison> results;
  JsonDocument doc;
  bool native = false;
  for (const Read& read : Reads()) {
    const std::size_t engines = ScriptEngine::CreatedCount();
    if (!native) {
      doc = JsonDocument();
      doc.ParseUtf8(utf8, direct);
    }
    ReadComparison result;
    result.read = read.name;
    result.native = read.run(doc, path);
    native = ScriptEngine::CreatedCount() == engines;
    result.usedEngine = !native;
    result.engine = read.run(engineDoc, path);
    results.push_back(std::move(result));
  }
  return results;
}

// Where the Text reads of `path` are not TextFromUtf8 of the UTF-8 reads, a description of
// the first difference; empty where they all are. The item reads take the items of the array
// at `path`, on documents of their own (either read may make the engine).
inline std::string TextAndUtf8ReadsDiffer(const std::string& utf8, bool direct, const Text& path,
                                          const std::vector<Text>& members) {
  JsonDocument doc;
  doc.ParseUtf8(utf8, direct);
  for (bool asJson : {false, true}) {
    const std::string read = doc.GetUtf8(path, asJson);
    const Text text = doc.GetText(path, asJson);
    if (text != TextFromUtf8(read))
      return (asJson ? "GetUtf8 json: [" : "GetUtf8: [") + read + "] [" + text.str() + "]";
    if (read.find('\0') != std::string::npos) return "GetUtf8 holds a zero byte";
  }
  JsonDocument forTexts;
  JsonDocument forUtf8;
  forTexts.ParseUtf8(utf8, direct);
  forUtf8.ParseUtf8(utf8, direct);
  const std::vector<Text> texts = forTexts.GetItemTexts(path, 3, members);
  const std::vector<std::string> reads = forUtf8.GetItemUtf8Texts(path, 3, members);
  if (texts.size() != reads.size()) return "item reads: different counts";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] != TextFromUtf8(reads[i])) return "item read " + std::to_string(i) + ": [" + reads[i] + "]";
    if (reads[i].find('\0') != std::string::npos) return "an item read holds a zero byte";
  }
  return {};
}

}  // namespace ombrik::testing
