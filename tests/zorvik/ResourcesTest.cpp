// Resource files in memory: adding and fetching resources the way lists of
// types are saved and loaded, the null resource objects, ownership of the
// added handles, and the resource manager's start and stop with the jar of
// the open files' cookies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "zorvik/CookieManager.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/Resources.h"
#include "zorvik/ThMutex.h"

namespace {

using qxtest::Report;
using qxtest::ReportCapture;

constexpr uint32_t kNotRunningId = 0x2b5c91e4;
constexpr uint32_t kOpenFilesAtStopId = 0x5a0c7d31;
constexpr uint32_t kReleasingNonResourceId = 0x71d4b8e0;
constexpr uint32_t kCookiesRemainingId = 0x4e19b0c6;
constexpr uint32_t kJarStatisticsId = 0x1d8f3e27;

constexpr _ResourceType kTypes = 0x54447363;  // 'TDsc'
constexpr _ResourceType kOther = 0x4c495354;  // 'LIST'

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

// Each entry is added under its own id and type, and all share one file: a binary blob with zero
// bytes in it, a second id of the same type, id 1 again under the other type, and the largest
// unsigned id with an empty body.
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
    // With flags 0 the file takes the handle, so the test never disposes these handles. Closing
    // the file in TearDown disposes them, as ClosingAFileDisposesItsResources shows.
    ASSERT_EQ(RAdd(h, e.id, e.type, m_file, 0), kNoError);
    added.push_back(h);
  }
  // Entries are fetched in the order they were added, and SCOPED_TRACE(i) names the entry that
  // failed.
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

// A missing resource in an open file yields kNotFound. Any number that names no open file yields
// kNullResourceFile: file 0, an unused number or a negative one.
TEST_F(Resources, MissingResourcesAndTheNullResourceFile) {
  UHandle h = HandleOf("data");
  ASSERT_EQ(RAdd(h, 7, kTypes, m_file, 0), kNoError);
  // A second, empty file shows that lookups are per file; its number differs both from m_file and
  // from the null file number.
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
    // Presetting the output to a non-null value makes each failing RGet clear it itself, whichever
    // of the two statuses it returns.
    UHandle got = h;  // must be nulled
    EXPECT_EQ(RGet(c.id, c.type, c.file, &got), c.status);
    EXPECT_EQ(got, nullptr);
  }
  // A null output pointer is refused with kBadArgument even though resource 7 exists in m_file.
  EXPECT_EQ(RGet(7, kTypes, m_file, nullptr), kBadArgument);
  EXPECT_EQ(RCloseFile(empty), kNoError);
  // The first close ended the number, so closing it a second time finds no file.
  EXPECT_EQ(RCloseFile(empty), kNullResourceFile);
  EXPECT_EQ(RCloseFile(kNullResFileRefNum), kNullResourceFile);
}

// Each refused RAdd must leave the handle with the caller and add nothing under id 2.
TEST_F(Resources, ARefusedAddLeavesTheHandleWithTheCaller) {
  UHandle stored = HandleOf("stored");
  ASSERT_EQ(RAdd(stored, 1, kTypes, m_file, 0), kNoError);
  UHandle freed = HandleOf("freed");
  ASSERT_EQ(DSDisposeHandle(freed), kNoError);
  // `foreign` is the address of a local pointer to a plain DSNewPtr block. It has the shape of a
  // handle but was not made as one, so RAdd answers kNotAMemoryBlock.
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
    // A fresh handle is made for each refusal that is about file or id, so that a successful
    // DSDisposeHandle afterwards proves the refused add neither freed nor kept it.
    UHandle h = c.fresh ? HandleOf("mine") : c.h;
    EXPECT_EQ(RAdd(h, c.id, kTypes, c.file, c.flags), c.status);
    if (c.fresh) {
      EXPECT_EQ(DSDisposeHandle(h), kNoError);  // still the caller's
    }
    UHandle got = nullptr;
    // Id 2 stays absent after every refusal, so no refused add left a partial entry behind.
    EXPECT_EQ(RGet(2, kTypes, m_file, &got), kNotFound);
  }
  UHandle got = nullptr;
  ASSERT_EQ(RGet(1, kTypes, m_file, &got), kNoError);
  EXPECT_EQ(got, stored);
  EXPECT_EQ(BytesOf(got), "stored");
  // `bytes` was never given to the file, so the test frees it itself.
  DSDisposePtr(bytes);
}

