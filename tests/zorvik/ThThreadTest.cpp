// The thread service: start and stop, the default priority table and the
// reports of a priority table.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/ThThread.h"

namespace {

// Acquire starts the service. Afterwards the priority table holds the defaults, a thread-creation
// mutex exists with the mutex verifier, and a thread-local slot is allocated. The balancing
// Release must leave no existing instance.
TEST(ThThreadService, StartSetsUpTheDefaultsAndStopGivesEverythingBack) {
  qxtest::ReportCapture capture;
  ThThread_Service* service = ThThreadService();
  EXPECT_STREQ(service->Name(), "ThThread");
  ASSERT_EQ(service->Acquire(), kNoError);

  // The five defaults are listed in ThThreadPriority order, from background to time critical,
  // which is also the order of the informational lines checked below.
  const int32_t defaults[kThPriCount] = {-15, 0, 1, 2, 15};
  for (int32_t i = 0; i < kThPriCount; ++i) EXPECT_EQ(service->Priority(static_cast<ThThreadPriority>(i)), defaults[i]);
  ThMutex* createThread = service->CreateThreadMutex();
  ASSERT_NE(createThread, nullptr);
  EXPECT_EQ(createThread->verifier, kThMutexVerifier);
  ASSERT_NE(service->TlsIndex(), TLS_OUT_OF_INDEXES);
  // A set-and-get round trip through the slot shows the index is one the platform accepts.
  EXPECT_TRUE(TlsSetValue(service->TlsIndex(), service));
  EXPECT_EQ(TlsGetValue(service->TlsIndex()), service);

  // Later starts find the lock and change nothing.
  EXPECT_EQ(service->Start(), kNoError);
  // Getting the same pointer back shows that the second Start reused the mutex instead of making
  // another.
  EXPECT_EQ(service->CreateThreadMutex(), createThread);

  std::vector<std::string> texts;
  // Every report from ThThread.cpp during the start must be informational, and together the
  // reports list the table in the same order as the defaults.
  for (const qxtest::Report& r : capture.From("ThThread.cpp")) {
    EXPECT_EQ(r.level, kDbgInfo);
    texts.push_back(r.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"using thread priorities:", "\tbackground: -15", "\tnormal: 0",
                                             "\thigh (VI 'above normal'): 1", "\tvery high (VI 'high'): 2",
                                             "\ttime critical: 15"}));

  EXPECT_EQ(service->Release(), kNoError);
  // After this Release balances the Acquire, Existing answers null.
  EXPECT_EQ(ThThread_Service::Existing(), nullptr);
}

TEST(ThThreadService, DependsOnTheLocks) {
  ServiceDependencyList list;
  ThThreadService()->AddDependencies(&list);
  // Only the first two entries are checked, in order: the mutex service, then the event service.
  // More entries may follow.
  ASSERT_GE(list.GetCount(), 2);
  EXPECT_STREQ(list.GetAt(0)->Name(), "ThMutex");
  EXPECT_STREQ(list.GetAt(1)->Name(), "ThEvent");
}

// An entry that is lower than the one before it gets one error with id 0x45f5de32. Background is
// never compared with normal, and equal neighbours pass. For example, in -15, 0, 3, 2, 1 the steps
// 3 to 2 and 2 to 1 fall and give two complaints, while 0 to 3 rises and passes.
TEST(ThThreadPriorities, EntriesBelowThePreviousOneAreReported) {
  struct Case {
    const char* name;
    int32_t table[kThPriCount];
    std::vector<std::string> complaints;
  } cases[] = {
      {"defaults", {-15, 0, 1, 2, 15}, {}},
      {"high below normal",
       {-15, 0, -1, 2, 15},
       {"inconsistent thread priority token configuration: normal is higher priority than high (VI 'above normal')"}},
      {"background above normal is allowed", {5, 0, 1, 2, 15}, {}},
      {"equal entries are consistent", {0, 0, 0, 0, 0}, {}},
      {"very high below high, time critical below very high",
       {-15, 0, 3, 2, 1},
       {"inconsistent thread priority token configuration: high (VI 'above normal') is higher priority than very "
        "high (VI 'high')",
        "inconsistent thread priority token configuration: very high (VI 'high') is higher priority than time "
        "critical"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is new for each row, so only that row's complaints are compared.
    qxtest::ReportCapture capture;
    ThThreadReportPriorities(c.table);
    std::vector<std::string> complaints;
    for (const qxtest::Report& r : capture.WithId(0x45f5de32)) {
      EXPECT_EQ(r.level, kDbgError);
      complaints.push_back(r.text);
    }
    EXPECT_EQ(complaints, c.complaints);
  }
}

}  // namespace
