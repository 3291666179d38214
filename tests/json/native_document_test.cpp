// The document answers plain reads from its native value without an engine, and every such
// answer is the engine's own, byte for byte. The engine is made on the first operation that
// needs script.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "answer_page.h"
#include "json/json_document.h"
#include "json/native_reads.h"
#include "json/script_engine.h"
#include "native_vs_engine.h"
#include "text/text_ops.h"

namespace ombrik {
namespace {

using testing::CompareReads;
using testing::EngineDocument;

// Documents with the values and keys whose reads differ most between engines: number texts,
// key order, escapes, the placeholder character, names the prototypes answer.
const char* const kDocuments[] = {
    R"({"data":{"totalCount":245,"list":[{"t":"一","n":1},{"t":"二\u2400x","n":-0.0}]},"e":[],"o":{}})",
    R"({"n":[1e21,1e-7,123e-20,0.000001,1.5,-0,100,1e300,5e-324,9007199254740993,12345678901234567890123,1E+23,0.1,-2.5e-9]})",
    R"({"ids":[1234567890123456,12345678901234567,1152921504606846977,99999999999999999999,4406460870967850434597]})",
    R"({"b":1,"a":2,"1":3,"0":4,"4294967295":5,"4294967294":6,"01":7,"-1":"minus","b":8})",
    R"({"s":"a\"b\\c\/\b\f\n\r\t\u0001\u001f\u007f\u2028\u2029 \uD83D\uDE00 \uD800 é😀","k\n":1,"":2})",
    R"({"toString":1,"valueOf":2,"toJSON":3,"length":4,"constructor":5,"x":{"toString":"no"},"y":[{"toString":0}]})",
    R"([[1,[2,[3,null]],{"a":1},true,"x",[]],[],null,"",0,false])",
    R"({"ascii":"hello","cjk":"中文","bad":"a\u00ff","l":["a","b"],"t":true,"f":false,"z":null})",
    R"("{\"wrapped\":[1,2,{\"x\":\"y\"}]}")",
    "\"plain words\"",
    "12",
    "null",
    "{\"raw\":\"\xC3(\xFF\xE2\x80\",\"\xC3(\":1,\"over\":\"\xC0\x8A\"}",
};

// UTF-8 that no Text could have held: characters beyond code page 936 (beyond the BMP too),
// combining marks, right-to-left text, U+FFFD, surrogates escaped and encoded on their own,
// bytes that form no character (some where the engine would make a symbol of the string),
// a zero character.
const char* const kUtf8Documents[] = {
    "{\"title\":\"🔥 fire 𠀀 Ä\\u0301 e\xCC\x81\xCC\xA7\",\"rtl\":\"שלום עליכם مرحبا\",\"fffd\":\"\xEF\xBF\xBD?\","
    "\"🔥\":{\"ext\":\"𠀀\"}}",
    R"({"pair":"\uD83D\uDD25","lone":"\uD800","low":"x\uDC00y","rev":"\uDD25\uD83D","nul":"a\u0000b",)"
    R"("keyed":{"\uD83D\uDD25":1,"\uD800":2}})",
    "{\"cesu\":\"\xED\xA0\xBD\xED\xB4\xA5\",\"half\":\"\xED\xA0\xBDz\",\"\xED\xB4\xA5\":0}",
    "{\"bad\":\"\xC3(\xFF\",\"sym\":\"\x80xyz\",\"hid\":\"\xFFValue\",\"\xFF\x80\":\"k\",\"over\":\"\xC0\xAF\",\"cut\":"
    "\"\xE4\xB8\"}",
    "{\"data\":{\"list\":[{\"t\":\"🔥 one\",\"n\":1},{\"t\":\"\x81"
    "bad\",\"n\":\"\\uD83D\"},{\"t\":\"שלום\",\"n\":3}]}}",
    "\"{\\\"wrapped\\\":[\\\"🔥\\\",\\\"\\\\uD83D\\\\uDD25\\\",\\\"\xFFx\\\"]}\"",
    "[\"\xF0\x9F\x94\",\"\xF4\x90\x80\x80\",\"\\u2400\xF0\x9F\x94\xA5\"]",
    "{\"a\":1}\xFF",
    "[1,\xC3]",
};