TEST_F(Resources, ClosingAFileDisposesItsResources) {
  int32_t file = 0;
  ASSERT_EQ(RNewFile(&file), kNoError);
  UHandle a = HandleOf("a");
  // An aligned, cleared handle shows that closing the file also disposes handles from the aligned
  // allocator, not only plain ones.
  UHandle b = DSNewAlignedHClr(100, 64, 4);
  ASSERT_EQ(RAdd(a, 1, kTypes, file, 0), kNoError);
  ASSERT_EQ(RAdd(b, 2, kTypes, file, 0), kNoError);
  ASSERT_EQ(RCloseFile(file), kNoError);
  // Both handles stopped being handles because of the close alone; the test never disposed them.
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

// Returns -1 if the query fails, so a comparison with an expected count also fails. The jar holds
// one cookie per open file: the count goes 0, 2, 1, 0 in the start test.
int32_t OpenFileCookies() {
  int32_t count = -1;
  EXPECT_EQ(GetJarCookieCount(ResourceClassStorageJar(), &count), kNoError);
  return count;
}

TEST(ResourceManager, StopClosesTheFilesLeftOpenAndFilesNeedTheService) {
  ReportCapture capture;
  int32_t file = 0;
  // This test has no fixture, so the manager is not running yet; RNewFile fails and gives exactly
  // one error report.
  EXPECT_EQ(RNewFile(&file), kGenericFailure);  // not running
  ASSERT_EQ(capture.WithId(kNotRunningId).size(), 1u);
  EXPECT_EQ(capture.WithId(kNotRunningId)[0].level, kDbgError);
  EXPECT_EQ(capture.WithId(kNotRunningId)[0].text, "RNewFile: the resource manager is not running");

  ASSERT_EQ(ResourceManagerService()->Acquire(), kNoError);
  ASSERT_EQ(RNewFile(&file), kNoError);
  UHandle h = HandleOf("left open");
  ASSERT_EQ(RAdd(h, 1, kTypes, file, 0), kNoError);
  EXPECT_TRUE(capture.WithId(kOpenFilesAtStopId).empty());
  // This Release drops the last user while the file is still open. It gives the shutdown report,
  // the remaining-cookies report and the statistics, and the file's resource handle is disposed.
  ResourceManagerService()->Release();
  // The jar still held the open file's cookie.
  const std::vector<Report> open = capture.WithId(kOpenFilesAtStopId);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].level, kDbgInfo2);
  EXPECT_EQ(open[0].text, "The Resource Manager is being shut down with open files!");
  EXPECT_TRUE(capture.Has(kCookiesRemainingId, "Disposing jar with 1 cookies remaining"));
  ASSERT_EQ(capture.WithId(kJarStatisticsId).size(), 1u);
  // highWater=1 is the most cookies the jar held at once, here the single open file.
  EXPECT_NE(capture.WithId(kJarStatisticsId)[0].text.find("highWater=1;"), std::string::npos);
  EXPECT_EQ(IsDSHandle(h), 0);

  UHandle got = nullptr;
  // After the stop the old number names no file: RGet fails, and a refused RAdd leaves `mine` with
  // the caller to dispose.
  EXPECT_EQ(RGet(1, kTypes, file, &got), kNullResourceFile);
  UHandle mine = HandleOf("mine");
  EXPECT_EQ(RAdd(mine, 1, kTypes, file, 0), kNullResourceFile);
  EXPECT_EQ(DSDisposeHandle(mine), kNoError);

  // A stop after every file was closed reports only the jar's statistics.
  capture.Clear();
  ASSERT_EQ(ResourceManagerService()->Acquire(), kNoError);
  ASSERT_EQ(RNewFile(&file), kNoError);
  ASSERT_EQ(RCloseFile(file), kNoError);
  ResourceManagerService()->Release();
  EXPECT_TRUE(capture.WithId(kOpenFilesAtStopId).empty());
  EXPECT_TRUE(capture.WithId(kCookiesRemainingId).empty());
  ASSERT_EQ(capture.WithId(kJarStatisticsId).size(), 1u);
  // Matching the exact statistics text ties this test to the jar's report format.
  EXPECT_NE(capture.WithId(kJarStatisticsId)[0].text.find("highWater=1; nTreeNodes=3; nPouches=1;"),
            std::string::npos);
}

