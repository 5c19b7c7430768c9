// The drive map and the file calls behind Windows-form names.
#include "zorvik/PlatformFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Each byte becomes one UTF-16 unit, so this widening holds only for ASCII text, and every name
// the tests pass through it is ASCII.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Each test gets a fresh scratch folder that QX_DRIVE_C maps as drive C, so every C: name in these
// tests resolves inside it.
class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = qxtest::NewScratchDir("qx_pf_");
    // The last argument 1 replaces any QX_DRIVE_C value the process already had.
    setenv("QX_DRIVE_C", m_root.c_str(), 1);
  }
  void TearDown() override {
    // The drive mapping is removed before the folder, so no later test sees a C: that points at a
    // removed folder.
    unsetenv("QX_DRIVE_C");
    fs::remove_all(m_root);
  }
  fs::path m_root;
};

TEST_F(PlatformFiles, DriveMap) {
  struct Case {
    const char* windows;
    std::string native;
  } cases[] = {
      {"Z:\\opt\\app\\bin\\host", "/opt/app/bin/host"},
      {"Z:\\", "/"},
      {"z:", "/"},
      {"\\\\?\\Z:\\tmp", "/tmp"},
      {"C:\\dir\\file", m_root.string() + "/dir/file"},
      {"C:\\", m_root.string() + "/"},
  };
  for (const Case& c : cases) {
    std::string native;
    // NativeFileName reports failure by returning false, and it sets the last error that the
    // checks below read.
    ASSERT_TRUE(NativeFileName(W(c.windows).c_str(), &native)) << c.windows;
    EXPECT_EQ(native, c.native) << c.windows;
  }
  std::string native;
  // A letter with no mapping fails with ERROR_PATH_NOT_FOUND, and a server-and-share name fails
  // with ERROR_BAD_NETPATH.
  EXPECT_FALSE(NativeFileName(u"Q:\\x", &native));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(NativeFileName(u"\\\\server\\share\\x", &native));
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
}

