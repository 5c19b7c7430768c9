// Resource files in memory: adding and fetching resources the way lists of
// types are saved and loaded, the null resource file, ownership of the added
// handles and the resource manager's stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/Resources.h"

namespace {

using qxtest::ReportCapture;

constexpr _ResourceType kTypes = 0x54447363;  // 'TDsc'
constexpr _ResourceType kOther = 0x4c495354;  // 'LIST'
constexpr uint32_t kOpenFilesAtStopId = 0x5a0c7d31;

UHandle HandleOf(const std::string& bytes) {
  UHandle h = DSNewHandle(static_cast<uint32_t>(bytes.size()));
  if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

std::string BytesOf(UHandle h) { return std::string(reinterpret_cast<const char*>(*h), DSGetHandleSize(h)); }

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ResourceManagerService()->Acquire(), kNoError);
    ASSERT_EQ(RNewFile(&m_file), kNoError);
  }
  void TearDown() override {
    RCloseFile(m_file);
    ResourceManagerService()->Release();
  }
  int32_t m_file = 0;
};

TEST_F(Resources, AddedResourcesAreFetchedByTypeAndIdAsTheFilesOwnHandles) {
  struct Entry {
    uint32_t id;
    _ResourceType type;
    std::string bytes;
  } entries[] = {
      {1, kTypes, std::string("\x00\x00\x00\x01\x00\x04\x00\x03\x01\x00", 10)},
      {2, kTypes, "second"},
      {1, kOther, "same id, other type"},
      {0xFFFFFFFFu, kTypes, ""},
  };
  std::vector<UHandle> added;
  for (const Entry& e : entries) {
    UHandle h = HandleOf(e.bytes);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(RAdd(h, e.id, e.type, m_file, 0), kNoError);
    added.push_back(h);
  }
  for (size_t i = 0; i < added.size(); ++i) {
    SCOPED_TRACE(i);
    UHandle got = nullptr;
    ASSERT_EQ(RGet(entries[i].id, entries[i].type, m_file, &got), kNoError);
    EXPECT_EQ(got, added[i]);  // not a copy: the caller neither owns nor disposes it
    EXPECT_EQ(BytesOf(got), entries[i].bytes);
  }
  // Fetching twice hands out the same handle again.
  UHandle again = nullptr;
  EXPECT_EQ(RGet(2, kTypes, m_file, &again), kNoError);
  EXPECT_EQ(again, added[1]);
}