// Each document as ParseUtf8 takes it: the UTF-8 form of the text of each of kDocuments, each
// of them as it stands where that differs, and kUtf8Documents.
std::vector<std::string> AllDocuments() {
  std::vector<std::string> documents;
  for (const char* json : kDocuments) {
    documents.push_back(TextToUtf8(TextFromUtf8(json)));
    if (documents.back() != json) documents.push_back(json);
  }
  documents.insert(documents.end(), std::begin(kUtf8Documents), std::end(kUtf8Documents));
  return documents;
}

const char* const kPaths[] = {
    "",
    "da",
    "data",
    "da.data",
    "data.totalCount",
    "data.list",
    "data.list[1]",
    "data.list[1].t",
    "data.list[1].n",
    "data.list[5]",
    "data.list[5].t",
    "data.nothing.deeper",
    "n",
    "n[1]",
    "ids",
    "ids[2]",
    "b",
    "[0]",
    "[1]",
    "s",
    "s.length",
    "s[0]",
    "ascii.length",
    "ascii[1]",
    "ascii[9]",
    "cjk.length",
    "cjk[0]",
    "toString",
    "x",
    "x.toString",
    "y",
    "y[0]",
    "o",
    "e",
    "l",
    "l.length",
    "l.join",
    "t",
    "z",
    "z.x",
    "wrapped",
    "wrapped[2]",
    "raw",
    "over",
    "bad",
    "o.constructor",
    "o.hasOwnProperty",
    "t.valueOf",
    "n[0].toFixed",
    "dab",
    "da.da",
    "da[0]",
    "data.list[01]",
    "data[\"list\"]",
    "data.list[0] ",
    "data.list[0].t + 1",
    "default",
    "data.list[4294967295]",
    "ids.length",
    "title",
    "rtl",
    "fffd",
    "pair",
    "lone",
    "low",
    "rev",
    "nul",
    "keyed",
    "cesu",
    "half",
    "bad",
    "sym",
    "hid",
    "cut",
    "[2]",
};

TEST(NativeDocument, EveryNativeReadIsTheEnginesAnswer) {
  for (const std::string& json : AllDocuments()) {
    for (bool direct : {false, true}) {
      JsonDocument engineDoc = testing::EngineDocumentUtf8(json, direct);
      for (const char* path : kPaths) {
        for (const auto& r : CompareReads(json, direct, path, engineDoc)) {
          EXPECT_EQ(r.native, r.engine) << r.read << "(" << path << ") on " << json << (direct ? " direct" : "");
        }
      }
    }
  }
}

// The Text reads are the UTF-8 reads converted, one by one and item by item, whether the
// document answers natively or by its engine.
TEST(NativeDocument, TextReadsAreTheUtf8ReadsConverted) {
  const std::vector<Text> members = {"t", "n", "t.length", "x"};
  for (const std::string& json : AllDocuments()) {
    for (bool direct : {false, true}) {
      for (const char* path : kPaths) {
        EXPECT_EQ(testing::TextAndUtf8ReadsDiffer(json, direct, path, members), "")
            << path << " on " << json << (direct ? " direct" : "");
      }
    }
  }
}

