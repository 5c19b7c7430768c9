// The service registry: start order by dependencies and address, failures,
// cycles, missing dependencies, and the reference counting of services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "zorvik/ServiceRegistry.h"

namespace {

// SetUp clears this log, so each test sees only its own starts and stops.
std::vector<std::string> gEvents;  // "start A", "stop B", in the order they happened

// A service that counts its users, logs "start" on the first Acquire and logs "stop" when the
// count falls back to zero.
class TestService : public IServiceObject {
 public:
  TestService() = default;
  void Configure(const char* name, ZvErr startResult = kNoError) {
    m_name = name;
    m_startResult = startResult;
  }
  void DependOn(IServiceObject* s) { m_deps.push_back(s); }
  // Only the first Acquire starts the service and stores the configured result. Later acquires
  // return that stored status without logging. The status begins as kGenericFailure, so a service
  // that was never started reads as failed.
  ZvErr Acquire() override {
    if (++m_users == 1) {
      gEvents.push_back(std::string("start ") + m_name);
      // The "started" line on stderr lets the cycle death test check that nothing was started
      // before the cycle was found.
      std::fprintf(stderr, "started %s\n", m_name);
      m_status = m_startResult;
    }
    return m_status;
  }
  ZvErr Release() override {
    // Release logs "stop" only at zero and leaves m_status as it was.
    if (--m_users != 0) return kNoError;
    gEvents.push_back(std::string("stop ") + m_name);
    return kNoError;
  }
  const char* Name() const override { return m_name; }
  void AddDependencies(IServiceDependencyList* list) override {
    for (IServiceObject* d : m_deps) list->AddDependency(d);
  }
  int users() const { return m_users; }

 private:
  const char* m_name = "?";
  ZvErr m_startResult = kNoError;
  ZvErr m_status = kGenericFailure;
  int m_users = 0;
  std::vector<IServiceObject*> m_deps;
};

// Services in one array lie at ascending addresses, which is the registry's
// tie-break among services whose dependencies are all placed.
struct Fixture : ::testing::Test {
  TestService s[5];
  void SetUp() override {
    gEvents.clear();
    const char* names[] = {"A", "B", "C", "D", "E"};
    for (int i = 0; i < 5; ++i) s[i].Configure(names[i]);
  }
  // The list is taken by value and a null is appended, because ServiceRegistryCreate reads a
  // null-terminated array. An empty list becomes just {nullptr}.
  IServiceRegistry* Create(std::vector<IServiceObject*> list) {
    list.push_back(nullptr);
    return ServiceRegistryCreate(list.data());
  }
};

using ServiceRegistryTest = Fixture;
using ServiceRegistryDeathTest = Fixture;

TEST_F(ServiceRegistryTest, EmptyRegistryStartsAndStops) {
  IServiceRegistry* r = Create({});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->StartServices(), kNoError);
  EXPECT_EQ(r->StopServices(), kNoError);
  r->Destroy();
  // A null array pointer gives no registry at all.
  EXPECT_EQ(ServiceRegistryCreate(nullptr), nullptr);
}

TEST_F(ServiceRegistryTest, IndependentServicesStartByAscendingAddressWhateverTheRegistrationOrder) {
  // The services are registered as C, A, B but start as A, B, C by address, and they stop in the
  // reverse order of starting.
  IServiceRegistry* r = Create({&s[2], &s[0], &s[1]});
  ASSERT_EQ(r->StartServices(), kNoError);
  EXPECT_THAT(gEvents, ::testing::ElementsAre("start A", "start B", "start C"));
  ASSERT_EQ(r->StopServices(), kNoError);
  EXPECT_THAT(gEvents, ::testing::ElementsAre("start A", "start B", "start C", "stop C", "stop B", "stop A"));
  r->Destroy();
}

TEST_F(ServiceRegistryTest, DependenciesComeFirst) {
  // A needs C, C needs E, B needs A; D and E need nothing.
  s[0].DependOn(&s[2]);
  s[2].DependOn(&s[4]);
  s[1].DependOn(&s[0]);
  IServiceRegistry* r = Create({&s[0], &s[1], &s[2], &s[3], &s[4]});
  ASSERT_EQ(r->StartServices(), kNoError);
  // First free by address is D (A, B, C wait); then E; then C, A, B.
  EXPECT_THAT(gEvents, ::testing::ElementsAre("start D", "start E", "start C", "start A", "start B"));
  r->StopServices();
  r->Destroy();
}

