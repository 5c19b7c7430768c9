// The sixteen core configuration types: the conversions between value texts
// and the callers' variables (strings, lists, Booleans, numbers, paths and
// handles), registered by the ConfigCoreTypes service. The texts reach the
// parse functions with one pair of surrounding quotes already removed; the
// string and list formats write their texts quoted.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "zorvik/ConfigManager.h"
#include "zorvik/ConfigTypeRegistry.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PathManager.h"
#include "zorvik/PathRef.h"
#include "zorvik/QXExcept.h"
#include "zorvik/ZVStrings.h"

namespace {

// A handle of paths: a count, then one Path per entry.
struct PathList {
  int32_t count;
  Path paths[1];
};
constexpr size_t kPathListHeader = offsetof(PathList, paths);

// A handle of numbers: a count, then the values.
struct I32List {
  int32_t count;
  int32_t values[1];
};
constexpr size_t kI32ListHeader = offsetof(I32List, values);

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Pieces between ";" with empty pieces kept; the empty text is one piece.
std::vector<std::string> SplitKeepEmpty(const std::string& text) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == ';') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// Pieces between unescaped ";"; a backslash makes the next character
// literal. The empty text gives no piece.
std::vector<std::string> SplitEscaped(const std::string& text) {
  std::vector<std::string> pieces;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 < text.size()) current += text[++i];
    } else if (c == ';') {
      pieces.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!text.empty()) pieces.push_back(current);
  return pieces;
}

std::string Escaped(const std::string& piece) {
  std::string out;
  for (char c : piece) {
    if (c == '\\' || c == ';') out += '\\';
    out += c;
  }
  return out;
}

std::string JoinPieces(const std::vector<std::string>& pieces, bool escape) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ';';
    out += escape ? Escaped(pieces[i]) : pieces[i];
  }
  return out;
}

// --- Strings ---------------------------------------------------------------------------

ZvErr ParseNStr(const std::string& text, void* value) {
  try {
    *static_cast<std::string*>(value) = text;
  } catch (const std::bad_alloc&) {
    return kConfigNoMemory;
  }
  return kNoError;
}
ZvErr FormatNStr(void* value, std::string* text) {
  *text = Quoted(*static_cast<std::string*>(value));
  return kNoError;
}

ZvErr ParseNStV(const std::string& text, void* value) {
  *static_cast<std::vector<std::string>*>(value) = SplitKeepEmpty(text);
  return kNoError;
}
ZvErr FormatNStV(void* value, std::string* text) {
  *text = Quoted(JoinPieces(*static_cast<std::vector<std::string>*>(value), false));
  return kNoError;
}

ZvErr ParseENSV(const std::string& text, void* value) {
  auto* out = static_cast<std::vector<std::string>*>(value);
  for (std::string& piece : SplitEscaped(text)) out->push_back(std::move(piece));
  return kNoError;
}
ZvErr FormatENSV(void* value, std::string* text) {
  *text = Quoted(JoinPieces(*static_cast<std::vector<std::string>*>(value), true));
  return kNoError;
}

ZvErr StorePStr(const std::string& text, uint8_t* buffer) {
  buffer[0] = static_cast<uint8_t>(text.size());
  std::memcpy(buffer + 1, text.data(), text.size());
  return kNoError;
}

ZvErr ParsePStr(const std::string& text, void* value) {
  auto h = static_cast<UHandle>(value);
  if (text.size() > 255) return kConfigValueNotRecognised;
  if (!h || DSSetHandleSize(h, static_cast<uint32_t>(text.size() + 1))) return kConfigNoMemory;
  return StorePStr(text, *h);
}
ZvErr FormatPStrChars(ConstPStr s, std::string* text) {
  *text = Quoted(s ? std::string(reinterpret_cast<const char*>(PStrBuf(s)), PStrLen(s)) : std::string());
  return kNoError;
}
ZvErr FormatPStr(void* value, std::string* text) {
  auto h = static_cast<UHandle>(value);
  return FormatPStrChars(h ? *h : nullptr, text);
}

ZvErr ParseP255(const std::string& text, void* value) {
  uint8_t* buffer = *static_cast<uint8_t**>(value);
  if (text.size() >= 256) return kConfigValueNotRecognised;
  if (!buffer) return kBadArgument;
  return StorePStr(text, buffer);
}
ZvErr FormatP255(void* value, std::string* text) { return FormatPStrChars(*static_cast<uint8_t**>(value), text); }

