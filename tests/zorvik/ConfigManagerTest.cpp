// The configuration manager over a preferences file under a mapped drive:
// the type conversions of every core type, the registry, the in-memory store
// consulted first, key trimming, the section choice, and the settings that
// other components read through it.
#include "zorvik/ConfigManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>

#include "TestSupport.h"
#include "zorvik/FileManager.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/Resources.h"
#include "zorvik/ThThread.h"
#include "zorvik/UserCommandLine.h"
#include "zorvik/ZVCoreSHPatchApp.h"

namespace {

namespace fs = std::filesystem;

// The four flags answer the variant questions, and SectionChoice flips them between cases to steer
// which section the manager picks.
class TestApp : public ZVCoreSHPatchAppInterface {
 public:
  bool qxrt = false, own = false, rt = false, kesu = false;
  const char* GetAppName() override { return "TestApp"; }
  const char* GetAppFamilyName() override { return "Family"; }
  const char* GetPrefsName() override { return "Prefs"; }
  bool UsesOwnPrefsSection() override { return own; }
  bool IsRTVariant() override { return rt; }
  bool IsKesuVariant() override { return kesu; }
  bool IsQxrtEngine() override { return qxrt; }
};

// Builds a length-prefixed string: byte 0 holds the length and the characters follow with no
// terminator, so P("k") is {1, 'k'}.
std::vector<uint8_t> P(const std::string& s) {
  std::vector<uint8_t> p(s.size() + 1);
  p[0] = static_cast<uint8_t>(s.size());
  for (size_t i = 0; i < s.size(); ++i) p[i + 1] = static_cast<uint8_t>(s[i]);
  return p;
}

class Config : public ::testing::Test {
 protected:
  // Drive C is mapped onto a fresh scratch folder, and the override points the preferences file at
  // m_root/prefs/test.ini. The path model and file manager start before any configuration service
  // is acquired.
  void SetUp() override {
    m_root = qxtest::NewScratchDir("qx_cfg_");
    setenv("QX_DRIVE_C", m_root.c_str(), 1);
    ZVSetApp(&m_app);
    UserCommandLineSetPrefOverride("C:\\prefs\\test.ini");
    ASSERT_EQ(PathModelStart(), kNoError);
    ASSERT_EQ(FileManagerService()->Acquire(), kNoError);
  }
  void TearDown() override {
    // Stop comes first because the configuration services were acquired after the file manager.
    Stop();
    FileManagerService()->Release();
    PathModelStop();
    UserCommandLineSetPrefOverride(nullptr);
    ZVSetApp(nullptr);
    unsetenv("QX_DRIVE_C");
    fs::remove_all(m_root);
  }
  // The manager is acquired before the core types and Stop releases them in reverse. m_started
  // lets TearDown call Stop again after a test has already stopped.
  void Start() {
    ASSERT_EQ(ConfigManagerService()->Acquire(), kNoError);
    ASSERT_EQ(ConfigCoreTypesService()->Acquire(), kNoError);
    m_started = true;
  }
  void Stop() {
    if (!m_started) return;
    ConfigCoreTypesService()->Release();
    ConfigManagerService()->Release();
    m_started = false;
  }
  // Writes with plain '\n' in binary mode. A later File() showing '\r\n' therefore proves the
  // manager rewrote the file.
  void Prefs(const std::string& text) {
    fs::create_directories(m_root / "prefs");
    std::ofstream(m_root / "prefs" / "test.ini", std::ios::binary) << text;
  }
  std::string File() {
    std::ifstream in(m_root / "prefs" / "test.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ConfigManager* M() { return GetConfigManager(); }

  fs::path m_root;
  TestApp m_app;
  bool m_started = false;
};

TEST_F(Config, ScalarTypesFromText) {
  Start();
  struct Case {
    ConfigTypeTag tag;
    const char* text;
    ZvErr result;
    int32_t expect;  // Bool and I32
  };
  // v starts at 7 on every row, so rows expecting 7 show that a rejected text leaves the variable
  // untouched. Bool takes yes/on/true and no/off/false in any case, but not digits or a leading
  // space. I32 skips leading spaces, reads the leading digits of "42abc", and caps "99999999999"
  // at INT32_MAX.
  const Case cases[] = {
      {kCfgBool, "YES", 0, 1},    {kCfgBool, "On", 0, 1},        {kCfgBool, "true", 0, 1},
      {kCfgBool, "Off", 0, 0},    {kCfgBool, "FALSE", 0, 0},     {kCfgBool, "no", 0, 0},
      {kCfgBool, "1", 21, 7},     {kCfgBool, "0", 21, 7},        {kCfgBool, " yes", 21, 7},
      {3, "\"on\"", 0, 1},        {kCfgI32, "42abc", 0, 42},     {kCfgI32, "abc", 21, 7},
      {kCfgI32, " -17", 0, -17},  {kCfgI32, "99999999999", 0, INT32_MAX}, {4, "'5'", 0, 5},
      {kCfgI32, "", 21, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t v = 7;
    EXPECT_EQ(M()->ParseValue(c.tag, c.text, &v), c.result);
    EXPECT_EQ(v, c.expect);
  }
  float f = 2;
  EXPECT_EQ(M()->ParseValue(kCfgF32, "1.25", &f), kNoError);
  EXPECT_EQ(f, 1.25f);
  EXPECT_EQ(M()->ParseValue(kCfgF32, "x", &f), kConfigValueNotRecognised);
  std::string text;
  f = 0.1f;
  // F32 is formatted with six decimals, so 0.1f becomes "0.100000".
  EXPECT_EQ(M()->FormatValue(kCfgF32, &f, &text), kNoError);
  EXPECT_EQ(text, "0.100000");
  int32_t b = 5;
  // Any nonzero Bool formats as "True", including 5.
  EXPECT_EQ(M()->FormatValue(kCfgBool, &b, &text), kNoError);
  EXPECT_EQ(text, "True");
  b = -3;
  EXPECT_EQ(M()->FormatValue(kCfgI32, &b, &text), kNoError);
  EXPECT_EQ(text, "-3");
  // A tag with no registered type is refused before any parsing.
  EXPECT_EQ(M()->ParseValue(7, "x", &b), kConfigTypeNotRegistered);
}

TEST_F(Config, StringListsFromAndToText) {
  Start();
  using V = std::vector<std::string>;
  struct Case {
    ConfigTypeTag tag;
    const char* text;
    V expect;
  };
  // NStV splits at every ';' and keeps empty pieces, so "" gives one empty piece. ENSV gives none
  // for "", treats backslash as an escape for ';' and '\', and drops a trailing lone backslash.
  const Case cases[] = {
      {kCfgNStV, "a;;b", {"a", "", "b"}}, {kCfgNStV, "a;", {"a", ""}},      {kCfgNStV, "", {""}},
      {kCfgENSV, "", {}},                 {kCfgENSV, "a\\;b;c\\\\d", {"a;b", "c\\d"}},
      {kCfgENSV, "x\\", {"x"}},           {kCfgENSV, "a;", {"a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    V v;
    EXPECT_EQ(M()->ParseValue(c.tag, c.text, &v), kNoError);
    EXPECT_EQ(v, c.expect);
  }
  V two{"a;b", "c\\d"};
  std::string text;
  // Formatting quotes the whole list and escapes ';' and '\' inside pieces.
  EXPECT_EQ(M()->FormatValue(kCfgENSV, &two, &text), kNoError);
  EXPECT_EQ(text, "\"a\\;b;c\\\\d\"");
  V back{"kept"};
  // Parsing appends to the vector, so "kept" stays in front of the parsed pieces.
  EXPECT_EQ(M()->ParseValue(kCfgENSV, text, &back), kNoError);
  EXPECT_EQ(back, (V{"kept", "a;b", "c\\d"}));
  // NStV writes the pieces without escapes, so the text no longer splits back into the same
  // pieces.
  EXPECT_EQ(M()->FormatValue(kCfgNStV, &two, &text), kNoError);
  EXPECT_EQ(text, "\"a;b;c\\d\"");
  std::string s;
  // A lone quote parses to the empty string.
  EXPECT_EQ(M()->ParseValue(kCfgNStr, "\"", &s), kNoError);
  EXPECT_EQ(s, "");
  s = "x y";
  EXPECT_EQ(M()->FormatValue(kCfgNStr, &s, &text), kNoError);
  EXPECT_EQ(text, "\"x y\"");
}

// The pieces are packed one after another, each with its own length byte, and cnt says how many
// there are. Each step moves 1 + length bytes: "a","bc" is stored as 1 a 2 b c.
std::vector<std::string> CPStrPieces(UHandle h) {
  std::vector<std::string> out;
  const CPStr* c = reinterpret_cast<const CPStr*>(*h);
  const uint8_t* at = c->str;
  for (int32_t i = 0; i < c->cnt; ++i) {
    out.emplace_back(reinterpret_cast<const char*>(at + 1), at[0]);
    at += 1 + at[0];
  }
  return out;
}

TEST_F(Config, HandleTypesFromAndToText) {
  Start();
  using V = std::vector<std::string>;
  // One handle is reused across all parse cases, and each parse resizes it.
  UHandle h = DSNewHandle(0);
  struct Case {
    ConfigTypeTag tag;
    std::string text;
    ZvErr result;
    V pieces;
  };
  const Case cases[] = {
      {kCfgCPSt, "", 0, {}},
      {kCfgCPSt, "a;", 0, {"a", ""}},
      {kCfgCPSt, "a;bc", 0, {"a", "bc"}},
      {kCfgECPS, "", 0, {}},
      {kCfgECPS, "a\\;b;c\\\\d", 0, {"a;b", "c\\d"}},
      {kCfgECPS, "\\\\\\\\\\\\\\\\", 0, {"\\\\\\\\"}},
      {kCfgCPSt, std::string(256, 'x'), 21, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(M()->ParseValue(c.tag, c.text, h), c.result);
    if (c.result == 0) {
      EXPECT_EQ(CPStrPieces(h), c.pieces);
      // The guard-byte check shows each parse stayed within the size it gave the handle.
      EXPECT_TRUE(DSCheckHandleGuardBytes(h));
    }
  }
  ASSERT_EQ(M()->ParseValue(kCfgECPS, "a\\;b;c\\\\d", h), kNoError);
  std::string text;
  EXPECT_EQ(M()->FormatValue(kCfgECPS, h, &text), kNoError);
  EXPECT_EQ(text, "\"a\\;b;c\\\\d\"");
  EXPECT_EQ(M()->FormatValue(kCfgCPSt, h, &text), kNoError);
  EXPECT_EQ(text, "\"a;b;c\\d\"");

  // I32L: a count and the values.
  ASSERT_EQ(M()->ParseValue(kCfgI32L, "1; 2 ;3", h), kNoError);
  const int32_t* words = reinterpret_cast<const int32_t*>(*h);
  EXPECT_EQ(words[0], 3);
  EXPECT_EQ(words[1], 1);
  EXPECT_EQ(words[3], 3);
  EXPECT_EQ(M()->FormatValue(kCfgI32L, h, &text), kNoError);
  EXPECT_EQ(text, "1;2;3");
  // A comma is not a separator, and the failed parse leaves the count at 0, which formats as an
  // empty text.
  EXPECT_EQ(M()->ParseValue(kCfgI32L, "1,2", h), kConfigValueNotRecognised);
  EXPECT_EQ(reinterpret_cast<const int32_t*>(*h)[0], 0);
  EXPECT_EQ(M()->FormatValue(kCfgI32L, h, &text), kNoError);
  EXPECT_EQ(text, "");

  // PStr and P255.
  EXPECT_EQ(M()->ParseValue(kCfgPStr, "\"hello\"", h), kNoError);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*h + 1), (*h)[0]), "hello");
  EXPECT_EQ(M()->FormatValue(2, h, &text), kNoError);
  EXPECT_EQ(text, "\"hello\"");
  EXPECT_EQ(M()->ParseValue(kCfgPStr, std::string(256, 'x'), h), kConfigValueNotRecognised);
  // P255 writes through a pointer to the caller's buffer. 255 characters fit behind the length
  // byte in buffer[0]; 256 do not.
  uint8_t buffer[256] = {};
  uint8_t* bp = buffer;
  EXPECT_EQ(M()->ParseValue(kCfgP255, std::string(255, 'y'), &bp), kNoError);
  EXPECT_EQ(buffer[0], 255);
  EXPECT_EQ(M()->ParseValue(kCfgP255, std::string(256, 'y'), &bp), kConfigValueNotRecognised);
  DSDisposeHandle(h);

  // LStr: made when the variable is null.
  LStrHandle ls = nullptr;
  // A null LStr handle is allocated by the parse, and a null handle formats as an empty quoted
  // string.
  EXPECT_EQ(M()->ParseValue(kCfgLStr, "long text", &ls), kNoError);
  ASSERT_NE(ls, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>((*ls)->str), (*ls)->cnt), "long text");
  EXPECT_EQ(M()->FormatValue(kCfgLStr, ls, &text), kNoError);
  EXPECT_EQ(text, "\"long text\"");
  EXPECT_EQ(M()->FormatValue(kCfgLStr, nullptr, &text), kNoError);
  EXPECT_EQ(text, "\"\"");
  DSDisposeHandle(reinterpret_cast<UHandle>(ls));
}

TEST_F(Config, PathTypesFromAndToText) {
  Start();
  Path p = nullptr;
  // Paths round-trip in the display format. Pthp takes the address of the Path, where Path takes
  // the Path itself.
  ASSERT_EQ(M()->ParseValue(kCfgPath, "C:\\dir\\file.txt", &p), kNoError);
  std::string text;
  EXPECT_EQ(M()->FormatValue(kCfgPath, p, &text), kNoError);
  EXPECT_EQ(text, "C:\\dir\\file.txt");
  EXPECT_EQ(M()->FormatValue(kCfgPthp, &p, &text), kNoError);
  EXPECT_EQ(text, "C:\\dir\\file.txt");
  FDestroyPath(&p);

  UHandle h = DSNewHandle(0);
  // Entries are trimmed and blank ones dropped, so " C:\a; ;C:\b c" yields two paths; the inner
  // space of "b c" is kept.
  ASSERT_EQ(M()->ParseValue(kCfgPLst, " C:\\a; ;C:\\b c", h), kNoError);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(*h), 2);
  EXPECT_EQ(M()->FormatValue(kCfgPLst, h, &text), kNoError);
  EXPECT_EQ(text, "\"C:\\a;C:\\b c\"");
  // The layout is a count in a pointer-sized slot followed by the Path pointers. The test destroys
  // the paths itself before shrinking the handle to the header with a count of 0.
  Path* paths = reinterpret_cast<Path*>(*h + sizeof(void*));
  FDestroyPath(&paths[0]);
  FDestroyPath(&paths[1]);
  ASSERT_EQ(DSSetHandleSize(h, sizeof(void*)), kNoError);
  *reinterpret_cast<int32_t*>(*h) = 0;
  EXPECT_EQ(M()->FormatValue(kCfgPLst, h, &text), kNoError);
  EXPECT_EQ(text, "\"\"");
  DSDisposeHandle(h);

  std::list<PathRef> refs;
  ASSERT_EQ(M()->ParseValue(kCfgPRfL, "C:\\x;C:\\y", &refs), kNoError);
  EXPECT_EQ(refs.size(), 2u);
  EXPECT_EQ(M()->FormatValue(kCfgPRfL, &refs, &text), kNoError);
  EXPECT_EQ(text, "\"C:\\x;C:\\y\"");
}

// Registering an existing tag fails whether or not the services are started.
TEST_F(Config, Registry) {
  const _ConfigTypeFuncs none{nullptr, nullptr};
  EXPECT_EQ(ConfigTypeRegister(kCfgBool, none), kGenericFailure);
  Start();
  EXPECT_EQ(ConfigTypeRegister(kCfgBool, none), kGenericFailure);
  int32_t v = 0;
  EXPECT_EQ(ConfigTypeParse(kCfgBool, "on", &v), kNoError);
  // Unregistering a tag that was never registered still answers no error.
  EXPECT_EQ(ConfigTypeUnregister(ConfigTypeTagOf("none")), kNoError);
  EXPECT_EQ(ConfigTypeParse(7, "on", &v), kConfigTypeNotRegistered);
  EXPECT_EQ(ConfigTypeTagOf("Bool"), 0x6C6F6F42);
  EXPECT_EQ(ConfigTypeTagOf("I32 "), 0x20323349);
  Stop();
  // After Stop the registry answers with a generic failure rather than "not registered".
  EXPECT_EQ(ConfigTypeParse(kCfgBool, "on", &v), kGenericFailure);
}

TEST_F(Config, ReadsBeforeStartAndAfterStopKeepTheDefault) {
  int32_t v = 9;
  const auto key = P("k");
  // Before Start there is no manager, so the read fails and v keeps 9; a missing key after Start
  // also leaves v alone.
  EXPECT_EQ(CfgGetDefault(kCfgI32, key.data(), &v), kGenericFailure);
  Prefs("[TestApp]\nk=1\n");
  Start();
  EXPECT_EQ(CfgGetDefault(kCfgI32, key.data(), &v), kNoError);
  EXPECT_EQ(v, 1);
  v = 9;
  EXPECT_EQ(CfgGetDefault(kCfgI32, P("other").data(), &v), kConfigKeyNotFound);
  EXPECT_EQ(v, 9);
  Stop();
  EXPECT_EQ(GetConfigManager(), nullptr);
  EXPECT_EQ(CfgGetDefault(kCfgI32, key.data(), &v), kGenericFailure);
  EXPECT_EQ(v, 9);
}

TEST_F(Config, InMemoryKeysComeFirst) {
  Prefs("[TestApp]\nk=1\n");
  Start();
  int32_t two = 2;
  // The final true keeps the value in memory only: the read sees 2 while the file still holds 1.
  EXPECT_EQ(M()->SetValue(kCfgI32, std::string("k"), &two, true), kNoError);
  int32_t v = 0;
  EXPECT_EQ(M()->GetValue(kCfgI32, std::string("k"), &v), kNoError);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(File(), "[TestApp]\nk=1\n");

  qxtest::ReportCapture capture;
  int32_t three = 3;
  // Persisting a key that lives in memory is reported as a warning. The file is rewritten with
  // '\r\n', and the in-memory copy takes the new value too.
  EXPECT_EQ(M()->SetValue(kCfgI32, std::string("k"), &three, false), kNoError);
  EXPECT_TRUE(capture.Has(0, "In Memory Config Token (k) is now asked to persist in file! Not recommended."));
  EXPECT_EQ(File(), "[TestApp]\r\nk=3\r\n");

  LStrArrayHandle keys = nullptr, values = nullptr;
  int32_t count = 0;
  ASSERT_EQ(M()->GetInMemoryEntries(&keys, &values, &count), kNoError);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>((*(*keys)->elt[0])->str), (*(*keys)->elt[0])->cnt), "k");
  EXPECT_EQ(std::string(reinterpret_cast<char*>((*(*values)->elt[0])->str), (*(*values)->elt[0])->cnt), "3");
  // Setting the counts to 0 releases the arrays the call handed out.
  LStrArraySetCount(&keys, 0);
  LStrArraySetCount(&values, 0);

