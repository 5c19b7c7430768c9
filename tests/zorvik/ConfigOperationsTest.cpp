// The configuration stores: the in-memory map and the preferences-file store
// with its lazy load, its once-a-second change check, the adoption of keys
// written before any section, and the status map of the INI results.
#include "zorvik/ConfigOperations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "zorvik/FileManager.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Sections and keys match exactly, so "SEC" misses "sec". Empty keys and null outputs are refused.
TEST(MemoryMapConfigOperations, EntriesBySectionAndKey) {
  MemoryMapConfigOperations store("");
  EXPECT_EQ(store.SetValue("Sec", "Key", "1"), kNoError);
  EXPECT_EQ(store.SetValue("sec", "key", "2"), kNoError);
  EXPECT_EQ(store.SetValue("a", "x", "3"), kNoError);
  EXPECT_EQ(store.SetValue("a", "y", "4"), kNoError);
  EXPECT_EQ(store.SetValue("plain", "5"), kNoError);
  std::string v;
  EXPECT_EQ(store.GetValue("Sec", "Key", &v), kNoError);
  EXPECT_EQ(v, "1");
  EXPECT_EQ(store.GetValue("sec", "key", &v), kNoError);
  EXPECT_EQ(v, "2");
  EXPECT_EQ(store.GetValue("SEC", "key", &v), kConfigKeyNotFound);
  EXPECT_EQ(store.GetValue("", &v), kBadArgument);
  EXPECT_EQ(store.GetValue("k", nullptr), kBadArgument);
  EXPECT_EQ(store.SetValue("s", "", "x"), kBadArgument);
  EXPECT_FALSE(store.HasKey("s", ""));
  EXPECT_TRUE(store.HasKey("plain"));

  Strings sections{"kept"};
  EXPECT_EQ(store.GetSections(&sections), kNoError);
  // The store appends to the list and gives one section name per entry, so "a" appears twice;
  // uppercase "Sec" sorts before "a".
  EXPECT_EQ(sections, (Strings{"kept", "Sec", "a", "a", "sec"}));
  Strings keys;
  EXPECT_EQ(store.GetKeys("a", &keys), kNoError);
  EXPECT_EQ(keys, (Strings{"x", "y"}));
  EXPECT_EQ(store.GetKeys("a", nullptr), kBadArgument);
  // The empty section lists every entry under the name it reads back by.
  keys.clear();
  EXPECT_EQ(store.GetKeys(&keys), kNoError);
  for (const std::string& k : keys) EXPECT_EQ(store.GetValue(k, &v), kNoError) << k;
  EXPECT_EQ(keys.size(), 5u);

  EXPECT_EQ(store.RemoveKey("a", "x"), kNoError);
  EXPECT_EQ(store.RemoveKey("a", "x"), kConfigKeyNotFound);
  EXPECT_EQ(store.RemoveKey(""), kBadArgument);
  // After this call the one-key forms address section "a".
  store.SetDefaultSection("a");
  EXPECT_EQ(store.GetValue("y", &v), kNoError);
  EXPECT_EQ(v, "4");
}

TEST(IniResultToZvErr, StatusMap) {
  const std::pair<int32_t, ZvErr> cases[] = {
      {0, 0},     {1, 0},     {-5021, 1}, {-5024, 1},  {-5002, 6}, {-5003, 6}, {-5004, 6}, {-5, 6},
      {-5001, 7}, {-22, 7},   {-28, 9},   {-24, 11},   {-13, 8},   {-12, 22},  {-6, 19},   {-3, 53},
      {-2, 42},
  };
  qxtest::ReportCapture capture;
  // No listed code may raise the unexpected-result report. An unlisted code such as -77 maps to no
  // error with one info-level report.
  for (const auto& c : cases) EXPECT_EQ(IniResultToZvErr(c.first), c.second) << c.first;
  EXPECT_TRUE(capture.WithId(0x2e452ee5).empty());
  EXPECT_EQ(IniResultToZvErr(-77), kNoError);
  ASSERT_EQ(capture.WithId(0x2e452ee5).size(), 1u);
  EXPECT_EQ(capture.WithId(0x2e452ee5)[0].level, kDbgInfo2);
  EXPECT_EQ(capture.WithId(0x2e452ee5)[0].text, "Warning, unexpected result.");
}

// g_now is the only time the change check sees, so tests advance it by hand.
uint32_t g_now = 0;
uint32_t TestClock() { return g_now; }

class PrefsFileStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(PathModelStart(), kNoError);
    ASSERT_EQ(FileManagerService()->Acquire(), kNoError);
  }
  static void TearDownTestSuite() {
    FileManagerService()->Release();
    PathModelStop();
  }
  void SetUp() override {
    m_root = qxtest::NewScratchDir("qx_cfgops_");
    setenv("QX_DRIVE_C", m_root.c_str(), 1);
    g_now = 10000;
    // The store's clock is replaced so the once-a-second check runs on g_now, starting from 10000.
    SetConfigFileCheckClock(&TestClock);
  }
  void TearDown() override {
    SetConfigFileCheckClock(nullptr);
    unsetenv("QX_DRIVE_C");
    fs::remove_all(m_root);
  }
  VYINIConfigOperations* Store(const char* file = "C:\\prefs\\app.ini") {
    // Each call replaces the previous store, whose default section is "App".
    m_store.reset(new VYINIConfigOperations(PathRef(file, kPathFormatDisplay), "App"));
    return m_store.get();
  }
  // Writes the file as another party would: new bytes and a later time.
  void Put(const std::string& name, const std::string& bytes) {
    const fs::path file = m_root / name;
    fs::create_directories(file.parent_path());
    const bool existed = fs::exists(file);
    const auto before = existed ? fs::last_write_time(file) : fs::file_time_type();
    std::ofstream(file, std::ios::binary) << bytes;
    // The time is moved 2 s later so a rewrite made within one timestamp step still counts as a
    // change.
    if (existed) fs::last_write_time(file, before + std::chrono::seconds(2));
  }
  std::string Get(const std::string& name) {
    std::ifstream in(m_root / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path m_root;
  std::unique_ptr<VYINIConfigOperations> m_store;
};

// Until the first write a missing file acts empty. GetSections clears the list and answers
// kNotFound, and the first SetValue creates the file under [App] with CRLF. The trailing space is
// dropped, but the quotes are kept.
TEST_F(PrefsFileStore, MissingFileIsAnEmptyConfigurationUntilTheFirstWrite) {
  VYINIConfigOperations* s = Store();
  EXPECT_EQ(s->FileText(), "C:\\prefs\\app.ini");
  std::string v = "unchanged";
  EXPECT_EQ(s->GetValue("k", &v), kConfigKeyNotFound);
  EXPECT_EQ(v, "unchanged");
  EXPECT_FALSE(s->HasKey("k"));
  EXPECT_EQ(s->RemoveKey("k"), kNotFound);
  Strings list{"x"};
  EXPECT_EQ(s->GetSections(&list), kNotFound);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(s->SetValue("k", "\"quoted\" "), kNoError);
  EXPECT_EQ(Get("prefs/app.ini"), "[App]\r\nk=\"quoted\"\r\n");
  // The store keeps texts as given; the manager takes the quotes off.
  EXPECT_EQ(s->GetValue("k", &v), kNoError);
  EXPECT_EQ(v, "\"quoted\"");
}

TEST_F(PrefsFileStore, ArgumentsAreChecked) {
  VYINIConfigOperations* s = Store();
  std::string v;
  EXPECT_EQ(s->GetValue("", "k", &v), kBadArgument);
  EXPECT_EQ(s->GetValue("S", "", &v), kBadArgument);
  EXPECT_EQ(s->GetValue("S", "k", nullptr), kBadArgument);
  EXPECT_EQ(s->SetValue("", "k", "v"), kBadArgument);
  EXPECT_EQ(s->RemoveKey("S", ""), kBadArgument);
  EXPECT_FALSE(s->HasKey("", "k"));
  EXPECT_EQ(s->GetSections(nullptr), kBadArgument);
  Strings list;
  EXPECT_EQ(s->GetKeys("", &list), kBadArgument);
  EXPECT_EQ(s->GetKeys("S", nullptr), kBadArgument);
  // Arguments are checked before the file is made, so no folder appears.
  EXPECT_FALSE(fs::exists(m_root / "prefs"));
}

TEST_F(PrefsFileStore, SectionsAndKeysIgnoreCase) {
  Put("prefs/app.ini", "[App]\n; note\nKey = 1\nother=2\n[More]\nx=3\n");
  VYINIConfigOperations* s = Store();
  std::string v;
  EXPECT_EQ(s->GetValue("app", " KEY ", &v), kNoError);
  EXPECT_EQ(v, "1");
  Strings list;
  EXPECT_EQ(s->GetSections(&list), kNoError);
  EXPECT_EQ(list, (Strings{"App", "More"}));
  EXPECT_EQ(s->GetKeys(&list), kNoError);
  // The one-argument GetKeys lists the default section "App". A section that does not exist gives
  // an empty list without an error.
  EXPECT_EQ(list, (Strings{"Key", "other"}));
  EXPECT_EQ(s->GetKeys("Nothing", &list), kNoError);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(s->SetValue("APP", "key", "9"), kNoError);
  // On save the comment is kept, "Key = 1" becomes "Key=9" with the key's original case, and every
  // line ends in CRLF.
  EXPECT_EQ(Get("prefs/app.ini"), "[App]\r\n; note\r\nKey=9\r\nother=2\r\n[More]\r\nx=3\r\n");
}

TEST_F(PrefsFileStore, RemovingAKeyTheFileLacksDoesNotSave) {
  Put("prefs/app.ini", "[App]\nk=1\n");
  const auto before = fs::last_write_time(m_root / "prefs/app.ini");
  VYINIConfigOperations* s = Store();
  // Removing a key that is not in the file leaves the file's write time unchanged.
  EXPECT_EQ(s->RemoveKey("absent"), kNoError);
  EXPECT_EQ(fs::last_write_time(m_root / "prefs/app.ini"), before);
  EXPECT_EQ(s->RemoveKey("k"), kNoError);
  EXPECT_EQ(Get("prefs/app.ini"), "[App]\r\n");
}

TEST_F(PrefsFileStore, KeysBeforeAnySectionJoinTheDefaultSection) {
  // Keys before any section are moved into [App], "b: 2" is read as b=2, and the load rewrites the
  // file in that form.
  Put("prefs/app.ini", "a=1\nb: 2\n");
  VYINIConfigOperations* s = Store();
  std::string v;
  EXPECT_EQ(s->GetValue("b", &v), kNoError);
  EXPECT_EQ(v, "2");
  EXPECT_EQ(Get("prefs/app.ini"), "[App]\r\na=1\r\nb=2\r\n");
}

TEST_F(PrefsFileStore, ChangesByOthersAreSeenAfterOneSecond) {
  Put("prefs/app.ini", "[App]\nk=old\n");
  VYINIConfigOperations* s = Store();
  std::string v;
  ASSERT_EQ(s->GetValue("k", &v), kNoError);
  EXPECT_EQ(v, "old");
  Put("prefs/app.ini", "[App]\nk=new\n");
  // The file is checked at most once per 1000 units of g_now: after 500 the old value is still
  // served, after 1000 the new one.
  g_now += 500;
  ASSERT_EQ(s->GetValue("k", &v), kNoError);
  EXPECT_EQ(v, "old");
  g_now += 500;
  ASSERT_EQ(s->GetValue("k", &v), kNoError);
  EXPECT_EQ(v, "new");
  // The store's own saves cause no reload.
  g_now += 1000;
  // The store's own save does not count as a change by another party, so the next read keeps
  // "mine".
  ASSERT_EQ(s->SetValue("k", "mine"), kNoError);
  g_now += 1000;
  ASSERT_EQ(s->GetValue("k", &v), kNoError);
  EXPECT_EQ(v, "mine");
}

TEST_F(PrefsFileStore, UnicodeFilesAreNeitherReadNorWritten) {
  // For a file starting with these bytes, every read, write and removal answers kNotSupported and
  // the bytes stay as they were.
  const std::string bytes("\xFF\xFE[\0A\0]\0", 8);
  Put("prefs/app.ini", bytes);
  VYINIConfigOperations* s = Store();
  std::string v;
  EXPECT_EQ(s->GetValue("k", &v), kNotSupported);
  EXPECT_EQ(s->SetValue("k", "v"), kNotSupported);
  EXPECT_EQ(s->RemoveKey("k"), kNotSupported);
  EXPECT_EQ(Get("prefs/app.ini"), bytes);
}

// A FIFO named as the preferences file is neither read nor replaced: the
// store reads as empty, the report names the file, and no save goes over it.
TEST_F(PrefsFileStore, AFifoIsNeitherReadNorReplaced) {
  fs::create_directories(m_root / "prefs");
  ASSERT_TRUE(qxtest::MakeFifo(m_root / "prefs" / "app.ini"));
  // The check runs under a time limit, since opening a FIFO can block. The lambda returns "" on
  // success or a message naming the failed step.
  qxtest::ExpectEndsInTime([this]() -> std::string {
    qxtest::ReportCapture capture;
    VYINIConfigOperations* s = Store();
    std::string v;
    if (s->GetValue("k", &v) != kConfigKeyNotFound) return "a value was read";
    if (!capture.Has(0x5425b7b2, "INI file is not a regular file; it is not read: C:\\prefs\\app.ini"))
      return "no report names the file";
    if (const ZvErr r = s->SetValue("k", "v"); r != kAccessDenied) return "the save answered " + std::to_string(r);
    if (!fs::is_fifo(m_root / "prefs" / "app.ini")) return "the FIFO was replaced";
    return "";
  });
}

TEST_F(PrefsFileStore, FailedSaveReportsAndKeepsTheFile) {
  // A folder stands where the file should be, so the save answers kAccessDenied and the folder is
  // left as it is.
  fs::create_directories(m_root / "prefs" / "app.ini");
  VYINIConfigOperations* s = Store();
  EXPECT_EQ(s->SetValue("k", "v"), kAccessDenied);
  EXPECT_TRUE(fs::is_directory(m_root / "prefs" / "app.ini"));
}

}  // namespace
