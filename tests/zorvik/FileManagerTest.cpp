// Windows file names from paths, the component rules, entry kinds, directory
// chains under a mapped drive, the umask and the error mapping.
#include "zorvik/FileManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "zorvik/PlatformFiles.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Each byte becomes one char16_t unchanged, which equals a UTF-16 conversion only for ASCII text;
// the long-path test passes it nothing else.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// ReadLongPaths reports this value, so a test can change it after installing the reader and see
// whether the setting is read again.
bool g_longPathsSetting = false;
// A reader for SetLongPathsSettingReader that always reports success and copies the global into
// *value.
bool ReadLongPaths(bool* value) {
  *value = g_longPathsSetting;
  return true;
}

// Drive C is pointed at a fresh scratch directory through QX_DRIVE_C for each test, so "C:\a"
// lands under m_root/a, as the directory-chain test checks on disk.
class FileManager : public ::testing::Test {
 protected:
  // The path model starts before the service is acquired, and TearDownTestSuite undoes the two in
  // reverse order.
  static void SetUpTestSuite() {
    ASSERT_EQ(PathModelStart(), kNoError);
    ASSERT_EQ(FileManagerService()->Acquire(), kNoError);
  }
  static void TearDownTestSuite() {
    FileManagerService()->Release();
    PathModelStop();
  }
  void SetUp() override {
    m_root = qxtest::NewScratchDir("qx_fm_");
    // Overwrite is 1 so the previous test's directory is replaced, not kept.
    setenv("QX_DRIVE_C", m_root.c_str(), 1);
  }
  void TearDown() override {
    // Dropping the reader here keeps long paths from staying enabled into the next test.
    SetLongPathsSettingReader(nullptr);
    unsetenv("QX_DRIVE_C");
    fs::remove_all(m_root);
  }
  // Presetting "junk" shows that a failed conversion empties the output instead of leaving it as
  // it was; a nonzero expect means a failure status.
  static std::u16string ToWin(const char* text, ZvErr expect = kNoError) {
    PathRef p(text, kPathFormatDisplay);
    std::u16string out = u"junk";
    EXPECT_EQ(PathToWindowsPath(p, &out, false), expect) << text;
    if (expect) {
      EXPECT_TRUE(out.empty()) << text;
    }
    return out;
  }
  fs::path m_root;
};

// A bare drive or share gets a trailing backslash; names that only begin like a device (COM, COMX,
// CON1) pass, while exact device names in any case, trailing dots, wildcard or angle characters, a
// two-letter drive and relative text all give kBadArgument.
TEST_F(FileManager, WindowsNames) {
  EXPECT_EQ(ToWin("C:\\dir"), u"C:\\dir");
  EXPECT_EQ(ToWin("C:"), u"C:\\");
  EXPECT_EQ(ToWin("\\\\server\\share\\dir"), u"\\\\server\\share\\dir");
  EXPECT_EQ(ToWin("\\\\server\\share"), u"\\\\server\\share\\");
  EXPECT_EQ(ToWin("C:\\COM\\COMX\\CON1\\x.txt"), u"C:\\COM\\COMX\\CON1\\x.txt");
  for (const char* bad : {"C:\\AUX", "C:\\d\\nul", "C:\\COM1", "C:\\clock$", "C:\\lpt9", "C:\\a.", "C:\\a*b",
                          "C:\\a<b", "CC:\\x", "rel\\x"})
    ToWin(bad, kBadArgument);
  // A component with a colon can only come from another form.
  PathRef colon("/C/a:b", kPathFormatUnix);
  std::u16string out;
  EXPECT_EQ(PathToWindowsPath(colon, &out, false), kBadArgument);
  // A root with no drive and an empty path both have no Windows form.
  EXPECT_EQ(PathToWindowsPath(PathRef(kPathAbsolute), &out, false), kBadArgument);
  EXPECT_EQ(PathToWindowsPath(PathRef(), &out, false), kBadArgument);
}

// Every bad character is reported, in order, so "a?b|c" yields "?|"; 257 bytes is too long, while
// 256 passes the length check and is flagged only for its dot, so the limit is 256.
TEST_F(FileManager, ComponentFlags) {
  std::string bad;
  EXPECT_EQ(CheckFileNameComponent("a?b|c", 5, &bad), kComponentBadChar);
  EXPECT_EQ(bad, "?|");
  std::string longName(257, 'x');
  EXPECT_EQ(CheckFileNameComponent(longName.data(), longName.size(), nullptr), kComponentTooLong);
  std::string dotted(256, 'x');
  dotted.back() = '.';
  EXPECT_EQ(CheckFileNameComponent(dotted.data(), dotted.size(), nullptr), kComponentTrailingDot);
  EXPECT_EQ(CheckFileNameComponent("prn", 3, nullptr), kComponentDeviceName);
  EXPECT_EQ(CheckFileNameComponent("Com7", 4, nullptr), kComponentDeviceName);
}

