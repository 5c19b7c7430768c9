// Shortcuts inside file names: ".lnk" files written byte by byte from the
// link format, resolved in the middle and at the end of names, and from a
// thread of the other apartment model.
#include "zorvik/Shortcut.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TestSupport.h"
#include "zorvik/FileManager.h"
#include "zorvik/PlatformShellLink.h"

namespace {

namespace fs = std::filesystem;

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Header(uint32_t flags) {
  std::vector<uint8_t> b;
  Put32(b, 0x4C);
  std::vector<uint8_t> clsid = qxtest::Bytes("01 14 02 00 00 00 00 00 C0 00 00 00 00 00 00 46");
  b.insert(b.end(), clsid.begin(), clsid.end());
  Put32(b, flags);
  b.resize(0x4C, 0);  // attributes, times, size, icon, show command, hot key, reserved
  return b;
}

// A link whose link information holds a local base path and a suffix, in
// the ANSI form, or in both forms with the Unicode one preferred.
std::vector<uint8_t> LocalLink(const std::string& base, const std::string& suffix, bool unicode) {
  std::vector<uint8_t> b = Header(0x2 | (unicode ? 0x80 : 0));
  const uint32_t headerSize = unicode ? 0x24 : 0x1C;
  std::vector<uint8_t> volume;  // VolumeID: size, drive type, serial, label offset, empty label
  Put32(volume, 0x11);
  Put32(volume, 3);
  Put32(volume, 0x1234);
  Put32(volume, 0x10);
  volume.push_back(0);
  const uint32_t volumeOffset = headerSize;
  const uint32_t baseOffset = volumeOffset + static_cast<uint32_t>(volume.size());
  const uint32_t suffixOffset = baseOffset + static_cast<uint32_t>(base.size()) + 1;
  const uint32_t baseOffsetU = suffixOffset + static_cast<uint32_t>(suffix.size()) + 1;
  const uint32_t suffixOffsetU = baseOffsetU + 2 * (static_cast<uint32_t>(base.size()) + 1);
  const uint32_t size = unicode ? suffixOffsetU + 2 * (static_cast<uint32_t>(suffix.size()) + 1) : baseOffsetU;
  std::vector<uint8_t> info;
  Put32(info, size);
  Put32(info, headerSize);
  Put32(info, 0x1);  // volume ID and local base path
  Put32(info, volumeOffset);
  Put32(info, baseOffset);
  Put32(info, 0);
  Put32(info, suffixOffset);
  if (unicode) {
    Put32(info, baseOffsetU);
    Put32(info, suffixOffsetU);
  }
  info.insert(info.end(), volume.begin(), volume.end());
  // The ANSI strings of a Unicode link say something else, so the test sees
  // which form was read.
  std::string ansiBase = unicode ? std::string(base.size(), 'X') : base;
  info.insert(info.end(), ansiBase.begin(), ansiBase.end());
  info.push_back(0);
  info.insert(info.end(), suffix.begin(), suffix.end());
  info.push_back(0);
  if (unicode) {
    for (const std::string* s : {&base, &suffix}) {
      for (char c : *s) {
        info.push_back(static_cast<uint8_t>(c));
        info.push_back(0);
      }
      info.push_back(0);
      info.push_back(0);
    }
  }
  b.insert(b.end(), info.begin(), info.end());
  return b;
}

// A link that holds only an item-ID list (here an empty one).
std::vector<uint8_t> IdListLink() {
  std::vector<uint8_t> b = Header(0x1);
  b.push_back(2);
  b.push_back(0);
  b.push_back(0);  // the list's terminal ID
  b.push_back(0);
  return b;
}

class Shortcuts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(PathModelStart(), kNoError); }
  static void TearDownTestSuite() { PathModelStop(); }
  void SetUp() override {
    m_root = qxtest::NewScratchDir("qx_lnk_");
    fs::create_directories(m_root / "target" / "sub");
    std::ofstream(m_root / "target" / "f").put('x');
    std::ofstream(m_root / "top").put('x');
    setenv("QX_DRIVE_C", m_root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QX_DRIVE_C");
    fs::remove_all(m_root);
  }
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(m_root / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  fs::path m_root;
};

TEST_F(Shortcuts, ShortcutInTheMiddleOfAPath) {
  Write("link.lnk", LocalLink("C:\\target", "", false));
  Write("wide.lnk", LocalLink("C:\\tar", "get", true));
  Write("drive.lnk", LocalLink("C:\\", "", false));
  struct Case {
    const char* path;
    const char16_t* windows;
  } cases[] = {
      {"C:\\link.lnk\\f", u"C:\\target\\f"},
      {"C:\\wide.lnk\\sub", u"C:\\target\\sub"},
      {"C:\\drive.lnk\\top", u"C:\\top"},
      {"C:\\link.lnk", u"C:\\target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathRef p(c.path, kPathFormatDisplay);
    std::u16string w;
    ASSERT_EQ(PathToWindowsPath(p, &w, true), kNoError);
    EXPECT_EQ(w, c.windows);
    ASSERT_EQ(PathToWindowsPath(p, &w, false), kNoError);
    EXPECT_NE(w, c.windows);  // nothing resolved unless asked
  }
  Path f = new PathRef("C:\\link.lnk\\f", kPathFormatDisplay);
  EXPECT_EQ(FPathEntryKind(f), 1);
  FDestroyPath(&f);
}

TEST_F(Shortcuts, ComponentWithoutTheExtension) {
  Write("link.lnk", LocalLink("C:\\target", "", false));
  std::u16string name = u"C:\\link\\f";
  EXPECT_TRUE(ResolveShortcutsInPath(name));
  EXPECT_EQ(name, u"C:\\target\\f");
  // A name whose components all exist is left alone.
  std::u16string plain = u"C:\\target\\f";
  EXPECT_FALSE(ResolveShortcutsInPath(plain));
  EXPECT_EQ(plain, u"C:\\target\\f");
}

TEST_F(Shortcuts, LinksWithoutALocalPathFailCleanly) {
  Write("ids.lnk", IdListLink());
  std::vector<uint8_t> cut = LocalLink("C:\\target", "", false);
  cut.resize(0x60);
  Write("cut.lnk", cut);
  Write("junk.lnk", qxtest::Bytes("00 01 02 03"));
  for (const char16_t* n : {u"C:\\ids.lnk", u"C:\\cut.lnk", u"C:\\junk.lnk"}) {
    std::u16string name = n;
    EXPECT_FALSE(Win32ResolveShortCut(name));
    EXPECT_EQ(name, n);
  }
}

// A target longer than a path may be is refused, even when its first 259
// units name an existing folder; one of exactly 259 units is taken when it
// exists.
TEST_F(Shortcuts, TargetsTooLongForAPathAreRefused) {
  const std::string a(100, 'a'), b(100, 'b'), c(54, 'c');
  const std::string longest = "C:\\" + a + "\\" + b + "\\" + c;
  ASSERT_EQ(longest.size(), 259u);
  fs::create_directories(m_root / a / b / c / "deeper");
  struct Case {
    std::string target;
    bool resolved;
  } cases[] = {
      {longest, true},
      {longest + "x", false},
      {longest + "\\deeper", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target.size());
    Write("long.lnk", LocalLink(k.target, "", false));
    std::u16string name = u"C:\\long.lnk";
    EXPECT_EQ(Win32ResolveShortCut(name), k.resolved);
    EXPECT_EQ(name, k.resolved ? std::u16string(k.target.begin(), k.target.end()) : u"C:\\long.lnk");
  }
}

TEST_F(Shortcuts, ApartmentModels) {
  Write("link.lnk", LocalLink("C:\\target", "", false));
  // A thread without an apartment: reported, then resolved on the thread.
  {
    qxtest::ReportCapture capture;
    std::u16string name = u"C:\\link.lnk";
    std::thread([&] { EXPECT_TRUE(Win32ResolveShortCut(name)); }).join();
    EXPECT_EQ(name, u"C:\\target");
    EXPECT_TRUE(capture.Has(0x50a70504, "Win32ResolveShortCut called from thread that wasn't CoInitialized()."));
  }
  // A thread of the same model resolves quietly.
  {
    qxtest::ReportCapture capture;
    std::u16string name = u"C:\\link.lnk";
    std::thread([&] {
      EXPECT_EQ(CoInitialize(nullptr), S_OK);
      EXPECT_TRUE(Win32ResolveShortCut(name));
      CoUninitialize();
    }).join();
    EXPECT_EQ(name, u"C:\\target");
    EXPECT_TRUE(capture.WithId(0x50a70504).empty());
  }
  // A multithreaded apartment cannot host the link: a thread of its own does.
  {
    std::u16string name = u"C:\\link.lnk";
    bool resolved = false;
    std::thread([&] {
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
      resolved = Win32ResolveShortCut(name);
      CoUninitialize();
    }).join();
    EXPECT_TRUE(resolved);
    EXPECT_EQ(name, u"C:\\target");
  }
}

TEST(ShellLink, ObjectsNeedAnApartment) {
  std::thread([] {
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &out),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &out), S_OK);
    static_cast<IShellLinkW*>(out)->Release();
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

}  // namespace