TEST_F(Resources, MissingResourcesAndTheNullResourceFile) {
  UHandle h = HandleOf("data");
  ASSERT_EQ(RAdd(h, 7, kTypes, m_file, 0), kNoError);
  int32_t empty = 0;
  ASSERT_EQ(RNewFile(&empty), kNoError);
  EXPECT_NE(empty, m_file);
  EXPECT_NE(empty, kNullResFileRefNum);

  struct Case {
    const char* what;
    uint32_t id;
    _ResourceType type;
    int32_t file;
    ZvErr status;
  } cases[] = {
      {"other id", 8, kTypes, m_file, kNotFound},
      {"other type", 7, kOther, m_file, kNotFound},
      {"another file", 7, kTypes, empty, kNotFound},
      {"file 0", 7, kTypes, kNullResFileRefNum, kNullResourceFile},
      {"a number no file has", 7, kTypes, m_file + 1000, kNullResourceFile},
      {"a negative number", 7, kTypes, -1, kNullResourceFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UHandle got = h;  // must be nulled
    EXPECT_EQ(RGet(c.id, c.type, c.file, &got), c.status);
    EXPECT_EQ(got, nullptr);
  }
  EXPECT_EQ(RGet(7, kTypes, m_file, nullptr), kBadArgument);
  EXPECT_EQ(RCloseFile(empty), kNoError);
  EXPECT_EQ(RCloseFile(empty), kNullResourceFile);
  EXPECT_EQ(RCloseFile(kNullResFileRefNum), kNullResourceFile);
}

TEST_F(Resources, ARefusedAddLeavesTheHandleWithTheCaller) {
  UHandle stored = HandleOf("stored");
  ASSERT_EQ(RAdd(stored, 1, kTypes, m_file, 0), kNoError);
  UHandle freed = HandleOf("freed");
  ASSERT_EQ(DSDisposeHandle(freed), kNoError);
  UPtr bytes = DSNewPtr(8);
  UPtr* foreign = &bytes;

  struct Case {
    const char* what;
    bool fresh;  // a new handle of the caller's, else `h`
    UHandle h;
    uint32_t id;
    int32_t file;
    int32_t flags;
    ZvErr status;
  } cases[] = {
      {"file 0", true, nullptr, 2, kNullResFileRefNum, 0, kNullResourceFile},
      {"a file not open", true, nullptr, 2, m_file + 1000, 0, kNullResourceFile},
      {"flags", true, nullptr, 2, m_file, 1, kBadArgument},
      {"taken type and id", true, nullptr, 1, m_file, 0, kAlreadyExists},
      {"null handle", false, nullptr, 2, m_file, 0, kBadArgument},
      {"freed handle", false, freed, 2, m_file, 0, kNotAMemoryBlock},
      {"foreign pointer", false, foreign, 2, m_file, 0, kNotAMemoryBlock},
      {"a handle that is a resource already", false, stored, 2, m_file, 0, kAlreadyExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UHandle h = c.fresh ? HandleOf("mine") : c.h;
    EXPECT_EQ(RAdd(h, c.id, kTypes, c.file, c.flags), c.status);
    if (c.fresh) {
      EXPECT_EQ(DSDisposeHandle(h), kNoError);  // still the caller's
    }
    UHandle got = nullptr;
    EXPECT_EQ(RGet(2, kTypes, m_file, &got), kNotFound);
  }
  UHandle got = nullptr;
  ASSERT_EQ(RGet(1, kTypes, m_file, &got), kNoError);
  EXPECT_EQ(got, stored);
  EXPECT_EQ(BytesOf(got), "stored");
  DSDisposePtr(bytes);
}

TEST_F(Resources, ClosingAFileDisposesItsResources) {
  int32_t file = 0;
  ASSERT_EQ(RNewFile(&file), kNoError);
  UHandle a = HandleOf("a");
  UHandle b = DSNewAlignedHClr(100, 64, 4);
  ASSERT_EQ(RAdd(a, 1, kTypes, file, 0), kNoError);
  ASSERT_EQ(RAdd(b, 2, kTypes, file, 0), kNoError);
  ASSERT_EQ(RCloseFile(file), kNoError);
  EXPECT_EQ(IsDSHandle(a), 0);
  EXPECT_EQ(IsDSHandle(b), 0);
  UHandle got = nullptr;
  EXPECT_EQ(RGet(1, kTypes, file, &got), kNullResourceFile);
  // A new file never reuses the closed one's number right away.
  int32_t next = 0;
  ASSERT_EQ(RNewFile(&next), kNoError);
  EXPECT_NE(next, file);
  EXPECT_EQ(RCloseFile(next), kNoError);
}

TEST(ResourceManager, StopClosesTheFilesLeftOpenAndFilesNeedTheService) {
  ReportCapture capture;
  int32_t file = 0;
  EXPECT_EQ(RNewFile(&file), kGenericFailure);  // not running
  EXPECT_EQ(capture.Reports().size(), 1u);
  EXPECT_EQ(capture.Reports()[0].level, kDbgError);

  ASSERT_EQ(ResourceManagerService()->Acquire(), kNoError);
  ASSERT_EQ(RNewFile(&file), kNoError);
  UHandle h = HandleOf("left open");
  ASSERT_EQ(RAdd(h, 1, kTypes, file, 0), kNoError);
  ResourceManagerService()->Release();
  // Starting the services may describe the processor, which some processors report on.
  const auto reports = capture.WithId(kOpenFilesAtStopId);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, kDbgInfo2);
  EXPECT_EQ(reports[0].text, "The Resource Manager is being shut down with open files!");
  EXPECT_EQ(IsDSHandle(h), 0);

  UHandle got = nullptr;
  EXPECT_EQ(RGet(1, kTypes, file, &got), kNullResourceFile);
  UHandle mine = HandleOf("mine");
  EXPECT_EQ(RAdd(mine, 1, kTypes, file, 0), kNullResourceFile);
  EXPECT_EQ(DSDisposeHandle(mine), kNoError);

  // A clean stop says nothing.
  ASSERT_EQ(ResourceManagerService()->Acquire(), kNoError);
  ResourceManagerService()->Release();
  EXPECT_EQ(capture.WithId(kOpenFilesAtStopId).size(), 1u);
}

TEST(ResourceManager, DependsOnTheMemoryPathAndFileManagersInThatOrder) {
  ServiceDependencyList list;
  ResourceManagerService()->AddDependencies(&list);
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.GetCount(); ++i) names.push_back(list.GetAt(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"MemoryManager", "PathManager", "FileManager"}));
  ResourceManagerService()->Acquire();
  ResourceManagerService()->Release();  // the getter made the singleton: let it go
}

}  // namespace
