#include "json/json_document.h"

#include <algorithm>
#include <string>
#include <utility>

#include "json/json_reader.h"
#include "json/json_value.h"
#include "json/member_path.h"
#include "json/native_reads.h"
#include "json/script_engine.h"
#include "text/text_ops.h"

namespace ombrik {

namespace {

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII is the same in both encodings; only other texts need the converter.
std::string ToEngine(const Text& text) { return IsAscii(text.view()) ? text.str() : TextToUtf8(text); }

Text FromEngine(std::string&& utf8) { return IsAscii(utf8) ? Text(std::move(utf8)) : TextFromUtf8(utf8); }

// A string value of the engine as EvalText hands it over.
Text FromEngineString(std::string_view engineString) { return FromEngine(EngineStringToUtf8(engineString)); }

}  // namespace

// A text read's result before it is handed out: proper UTF-8, which may still hold a U+0000,
// and what is known of it, so that the Text made of it costs no more than it must.
struct Utf8Read {
  enum class Kind {
    Ascii,     // every byte below 0x80
    NonAscii,  // read from bytes not all ASCII: converted without looking for ASCII first
    Unknown,
  };
  std::string utf8;
  Kind kind = Kind::Unknown;
};

namespace {

// GetText's form of a read, which it takes the text of.
Text TextOf(Utf8Read& read) {
  switch (read.kind) {
    case Utf8Read::Kind::Ascii:
      return Text(std::move(read.utf8));
    case Utf8Read::Kind::NonAscii:
      return TextFromUtf8(read.utf8);
    case Utf8Read::Kind::Unknown:
      break;
  }
  return FromEngine(std::move(read.utf8));
}

// GetUtf8's form of a read: it ends where its Text ends, at the first U+0000, so that no zero
// byte reaches a file name.
std::string Utf8Of(Utf8Read& read) {
  std::string utf8 = std::move(read.utf8);
  if (const std::size_t zero = utf8.find('\0'); zero != std::string::npos) utf8.resize(zero);
  return utf8;
}

// `read` holds the bytes of the string `value`: their text, as EngineStringToUtf8 gives it
// once the placeholders are back, without the passes that the reader's flags show would
// change nothing.
void ReadStringValue(const JsonValue& value, Utf8Read& read) {
  // ASCII holds no placeholder and needs neither repair nor conversion.
  if (value.has(JsonValue::kAscii)) {
    read.kind = Utf8Read::Kind::Ascii;
    return;
  }
  ReplacePlaceholders(read.utf8);
  // Well-formed UTF-8 with no sequence that could be a surrogate's (lead byte 0xED) is what the
  // engine string repair would give back.
  if (value.has(JsonValue::kWellFormed) && read.utf8.find('\xED') == std::string::npos) {
    read.kind = Utf8Read::Kind::NonAscii;
    return;
  }
  read.utf8 = EngineStringToUtf8(read.utf8);
  read.kind = Utf8Read::Kind::Unknown;
}

// Turns backslash placeholders back into backslashes on the way out.
const char* const kUnplaceholder = ".replace(str_reg, '\\\\')";

const Text& ValueSeparator() {
  static const Text separator = "[2020年7月20日20时0分0秒]"_t;
  return separator;
}

TextArray SplitResult(const Text& joined, const Text& separator) {
  if (joined.empty()) return {};
  return SplitKeepingEmpty(joined, separator);
}

// Fills the record the way the engine's error reads: kind, message, and the position in
// the loaded text (line, column and a short excerpt) where the parser names one.
void FillScriptError(ScriptError& record, const EngineError& error, std::string_view json) {
  record = ScriptError{};
  record.errorNumber = error.code;
  record.source = FromEngine(std::string(error.name));
  record.description = FromEngine(std::string(error.message));
  if (!error.hasOffset) return;
  std::size_t offset = std::min(error.offset, json.size());
  std::int32_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (json[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  std::int32_t column = 1;
  for (std::size_t i = lineStart; i < offset; ++i)
    if ((static_cast<unsigned char>(json[i]) & 0xC0) != 0x80) ++column;
  record.line = line;
  record.column = column;
  // Up to 40 bytes from the failing position to the end of its line, whole characters only.
  std::size_t end = offset;
  while (end < json.size() && end - offset < 40 && json[end] != '\n' && json[end] != '\r') ++end;
  while (end > offset && end < json.size() && (static_cast<unsigned char>(json[end]) & 0xC0) == 0x80) --end;
  record.errorText = FromEngine(std::string(json.substr(offset, end - offset)));
}

}  // namespace

struct JsonDocument::State {
  std::shared_ptr<ScriptEngine> engine;  // once script was needed
  JsonTree tree;                         // the value until then

  static std::shared_ptr<State> EmptyObject() {
    auto state = std::make_shared<State>();
    state->tree.root.kind = JsonKind::Object;
    return state;
  }
};

namespace {
using Outcome = NativeRef::Outcome;
}  // namespace

JsonDocument::JsonDocument() : variableName_("da"), state_(State::EmptyObject()) {}

JsonDocument::~JsonDocument() { Destroy(); }

JsonDocument::JsonDocument(const JsonDocument& other) = default;
JsonDocument& JsonDocument::operator=(const JsonDocument& other) = default;

JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : variableName_(other.variableName_), state_(std::move(other.state_)) {}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
  if (this != &other) {
    variableName_ = other.variableName_;
    state_ = std::move(other.state_);
  }
  return *this;
}

void JsonDocument::Destroy() { state_.reset(); }

JsonDocument JsonDocument::Copy() const { return *this; }

void JsonDocument::CreateEngine() { state_ = State::EmptyObject(); }

const JsonValue* JsonDocument::NativeRoot() const { return state_ && !state_->engine ? &state_->tree.root : nullptr; }

ScriptEngine* JsonDocument::Engine() const {
  if (!state_) return nullptr;
  if (state_->engine) return state_->engine.get();
  std::shared_ptr<ScriptEngine> engine = ScriptEngine::Create();
  if (!engine) return nullptr;
  engine->Run(ToEngine(ConcatText("var ", variableName_,
                                  " = {}, str_Code = String.fromCharCode(9216), str_reg = new RegExp(str_Code, 'g')")));
  engine->NotePlaceholderPattern();
  // A value too big for the engine's heap leaves the document null, as the engine's own
  // parser would have left it.
  if (!engine->LoadValue(ToEngine(variableName_), state_->tree.root))
    engine->Run(ToEngine(ConcatText("var ", variableName_, " = null")));
  state_->engine = std::move(engine);
  state_->tree = JsonTree{};
  return state_->engine.get();
}

bool JsonDocument::Parse(const Text& text, bool direct, ScriptError* errorInfo) {
  return ParseUtf8(ToEngine(text), direct, errorInfo);
}

bool JsonDocument::ParseUtf8(std::string utf8, bool direct, ScriptError* errorInfo) {
  if (!state_) return false;
  state_ = std::make_shared<State>();
  return LoadUtf8(std::move(utf8), direct, errorInfo);
}

bool JsonDocument::Load(const Text& text, bool direct, ScriptError* errorInfo) {
  return LoadUtf8(ToEngine(text), direct, errorInfo);
}

// Parse into a fresh document. The text is only ever parsed as JSON: our reader builds the
// native value, and what it declines reaches the engine's parser as a string value, never as
// script.
bool JsonDocument::LoadUtf8(std::string json, bool direct, ScriptError* errorInfo) {
  state_->tree.root = JsonValue{};
  // Default mode reads an empty text as the evaluation of nothing: no value, no error.
  if (json.empty() && !direct) {
    if (errorInfo) *errorInfo = ScriptError{};
    return false;
  }
  bool read = ReadJson(json, state_->tree, !direct, ScriptEngine::kDefaultMemoryLimit);
  // Bytes that form no character become U+FFFD before anything holds them: the engine would
  // read them one way in a string's text and another in its JSON form or length, and make a
  // symbol of a string that starts with one. Text made from a Text never has such bytes; the
  // reader's look at its strings spares a pass over such text.
  if ((!read || state_->tree.illFormed) && ReplaceInvalidUtf8(json)) {
    state_->tree = JsonTree{};
    read = ReadJson(json, state_->tree, !direct, ScriptEngine::kDefaultMemoryLimit);
  }
  if (read) {
    if (errorInfo) *errorInfo = ScriptError{};
    return state_->tree.root.kind != JsonKind::Null;
  }
  // The engine decides: acceptance, rejection and the error record stay its own.
  ScriptEngine* engine = Engine();
  if (!engine) {
    state_.reset();
    return false;
  }
  Run(ConcatText("var ", variableName_, " = null"));
  EngineError error;
  bool loaded = engine->LoadJson(ToEngine(variableName_), json, !direct, errorInfo ? &error : nullptr);
  if (errorInfo) {
    if (loaded)
      *errorInfo = ScriptError{};
    else
      FillScriptError(*errorInfo, error, json);
  }
  return EvalBool(ConcatText(variableName_, " != null"));
}

bool JsonDocument::Clear() {
  if (NativeRoot()) {
    state_->tree = JsonTree{};
    state_->tree.root.kind = JsonKind::Object;
    return true;
  }
  return EvalBool(ConcatText(variableName_, " = {}"));
}

Text JsonDocument::ToJson() {
  if (const JsonValue* root = NativeRoot()) {
    std::string json;
    if (NativeStringify(NativeRef::Of(*root), json) == NativeResult::Done) {
      ReplacePlaceholders(json);
      return FromEngineString(json);
    }
  }
  return EvalText(ConcatText("JSON.stringify(", variableName_, ")", kUnplaceholder));
}

bool JsonDocument::Set(const Text& path, const Text& value, bool asObject) {
  Text target = path;
  const bool exists = ResolvePath(target);
  if (asObject) {
    const Text merged = value.empty() ? Text("{}") : value;
    const Text kind = EvalText(ConcatText("Object.prototype.toString.call(", target, ")"));
    if (exists && kind == Text("[object Object]"))
      return EvalBool(ConcatText(target, " = get__extend(", target, ", ", merged, ")"));
    // The caller's own value: an empty one assigns undefined.
    return EvalBool(ConcatText(target, " = eval(", value, ")"));
  }
  // A single-quoted script literal of exactly the caller's text; backslashes are stored as
  // the placeholder so that they survive later reads unchanged.
  Text literal = value;
  literal = ReplaceText(literal, "\\", "\\\\", std::nullopt, std::nullopt, true);
  literal = ReplaceText(literal, "'", "\\'", std::nullopt, std::nullopt, true);
  literal = ReplaceText(literal, "\"", "\\\"", std::nullopt, std::nullopt, true);
  literal = ReplaceText(literal, CharFromCode(13), "\\r", std::nullopt, std::nullopt, true);
  literal = ReplaceText(literal, CharFromCode(10), "\\n", std::nullopt, std::nullopt, true);
  return EvalBool(ConcatText(target, " = '", literal, "'.replace(/\\\\/g, str_Code)"));
}

bool JsonDocument::SetExpression(const Text& path, const Text& expression) {
  return EvalBool(ConcatText(Completed(path), " = eval(", expression, ")"));
}

bool JsonDocument::ResolveNative(const JsonValue& root, const Text& path, NativeRef& target, Text* completed) const {
  const std::string_view variable = variableName_.view();
  const std::string_view given = path.view();
  // Parsed once: the completed path variable.path has the same steps after the first.
  MemberPath parsed;
  const bool plain = ParseMemberPath(given, parsed);
  if (given.starts_with(variable)) {
    if (!plain) return false;
    target = ReadNativePath(root, variable, parsed);
    if (target.outcome == Outcome::NeedsEngine) return false;
    if (target.IsValue() && !target.IsNullish()) {
      if (completed) *completed = path;
      return true;
    }
  }
  if (given.empty()) {
    target = NativeRef::Of(root);
    if (completed) *completed = variableName_;
    return true;
  }
  if (given[0] == '[') {
    Text full = ConcatText(variableName_, path);
    target = ReadNativePath(root, variable, full.view());
    if (target.outcome == Outcome::NeedsEngine) return false;
    if (completed) *completed = std::move(full);
    return true;
  }
  if (!plain || parsed.count == MemberPath::kMaxSteps) return false;
  target = ReadNativeMemberPath(root, parsed);
  if (target.outcome == Outcome::NeedsEngine) return false;
  if (completed) *completed = ConcatText(variableName_, ".", path);
  return true;
}

bool JsonDocument::ResolvePath(Text& path) {
  if (const JsonValue* root = NativeRoot()) {
    Text completed;
    NativeRef target;
    if (ResolveNative(*root, path, target, &completed)) {
      path = std::move(completed);
      return target.IsValue() && !target.IsNullish();
    }
  }
  if (TextStartsWith(path, variableName_) && EvalBool(ConcatText(path, " != null"))) return true;
  if (path.empty()) {
    path = variableName_;
  } else if (path.byte(0) == '[') {
    path = ConcatText(variableName_, path);
  } else {
    path = ConcatText(variableName_, ".", path);
  }
  return EvalBool(ConcatText(path, " != null"));
}

bool JsonDocument::Exists(const Text& path) {
  Text target = path;
  return ResolvePath(target);
}

JsonValueKind JsonDocument::TypeOf(const Text& path) {
  if (const JsonValue* root = NativeRoot()) {
    NativeRef ref;
    if (ResolveNative(*root, path, ref, nullptr)) {
      if (ref.outcome == Outcome::Throws) return JsonValueKind::Other;
      if (ref.IsNullish()) return JsonValueKind::Null;
      switch (ref.value().kind) {
        case JsonKind::String:
          return JsonValueKind::String;
        case JsonKind::Array:
          return JsonValueKind::Array;
        case JsonKind::Object:
          return JsonValueKind::Object;
        case JsonKind::Number:
          return JsonValueKind::Number;
        case JsonKind::True:
        case JsonKind::False:
          return JsonValueKind::Boolean;
        case JsonKind::Null:
          return JsonValueKind::Null;
      }
    }
  }
  const Text target = Completed(path);
  if (EvalBool(ConcatText(target, " == null"))) return JsonValueKind::Null;
  const Text kind = EvalText(ConcatText("Object.prototype.toString.call(", target, ")"));
  if (kind == Text("[object String]")) return JsonValueKind::String;
  if (kind == Text("[object Array]")) return JsonValueKind::Array;
  if (kind == Text("[object Object]")) return JsonValueKind::Object;
  if (kind == Text("[object Number]")) return JsonValueKind::Number;
  if (kind == Text("[object Boolean]")) return JsonValueKind::Boolean;
  return JsonValueKind::Other;
}

namespace {

// What GetText and GetUtf8 read for a value read natively, into `read` (whose string it
// reuses); false where only the engine can tell.
bool ReadNative(const NativeRef& ref, bool asJson, Utf8Read& read) {
  if (ref.outcome == Outcome::NeedsEngine) return false;
  std::string& text = read.utf8;
  // JSON.stringify(target) or target.toString(), then .replace(str_reg, '\\').
  const NativeResult result = asJson                                              ? NativeStringify(ref, text)
                              : ref.outcome == Outcome::Throws || ref.IsNullish() ? NativeResult::Throws
                                                                                  : NativeToString(ref.value(), text);
  if (result == NativeResult::NeedsEngine) return false;
  if (result == NativeResult::Throws) {
    text.clear();
    read.kind = Utf8Read::Kind::Ascii;
  } else if (!asJson && ref.value().kind == JsonKind::String) {
    ReadStringValue(ref.value(), read);
  } else {
    ReplacePlaceholders(text);
    text = EngineStringToUtf8(text);
    read.kind = Utf8Read::Kind::Unknown;
  }
  return true;
}

}  // namespace

Utf8Read JsonDocument::ReadUtf8(const Text& path, bool asJson) {
  Utf8Read read;
  if (const JsonValue* root = NativeRoot()) {
    NativeRef ref;
    if (ResolveNative(*root, path, ref, nullptr) && ReadNative(ref, asJson, read)) return read;
  }
  const Text target = Completed(path);
  read.utf8 = asJson ? EvalUtf8(ConcatText("JSON.stringify(", target, ")", kUnplaceholder))
                     : EvalUtf8(ConcatText(target, ".toString()", kUnplaceholder));
  read.kind = Utf8Read::Kind::Unknown;
  return read;
}

Text JsonDocument::GetText(const Text& path, bool asJson) {
  Utf8Read read = ReadUtf8(path, asJson);
  return TextOf(read);
}

std::string JsonDocument::GetUtf8(const Text& path, bool asJson) {
  Utf8Read read = ReadUtf8(path, asJson);
  return Utf8Of(read);
}

template <typename Convert>
auto JsonDocument::ReadItemTexts(const Text& arrayPath, std::int32_t count, const std::vector<Text>& members,
                                 Convert convert) {
  std::vector<decltype(convert(std::declval<Utf8Read&>()))> texts;
  if (count <= 0) return texts;
  texts.reserve(static_cast<std::size_t>(count) * members.size());
  const auto itemPath = [&arrayPath](std::int32_t item, const Text& member) {
    std::string path(arrayPath.view());
    path.append("[").append(std::to_string(item)).append("].").append(member.view());
    return Text(std::move(path));
  };
  // Each read of the rest by a read of its full path, from member `k` of item `from` on.
  const auto readSlowly = [&](std::int32_t from, std::size_t k) {
    for (std::int32_t item = from; item < count; ++item, k = 0) {
      for (; k < members.size(); ++k) {
        Utf8Read read = ReadUtf8(itemPath(item, members[k]), false);
        texts.push_back(convert(read));
      }
    }
    return std::move(texts);
  };

  // Read natively only where ResolveNative would read every one of the full paths as the
  // member path of the document: plain paths whose root name is not the variable's and no
  // global name either, and no more steps than it takes.
  const JsonValue* root = NativeRoot();
  const std::string_view variable = variableName_.view();
  MemberPath array;
  if (root == nullptr || count > 1'000'000'000 || !ParseMemberPath(arrayPath.view(), array) || array.root == variable ||
      (array.root.starts_with(variable) && IsGlobalName(array.root))) {
    return readSlowly(0, 0);
  }
  // Each member's steps after the array: the item's index, the member's root name, its steps.
  std::vector<MemberPath> tails(members.size());
  for (std::size_t k = 0; k < members.size(); ++k) {
    MemberPath member;
    if (!ParseMemberPath(members[k].view(), member) || array.count + 2 + member.count >= MemberPath::kMaxSteps) {
      return readSlowly(0, 0);
    }
    MemberPath& tail = tails[k];
    tail.root = array.root;
    tail.count = 2 + member.count;
    tail.steps[0] = {std::string_view(), 0};
    tail.steps[1] = {member.root, 0};
    std::copy(member.steps, member.steps + member.count, tail.steps + 2);
  }
  const NativeRef items = ReadNativeMemberPath(*root, array);
  // One for every item: its string keeps its room where the text is converted out of it.
  Utf8Read read;
  for (std::int32_t item = 0; item < count; ++item) {
    for (std::size_t k = 0; k < members.size(); ++k) {
      tails[k].steps[0].index = static_cast<std::uint32_t>(item);
      if (!ReadNative(ReadNativeSteps(items, tails[k]), false, read))
        read = ReadUtf8(itemPath(item, members[k]), false);
      texts.push_back(convert(read));
      // That read may have made the engine, and the native value is gone with it.
      if (NativeRoot() != root) return readSlowly(item, k + 1);
    }
  }
  return texts;
}

std::vector<Text> JsonDocument::GetItemTexts(const Text& arrayPath, std::int32_t count,
                                             const std::vector<Text>& members) {
  return ReadItemTexts(arrayPath, count, members, [](Utf8Read& read) { return TextOf(read); });
}

std::vector<std::string> JsonDocument::GetItemUtf8Texts(const Text& arrayPath, std::int32_t count,
                                                        const std::vector<Text>& members) {
  return ReadItemTexts(arrayPath, count, members, [](Utf8Read& read) { return Utf8Of(read); });
}

std::int32_t JsonDocument::GetNames(TextArray& names, const Text& path) {
  if (const JsonValue* root = NativeRoot()) {
    NativeRef ref;
    if (ResolveNative(*root, path, ref, nullptr)) {
      // get__name_All: the names of an object's own members (none of them a function), and
      // the empty text for anything else.
      std::string joined;
      if (ref.IsValue() && ref.value().kind == JsonKind::Object) {
        bool first = true;
        ForEachMemberInEngineOrder(ref.value(), [&](const JsonMember& m) {
          if (!first) joined += "\r\n";
          first = false;
          joined.append(m.key.chars, m.key.size);
        });
      }
      names = SplitResult(FromEngineString(joined), "\r\n");
      return names.Size();
    }
  }
  names = SplitResult(EvalText(ConcatText("get__name_All(", Completed(path), ")")), "\r\n");
  return names.Size();
}

std::int32_t JsonDocument::Count(const Text& path) {
  if (const JsonValue* root = NativeRoot()) {
    NativeRef ref;
    if (ResolveNative(*root, path, ref, nullptr)) {
      const bool array = ref.IsValue() && ref.value().kind == JsonKind::Array;
      return array ? NumberToInt(ref.value().size) : 0;
    }
  }
  return NumberToInt(EvalNumber(ConcatText("get__count(", Completed(path), ")")));
}

JsonDocument JsonDocument::GetObject(const Text& path) { return DocumentFromJsonText(GetJson(path)); }

bool JsonDocument::Append(const Text& value, const Text& path, bool raw, bool atFront) {
  const Text target = Completed(path);
  const Text item = raw ? value : ConcatText("'", value, "'");
  return EvalBool(ConcatText("if (Object.prototype.toString.call(", target, ") != '[object Array]') { ", target,
                             " = new Array() } ", target, atFront ? ".unshift(" : ".push(", item, ")"));
}

JsonDocument JsonDocument::GetItemObject(std::int32_t index, const Text& path) {
  return DocumentFromJsonText(GetItemText(index, path, true));
}

Text JsonDocument::GetItemText(std::int32_t index, const Text& path, bool asJson) {
  if (const JsonValue* root = NativeRoot()) {
    NativeRef ref;
    if (ResolveNative(*root, path, ref, nullptr)) {
      const NativeRef item = ReadNativeMember(ref, IntToText(index).view());
      std::string text;
      NativeResult result = NativeResult::Throws;
      if (asJson) {
        result = NativeStringify(item, text);
      } else if (item.outcome == Outcome::NeedsEngine) {
        result = NativeResult::NeedsEngine;
      } else if (item.IsValue() && item.value().kind == JsonKind::String) {
        // item.replace(str_reg, '\\'): the pattern reads characters, which only a
        // well-formed string has for certain. Other values have no replace to call.
        result = item.value().has(JsonValue::kWellFormed) ? NativeResult::Done : NativeResult::NeedsEngine;
        text.assign(item.value().chars, item.value().size);
      }
      if (result == NativeResult::Throws) return {};
      if (result == NativeResult::Done) {
        if (!asJson) {  // a string, read as it is
          Utf8Read read{std::move(text)};
          ReadStringValue(item.value(), read);
          return TextOf(read);
        }
        ReplacePlaceholders(text);
        return FromEngineString(text);
      }
    }
  }
  const Text target = Completed(path);
  if (asJson) return EvalText(ConcatText("JSON.stringify(", target, "[", IntToText(index), "])", kUnplaceholder));
  return EvalText(ConcatText(target, "[", IntToText(index), "]", kUnplaceholder));
}

bool JsonDocument::SetItem(std::int32_t index, const Text& path, const Text& value, bool raw) {
  const Text item = raw ? value : ConcatText("'", value, "'");
  return EvalBool(ConcatText(Completed(path), "[", IntToText(index), "] = ", item));
}

bool JsonDocument::RemoveItem(std::int32_t index, const Text& path) {
  return EvalBool(ConcatText(Completed(path), ".splice(", IntToText(index), ", 1)"));
}

bool JsonDocument::Delete(const Text& path) { return EvalBool(ConcatText("delete ", Completed(path))); }

bool JsonDocument::SetNumber(const Text& path, double number) {
  return EvalBool(ConcatText(Completed(path), " = ", NumberToText(number)));
}

double JsonDocument::GetNumber(const Text& path) {
  if (const JsonValue* root = NativeRoot()) {
    NativeRef ref;
    // A text's numeric reading is the engine's (left to it); other values that are not
    // numbers or booleans read as 0.
    if (ResolveNative(*root, path, ref, nullptr) && !(ref.IsValue() && ref.value().kind == JsonKind::String)) {
      if (!ref.IsValue()) return 0.0;
      switch (ref.value().kind) {
        case JsonKind::Number:
          return ref.value().number;
        case JsonKind::True:
          return 1.0;
        default:
          return 0.0;
      }
    }
  }
  return EvalNumber(Completed(path));
}

Text JsonDocument::GetJson(const Text& path) { return GetText(path, true); }

std::shared_ptr<ScriptEngine> JsonDocument::GetEngine() const { return Engine() ? state_->engine : nullptr; }

std::int32_t JsonDocument::GetValues(TextArray& values, const Text& path, bool recursive) {
  const Text target = Completed(path);
  Run("var str_all = new Array()");
  Run(ConcatText("get__nodeValue(", target, recursive ? ", true)" : ", false)"));
  values = SplitResult(EvalText(ConcatText("str_all.join('", ValueSeparator(), "')")), ValueSeparator());
  return values.Size();
}

Text JsonDocument::Completed(const Text& path) {
  Text target = path;
  ResolvePath(target);
  return target;
}

// A document of its own for JSON text taken out of this one.
JsonDocument JsonDocument::DocumentFromJsonText(const Text& json) {
  JsonDocument document;
  document.Load(json, false, nullptr);
  return document;
}

bool JsonDocument::EvalBool(const Text& script) {
  ScriptEngine* engine = Engine();
  return engine && engine->EvalBool(ToEngine(script));
}

double JsonDocument::EvalNumber(const Text& script) {
  ScriptEngine* engine = Engine();
  return engine ? engine->EvalNumber(ToEngine(script)) : 0.0;
}

Text JsonDocument::EvalText(const Text& script) { return FromEngine(EvalUtf8(script)); }

std::string JsonDocument::EvalUtf8(const Text& script) {
  ScriptEngine* engine = Engine();
  std::string utf8;
  if (engine) engine->EvalText(ToEngine(script), utf8);
  return utf8;
}

void JsonDocument::Run(const Text& script) {
  if (ScriptEngine* engine = Engine()) engine->Run(ToEngine(script));
}

}  // namespace ombrik
