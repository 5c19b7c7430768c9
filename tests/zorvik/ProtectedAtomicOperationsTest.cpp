// Protected atomic operations and their service.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "zorvik/PlatformSync.h"
#include "zorvik/ProtectedAtomicOperations.h"

namespace {

TEST(ProtectedAtomicOperations, ExchangeReturnsTheOldValue) {
  volatile int32_t word = 5;
  // ProtectedAtomicExchange stores the new value and returns the one it replaced, so 5 comes back
  // and the word then holds -7.
  EXPECT_EQ(ProtectedAtomicExchange(&word, -7), 5);
  EXPECT_EQ(word, -7);
}

TEST(ProtectedAtomicOperations, CompareAndSwapReplacesOnlyTheExpectedValue) {
  volatile int32_t word = 10;
  // The argument order is address, new value, expected value; 11 does not match the stored 10, so
  // the call returns false and the word stays 10.
  EXPECT_FALSE(ProtectedAtomicCompareAndSwap(&word, 20, 11));
  EXPECT_EQ(word, 10);
  EXPECT_TRUE(ProtectedAtomicCompareAndSwap(&word, 20, 10));
  EXPECT_EQ(word, 20);
}

TEST(ProtectedAtomicOperations, NullAddressIsReportedNotFollowed) {
  qxtest::ReportCapture capture;
  // With a null address, the exchange yields 0 and the compare-and-swap yields false. Each call
  // files its own report with a distinct id and text, checked below.
  EXPECT_EQ(ProtectedAtomicExchange(nullptr, 1), 0);
  EXPECT_FALSE(ProtectedAtomicCompareAndSwap(nullptr, 1, 0));
  EXPECT_TRUE(capture.Has(0x2c9e41d7, "NULL address in ProtectedAtomicExchange"));
  EXPECT_TRUE(capture.Has(0x7b5d03a6, "NULL address in ProtectedAtomicCompareAndSwap"));
}

TEST(ProtectedAtomicOperationsService, StartsAndRecordsTheProcessorFeature) {
  ProtectedAtomicOperations_Service* service = ProtectedAtomicOperationsService();
  EXPECT_STREQ(service->Name(), "ProtectedAtomicOperations");
  // Acquire must return kNoError before the service's HasCompareExchange8 is compared with the
  // processor query; Release is then checked to end the pairing cleanly.
  ASSERT_EQ(service->Acquire(), kNoError);
  // Every processor these targets run on has the instruction.
  EXPECT_TRUE(ProcessorHasCompareExchange8());
  EXPECT_EQ(service->HasCompareExchange8(), ProcessorHasCompareExchange8());
  EXPECT_EQ(service->Release(), kNoError);
}

}  // namespace
