// Random documents and random paths: every read a document answers from its native value
// against the same read answered by the engine, byte for byte; the Text reads against the
// UTF-8 reads converted; and, for documents code page 936 can hold, the reads after Parse of
// the text against those after ParseUtf8. Any difference aborts.
//
// Input: a flag byte (direct mode), a byte that steers a walk down the document, a path,
// a zero byte, then the document as UTF-8 (any bytes).
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/json/native_vs_engine.h"
#include "fuzz_input.h"

using namespace ombrik;

namespace {

bool IsPlainName(const Text& name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = name.byte(i);
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (!letter && c != '_' && c != '$' && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A path to a value that exists, chosen member by member.
Text WalkedPath(JsonDocument& doc, std::uint32_t steer) {
  Text path;
  for (int depth = 0; depth < 5; ++depth, steer = steer * 1103515245u + 12345u) {
    const std::uint32_t pick = steer >> 16;
    const JsonValueKind kind = doc.TypeOf(path);
    if (kind == JsonValueKind::Object) {
      TextArray names;
      if (doc.GetNames(names, path) == 0) break;
      const Text& name = names.At(static_cast<int>(pick % names.Size()) + 1);
      if (!IsPlainName(name)) break;
      path = path.empty() ? name : ConcatText(path, ".", name);
    } else if (kind == JsonValueKind::Array) {
      const int count = doc.Count(path);
      if (count == 0) break;
      path = ConcatText(path, "[", IntToText(static_cast<int>(pick % count)), "]");
    } else {
      break;
    }
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const bool direct = in.Flag();
  const std::uint32_t steer = in.Byte();
  const Text fuzzPath = in.NextText();
  const std::string json(in.Rest());

  JsonDocument engineDoc = testing::EngineDocumentUtf8(json, direct);
  const Text walked = WalkedPath(engineDoc, steer * 2654435761u);
  const Text paths[] = {walked, fuzzPath, walked.empty() ? fuzzPath : ConcatText(walked, ".", fuzzPath)};
  const std::vector<Text> members = {walked.empty() ? Text("a") : walked, fuzzPath};

  for (const Text& path : paths) {
    const std::string differs = testing::TextAndUtf8ReadsDiffer(json, direct, path, members);
    if (!differs.empty()) {
      std::fprintf(stderr, "(%s): %s\n", path.c_str(), differs.c_str());
      fuzz::Broken("a Text read is not the UTF-8 read converted");
    }
  }
  // Text that code page 936 holds reads the same whichever way it was parsed. Both documents
  // go through the same reads, so they stay alike.
  if (Utf8ThroughCp936(json) == json) {
    JsonDocument byText;
    JsonDocument byUtf8;
    FUZZ_CHECK(byText.Parse(TextFromUtf8(json), direct) == byUtf8.ParseUtf8(json, direct));
    for (const Text& path : paths) {
      for (const testing::Read& read : testing::Reads()) {
        if (read.run(byText, path) != read.run(byUtf8, path)) fuzz::Broken("Parse and ParseUtf8 read differently");
      }
    }
  }

  const std::size_t engines = ScriptEngine::CreatedCount();
  JsonDocument doc;
  FUZZ_CHECK(doc.ParseUtf8(json, direct) == engineDoc.Exists());
  // A text our reader declined is the engine's already: nothing native to compare.
  if (ScriptEngine::CreatedCount() != engines) return 0;

  for (const Text& path : paths) {
    // Every read resolves its path first; where that needs the engine, all of them do.
    const std::size_t before = ScriptEngine::CreatedCount();
    JsonDocument probe = doc;
    probe.Exists(path);
    if (ScriptEngine::CreatedCount() != before) {
      doc.ParseUtf8(json, direct);
      continue;
    }
    // The items of the value at the path, read at once, are the full paths' texts.
    if (!path.empty() && path.byte(0) != '[') {
      JsonDocument fast;
      JsonDocument full;
      JsonDocument fastUtf8;
      JsonDocument fullUtf8;
      for (JsonDocument* d : {&fast, &full, &fastUtf8, &fullUtf8}) d->ParseUtf8(json, direct);
      const std::vector<Text> texts = fast.GetItemTexts(path, 2, members);
      const std::vector<std::string> reads = fastUtf8.GetItemUtf8Texts(path, 2, members);
      FUZZ_CHECK(texts.size() == 4 && reads.size() == 4);
      for (int item = 0; item < 2; ++item) {
        for (std::size_t k = 0; k < members.size(); ++k) {
          const Text itemPath = ConcatText(path, "[", IntToText(item), "].", members[k]);
          const std::size_t at = static_cast<std::size_t>(item) * members.size() + k;
          if (texts[at] != full.GetText(itemPath) || reads[at] != fullUtf8.GetUtf8(itemPath)) {
            fuzz::Broken("a read of the items at once differs from the full path's");
          }
        }
      }
    }
    for (const auto& r : testing::CompareReads(json, direct, path, engineDoc)) {
      if (r.native != r.engine) {
        std::fprintf(stderr, "%s(%s): native [%s], engine [%s]\n", r.read, path.c_str(), r.native.c_str(),
                     r.engine.c_str());
        fuzz::Broken("a native read differs from the engine's");
      }
    }
  }
  return 0;
}