  // Removing with true drops only the in-memory entry, uncovering the file's 3. Removing with
  // false then clears the file, so the key is gone.
  EXPECT_EQ(M()->RemoveKey(kCfgI32, std::string("k"), true), kNoError);
  EXPECT_EQ(M()->GetValue(kCfgI32, std::string("k"), &v), kNoError);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(M()->RemoveKey(kCfgI32, std::string("k"), false), kNoError);
  EXPECT_EQ(M()->GetValue(kCfgI32, std::string("k"), &v), kConfigKeyNotFound);
}

TEST_F(Config, KeysAreTrimmedAndStringsQuoted) {
  Start();
  std::string s = "a value";
  // The key is stored trimmed of spaces and tabs, and the string value is written in quotes.
  EXPECT_EQ(M()->SetValue(kCfgNStr, std::string(" Key \t"), &s, false), kNoError);
  EXPECT_EQ(File(), "[TestApp]\r\nKey=\"a value\"\r\n");
  std::string back;
  // Lookup ignores case, so "key" finds "Key". Whitespace-only, empty and null keys and a null
  // output are all refused as bad arguments.
  EXPECT_EQ(M()->GetValue(kCfgNStr, std::string("key"), &back), kNoError);
  EXPECT_EQ(back, "a value");
  EXPECT_EQ(M()->GetValue(kCfgNStr, std::string(" \t "), &back), kBadArgument);
  EXPECT_EQ(M()->SetValue(kCfgNStr, std::string("  "), &s, false), kBadArgument);
  EXPECT_EQ(M()->RemoveKey(kCfgNStr, std::string("\t"), false), kBadArgument);
  EXPECT_EQ(M()->GetValue(kCfgNStr, std::string(""), &back), kBadArgument);
  EXPECT_EQ(M()->GetValue(kCfgNStr, static_cast<ConstPStr>(nullptr), &back), kBadArgument);
  EXPECT_EQ(M()->GetValue(kCfgNStr, std::string("Key"), nullptr), kBadArgument);

  qxtest::ReportCapture capture;
  int32_t v = 0;
  // An unknown type is reported once at info level on a read and once under a different id on a
  // write.
  EXPECT_EQ(M()->GetValue(ConfigTypeTagOf("Nope"), std::string("Key"), &v), kConfigTypeNotRegistered);
  ASSERT_EQ(capture.WithId(0xf0a6343).size(), 1u);
  EXPECT_EQ(capture.WithId(0xf0a6343)[0].level, kDbgInfo2);
  EXPECT_EQ(M()->SetValue(ConfigTypeTagOf("Nope"), std::string("Key"), &v, false), kConfigTypeNotRegistered);
  EXPECT_EQ(capture.WithId(0xee566eb4).size(), 1u);
  // A quoted string is not recognised as an I32.
  EXPECT_EQ(M()->GetValue(kCfgI32, std::string("Key"), &v), kConfigValueNotRecognised);
}