ZvErr ParseLStr(const std::string& text, void* value) {
  auto* h = static_cast<LStrHandle*>(value);
  const uint32_t size = static_cast<uint32_t>(kLStrHeaderSize + text.size());
  UHandle raw = reinterpret_cast<UHandle>(*h);
  if (DSSetHandleSizeOrNewHandle(&raw, size) || !raw) return kConfigNoMemory;
  *h = reinterpret_cast<LStrHandle>(raw);
  (**h)->cnt = static_cast<int32_t>(text.size());
  std::memcpy((**h)->str, text.data(), text.size());
  return kNoError;
}
ZvErr FormatLStr(void* value, std::string* text) {
  auto h = static_cast<LStrHandle>(value);
  *text = Quoted(h && *h ? std::string(reinterpret_cast<const char*>((*h)->str), static_cast<size_t>((*h)->cnt))
                         : std::string());
  return kNoError;
}

// Concatenated PStrs, plain or with backslash escaping. The handle is sized
// by the pieces it receives, so an escaped backslash cannot overrun it.
ZvErr ParseCPStrPieces(const std::string& text, void* value, bool escaped) {
  auto h = static_cast<UHandle>(value);
  std::vector<std::string> pieces;
  if (escaped) {
    pieces = SplitEscaped(text);
  } else if (!text.empty()) {
    pieces = SplitKeepEmpty(text);
  }
  size_t size = offsetof(CPStr, str);
  for (const std::string& p : pieces) {
    if (p.size() > 255) return kConfigValueNotRecognised;
    size += 1 + p.size();
  }
  if (!h || DSSetHandleSize(h, static_cast<uint32_t>(size))) return kConfigNoMemory;
  CPStr* out = reinterpret_cast<CPStr*>(*h);
  out->cnt = static_cast<int32_t>(pieces.size());
  uint8_t* at = out->str;
  for (const std::string& p : pieces) {
    StorePStr(p, at);
    at += 1 + p.size();
  }
  return kNoError;
}
ZvErr FormatCPStrPieces(void* value, std::string* text, bool escaped) {
  auto h = static_cast<UHandle>(value);
  std::vector<std::string> pieces;
  if (h && *h) {
    const uint32_t size = DSGetHandleSize(h);
    const CPStr* in = reinterpret_cast<const CPStr*>(*h);
    size_t at = offsetof(CPStr, str);
    // Pieces are read only as far as the handle holds them.
    for (int32_t i = 0; i < in->cnt && at < size; ++i) {
      const size_t len = (*h)[at];
      if (at + 1 + len > size) break;
      pieces.emplace_back(reinterpret_cast<const char*>(*h + at + 1), len);
      at += 1 + len;
    }
  }
  *text = Quoted(JoinPieces(pieces, escaped));
  return kNoError;
}
ZvErr ParseCPSt(const std::string& text, void* value) { return ParseCPStrPieces(text, value, false); }
ZvErr FormatCPSt(void* value, std::string* text) { return FormatCPStrPieces(value, text, false); }
ZvErr ParseECPS(const std::string& text, void* value) { return ParseCPStrPieces(text, value, true); }
ZvErr FormatECPS(void* value, std::string* text) { return FormatCPStrPieces(value, text, true); }

// --- Booleans and numbers ------------------------------------------------------------------

ZvErr ParseBool(const std::string& text, void* value) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  int32_t* out = static_cast<int32_t*>(value);
  if (lower == "true" || lower == "yes" || lower == "on") {
    *out = 1;
  } else if (lower == "false" || lower == "no" || lower == "off") {
    *out = 0;
  } else {
    return kConfigValueNotRecognised;
  }
  return kNoError;
}
ZvErr FormatBool(void* value, std::string* text) {
  *text = *static_cast<int32_t*>(value) ? "True" : "False";
  return kNoError;
}

// A decimal number as a 32-bit long reads it (leading white space and a sign
// allowed, saturating at the ends of the range); false when no digit is
// there. *end receives the position after the number.
bool ReadInt32(const char* text, int32_t* out, const char** end) {
  errno = 0;
  char* stop = nullptr;
  const long long v = std::strtoll(text, &stop, 10);
  if (stop == text) return false;
  *out = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
  if (end) *end = stop;
  return true;
}

ZvErr ParseI32(const std::string& text, void* value) {
  int32_t v = 0;
  if (!ReadInt32(text.c_str(), &v, nullptr)) return kConfigValueNotRecognised;
  *static_cast<int32_t*>(value) = v;
  return kNoError;
}
ZvErr FormatI32(void* value, std::string* text) {
  *text = std::to_string(*static_cast<int32_t*>(value));
  return kNoError;
}