TEST_F(ServiceRegistryTest, FailedStartStopsTheSequenceAndTheStartedOnesStopNewestFirst) {
  qxtest::ReportCapture capture;
  // "Third" returns 7 on start. The registry stops at it, D and E never start, and StartServices
  // returns the 7 unchanged.
  s[2].Configure("Third", 7);
  IServiceRegistry* r = Create({&s[0], &s[1], &s[2], &s[3], &s[4]});
  EXPECT_EQ(r->StartServices(), 7);
  EXPECT_THAT(gEvents, ::testing::ElementsAre("start A", "start B", "start Third"));
  auto reports = capture.From("ServiceRegistry.cpp");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, 0);
  EXPECT_EQ(reports[0].text, "ServiceRegistry: Service Third init failed with error 7");
  EXPECT_TRUE(IsServiceRunning(&s[1]));
  EXPECT_FALSE(IsServiceRunning(&s[2]));

  gEvents.clear();
  EXPECT_EQ(r->StopServices(), kNoError);
  EXPECT_THAT(gEvents, ::testing::ElementsAre("stop B", "stop A"));
  EXPECT_EQ(s[2].users(), 1) << "the failed service keeps its raised user count";
  EXPECT_FALSE(IsServiceRunning(&s[0]));
  r->Destroy();
}

// B's dependency A is already running under the first registry, so the second registry starts only
// B and does not need A registered.
TEST_F(ServiceRegistryTest, ADependencyRunningFromAnotherRegistryIsSatisfied) {
  IServiceRegistry* first = Create({&s[0]});
  ASSERT_EQ(first->StartServices(), kNoError);
  s[1].DependOn(&s[0]);
  IServiceRegistry* second = Create({&s[1]});
  EXPECT_EQ(second->StartServices(), kNoError);
  EXPECT_THAT(gEvents, ::testing::ElementsAre("start A", "start B"));
  second->StopServices();
  second->Destroy();
  first->StopServices();
  first->Destroy();
}

// Registration can change only before the start: once StartServices has run, both register and
// unregister answer kGenericFailure.
TEST_F(ServiceRegistryTest, RegisterAndUnregisterAnswer) {
  IServiceRegistry* r = Create({&s[0]});
  EXPECT_EQ(r->RegisterService(&s[0]), kBadArgument) << "already registered";
  EXPECT_EQ(r->RegisterService(nullptr), kBadArgument);
  EXPECT_EQ(r->UnregisterService(&s[1]), kBadArgument);
  EXPECT_EQ(r->RegisterService(&s[1]), kNoError);
  EXPECT_TRUE(r->IsRegistered(&s[1]));
  EXPECT_EQ(r->UnregisterService(&s[1]), kNoError);
  EXPECT_FALSE(r->IsRegistered(&s[1]));
  ASSERT_EQ(r->StartServices(), kNoError);
  EXPECT_EQ(r->RegisterService(&s[2]), kGenericFailure);
  EXPECT_EQ(r->UnregisterService(&s[0]), kGenericFailure);
  r->StopServices();
  r->Destroy();
}

// The cycle is A→C→B→A. The process exits with code 1, and the missing "started" text shows that
// no service was acquired.
TEST_F(ServiceRegistryDeathTest, CycleIsFatalAndNothingStarts) {
  s[0].DependOn(&s[2]);
  s[2].DependOn(&s[1]);
  s[1].DependOn(&s[0]);
  EXPECT_EXIT(
      {
        IServiceRegistry* r = Create({&s[1], &s[2], &s[0]});
        r->StartServices();
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("ERR e379e0e3: "),
                       ::testing::HasSubstr("ServiceRegistry: Service dependencies form a cycle."),
                       ::testing::Not(::testing::HasSubstr("started"))));
}

// D is neither registered with this registry nor running, so A's dependency cannot be met.
TEST_F(ServiceRegistryDeathTest, MissingDependencyIsFatalAndNamesBoth) {
  s[0].DependOn(&s[3]);
  EXPECT_EXIT(
      {
        IServiceRegistry* r = Create({&s[0]});
        r->StartServices();
      },
      ::testing::ExitedWithCode(1),
      ::testing::HasSubstr("ServiceRegistry: Service \"A\" has a dependency \"D\" that does not exist!"));
}

// The duplicate is caught while the registry is being created, before any start, and the message
// gives the service's name.
TEST_F(ServiceRegistryDeathTest, DuplicateInTheCreationArrayIsFatal) {
  EXPECT_EXIT(Create({&s[0], &s[0]}), ::testing::ExitedWithCode(1),
              ::testing::HasSubstr("ServiceRegistry: A service has already been registered that has the name \"A\"."));
}