TEST(ResourceManager, StartMakesTheJarOfTheOpenFilesAndTheLocks) {
  // The jar exists only while the manager runs: it is null before Acquire and null again after the
  // final Release.
  EXPECT_EQ(ResourceClassStorageJar(), nullptr);
  ASSERT_EQ(ResourceManagerService()->Acquire(), kNoError);
  MCJar jar = ResourceClassStorageJar();
  ASSERT_NE(jar, nullptr);
  // The jar keeps one class-storage pointer per cookie.
  EXPECT_EQ((*jar)->cookieSize, static_cast<int32_t>(sizeof(void*)));
  // The entry size follows the pointer size: 12 bytes with 4-byte pointers, 16 with 8-byte ones.
  EXPECT_EQ((*jar)->entrySize, sizeof(void*) == 4 ? 12 : 16);
  EXPECT_EQ((*jar)->alignFlag, 0u);
  // Without a configuration the settings keep their defaults.
  EXPECT_TRUE(ShareReadOnlyResourceFiles());
  EXPECT_FALSE(UseWeakRsrcFileValidation());
  // The shared read-only lock is a live ThMutex, checked by its verifier field, and like the jar
  // it is gone after Release.
  ThMutex* shared = SharedReadOnlyResourceLock();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->verifier, kThMutexVerifier);

  EXPECT_EQ(OpenFileCookies(), 0);
  int32_t a = 0, b = 0;
  ASSERT_EQ(RNewFile(&a), kNoError);
  ASSERT_EQ(RNewFile(&b), kNoError);
  EXPECT_EQ(OpenFileCookies(), 2);
  EXPECT_EQ(RCloseFile(a), kNoError);
  EXPECT_EQ(OpenFileCookies(), 1);
  // A refused second close leaves the cookie count at 1, so only real closes remove cookies.
  EXPECT_EQ(RCloseFile(a), kNullResourceFile);
  EXPECT_EQ(OpenFileCookies(), 1);
  EXPECT_EQ(RCloseFile(b), kNoError);
  EXPECT_EQ(OpenFileCookies(), 0);
  // highWater is 2 because both files were open at the same time.
  EXPECT_EQ((*jar)->highWater, 2);

  ResourceManagerService()->Release();
  EXPECT_EQ(ResourceClassStorageJar(), nullptr);
  EXPECT_EQ(SharedReadOnlyResourceLock(), nullptr);
}