ZvErr ParseF32(const std::string& text, void* value) {
  float v = 0;
  if (std::sscanf(text.c_str(), "%f", &v) != 1) return kConfigValueNotRecognised;
  *static_cast<float*>(value) = v;
  return kNoError;
}
ZvErr FormatF32(void* value, std::string* text) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(*static_cast<float*>(value)));
  *text = buffer;
  return kNoError;
}

ZvErr ParseI32L(const std::string& text, void* value) {
  auto h = static_cast<UHandle>(value);
  if (!h) return kBadArgument;
  std::vector<int32_t> values;
  ZvErr err = kNoError;
  const char* p = text.c_str();
  try {
    for (;;) {
      while (*p && (IsBlank(*p) || *p == ';')) ++p;
      if (!*p) break;
      int32_t v = 0;
      if (!ReadInt32(p, &v, &p)) {
        err = kConfigValueNotRecognised;
        break;
      }
      values.push_back(v);
    }
  } catch (const std::bad_alloc&) {
    err = kConfigNoMemory;
  }
  if (!err && DSSetHandleSize(h, static_cast<uint32_t>(kI32ListHeader + sizeof(int32_t) * values.size())))
    err = kConfigNoMemory;
  if (err) {
    if (DSSetHandleSize(h, static_cast<uint32_t>(kI32ListHeader))) return kConfigNoMemory;
    reinterpret_cast<I32List*>(*h)->count = 0;
    return err;
  }
  I32List* out = reinterpret_cast<I32List*>(*h);
  out->count = static_cast<int32_t>(values.size());
  if (!values.empty()) std::memcpy(out->values, values.data(), sizeof(int32_t) * values.size());
  return kNoError;
}
ZvErr FormatI32L(void* value, std::string* text) {
  auto h = static_cast<UHandle>(value);
  text->clear();
  if (!h || !*h) return kNoError;
  const I32List* in = reinterpret_cast<const I32List*>(*h);
  const size_t room = (DSGetHandleSize(h) - kI32ListHeader) / sizeof(int32_t);
  for (int32_t i = 0; i < in->count && static_cast<size_t>(i) < room; ++i) {
    if (i) *text += ';';
    *text += std::to_string(in->values[i]);
  }
  return kNoError;
}

// --- Paths ------------------------------------------------------------------------------

ZvErr PathStatus(ZvErr r) { return r == kOutOfMemory ? kConfigNoMemory : kConfigValueNotRecognised; }

ZvErr ParsePath(const std::string& text, void* value) {
  const ZvErr r = FDisplayTextToPath(text.c_str(), static_cast<int32_t>(text.size()), static_cast<Path*>(value));
  return r ? PathStatus(r) : kNoError;
}
ZvErr FormatPathObject(Path p, std::string* text) {
  if (!p) return kBadArgument;
  return p->PrintByFormatName(text, kPathFormatDisplay);
}
ZvErr FormatPath(void* value, std::string* text) { return FormatPathObject(static_cast<Path>(value), text); }
ZvErr FormatPthp(void* value, std::string* text) { return FormatPathObject(*static_cast<Path*>(value), text); }

ZvErr ParsePLst(const std::string& text, void* value) {
  auto h = static_cast<UHandle>(value);
  if (!h) return kBadArgument;
  std::vector<Path> made;
  ZvErr err = kNoError;
  try {
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (IsBlank(text[i]) || text[i] == ';')) ++i;
      if (i >= text.size()) break;
      const size_t end = text.find(';', i);
      const std::string entry = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? text.size() : end;
      Path p = nullptr;
      const ZvErr r = FDisplayTextToPath(entry.c_str(), static_cast<int32_t>(entry.size()), &p);
      if (r) {
        FDestroyPath(&p);
        err = PathStatus(r);
        break;
      }
      if (p) made.push_back(p);
    }
  } catch (const std::bad_alloc&) {
    err = kConfigNoMemory;
  }
  if (!err && DSSetHandleSize(h, static_cast<uint32_t>(kPathListHeader + sizeof(Path) * made.size())))
    err = kConfigNoMemory;
  if (err) {
    for (Path& p : made) FDestroyPath(&p);
    if (DSSetHandleSize(h, static_cast<uint32_t>(kPathListHeader)) == kNoError)
      reinterpret_cast<PathList*>(*h)->count = 0;
    return err;
  }
  PathList* out = reinterpret_cast<PathList*>(*h);
  out->count = static_cast<int32_t>(made.size());
  for (size_t k = 0; k < made.size(); ++k) out->paths[k] = made[k];
  return kNoError;
}
ZvErr FormatPLst(void* value, std::string* text) {
  auto h = static_cast<UHandle>(value);
  const PathList* in = h && *h ? reinterpret_cast<const PathList*>(*h) : nullptr;
  if (!in || in->count <= 0) {
    *text = "\"\"";
    return kNoError;
  }
  const size_t room = (DSGetHandleSize(h) - kPathListHeader) / sizeof(Path);
  std::string joined;
  for (int32_t i = 0; i < in->count && static_cast<size_t>(i) < room; ++i) {
    std::string one;
    const ZvErr r = FormatPathObject(in->paths[i], &one);
    if (r) return r;
    if (i) joined += ';';
    joined += one;
  }
  *text = Quoted(joined);
  return kNoError;
}

