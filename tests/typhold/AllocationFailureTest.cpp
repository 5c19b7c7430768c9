// Running out of memory at each allocation in turn while a type of every built
// kind is flattened and read back, and a value of it written and read back:
// every attempt ends in success or in the status of a shortage, never in a
// crash or an escaping exception, and leaves no handle and no interned type
// behind; the memory manager's report at its stop finds nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KindCatalogue.h"
#include "TestSupport.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDDictionary.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TMTypeList.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/Endianizer.h"
#include "zorvik/MemoryManager.h"

namespace {

using qxtest::Bytes;
using qxtest::KindSample;
using qxtest::ReportCapture;

// What one attempt came to: a status, or what went wrong beyond a status.
struct Attempt {
  ZvErr status = kNoError;
  std::string wrong;
};

// Flattens the type and reads it back: the same interned object.
Attempt TypeRoundTrip(const TDR& type, const Endianizer* endianizer) {
  Attempt a;
  PersistTDData context(GetRunningVersion(), nullptr);
  UHandle h = nullptr;
  if ((a.status = FlattenOneType(&context, type, &h, endianizer)) != kNoError) return a;
  TDR back;
  a.status = UnFlattenOneType(&context, h, &back, endianizer);
  DSDisposeHandle(h);
  if (a.status == kNoError && back.GetImp() != type.GetImp()) a.wrong = "the type read back is another type";
  return a;
}

// Makes the sample's value, writes it and reads it back: an equal value.
Attempt ValueRoundTrip(const KindSample& sample, const Endianizer* endianizer) {
  Attempt a;
  qxtest::SampleDatum value(sample.type);
  if (sample.data) {
    a.status = qxtest::ReadDatum(sample.type, Bytes(sample.data), BigEndianizer(), &value);
  } else {
    a.status = value.Made();
  }
  if (a.status != kNoError) return a;
  std::vector<uint8_t> flat;
  if ((a.status = qxtest::WriteDatum(sample.type, value.Data(), endianizer, &flat)) != kNoError) return a;
  qxtest::SampleDatum back(sample.type);
  if ((a.status = qxtest::ReadDatum(sample.type, flat, endianizer, &back)) != kNoError) return a;
  if (CompareDataTDR(sample.type, value.Data(), back.Data(), 0, 0) != 0) a.wrong = "the value read back differs";
  return a;
}

std::vector<int32_t> DictionarySizes() {
  GarbageCollectDictionaries();
  std::vector<int32_t> sizes;
  for (uint32_t i = 0; i < GetNumDictionaries(); ++i) sizes.push_back(GetTDDictionaries()[i]->GetSize());
  return sizes;
}

// Runs `operation` with the 1st, 2nd, 3rd ... allocation failing until one
// run meets no failure (which must then succeed), checking every run.
template <class Operation>
void FailEachAllocationInTurn(const char* what, Operation operation) {
  SCOPED_TRACE(what);
  // A run without failures first: it must succeed, and it makes the shared
  // types that the operation makes on first use.
  Attempt first = operation();
  EXPECT_EQ(first.status, kNoError);
  EXPECT_EQ(first.wrong, "");
  const std::vector<int32_t> interned = DictionarySizes();
  for (uint32_t n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    const uint32_t handles = MMLiveHandleCount();
    Attempt a;
    MMFailNthAllocation(n);
    try {
      a = operation();
    } catch (const std::exception& e) {
      a.wrong = std::string("an exception escaped: ") + e.what();
    }
    const bool failed = MMCountedAllocations() >= n;
    MMFailNthAllocation(0);
    EXPECT_EQ(a.wrong, "");
    if (failed) {
      EXPECT_TRUE(a.status == kNoError || a.status == kOutOfMemory || a.status == kStringDataNoMemory)
          << "status " << a.status;
    } else {
      EXPECT_EQ(a.status, kNoError);
    }
    EXPECT_EQ(MMLiveHandleCount(), handles);
    EXPECT_EQ(DictionarySizes(), interned);
    if (!failed || testing::Test::HasFailure()) break;
  }
}

TEST(AllocationFailure, EveryKindsTypeAndValueSurviveEachAllocationFailingInTurn) {
  ASSERT_EQ(MemoryManagerService()->Acquire(), kNoError);
  {
    qxtest::KindHost host;
    ASSERT_TRUE(host.Started());
    InitFlatTypeCache();
    for (const KindSample& sample : qxtest::BuiltKindSamples()) {
      SCOPED_TRACE(sample.name);
      ASSERT_FALSE(sample.type.IsNull());
      FailEachAllocationInTurn("type", [&] { return TypeRoundTrip(sample.type, nullptr); });
      // Read through the flattened-type cache, which starts empty each time.
      TDEnableFlatTypeCache(true);
      FailEachAllocationInTurn("type, cached", [&] {
        EmptyingTypeDictionaries();
        return TypeRoundTrip(sample.type, nullptr);
      });
      TDEnableFlatTypeCache(false);
      FailEachAllocationInTurn("type, little-endian",
                               [&] { return TypeRoundTrip(sample.type, NativeEndianizerInstance()); });
      if (sample.valueFlattens)
        FailEachAllocationInTurn("value", [&] { return ValueRoundTrip(sample, nullptr); });
      if (testing::Test::HasFailure()) break;
    }
    DestroyFlatTypeCache();
  }
  ReportCapture capture;
  MemoryManagerService()->Release();
  ASSERT_FALSE(capture.From("MemoryManager.cpp").empty());
  EXPECT_EQ(capture.From("MemoryManager.cpp").back().text, "Recovered 0 Handles for 0 bytes.");
}

}  // namespace