// What the UTF-8 reads give for what no Text can hold, natively and from the engine.
TEST(NativeDocument, Utf8ReadsKeepEveryCharacter) {
  struct Case {
    std::string json;
    const char* path;
    bool asJson;
    std::string utf8;
  };
  const Case cases[] = {
      {"{\"a\":\"🔥 𠀀 Ä\\u0301 שלום \xEF\xBF\xBD\"}", "a", false, "🔥 𠀀 Ä\xCC\x81 שלום \xEF\xBF\xBD"},
      {"{\"a\":\"🔥 𠀀 Ä\\u0301 שלום\"}", "a", true, "\"🔥 𠀀 Ä\xCC\x81 שלום\""},
      {R"({"a":"\uD83D\uDD25 \uD800x \uDC00"})", "a", false, "🔥 \xEF\xBF\xBDx \xEF\xBF\xBD"},
      {R"({"a":"\uD83D\uDD25 \uD800x"})", "a", true, "\"🔥 \xEF\xBF\xBDx\""},
      {"{\"a\":\"\xED\xA0\xBD\xED\xB4\xA5 \xED\xA0\xBD\"}", "a", false, "🔥 \xEF\xBF\xBD"},
      // Bytes that form no character: U+FFFD, and nothing around them lost.
      {"{\"a\":\"\xC3(\xFF\"}", "a", false, "\xEF\xBF\xBD(\xEF\xBF\xBD"},
      {"{\"a\":\"\xC3(\xFF\"}", "a", true, "\"\xEF\xBF\xBD(\xEF\xBF\xBD\""},
      {"{\"a\":\"\x80xyz\"}", "a", false, "\xEF\xBF\xBDxyz"},
      {"{\"a\":\"\xFFValue\"}", "", true, "{\"a\":\"\xEF\xBF\xBDValue\"}"},
      {"{\"\xFFValue\":1}", "", true, "{\"\xEF\xBF\xBDValue\":1}"},
      {"[\"\x82\"]", "[0]", false, "\xEF\xBF\xBD"},
      // A value ends at its first U+0000.
      {R"({"a":"x\u0000y"})", "a", false, "x"},
      {R"({"a":["x\u0000y","z"]})", "a", false, "x"},
      {R"({"a":"x\u0000y"})", "a", true, "\"x\\u0000y\""},
  };
  for (const Case& c : cases) {
    JsonDocument native;
    ASSERT_TRUE(native.ParseUtf8(c.json)) << c.json;
    EXPECT_EQ(native.GetUtf8(c.path, c.asJson), c.utf8) << c.json;
    JsonDocument scripted;
    ASSERT_TRUE(scripted.ParseUtf8(c.json)) << c.json;
    ASSERT_NE(scripted.GetEngine(), nullptr);
    EXPECT_EQ(scripted.GetUtf8(c.path, c.asJson), c.utf8) << c.json << " (engine)";
    EXPECT_EQ(scripted.TypeOf(c.path), native.TypeOf(c.path)) << c.json;
  }
}

// The reads the extraction makes never make an engine; the rest only where the engine alone
// can tell.
TEST(NativeDocument, PlainReadsNeedNoEngine) {
  const std::string page = fixtures::AnswerPageUtf8(3, 245);
  JsonDocument engineDoc = testing::EngineDocumentUtf8(page, false);
  struct Case {
    const char* path;
    bool native;
  };
  const Case cases[] = {
      {"data.totalCount", true},
      {"data.trackDetailInfos[0].trackInfo.title", true},
      {"da.data.trackDetailInfos[2].trackInfo.playPath", true},
      {"data.trackDetailInfos[7].trackInfo.title", true},
      {"data.trackDetailInfos", true},
      {"", true},
      {"nothing.at.all", true},
      {"msg.length", false},        // a non-ASCII string's length
      {"data.constructor", false},  // the prototype answers
      {"data.trackDetailInfos.concat", false},
      {"data.trackDetailInfos[0]['id']", false},  // not a plain path
  };
  // A string's characters, its numeric reading, and a document parsed from a string that holds
  // no JSON (the engine's error) are the engine's to give; the page has strings.
  const std::set<std::string_view> stringReads = {"GetNumber", "GetItemText", "GetItemText json", "GetObject",
                                                  "GetItemObject"};
  for (const Case& c : cases) {
    for (const auto& r : CompareReads(page, false, c.path, engineDoc)) {
      EXPECT_EQ(r.native, r.engine) << r.read << "(" << c.path << ")";
      if (c.native && !stringReads.contains(r.read)) {
        EXPECT_FALSE(r.usedEngine) << r.read << "(" << c.path << ")";
      }
    }
    JsonDocument doc;
    ASSERT_TRUE(doc.ParseUtf8(page));
    const std::size_t before = ScriptEngine::CreatedCount();
    Text resolved = c.path;
    doc.ResolvePath(resolved);
    EXPECT_EQ(ScriptEngine::CreatedCount() != before, !c.native) << c.path;
  }
}

// Number texts through the engine's own formatting: random doubles of every magnitude.
TEST(NativeDocument, NumberTextsAreTheEngines) {
  std::mt19937_64 random(20260711);
  std::string json = "[";
  for (int i = 0; i < 3000; ++i) {
    double d = 0;
    do {
      const std::uint64_t bits = random();
      std::memcpy(&d, &bits, sizeof d);
    } while (!std::isfinite(d));
    if (i % 3 == 1) d = std::round(d * 1e-290 * static_cast<double>(random() % 1000000));
    char buf[40];
    std::snprintf(buf, sizeof buf, i % 2 ? "%.17g" : "%.15g", d);
    json += (i ? "," : "") + std::string(buf);
  }
  json += "]";
  JsonDocument native;
  ASSERT_TRUE(native.Parse(Text(json)));
  JsonDocument engine = EngineDocument(Text(json), false);
  EXPECT_EQ(native.ToJson(), engine.ToJson());
  EXPECT_EQ(native.GetText(), engine.GetText());
  for (int i = 0; i < 3000; i += 7) {
    const Text path = ConcatText("[", IntToText(i), "]");
    EXPECT_EQ(native.GetText(path), engine.GetText(path)) << i;
    EXPECT_EQ(native.GetNumber(path), engine.GetNumber(path)) << i;
  }
}