// Linux paths back into Windows form through the same map: the mapped drive
// whose folder holds the path most closely, else Z:.
TEST_F(PlatformFiles, DriveMapBackwards) {
  const fs::path inner = m_root / "inner";
  // D: sits inside C:'s folder, so paths under inner match both drives and must take the closer
  // one.
  setenv("QX_DRIVE_D", inner.c_str(), 1);
  struct Case {
    std::string native;
    const char16_t* windows;
  } cases[] = {
      {"/opt/app/bin/host", u"Z:\\opt\\app\\bin\\host"},
      {"/", u"Z:\\"},
      {"/tmp/caf\xC3\xA9", u"Z:\\tmp\\caf\u00E9"},
      {m_root.string(), u"C:\\"},
      {m_root.string() + "/dir/file", u"C:\\dir\\file"},
      {m_root.string() + "/innerX", u"C:\\innerX"},  // a folder name's prefix is not the folder
      {inner.string() + "/x", u"D:\\x"},          // the closer mapping wins
      {"rel/x", u"rel\\x"},
      {"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    const std::u16string windows = LinuxPathToWindowsPath(c.native.c_str());
    EXPECT_EQ(windows, c.windows);
    std::string back;
    // Only absolute paths go back through NativeFileName; relative and empty ones have no drive to
    // map.
    if (!c.native.empty() && c.native[0] == '/') {
      ASSERT_TRUE(NativeFileName(windows.c_str(), &back));
      while (back.size() > 1 && back.back() == '/') back.pop_back();
      EXPECT_EQ(back, c.native);
    }
  }
  // A null path gives empty text rather than failing.
  EXPECT_EQ(LinuxPathToWindowsPath(nullptr), u"");
  unsetenv("QX_DRIVE_D");
}

// The directory is set and read in Windows form, and the native current directory is restored at
// the end because it is shared by the whole process.
TEST_F(PlatformFiles, CurrentDirectoryInWindowsForm) {
  fs::path old = fs::current_path();
  fs::create_directories(m_root / "sub");
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\sub"));
  char buffer[512];
  uint32_t n = GetCurrentDirectoryA(sizeof(buffer), buffer);
  EXPECT_EQ(std::string(buffer, n), "C:\\sub");
  // Three bytes cannot hold "C:\sub", so nothing is copied and the call returns 7, the six
  // characters and the NUL.
  EXPECT_EQ(GetCurrentDirectoryA(3, buffer), 7u);  // the size needed
  ASSERT_TRUE(SetCurrentDirectoryW(u"Z:\\tmp"));
  n = GetCurrentDirectoryA(sizeof(buffer), buffer);
  EXPECT_EQ(std::string(buffer, n), "Z:\\tmp");
  fs::current_path(old);
}

// Each failing call is checked against the exact error code it leaves in GetLastError.
TEST_F(PlatformFiles, FileCallsAndErrors) {
  HANDLE h = CreateFileW(u"C:\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint32_t written = 0;
  EXPECT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  EXPECT_TRUE(CloseHandle(h));
  // CREATE_NEW refuses a name that already exists rather than truncating the file.
  EXPECT_EQ(CreateFileW(u"C:\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  h = CreateFileW(u"C:\\f.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char text[8] = {};
  uint32_t read = 0;
  EXPECT_TRUE(ReadFile(h, text, sizeof(text), &read, nullptr));
  EXPECT_EQ(std::string(text, read), "hello");
  EXPECT_TRUE(CloseHandle(h));

  // A plain file reports FILE_ATTRIBUTE_NORMAL, not 0.
  EXPECT_EQ(GetFileAttributesW(u"C:\\f.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(SetFileAttributesW(u"C:\\f.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"C:\\f.txt"), FILE_ATTRIBUTE_READONLY);
  // The attribute is set back to normal before the file is moved and deleted.
  EXPECT_TRUE(SetFileAttributesW(u"C:\\f.txt", FILE_ATTRIBUTE_NORMAL));

  EXPECT_TRUE(CreateDirectoryW(u"C:\\d", nullptr));
  EXPECT_EQ(GetFileAttributesW(u"C:\\d"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\d", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  EXPECT_EQ(GetFileAttributesW(u"C:\\missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing parent folder gives ERROR_PATH_NOT_FOUND, where a missing last name gives
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesW(u"C:\\nodir\\missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The name is 303 units long and is refused with ERROR_FILENAME_EXCED_RANGE.
  std::u16string tooLong = u"C:\\" + std::u16string(300, u'x');
  EXPECT_FALSE(CreateDirectoryW(tooLong.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

  EXPECT_TRUE(MoveFileW(u"C:\\f.txt", u"C:\\d\\g.txt"));
  EXPECT_FALSE(MoveFileW(u"C:\\missing", u"C:\\other"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\d"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // DeleteFileW refuses a folder with ERROR_ACCESS_DENIED, and RemoveDirectoryW succeeds only once
  // the folder is empty.
  EXPECT_FALSE(DeleteFileW(u"C:\\d"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW(u"C:\\d\\g.txt"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\d"));
  EXPECT_FALSE(fs::exists(m_root / "d"));
}

// Each kind of file tells its type, and a FIFO without a writer opens for
// reading at once and reads as ended.
TEST_F(PlatformFiles, FileTypes) {
  std::ofstream(m_root / "f").put('x');
  fs::create_directories(m_root / "d");
  // The FIFO has no writer; opening it must not wait for one.
  ASSERT_TRUE(qxtest::MakeFifo(m_root / "p"));
  // The cases run inside the lambda, which collects its problems in the text it returns instead of
  // asserting.
  qxtest::ExpectEndsInTime([] {
    const struct {
      const char16_t* name;
      uint32_t type;
    } cases[] = {{u"C:\\f", FILE_TYPE_DISK}, {u"C:\\d", FILE_TYPE_DISK}, {u"Z:\\dev\\zero", FILE_TYPE_CHAR},
                 {u"C:\\p", FILE_TYPE_PIPE}};
    std::string failures;
    for (const auto& c : cases) {
      const std::string name(c.name, c.name + std::char_traits<char16_t>::length(c.name));
      HANDLE h = CreateFileW(c.name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        failures += name + " does not open; ";
        continue;
      }
      if (GetFileType(h) != c.type) failures += name + " has the type " + std::to_string(GetFileType(h)) + "; ";
      char byte = 0;
      // read starts at 1, so a ReadFile that reports success without setting it to 0 is caught.
      uint32_t read = 1;
      if (c.type == FILE_TYPE_PIPE && (!ReadFile(h, &byte, 1, &read, nullptr) || read != 0))
        failures += name + " does not read as ended; ";
      CloseHandle(h);
    }
    return failures;
  });
  // An invalid handle has an unknown type and sets ERROR_INVALID_HANDLE.
  EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(PlatformFiles, LastWriteTimeKeepsSubSeconds) {
  std::ofstream(m_root / "t").put('x');
  // A whole second plus 123456700 ns: the 100-ns units keep the fraction.
  auto whole = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
  // Whole seconds plus 123456700 ns give 1234567 units of 100 ns as the fraction.
  fs::last_write_time(m_root / "t", whole + std::chrono::nanoseconds(123456700));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\t", &data));
  EXPECT_EQ(data.nFileSizeLow, 1u);
  // The two halves of the FILETIME make one count of 100-ns units; its epoch lies a whole number
  // of seconds from the Unix one, so modulo 10000000 leaves the sub-second part.
  uint64_t t = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  EXPECT_EQ(t % 10000000ull, 1234567u);
}

}  // namespace