// A null entry gives one report at level 2 and is not counted.
TEST(ServiceDependencyListTest, NullEntryIsReportedAndSkipped) {
  qxtest::ReportCapture capture;
  ServiceDependencyList list;
  list.AddDependency(nullptr);
  EXPECT_EQ(list.GetCount(), 0);
  auto reports = capture.WithId(0xb0a62654);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, 2);
  EXPECT_EQ(reports[0].text, "Cannot add null service dependency to dependency list.");
}

// A list holds at most 1024 entries, so the 1025th add is fatal. With one entry, GetAt(1) is out
// of range and also fatal.
TEST(ServiceDependencyListDeathTest, LimitAndRangeAreFatal) {
  TestService one;
  one.Configure("one");
  EXPECT_EXIT(
      {
        ServiceDependencyList list;
        for (int i = 0; i < 1025; ++i) list.AddDependency(&one);
      },
      ::testing::ExitedWithCode(1), ::testing::HasSubstr("Too many service dependencies (1024)."));
  EXPECT_EXIT(
      {
        ServiceDependencyList list;
        list.AddDependency(&one);
        list.GetAt(1);
      },
      ::testing::ExitedWithCode(1), ::testing::HasSubstr("Service dependency index 1 not in range 0..1"));
}

// A counted service of the core's kind.
class CountedService : public RefcountedServiceObject_T<CountedService> {
 public:
  // The counters are static so they survive the deletion of the instance.
  static int starts, stops;
  const char* Name() const override { return "Counted"; }
  ZvErr Start() override {
    ++starts;
    return kNoError;
  }
  ZvErr Stop() override {
    ++stops;
    return 5;
  }
};
int CountedService::starts = 0;
int CountedService::stops = 0;

TEST(RefcountedServiceTest, FirstAcquireStartsLastReleaseStopsAndDeletes) {
  // The counts of this run only, however often the test runs.
  CountedService::starts = CountedService::stops = 0;
  // Instance makes the singleton when none exists, and Existing returns it without making one.
  // After the last Release the instance is gone, so Instance makes a new one with no users and a
  // failed status.
  CountedService* s = CountedService::Instance();
  EXPECT_EQ(s->Status(), kGenericFailure) << "status before the first start";
  EXPECT_EQ(s->Acquire(), kNoError);
  EXPECT_EQ(s->Acquire(), kNoError);
  EXPECT_EQ(CountedService::starts, 1);
  EXPECT_EQ(s->Release(), kNoError);
  EXPECT_EQ(CountedService::stops, 0);
  EXPECT_EQ(CountedService::Existing(), s);
  EXPECT_EQ(s->Release(), 5) << "the last release returns the result of Stop";
  EXPECT_EQ(CountedService::stops, 1);
  EXPECT_EQ(CountedService::Existing(), nullptr);
  CountedService* fresh = CountedService::Instance();
  EXPECT_EQ(fresh->Status(), kGenericFailure);
  EXPECT_EQ(fresh->UserCount(), 0);
  // Acquiring and releasing the fresh instance leaves none behind for later tests.
  fresh->Acquire();
  fresh->Release();
}

TEST(CoreStartTest, StartsTheTenCoreServicesInListOrderAndStopsThem) {
  // The core list holds ten services followed by a null terminator.
  IServiceObject** list = ZVCoreServiceList();
  const char* expected[] = {"DebugStream_Service", "FloatingPointConstants", "ThEvent", "ThMutex",
                            "StringUtilsLocaleCache", "ProtectedAtomicOperations", "MemoryManager",
                            "TrackedMallocFree", "PathManager", "FileManager"};
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(list[i]->Name(), expected[i]);
  EXPECT_EQ(list[10], nullptr);

  ASSERT_EQ(ZVCoreInitServices(), kNoError);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(IsServiceRunning(ZVCoreServiceList()[i])) << expected[i];
  // The second stage runs while the core services are running, and the uninit calls undo the two
  // stages in reverse order.
  EXPECT_EQ(ZVCoreInitSecondStage(), kNoError);
  EXPECT_EQ(ZVCoreUninitSecondStage(), kNoError);
  EXPECT_EQ(ZVCoreUninitServices(), kNoError);
  EXPECT_FALSE(IsServiceRunning(list[0]));
}

}  // namespace