// The names a native read leaves to the engine must cover all the engine has.
TEST(NativeDocument, PrototypeAndGlobalNamesCoverTheEngines) {
  JsonDocument doc;
  auto engine = doc.GetEngine();
  ASSERT_NE(engine, nullptr);
  std::string names;
  for (const char* of :
       {"Object.prototype", "Array.prototype", "String.prototype", "Number.prototype", "Boolean.prototype"}) {
    ASSERT_TRUE(engine->EvalText(std::string("Object.getOwnPropertyNames(") + of + ").join()", names));
    for (const Text& name : SplitKeepingEmpty(Text(names), Text(","))) {
      EXPECT_TRUE(IsPrototypeName(name.view())) << of << "." << name.str();
    }
  }
  ASSERT_TRUE(engine->EvalText("Object.getOwnPropertyNames(this).join()", names));
  for (const Text& name : SplitKeepingEmpty(Text(names), Text(","))) {
    if (name != Text("da")) {
      EXPECT_TRUE(IsGlobalName(name.view())) << name.str();
    }
  }
  ASSERT_TRUE(engine->EvalText("Object.getPrototypeOf(this) === Object.prototype ? 'yes' : 'no'", names));
  EXPECT_EQ(names, "yes");
}

TEST(NativeDocument, TheEngineComesWithTheValueAndIsShared) {
  JsonDocument doc;
  ASSERT_TRUE(doc.Parse(R"({"a":{"b":[1,"x"]}})"));
  JsonDocument copy = doc;
  EXPECT_EQ(doc.GetText("a.b"), Text("1,x"));
  // A change needs script: the engine is made with the value in it, for every copy.
  ASSERT_TRUE(doc.Set("a.c", "new"));
  EXPECT_EQ(copy.GetText("a.c"), Text("new"));
  EXPECT_EQ(copy.GetEngine(), doc.GetEngine());
  EXPECT_EQ(copy.ToJson(), Text(R"({"a":{"b":[1,"x"],"c":"new"}})"));
  EXPECT_TRUE(doc.GetEngine()->EvalBool("str_reg.global && typeof get__count == 'function'"));

  // Clear keeps a native document native.
  JsonDocument other;
  ASSERT_TRUE(other.Parse("[1]"));
  const std::size_t before = ScriptEngine::CreatedCount();
  EXPECT_TRUE(other.Clear());
  EXPECT_EQ(other.ToJson(), Text("{}"));
  EXPECT_EQ(ScriptEngine::CreatedCount(), before);
}

TEST(NativeDocument, EmptyTextInDefaultModeIsANullDocumentWithoutError) {
  JsonDocument doc = EngineDocument("[1]", false);
  ScriptError error;
  error.errorNumber = 5;
  error.description = "stale";
  EXPECT_FALSE(doc.Parse("", false, &error));
  EXPECT_EQ(error.errorNumber, 0);
  EXPECT_EQ(error.description, Text());
  EXPECT_EQ(doc.TypeOf(), JsonValueKind::Null);
  EXPECT_EQ(doc.ToJson(), Text("null"));
  // Direct mode loads the text as it is: nothing is no JSON.
  EXPECT_FALSE(doc.Parse("", true, &error));
  EXPECT_EQ(error.source, Text("SyntaxError"));
}