TEST_F(FileManager, TooLongAndLongPaths) {
  // "C:\" + 257 bytes in one component would be refused as a component, so
  // the text reaches 261 bytes over two.
  std::string text = "C:\\" + std::string(200, 'a') + "\\" + std::string(57, 'b');
  // 3 + 200 + 1 + 57 = 261, one byte over the 260 that the 260-byte prefix shows is still
  // accepted.
  ASSERT_EQ(text.size(), 261u);
  ToWin(text.c_str(), kFileNameTooLong);
  std::string exact = text.substr(0, 260);
  EXPECT_EQ(ToWin(exact.c_str()).size(), 260u);

  g_longPathsSetting = true;
  SetLongPathsSettingReader(ReadLongPaths);
  EXPECT_TRUE(WindowsLongPathsEnabled());
  EXPECT_EQ(ToWin("C:\\dir"), u"\\\\?\\C:\\dir");
  EXPECT_EQ(ToWin("\\\\server\\share\\dir"), u"\\\\?\\UNC\\server\\share\\dir");
  EXPECT_EQ(ToWin(text.c_str()), u"\\\\?\\" + W(text));
  // Read once: a changed setting is not seen until a new source is installed.
  g_longPathsSetting = false;
  EXPECT_TRUE(WindowsLongPathsEnabled());
  // With no reader installed, long paths count as disabled.
  SetLongPathsSettingReader(nullptr);
  EXPECT_FALSE(WindowsLongPathsEnabled());
}

// Entry kinds follow the checks: 0 for nothing there, 1 for a file, 2 for a directory; creating an
// existing chain again succeeds.
TEST_F(FileManager, EntryKindsAndDirectoryChains) {
  Path chain = new PathRef("C:\\a\\b\\c", kPathFormatDisplay);
  EXPECT_EQ(FPathEntryKind(chain), 0);
  EXPECT_EQ(FCreateDirectoryChain(chain), kNoError);
  EXPECT_TRUE(fs::is_directory(m_root / "a" / "b" / "c"));
  EXPECT_EQ(FPathEntryKind(chain), 2);
  EXPECT_EQ(FCreateDirectoryChain(chain), kNoError);  // already there

  std::ofstream(m_root / "file").put('x');
  Path file = new PathRef("C:\\file", kPathFormatDisplay);
  EXPECT_EQ(FPathEntryKind(file), 1);
  Path under = new PathRef("C:\\file\\x\\y", kPathFormatDisplay);
  // A chain fails when the path itself or any ancestor is a file, while FCreateDirectory on that
  // file reports kAlreadyExists instead.
  EXPECT_EQ(FCreateDirectoryChain(file), kGenericFailure);
  EXPECT_EQ(FCreateDirectoryChain(under), kGenericFailure);
  EXPECT_EQ(FCreateDirectory(file, 0777), kAlreadyExists);

  // A relative path has no entry kind and cannot be created.
  Path rel = new PathRef("a\\b", kPathFormatDisplay);
  EXPECT_EQ(FPathEntryKind(rel), 0);
  EXPECT_EQ(FCreateDirectoryChain(rel), kBadArgument);
  Path root = new PathRef(kPathAbsolute);
  EXPECT_EQ(FPathEntryKind(root), 2);
  // A drive that maps nowhere.
  Path q = new PathRef("Q:\\x", kPathFormatDisplay);
  EXPECT_EQ(FCreateDirectory(q, 0777), kNotFound);
  // Each Path came from new and is released through its address.
  for (Path* p : {&chain, &file, &under, &rel, &root, &q}) FDestroyPath(p);
}

TEST_F(FileManager, UMaskClearsBits) {
  // _umask returns the previous mask, restored at the end so other tests keep it.
  int32_t old = _umask(022);
  // FApplyUMask clears the mask bits: 0777 & ~022 = 0755, and with 077 gives 0700.
  EXPECT_EQ(FApplyUMask(0777), 0755);
  _umask(077);
  EXPECT_EQ(FApplyUMask(0777), 0700);
  _umask(old);
}

TEST(FileManagerErrors, WindowsErrorsMapToStatuses) {
  struct Case {
    uint32_t win;
    ZvErr status;
  } cases[] = {{2, kNotFound},         {3, kNotFound},       {21, kNotFound},      {53, kNotFound},
               {267, kNotFound},       {5, kAccessDenied},   {33, kAccessDenied},  {8, kOutOfMemory},
               {32, kFileInUse},       {39, kDiskFull},      {112, kDiskFull},     {80, kAlreadyExists},
               {183, kAlreadyExists},  {87, kBadArgument},   {123, kBadArgument},  {158, kBadArgument},
               {206, kFileNameTooLong}, {4, kIOError},       {31, kIOError}};
  for (const Case& c : cases) {
    // WinErrToZvErr takes no argument and reads the thread's last error, so it must be set right
    // before the call; several codes map to one status.
    SetLastError(c.win);
    EXPECT_EQ(WinErrToZvErr(), c.status) << c.win;
  }
}

TEST(FileManagerShortcuts, ShortcutComponents) {
  // Only a component ending in ".lnk", in any case and at any depth, counts; "lnkx" and a name
  // without the dot do not.
  EXPECT_TRUE(HasShortcutComponent("C:\\a\\link.LNK"));
  EXPECT_TRUE(HasShortcutComponent("C:\\link.lnk\\file"));
  EXPECT_FALSE(HasShortcutComponent("C:\\link.lnkx\\file"));
  EXPECT_FALSE(HasShortcutComponent("C:\\linklnk"));
}

}  // namespace
