// The INI-file library: parsing tables, writing back with comments, quotes,
// continued keys, byte-order marks, line ends, safe saves through temporary
// files, change detection, and random or truncated input.
#include "zorvik/inifile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = qxtest::NewScratchDir("qx_ini_");
    setenv("QX_DRIVE_C", m_root.c_str(), 1);
    // The 0 makes an unsorted document; SortedDocumentKeepsNameOrder passes 1 for a sorted one.
    m_doc = IniDocumentNew(0);
    ASSERT_NE(m_doc, nullptr);
  }
  void TearDown() override {
    IniDocumentFree(m_doc);
    unsetenv("QX_DRIVE_C");
    fs::remove_all(m_root);
  }
  void Put(const std::string& name, const std::string& bytes) {
    // Binary mode writes the bytes unchanged, so the \r, \0 and byte-order-mark cases reach the
    // parser exactly as written.
    std::ofstream(m_root / name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(m_root / name, std::ios::binary);
    // Reads the whole file byte for byte; a file that cannot be opened yields an empty string
    // instead of a failure.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Loads `bytes` as C:\t.ini with the given read options.
  int32_t Load(const std::string& bytes, uint32_t options) {
    Put("t.ini", bytes);
    IniSetReadOptions(m_doc, options);
    return IniLoadFile(m_doc, "C:\\t.ini");
  }
  std::string Value(const char* section, const char* key) {
    const char* v = nullptr;
    if (!IniGetValue(m_doc, section, key, &v)) return "<none>";
    return v;
  }
  // Saves to C:\out.ini and answers the bytes written.
  std::string Saved(uint32_t writeOptions, int32_t width = -1, int32_t split = 0) {
    // Width -1 and split 0 are what the tests pass when they cap no line and choose no split
    // character. EXPECT is used here because ASSERT cannot return a string.
    EXPECT_EQ(IniSetWriteOptions(m_doc, width, split, writeOptions), 1);
    EXPECT_EQ(IniSaveFile(m_doc, "C:\\out.ini"), 0);
    return Get("out.ini");
  }

  fs::path m_root;
  IniDocument* m_doc = nullptr;
};

// kKeep keeps comment lines and strips double quotes; kColon instead accepts "key: value" lines
// and keys that come before any header.
constexpr uint32_t kKeep = kIniReadKeepComments | kIniReadStripDoubleQuotes;
constexpr uint32_t kColon = kIniReadColonAndOrphanKeys | kIniReadStripDoubleQuotes;

TEST_F(IniFile, LineClassification) {
  struct Case {
    const char* text;
    uint32_t options;
    const char* section;
    const char* key;
    const char* value;  // "<none>" when the key must not exist
  };
  // Some cases trace as follows. "[Main" without its closing bracket leaves k unfound under Main.
  // Without kColon only '=' splits a line, so "key := value" gives the key "key :". "x
  // Line0001=ab" followed by "x Line0002=cd" joins into x = "abcd". A lone Line0002, a Line with
  // no digits, or eleven digits stays a plain key. Keys before any header are found under "(null)"
  // only with kColon.
  const Case cases[] = {
      {"[ Main ]  ; note\nk=v\n", 0, "Main", "k", "v"},
      {"[]\nk=v\n", 0, "", "k", "<none>"},
      {"[Main\nk=v\n", 0, "Main", "k", "<none>"},
      {"[S]\nkey = value\n", 0, "S", "key", "value"},
      {"[S]\nkey=value\n", 0, "S", "key", "value"},
      {"[S]\n  key \t=\t value  \n", 0, "S", "key", "value"},
      {"[S]\nkey: value\n", kColon, "S", "key", "value"},
      {"[S]\nkey := value\n", kColon, "S", "key", "value"},
      {"[S]\nkey: value\n", 0, "S", "key", "<none>"},
      {"[S]\nkey := value\n", 0, "S", "key :", "value"},
      {"[S]\na:b=c\n", kColon, "S", "a", "b=c"},
      {"[S]\nkey=\n", 0, "S", "key", "<none>"},
      {"[S]\nkey=\n", kIniReadEmptyValues, "S", "key", ""},
      {"[S]\n=value\n", kIniReadEmptyValues, "S", "", "<none>"},
      {"[S]\nk=\"a b\"\n", kIniReadStripDoubleQuotes, "S", "k", "a b"},
      {"[S]\nk=\"a b\"\n", 0, "S", "k", "\"a b\""},
      {"[S]\nk=\"\n", kIniReadStripDoubleQuotes, "S", "k", "\""},
      {"[S]\nk='x'\n", kIniReadStripSingleQuotes, "S", "k", "x"},
      {"[S]\nk='x'\n", kIniReadStripDoubleQuotes, "S", "k", "'x'"},
      {"[S]\n;k=v\n", 0, "S", "k", "<none>"},
      {"k=v\n", 0, "(null)", "k", "<none>"},
      {"k=v\n", kColon, "(null)", "k", "v"},
      {"[S]\nk=1\nk=2\n", 0, "S", "k", "2"},
      {"[S]\nk=1\n[T]\n[S]\nj=2\n", 0, "S", "j", "2"},
      {"[S]\nx Line0001=ab\nx Line0002=cd\n", 0, "S", "x", "abcd"},
      {"[S]\nx Line0002=cd\n", 0, "S", "x Line0002", "cd"},
      {"[S]\nx Line0001=ab\nx Line0002=cd\nx Line0001=ef\n", 0, "S", "x", "efcd"},
      {"[S]\nx Line=ab\n", 0, "S", "x Line", "ab"},
      {"[S]\nx Line99999999999=ab\n", 0, "S", "x Line99999999999", "ab"},
      {"[S]\r\nk=v\r\n", 0, "S", "k", "v"},
      {"[S]\rk=v\r", 0, "S", "k", "v"},
      {"[S]\n\rk=v\n\r", 0, "S", "k", "v"},
      {"\xEF\xBB\xBF[S]\nk=v\n", 0, "S", "k", "v"},
  };
  // Every case loads into the same m_doc. Case three finding no Main.k after case one stored it
  // shows that each load drops what the previous case left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Load(c.text, c.options), 0);
    EXPECT_EQ(Value(c.section, c.key), c.value);
  }
}