TEST_F(Config, MissingPreferencesFileIsMadeWithItsFolders) {
  // The override names a file in folders that do not exist yet. Reads find no key and removal
  // answers kNotFound; the first write creates the folders and the file.
  UserCommandLineSetPrefOverride("C:\\new\\deep\\p.ini");
  Start();
  Path where = nullptr;
  ASSERT_EQ(M()->GetConfigFilePath(&where), kNoError);
  std::string text;
  ASSERT_EQ(where->PrintByFormatName(&text, kPathFormatDisplay), kNoError);
  EXPECT_EQ(text, "C:\\new\\deep\\p.ini");
  FDestroyPath(&where);
  int32_t v = 0;
  EXPECT_EQ(M()->GetValue(kCfgBool, std::string("b"), &v), kConfigKeyNotFound);
  EXPECT_EQ(M()->RemoveKey(kCfgBool, std::string("b"), false), kNotFound);
  v = 1;
  EXPECT_EQ(M()->SetValue(kCfgBool, std::string("b"), &v, false), kNoError);
  std::ifstream in(m_root / "new" / "deep" / "p.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[TestApp]\r\nb=True\r\n");
}

TEST_F(Config, SectionChoice) {
  struct Case {
    bool qxrt, own, rt, kesu;
    const char* section;
  };
  // The checks run in order: the qxrt engine wins; then an own section uses the prefs name; then
  // RT, then Kesu, append their suffix to the family name; otherwise the app name is used.
  const Case cases[] = {
      {true, true, true, true, "qxrt"},          {false, true, true, true, "Prefs"},
      {false, false, true, true, "FamilyRT"},    {false, false, false, true, "FamilyKESU"},
      {false, false, false, false, "TestApp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    m_app.qxrt = c.qxrt;
    m_app.own = c.own;
    m_app.rt = c.rt;
    m_app.kesu = c.kesu;
    EXPECT_EQ(ConfigSectionName(), c.section);
    Start();
    LStrHandle s = nullptr;
    // The manager must report the same section that ConfigSectionName gives before Start.
    ASSERT_EQ(M()->GetDefaultSection(&s), kNoError);
    EXPECT_EQ(std::string(reinterpret_cast<char*>((*s)->str), (*s)->cnt), c.section);
    DSDisposeHandle(reinterpret_cast<UHandle>(s));
    Stop();
  }
  // The file name is the prefs name with ".ini" appended.
  EXPECT_EQ(ConfigFileName(), "Prefs.ini");
}

TEST_F(Config, DefaultSectionCanChange) {
  Prefs("[TestApp]\nk=1\n[Other]\nk=2\n");
  Start();
  int32_t v = 0;
  // "other" selects [Other], since section names are compared without case.
  EXPECT_EQ(M()->SetDefaultSection("other"), kNoError);
  EXPECT_EQ(M()->GetValue(kCfgI32, std::string("k"), &v), kNoError);
  EXPECT_EQ(v, 2);
}

// --- Settings of other components, read through the preferences file ----------------

TEST_F(Config, MemoryManagerSettings) {
  Prefs(
      "[TestApp]\n"
      "NeverShrinkBuffers=True\n"
      "MemoryManger.UseMasterPointerPool=yes\n"
      "MemoryManger.MasterPointerPoolBucketThreshold=77\n");
  ASSERT_EQ(MemoryManagerService()->Acquire(), kNoError);
  // The settings are snapshotted before the read and applied back at the end, so later tests see
  // the originals. bufferCacheMaxSize is absent from the file and keeps its old value.
  const MemoryManagerSettings before = MemoryManagerCurrentSettings();
  Start();
  MemoryManagerReadSettings();
  const MemoryManagerSettings s = MemoryManagerCurrentSettings();
  EXPECT_TRUE(s.neverShrinkBuffers);
  EXPECT_TRUE(s.useMasterPointerPool);
  EXPECT_EQ(s.masterPointerPoolBucketThreshold, 77);
  EXPECT_EQ(s.bufferCacheMaxSize, before.bufferCacheMaxSize);
  MemoryManagerApplySettings(before);
  MemoryManagerService()->Release();
}

TEST_F(Config, ThreadPriorities) {
  Prefs("[TestApp]\nthpri_normal=0\nthpri_high=-1\nthpri_bgrnd=5\n");
  Start();
  qxtest::ReportCapture capture;
  // Priorities are read and reported when the thread service is acquired. Normal at 0 above high
  // at -1 draws one inconsistency report.
  ASSERT_EQ(ThThreadService()->Acquire(), kNoError);
  EXPECT_TRUE(capture.Has(0, "\tbackground: 5"));
  EXPECT_TRUE(capture.Has(0, "\thigh (VI 'above normal'): -1"));
  EXPECT_TRUE(capture.Has(0x45f5de32,
                          "inconsistent thread priority token configuration: normal is higher priority than high "
                          "(VI 'above normal')"));
  EXPECT_EQ(capture.WithId(0x45f5de32).size(), 1u);
  ThThreadService()->Release();
}

TEST_F(Config, WindowsLongPaths) {
  Prefs("[TestApp]\nWindowsLongPaths=True\n");
  // Clearing the reader turns the setting off. Start installs a reader that sees the file's True,
  // and after Stop it is cleared again.
  SetLongPathsSettingReader(nullptr);
  EXPECT_FALSE(WindowsLongPathsEnabled());
  Start();
  EXPECT_TRUE(WindowsLongPathsEnabled());
  Stop();
  SetLongPathsSettingReader(nullptr);
  EXPECT_FALSE(WindowsLongPathsEnabled());
}

TEST_F(Config, ResourceManagerSwitchesAreReadAtEachStart) {
  struct Case {
    const char* prefs;
    bool share, weak;
  } cases[] = {
      {"[TestApp]\nShareReadOnlyResourceFiles=False\nUseWeakRsrcFileValidation=True\n", false, true},
      {"[TestApp]\nShareReadOnlyResourceFiles=True\n", true, false},
      {"[TestApp]\nShareReadOnlyResourceFiles=maybe\n", true, false},  // not a Bool: the default
  };
  // Each Start and acquire re-reads both switches. "maybe" is not a Bool, so sharing stays on and
  // weak validation off.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefs);
    Prefs(c.prefs);
    Start();
    ASSERT_EQ(ResourceManagerService()->Acquire(), kNoError);
    EXPECT_EQ(ShareReadOnlyResourceFiles(), c.share);
    EXPECT_EQ(UseWeakRsrcFileValidation(), c.weak);
    // The shared-read-only lock exists only while sharing is on.
    EXPECT_EQ(SharedReadOnlyResourceLock() != nullptr, c.share);
    ResourceManagerService()->Release();
    Stop();
  }
}

TEST_F(Config, LoadHevrandSwitch) {
  Prefs("[TestApp]\nLoadHevrand=on\n");
  Start();
  int32_t load = 0;
  // "on" reads back as Bool 1 through the default-section lookup.
  EXPECT_EQ(CfgGetDefault(kCfgBool, P("LoadHevrand").data(), &load), kNoError);
  EXPECT_EQ(load, 1);
}

}  // namespace