ZvErr ParsePRfL(const std::string& text, void* value) {
  auto* out = static_cast<std::list<PathRef>*>(value);
  for (const std::string& piece : SplitKeepEmpty(text)) {
    try {
      out->emplace_back(piece, kPathFormatDisplay);
    } catch (const QXExcept& e) {
      return e.GetError() == kOutOfMemory ? kOutOfMemory : kConfigValueNotRecognised;
    }
  }
  return kNoError;
}
ZvErr FormatPRfL(void* value, std::string* text) {
  std::string joined;
  bool first = true;
  for (const PathRef& p : *static_cast<std::list<PathRef>*>(value)) {
    std::string one;
    const ZvErr r = p.PrintByFormatName(&one, kPathFormatDisplay);
    if (r) return r;
    if (!first) joined += ';';
    first = false;
    joined += one;
  }
  *text = Quoted(joined);
  return kNoError;
}

// --- The table ------------------------------------------------------------------------------

struct CoreType {
  ConfigTypeTag tag;
  _ConfigTypeFuncs funcs;
};

// In registration order: each named tag, then its number where it has one.
const CoreType kCoreTypes[] = {
    {kCfgNStr, {ParseNStr, FormatNStr}}, {kCfgNStV, {ParseNStV, FormatNStV}}, {kCfgENSV, {ParseENSV, FormatENSV}},
    {kCfgPStr, {ParsePStr, FormatPStr}}, {2, {ParsePStr, FormatPStr}},       {kCfgBool, {ParseBool, FormatBool}},
    {3, {ParseBool, FormatBool}},        {kCfgI32, {ParseI32, FormatI32}},    {4, {ParseI32, FormatI32}},
    {kCfgPath, {ParsePath, FormatPath}}, {5, {ParsePath, FormatPath}},       {kCfgPLst, {ParsePLst, FormatPLst}},
    {6, {ParsePLst, FormatPLst}},        {kCfgCPSt, {ParseCPSt, FormatCPSt}}, {8, {ParseCPSt, FormatCPSt}},
    {kCfgF32, {ParseF32, FormatF32}},    {9, {ParseF32, FormatF32}},          {kCfgI32L, {ParseI32L, FormatI32L}},
    {10, {ParseI32L, FormatI32L}},       {kCfgLStr, {ParseLStr, FormatLStr}}, {11, {ParseLStr, FormatLStr}},
    {kCfgP255, {ParseP255, FormatP255}}, {12, {ParseP255, FormatP255}},       {kCfgPthp, {ParsePath, FormatPthp}},
    {13, {ParsePath, FormatPthp}},       {kCfgECPS, {ParseECPS, FormatECPS}}, {14, {ParseECPS, FormatECPS}},
    {kCfgPRfL, {ParsePRfL, FormatPRfL}},
};

}  // namespace

void ConfigCoreTypes_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(PathManagerService());
  list->AddDependency(ConfigManagerService());
}

ZvErr ConfigCoreTypes_Service::Start() {
  for (const CoreType& t : kCoreTypes) ConfigTypeRegister(t.tag, t.funcs);
  return kNoError;
}

ZvErr ConfigCoreTypes_Service::Stop() {
  for (size_t i = sizeof kCoreTypes / sizeof kCoreTypes[0]; i-- > 0;) ConfigTypeUnregister(kCoreTypes[i].tag);
  return kNoError;
}

ConfigCoreTypes_Service* ConfigCoreTypesService() { return ConfigCoreTypes_Service::Instance(); }