// What a load keeps of repeated names: a repeated header continues the first
// section of that name, a repeated key replaces the first key's value in its
// place and keeps its first spelling, and the later comment lines replace the
// earlier ones. A sorted document joins continued keys in name order, an
// unsorted one in the file's order.
TEST_F(IniFile, RepeatedNamesAndOrder) {
  struct Case {
    const char* text;
    int32_t sorted;
    uint32_t readOptions, writeOptions;
    const char* saved;
  };
  // In the first case "[ a ]" continues A, "K = 3" overwrites k=1 in place under the spelling "k",
  // n=4 is added at the end, and "; again" replaces "; top". In the sorted case "[B]" continues
  // "[b]", "Y=3" overwrites y, and y then z are written after A. In the unsorted case "Line0002"
  // comes before any Line0001, so it stays a plain key and "Line0001" starts x.
  const Case cases[] = {
      {"; top\n[A]\n; one\nk=1\nm=2\n[B]\nb=1\n; again\n[ a ]\n; two\nK = 3\nn=4\n", 0, kKeep, kIniWriteComments,
       "; again\r\n[A]\r\n; two\r\nk=3\r\nm=2\r\nn=4\r\n[B]\r\nb=1\r\n"},
      {"[b]\nz=1\ny=2\n[A]\nx Line0002=cd\nx Line0001=ab\n[B]\nY=3\n", 1, 0, 0,
       "[A]\r\nx=abcd\r\n\r\n[b]\r\ny=3\r\nz=1\r\n"},
      {"[b]\nz=1\ny=2\n[A]\nx Line0002=cd\nx Line0001=ab\n[B]\nY=3\n", 0, 0, 0,
       "[b]\r\nz=1\r\ny=3\r\n\r\n[A]\r\nx Line0002=cd\r\nx=ab\r\n"},
      {"a=1\n[S]\nb=2\n[(null)]\nc=3\n", 0, kColon, 0, "a=1\r\nc=3\r\n\r\n[S]\r\nb=2\r\n"},
      // Two names with the same 32-bit FNV-1a hash stay two keys.
      {"[S]\nk47199=1\nk1168204=2\nK47199=3\n", 0, 0, 0, "[S]\r\nk47199=3\r\nk1168204=2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A separate document per case, because sorting is chosen only when a document is created.
    IniDocument* doc = IniDocumentNew(c.sorted);
    Put("t.ini", c.text);
    IniSetReadOptions(doc, c.readOptions);
    IniSetWriteOptions(doc, -1, 0, c.writeOptions);
    EXPECT_EQ(IniLoadFile(doc, "C:\\t.ini"), 0);
    EXPECT_EQ(IniSaveFile(doc, "C:\\out.ini"), 0);
    EXPECT_EQ(Get("out.ini"), c.saved);
    IniDocumentFree(doc);
  }
}

// Section and key lookups trim spaces and tabs and ignore letter case on both names.
TEST_F(IniFile, NamesCompareWithoutCaseAndBlanks) {
  ASSERT_EQ(Load("[Main]\nKey=v\n", 0), 0);
  EXPECT_EQ(Value("MAIN", " key "), "v");
  EXPECT_EQ(Value(" main\t", "KEY"), "v");
  EXPECT_EQ(IniHasSection(m_doc, "Other"), 0);
  EXPECT_EQ(IniHasKey(m_doc, "main", "KEY"), 1);
}

TEST_F(IniFile, FailuresBeforeParsingLeaveTheDocument) {
  ASSERT_EQ(Load("[S]\nk=v\n", 0), 0);
  struct Case {
    const char* bytes;
    size_t size;
    int32_t result;
  };
  // Each byte string starts like a UTF-16 or UTF-32 text and holds zero bytes, so its length is
  // given explicitly. Each one must be refused with kIniErrUnicodeFile and must leave S.k from the
  // earlier load unchanged.
  const Case cases[] = {
      {"\xFF\xFE[\0S\0]\0", 8, kIniErrUnicodeFile},
      {"\xFE\xFF\0[\0S\0]", 8, kIniErrUnicodeFile},
      {"\xFF\xFE\0\0[\0\0\0", 8, kIniErrUnicodeFile},
      {"\0\0\xFE\xFF\0\0\0[", 8, kIniErrUnicodeFile},
  };
  for (const Case& c : cases) {
    Put("u.ini", std::string(c.bytes, c.size));
    EXPECT_EQ(IniLoadFile(m_doc, "C:\\u.ini"), c.result);
    EXPECT_EQ(Value("S", "k"), "v");
  }
  // A missing file, a missing folder and a null name all count as no file. A folder named like the
  // file exists but cannot be read, so it gets kIniErrOpenRead.
  EXPECT_EQ(IniLoadFile(m_doc, "C:\\missing.ini"), kIniErrNoFile);
  EXPECT_EQ(IniLoadFile(m_doc, "C:\\nofolder\\missing.ini"), kIniErrNoFile);
  EXPECT_EQ(IniLoadFile(m_doc, nullptr), kIniErrNoFile);
  fs::create_directories(m_root / "folder.ini");
  EXPECT_EQ(IniLoadFile(m_doc, "C:\\folder.ini"), kIniErrOpenRead);
  EXPECT_EQ(Value("S", "k"), "v");
}

// A FIFO or a device named as the file would block the load for ever or feed
// it without end: it is refused as a file that cannot be read, with a report
// that names it, and the document stays as it was.
TEST_F(IniFile, OnlyRegularFilesAreRead) {
  ASSERT_TRUE(qxtest::MakeFifo(m_root / "fifo.ini"));
  // The document is loaded first so the refused loads below can be shown to leave S.k as it was.
  ASSERT_EQ(Load("[S]\nk=v\n", 0), 0);
  for (const std::string name : {"C:\\fifo.ini", "Z:\\dev\\zero"}) {
    SCOPED_TRACE(name);
    // The lambda returns an empty string when every check holds, or the first failure. A load that
    // blocked on the FIFO or kept reading the device would never return.
    qxtest::ExpectEndsInTime([this, name]() -> std::string {
      // Created inside the lambda, so it collects only the reports of this single load.
      qxtest::ReportCapture capture;
      const int32_t r = IniLoadFile(m_doc, name.c_str());
      if (r != kIniErrOpenRead) return "the load answered " + std::to_string(r);
      if (!capture.Has(0x5425b7b2, "INI file is not a regular file; it is not read: " + name))
        return "no report names the file";
      if (Value("S", "k") != "v") return "the document changed";
      return "";
    });
  }
}

TEST_F(IniFile, EmptyFileAndLinesEndingAtTheEnd) {
  // An empty file loads with no sections and saves as zero bytes. The next load shows that a last
  // line with no newline still counts.
  EXPECT_EQ(Load("", kKeep), 0);
  EXPECT_EQ(IniSectionCount(m_doc), 0);
  EXPECT_EQ(Saved(kIniWriteComments), "");
  EXPECT_EQ(Load("[S]\nk=v", kKeep), 0);
  EXPECT_EQ(Value("S", "k"), "v");
}

TEST_F(IniFile, CommentsAndBlankLinesSurviveALoadAndSave) {
  const std::string in =
      "\n\n"
      "; head\n"
      "[A]\n"
      "; about k\n"
      "k = 1\n"
      "\n\n\n"
      "[B]\n"
      "bad line\n"
      "j=\"q v\"\n"
      "; tail\n";
  ASSERT_EQ(Load(in, kKeep), 0);
  // The two leading blank lines are dropped, and the three blank lines after "k = 1" shrink to
  // one. "bad line" has no '=' and is kept as written. j was read with its quotes stripped but is
  // written with them again, and kIniWriteSpacedEquals puts spaces around each '='.
  EXPECT_EQ(Saved(kIniWriteComments | kIniWriteSpacedEquals),
            "; head\r\n[A]\r\n; about k\r\nk = 1\r\n\r\n[B]\r\nbad line\r\nj = \"q v\"\r\n; tail\r\n");
}

TEST_F(IniFile, WritingWithoutCommentsSeparatesSections) {
  ASSERT_EQ(Load("; c\n[A]\na=1\n[B]\nb=2\n", kKeep), 0);
  // Without kIniWriteComments the comment "; c" is dropped and a blank line separates the
  // sections. kIniWriteUtf8Bom adds the three-byte mark in front.
  EXPECT_EQ(Saved(0), "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n");
  EXPECT_EQ(Saved(kIniWriteUtf8Bom), "\xEF\xBB\xBF[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n");
}

TEST_F(IniFile, SectionsAddedBySetAreSetApart) {
  ASSERT_EQ(Load("[A]\na=1\n", kKeep), 0);
  // Even with comments written, each section added by IniSetValue gets a blank line before its
  // header. The fourth argument 1 makes "w" be written in double quotes.
  ASSERT_EQ(IniSetValue(m_doc, "New", "x", "y", 0, 0), 1);
  ASSERT_EQ(IniSetValue(m_doc, "Newer", "z", "w", 1, 0), 1);
  EXPECT_EQ(Saved(kIniWriteComments), "[A]\r\na=1\r\n\r\n[New]\r\nx=y\r\n\r\n[Newer]\r\nz=\"w\"\r\n");
}

TEST_F(IniFile, OrphanKeysAreWrittenWithoutHeader) {
  ASSERT_EQ(Load("a=1\nb=2\n[S]\nc=3\n", kColon | kKeep), 0);
  const char* name = nullptr;
  // Section indexes start at 1. The keys before any header form the first section, named "(null)",
  // which is written with no header line.
  ASSERT_EQ(IniSectionName(m_doc, 1, &name), 1);
  EXPECT_STREQ(name, "(null)");
  EXPECT_EQ(Saved(kIniWriteComments), "a=1\r\nb=2\r\n[S]\r\nc=3\r\n");
}

TEST_F(IniFile, LongValuesAreSplitAndMergedBack) {
  const std::string value = "one;two;three;four;five;six;seven";
  ASSERT_EQ(IniSetValue(m_doc, "S", "key", value.c_str(), 0, 0), 1);
  // Room per piece: 30 - 3 - 12 = 15 bytes, cut after the last ';'.
  EXPECT_EQ(Saved(0, 30, ';'),
            "[S]\r\nkey Line0001=one;two;three;\r\nkey Line0002=four;five;six;\r\nkey Line0003=seven\r\n");
  // Loading the split file into a fresh document joins the three Line pieces back into the
  // original value.
  IniDocument* back = IniDocumentNew(0);
  ASSERT_EQ(IniLoadFile(back, "C:\\out.ini"), 0);
  const char* v = nullptr;
  ASSERT_EQ(IniGetValue(back, "S", "key", &v), 1);
  EXPECT_EQ(std::string(v), value);
  IniDocumentFree(back);

  ASSERT_EQ(IniSetValue(m_doc, "S", "key", "abcdefghijklmnop", 1, 0), 1);
  // Room: 21 - 3 - 12 - 2 for the quotes.
  EXPECT_EQ(Saved(0, 21),
            "[S]\r\nkey Line0001=\"abcd\"\r\nkey Line0002=\"efgh\"\r\nkey Line0003=\"ijkl\"\r\n"
            "key Line0004=\"mnop\"\r\n");
  // The quoted value now has 16 - 3 - 12 - 2 = -1 bytes of room, so the save fails before any file
  // is created.
  IniSetWriteOptions(m_doc, 16, 0, 0);
  EXPECT_EQ(IniSaveFile(m_doc, "C:\\narrow.ini"), kIniErrWidthTooSmall);
  EXPECT_FALSE(fs::exists(m_root / "narrow.ini"));
  // 128 and -1 are refused as split characters, while 0 and ';' were accepted above.
  EXPECT_EQ(IniSetWriteOptions(m_doc, 80, 128, 0), kIniErrSplitChar);
  EXPECT_EQ(IniSetWriteOptions(m_doc, 80, -1, 0), kIniErrSplitChar);
}

TEST_F(IniFile, SetValue) {
  // Empty or null section and key names are refused and add nothing, as the section count of 0
  // shows.
  EXPECT_EQ(IniSetValue(m_doc, "", "k", "v", 0, 0), kIniErrEmptyName);
  EXPECT_EQ(IniSetValue(m_doc, "S", "", "v", 0, 0), kIniErrEmptyName);
  EXPECT_EQ(IniSetValue(m_doc, nullptr, "k", "v", 0, 0), kIniErrEmptyName);
  EXPECT_EQ(IniSectionCount(m_doc), 0);
  EXPECT_EQ(IniSetValue(m_doc, " S ", " k ", "  v  ", 0, 0), 1);
  EXPECT_EQ(Value("S", "k"), "v");
  // "s" and "K" match the existing S.k, so the null value clears it to "" without adding a second
  // key.
  EXPECT_EQ(IniSetValue(m_doc, "s", "K", nullptr, 0, 0), 1);
  EXPECT_EQ(Value("S", "k"), "");
  EXPECT_EQ(IniKeyCount(m_doc, "S"), 1);
  EXPECT_EQ(IniSetValue(m_doc, "S", "e", "a\tb\n\"c\\\x01", 0, 1), 1);
  EXPECT_EQ(Value("S", "e"), "a\\tb\\n\\\"c\\\\\\x01");
}

TEST_F(IniFile, SortedDocumentKeepsNameOrder) {
  IniDocument* doc = IniDocumentNew(1);
  for (const char* k : {"m", "B", "z", "a"}) ASSERT_EQ(IniSetValue(doc, k, k, "1", 0, 0), 1);
  ASSERT_EQ(IniSetValue(doc, "m", "y", "1", 0, 0), 1);
  ASSERT_EQ(IniSetValue(doc, "m", "c", "1", 0, 0), 1);
  // Sections sort without regard to case: a, B, m, z. Section m holds the keys m, y and c, which
  // sort to c, m, y, so index 1 is "c" and index 4 is past the end.
  const char* expect[] = {"a", "B", "m", "z"};
  for (int32_t i = 0; i < 4; ++i) {
    const char* name = nullptr;
    ASSERT_EQ(IniSectionName(doc, i + 1, &name), 1);
    EXPECT_STREQ(name, expect[i]);
  }
  const char* key = nullptr;
  ASSERT_EQ(IniKeyName(doc, "M", 1, &key), 1);
  EXPECT_STREQ(key, "c");
  EXPECT_EQ(IniKeyName(doc, "M", 4, &key), 0);
  EXPECT_EQ(IniHasKey(doc, "m", "Y"), 1);
  IniDocumentFree(doc);
}

TEST_F(IniFile, RemovedKeysHandTheirCommentsOn) {
  ASSERT_EQ(Load("[A]\n; for a\na=1\n; for b\nb=2\n[B]\n; c\nc=3\n; end\n", kKeep), 0);
  // Removing a key keeps the comment lines above it. They stay before the next key, and a second
  // removal answers 0.
  EXPECT_EQ(IniRemoveKey(m_doc, "A", "a"), 1);
  EXPECT_EQ(IniRemoveKey(m_doc, "A", "a"), 0);
  EXPECT_EQ(Saved(kIniWriteComments), "[A]\r\n; for a\r\n; for b\r\nb=2\r\n[B]\r\n; c\r\nc=3\r\n; end\r\n");
  EXPECT_EQ(IniRemoveKey(m_doc, "A", "b"), 1);
  EXPECT_EQ(IniRemoveKey(m_doc, "B", "c"), 1);
  // With both keys of A gone, A keeps only its two comments. "; c" and "; end" stay under B once c
  // is removed.
  EXPECT_EQ(Saved(kIniWriteComments), "[A]\r\n; for a\r\n; for b\r\n[B]\r\n; c\r\n; end\r\n");
}

TEST_F(IniFile, RenameSection) {
  // With kColon, k comes before any header and lands in "(null)".
  ASSERT_EQ(Load("(null)\nk=v\n", kColon), 0);
  EXPECT_EQ(IniRenameSection(m_doc, "(null)", " Main "), 1);
  EXPECT_EQ(IniRenameSection(m_doc, "nothing", "x"), 0);
  const char* name = nullptr;
  ASSERT_EQ(IniSectionName(m_doc, 1, &name), 1);
  // The new name keeps its blanks as given, while lookups still find it as "main".
  EXPECT_STREQ(name, " Main ");
  EXPECT_EQ(Value("main", "k"), "v");
}

TEST_F(IniFile, SafeSaveUsesTheFirstFreeTemporaryName) {
  // ini$$0.TMP already exists, so the save must step past it and leave it untouched. ini$$1.TMP,
  // the temporary file it used, must be gone afterwards.
  Put("ini$$0.TMP", "keep");
  ASSERT_EQ(IniSetValue(m_doc, "S", "k", "v", 0, 0), 1);
  ASSERT_EQ(IniSetWriteOptions(m_doc, -1, 0, kIniWriteSafeSave | kIniWriteTempInFolder), 1);
  ASSERT_EQ(IniSaveFile(m_doc, "C:\\t.ini"), 0);
  EXPECT_EQ(Get("t.ini"), "[S]\r\nk=v\r\n");
  EXPECT_EQ(Get("ini$$0.TMP"), "keep");
  EXPECT_FALSE(fs::exists(m_root / "ini$$1.TMP"));
  // Once ini$$0 through ini$$999 all exist, no temporary name is free and the save fails.
  for (int i = 0; i < 1000; ++i) Put("ini$$" + std::to_string(i) + ".TMP", "");
  EXPECT_EQ(IniSaveFile(m_doc, "C:\\t.ini"), kIniErrNoTempName);
}

TEST_F(IniFile, SafeSaveBesideTheTarget) {
  fs::create_directories(m_root / "d.x");
  ASSERT_EQ(IniSetValue(m_doc, "S", "k", "v", 0, 0), 1);
  ASSERT_EQ(IniSetWriteOptions(m_doc, -1, 0, kIniWriteSafeSave | kIniWriteFlush), 1);
  // The names cover an extension, no extension, and a target that itself ends in .TMP. Afterwards
  // only the three targets may remain in d.x, so no temporary file is left beside them.
  for (const char* name : {"C:\\d.x\\a.ini", "C:\\d.x\\b", "C:\\d.x\\c.TMP"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(IniSaveFile(m_doc, name), 0);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(m_root / "d.x")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.ini", "b", "c.TMP"}));
}

TEST_F(IniFile, FailedSavesLeaveTheTarget) {
  ASSERT_EQ(IniSetValue(m_doc, "S", "k", "v", 0, 0), 1);
  fs::create_directories(m_root / "dir.ini");
  // Under the document's first write options a folder or an unreachable path is refused as not
  // writable. After the options are set to 0, the same folder fails only when it is opened for
  // writing.
  EXPECT_EQ(IniSaveFile(m_doc, "C:\\dir.ini"), kIniErrNotWritable);
  EXPECT_EQ(IniSaveFile(m_doc, "C:\\no\\such\\folder.ini"), kIniErrNotWritable);
  EXPECT_EQ(IniSaveFile(m_doc, ""), kIniErrNoFile);
  EXPECT_EQ(IniSaveFile(m_doc, nullptr), kIniErrNoFile);
  // No load or save has succeeded, so the document has no file name to check.
  EXPECT_EQ(IniFileChanged(m_doc), kIniErrNoFileName);
  IniSetWriteOptions(m_doc, -1, 0, 0);
  EXPECT_EQ(IniSaveFile(m_doc, "C:\\dir.ini"), kIniErrOpenWrite);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(m_root)) names.push_back(e.path().filename().string());
  // None of the failed saves may leave a temporary or partial file in the root.
  EXPECT_EQ(names, std::vector<std::string>{"dir.ini"});
}

TEST_F(IniFile, ChangeDetection) {
  EXPECT_EQ(IniFileChanged(m_doc), kIniErrNoFileName);
  ASSERT_EQ(Load("[S]\nk=v\n", 0), 0);
  // 0 right after the load. Moving the file's time five seconds later makes it 1, a save records
  // the new state again, and deleting the file makes it kIniErrNoFile.
  EXPECT_EQ(IniFileChanged(m_doc), 0);
  const fs::path file = m_root / "t.ini";
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_EQ(IniFileChanged(m_doc), 1);
  ASSERT_EQ(IniSaveFile(m_doc, "C:\\t.ini"), 0);
  EXPECT_EQ(IniFileChanged(m_doc), 0);
  fs::remove(file);
  EXPECT_EQ(IniFileChanged(m_doc), kIniErrNoFile);
}

TEST_F(IniFile, OverlongLineFailsTheLoad) {
  // "k=" plus kIniMaxLineLength bytes is too long for a line. The failed load also leaves the
  // document with no file name.
  std::string big = "[S]\nk=" + std::string(kIniMaxLineLength, 'x') + "\n";
  EXPECT_EQ(Load(big, 0), kIniErrRead);
  EXPECT_EQ(IniFileChanged(m_doc), kIniErrNoFileName);
  // Three bytes shorter, the value is kept whole.
  big = "[S]\nk=" + std::string(kIniMaxLineLength - 3, 'x') + "\n";
  EXPECT_EQ(Load(big, 0), 0);
  EXPECT_EQ(Value("S", "k").size(), static_cast<size_t>(kIniMaxLineLength - 3));
}

// Random bytes, random INI-like text and every prefix of a real file all load
// without a crash, and whatever loads saves and loads again.
TEST_F(IniFile, RandomAndTruncatedInput) {
  // A fixed seed gives the same inputs on every run, so a failing index can be replayed.
  std::mt19937 rng(12345);
  const std::string alphabet = "[]=:;\"' \t\r\n\0abcLine0123456789\xEF\xBB\xBF\xFF\xFE";
  const std::string sample =
      "\xEF\xBB\xBF; top\r\n[Main]\r\nk = \"v\"\r\nx Line0001=ab\r\nx Line0002=cd\r\n\r\n[Other]\r\na: b\r\n";
  std::vector<std::string> inputs;
  // Every prefix of the sample, from empty to whole, including cuts inside the byte-order mark and
  // inside \r\n.
  for (size_t n = 0; n <= sample.size(); ++n) inputs.push_back(sample.substr(0, n));
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 0 to 199. Even indexes get raw random bytes, odd ones characters drawn from
    // the alphabet.
    std::string s(rng() % 200, '\0');
    const bool raw = i % 2 == 0;
    for (char& c : s) c = raw ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
    inputs.push_back(s);
  }
  const uint32_t options[] = {0, kKeep, kColon | kKeep | kIniReadEmptyValues | kIniReadStripSingleQuotes};
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const int32_t r = Load(inputs[i], options[i % 3]);
    // Random bytes may begin like a UTF-16 text, so that refusal is the only failure allowed.
    ASSERT_TRUE(r == 0 || r == kIniErrUnicodeFile) << r;
    if (r) continue;
    // Widths run from 20 to 79, with the split character changing each input. Widths too narrow
    // for some key may fail the save with kIniErrWidthTooSmall.
    IniSetWriteOptions(m_doc, static_cast<int32_t>(20 + i % 60), (i % 2) ? ';' : 0, kIniWriteComments);
    const int32_t s = IniSaveFile(m_doc, "C:\\out.ini");
    ASSERT_TRUE(s == 0 || s == kIniErrWidthTooSmall) << s;
    if (s == 0) {
      // The reload alternates between unsorted and sorted documents and uses the same read
      // options.
      IniDocument* back = IniDocumentNew(static_cast<int32_t>(i % 2));
      IniSetReadOptions(back, options[i % 3]);
      EXPECT_EQ(IniLoadFile(back, "C:\\out.ini"), 0);
      IniDocumentFree(back);
    }
  }
}

}  // namespace