// The null file answers every call with a fixed status: lookups and counts give kNullResourceFile,
// release and detach give kNotAResource, and the three setters give kAccessDenied.
TEST(NullResources, EveryFileOperationFailsWithItsFixedStatus) {
  NULLResFile* file = TheNULLResFile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(TheNULLResFile(), file);  // one object for the whole process
  // The one object is driven through both its ResFile and ResChain interfaces.
  ResFile* f = file;
  ResChain* c = file;
  // Outputs the operations must leave alone.
  UHandle h = reinterpret_cast<UHandle>(&h);
  ResChain* next = c;
  int32_t n = 77;
  uint32_t size = 77;
  uint8_t name[4] = {3, 'a', 'b', 'c'};
  struct Case {
    int position;  // counted from the destructor as 1
    std::function<ZvErr()> call;
    ZvErr status;
  } cases[] = {
      {2, [&] { return f->Close(); }, kNullResourceFile},
      {3, [&] { return f->GetResource(kTypes, 1, &h); }, kNullResourceFile},
      {4, [&] { return f->GetNamedResource(kTypes, name, &h); }, kNullResourceFile},
      {5, [&] { return f->GetIndexedResource(kTypes, 1, &h); }, kNullResourceFile},
      {6, [&] { return f->ReleaseResource(kTypes, 1, h); }, kNotAResource},
      {7, [&] { return f->AddResource(h, kTypes, 1, 0); }, kNullResourceFile},
      {8, [&] { return f->DetachResource(kTypes, 1); }, kNotAResource},
      {9, [&] { return f->Flush(); }, kNullResourceFile},
      {10, [&] { return f->SetResourceInfo(kTypes, 1, 2, name, 0); }, kNullResourceFile},
      {11, [&] { return f->GetResourceInfo(kTypes, 1, name, &n); }, kNullResourceFile},
      {12, [&] { return f->ChangeResourceId(kTypes, 1, kOther, 2); }, kNullResourceFile},
      {13, [&] { return f->GetResourceSize(kTypes, 1, &size); }, kNullResourceFile},
      {14, [&] { return c->CountTypes(&n); }, kNullResourceFile},
      {15, [&] { return c->CountResources(kTypes, &n); }, kNullResourceFile},
      {16, [&] { return c->GetNextInChain(&next); }, kNullResourceFile},
      {17, [&] { return c->FindResource(kTypes, 1, &h); }, kNullResourceFile},
      {18, [&] { return c->CountResourcesInChain(kTypes, &n); }, kNullResourceFile},
      {19, [&] { return c->CountTypesInChain(&n); }, kNullResourceFile},
      {20, [&] { return c->FindNamedResource(kTypes, name, &h); }, kNullResourceFile},
      {21, [&] { return c->GetFileRefNum(&n); }, kNullResourceFile},
      {22, [&] { return c->GetAttributes(&n); }, kNullResourceFile},
      {23, [&] { return c->SetAttributes(1); }, kAccessDenied},
      {24, [&] { return c->SetVersion(1); }, kAccessDenied},
      {25, [&] { return c->SetCreator(1); }, kAccessDenied},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.position);
    EXPECT_EQ(k.call(), k.status);
    EXPECT_EQ(h, reinterpret_cast<UHandle>(&h));
    EXPECT_EQ(next, c);
    EXPECT_EQ(n, 77);
    EXPECT_EQ(size, 77u);
    // The Pascal name must keep its length byte 3 and its bytes "abc".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), 4), "\x03" "abc");
  }
}

TEST(NullResources, TheNullResourceReportsItsReleaseAndAnswersFixedValues) {
  Resource* r = TheNULLResource();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(TheNULLResource(), r);
  ReportCapture capture;
  // Release is the one operation on the null resource that reports; it does so at info level 2
  // under its own id.
  EXPECT_EQ(r->Release(), kNotAResource);
  const std::vector<Report> reports = capture.WithId(kReleasingNonResourceId);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, kDbgInfo2);
  EXPECT_EQ(reports[0].text, "Releasing a non-resource");

  UHandle h = reinterpret_cast<UHandle>(&h);
  const uint8_t name[2] = {1, 'x'};
  // The calls run while the array is being built, in the order listed, so the loop below only
  // compares the stored results. The getters answer 0 and the other calls answer kNotAResource.
  struct Case {
    int position;
    int32_t result, expected;
  } cases[] = {
      {3, r->Detach(), kNotAResource},
      {4, r->Load(), kNotAResource},
      {5, r->SetSize(8), kNotAResource},
      {6, r->SetAttributes(1), kNotAResource},
      {7, r->SetInfo(kTypes, 1, name), kNotAResource},
      {8, r->GetData(&h), kNotAResource},
      {9, static_cast<int32_t>(r->GetSize()), 0},
      {10, r->MarkChanged(), kNotAResource},
      {11, static_cast<int32_t>(r->GetType()), 0},
      {12, static_cast<int32_t>(r->GetId()), 0},
      {13, r->IsOfType(kTypes), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(c.result, c.expected);
  }
  EXPECT_EQ(h, reinterpret_cast<UHandle>(&h));
  // Only the release reports.
  EXPECT_EQ(capture.WithId(kReleasingNonResourceId).size(), 1u);
}

TEST(ResourceManager, DependsOnTheMemoryPathAndFileManagersInThatOrder) {
  ServiceDependencyList list;
  ResourceManagerService()->AddDependencies(&list);
  std::vector<std::string> names;
  // The order of the names is checked, not only which names appear.
  for (int32_t i = 0; i < list.GetCount(); ++i) names.push_back(list.GetAt(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"MemoryManager", "PathManager", "FileManager"}));
  ResourceManagerService()->Acquire();
  ResourceManagerService()->Release();  // the getter made the singleton: let it go
}

}  // namespace