// A page's item texts read at once are, one by one, what GetText gives for each full path:
// where the array and paths are plain and where they are not, past the array's end, on
// values that are no array, and where one read makes the engine half-way.
TEST(NativeDocument, ItemTextsAreTheFullPathsTexts) {
  struct Case {
    const char* array;
    std::vector<Text> members;
  };
  const Case cases[] = {
      {"data.list", {"t", "n"}},
      {"data.list", {"t.length", "n", "constructor", "t"}},  // the engine is made at item 0
      {"data.list", {"default"}},                            // no plain path
      {"da.data.list", {"t"}},                               // the variable's own name
      {"dab", {"x"}},
      {"data", {"list"}},  // no array
      {"n", {"length", "toFixed"}},
      {"l", {"length", "x"}},
      {"s", {"length"}},
      {"y", {"toString"}},
      {"ids", {"x"}},
      {"e", {"a"}},
      {"wrapped", {"x"}},
      {"[0]", {"a"}},
      {"", {"a"}},
  };
  for (const std::string& json : AllDocuments()) {
    for (bool direct : {false, true}) {
      for (const Case& c : cases) {
        JsonDocument fast;
        JsonDocument full;
        JsonDocument fastUtf8;
        JsonDocument fullUtf8;
        for (JsonDocument* doc : {&fast, &full, &fastUtf8, &fullUtf8}) doc->ParseUtf8(json, direct);
        std::vector<Text> expected;
        std::vector<std::string> expectedUtf8;
        for (int item = 0; item < 3; ++item) {
          for (const Text& member : c.members) {
            const Text path = ConcatText(c.array, "[", NumberToText(item), "].", member);
            expected.push_back(full.GetText(path));
            expectedUtf8.push_back(fullUtf8.GetUtf8(path));
          }
        }
        EXPECT_EQ(fast.GetItemTexts(c.array, 3, c.members), expected)
            << c.array << " on " << json << (direct ? " direct" : "");
        EXPECT_EQ(fastUtf8.GetItemUtf8Texts(c.array, 3, c.members), expectedUtf8)
            << c.array << " on " << json << (direct ? " direct" : "");
        EXPECT_TRUE(fast.GetItemTexts(c.array, 0, c.members).empty());
        EXPECT_TRUE(fastUtf8.GetItemUtf8Texts(c.array, -1, c.members).empty());
      }
    }
  }
}

// A zero byte is no JSON anywhere, and no document is made past it.
TEST(NativeDocument, ZeroBytesAreNoJson) {
  for (const std::string& json :
       {std::string("{\"a\":1}\0", 8), std::string("{\"a\":\"x\0y\"}", 11), std::string("[1,\0 2]", 7)}) {
    for (bool direct : {false, true}) {
      JsonDocument doc;
      ScriptError error;
      EXPECT_FALSE(doc.ParseUtf8(json, direct, &error)) << json;
      EXPECT_EQ(error.source, Text("SyntaxError"));
      EXPECT_EQ(doc.TypeOf(), JsonValueKind::Null);
    }
  }
}

// Parsing a text's UTF-8 form is parsing the text: the value, the outcome, the error record
// and every read.
TEST(NativeDocument, ParsingTheUtf8FormIsParsingTheText) {
  std::vector<Text> texts;
  for (const char* json : kDocuments) texts.push_back(TextFromUtf8(json));
  for (const char* odd : {"", "not json", "{\"a\":", "[1,]", "\"\"", "\"[\"", "{\"k\":\"v\u00e9\"}"})
    texts.push_back(TextFromUtf8(odd));
  for (const Text& text : texts) {
    for (bool direct : {false, true}) {
      JsonDocument byText;
      JsonDocument byUtf8;
      ScriptError textError;
      ScriptError utf8Error;
      EXPECT_EQ(byText.Parse(text, direct, &textError), byUtf8.ParseUtf8(TextToUtf8(text), direct, &utf8Error))
          << TextToUtf8(text);
      EXPECT_EQ(byText.ToJson(), byUtf8.ToJson()) << TextToUtf8(text);
      EXPECT_EQ(textError.errorNumber, utf8Error.errorNumber);
      EXPECT_EQ(textError.source, utf8Error.source);
      EXPECT_EQ(textError.description, utf8Error.description);
      EXPECT_EQ(textError.errorText, utf8Error.errorText);
      EXPECT_EQ(textError.line, utf8Error.line);
      EXPECT_EQ(textError.column, utf8Error.column);
      for (const char* path : {"", "data.list[1].t", "s", "raw", "[0]", "wrapped", "k"}) {
        for (const testing::Read& read : testing::Reads()) {
          JsonDocument a;
          JsonDocument b;
          a.Parse(text, direct);
          b.ParseUtf8(TextToUtf8(text), direct);
          EXPECT_EQ(read.run(a, path), read.run(b, path)) << read.name << "(" << path << ") on " << TextToUtf8(text);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ombrik
