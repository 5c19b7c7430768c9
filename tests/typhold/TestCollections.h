// Helpers of the tests of the run-time sets and maps and their collection
// kinds: the running type library, string handles from text and back, one
// datum of a type flattened and read back, the stand-in refnum kind and a
// kind whose data read no input.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestKinds.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "typhold/GSet.h"
#include "typhold/TD.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVStrings.h"

namespace qxtest {

// The type manager runs for each test, at the current version.
class CollectionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TypeManagerService()->Acquire(), kNoError); }
  void TearDown() override { TypeManagerService()->Release(); }

  ScopedTestApp m_app;
};

// The host's data alignment for one scope: pointers in clusters at their
// natural place, as a host lays data out.
struct NaturalAlignment {
  NaturalAlignment() { SetDSAlign(static_cast<int32_t>(sizeof(void*))); }
  ~NaturalAlignment() { SetDSAlign(0); }
};

inline const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
inline QXContext* Context(uintptr_t n) { return reinterpret_cast<QXContext*>(n); }

// A set of the element type's own specialization holding copies of values.
template <class T>
GSet* SetOf(const TDR& element, std::initializer_list<T> values, const QXContext* context = nullptr) {
  GSet* set = GSet::Factory(kSetSpecializationFind, element, context, nullptr);
  EXPECT_NE(set, nullptr);
  for (T v : values) EXPECT_EQ(set->Insert(&v, kDataOwnershipCopy, nullptr), kNoError);
  return set;
}

inline LStrHandle Text(const std::string& text) { return StringUtils::ToLStrHandle(text); }

// The text of a handle; "" for null.
inline std::string TextOf(LStrHandle h) { return (h && *h) ? std::string(reinterpret_cast<char*>((*h)->str), (*h)->cnt) : ""; }

inline void Dispose(LStrHandle h) {
  if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

// One datum of the type, flattened big-endian at the current version.
inline std::vector<uint8_t> FlattenDatum(const TD& type, const void* data) {
  TestWriter writer;
  int32_t err = kNoError;
  type.WriteData(writer.Get(), data, 1, &err);
  EXPECT_EQ(err, kNoError);
  return writer.Bytes();
}

// Reads one datum of the type from the bytes; the status, and how many
// bytes were consumed in *consumed.
inline int32_t ReadDatum(const TD& type, const std::vector<uint8_t>& bytes, void* data, uint32_t* consumed = nullptr) {
  TestReader reader(bytes);
  int32_t err = kNoError;
  type.ReadData(reader.Get(), data, 1, &err);
  if (consumed) *consumed = reader.Position();
  return err;
}

// A refnum kind as far as the sets look at it: code 0x70, plain data of a
// given size.
class TestRefnumImp : public TDImp {
 public:
  explicit TestRefnumImp(int32_t size) : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_size(size) {}
  int16_t GetTypeCode() const override { return kTDRefnumCode; }
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) TestRefnumImp(m_size)); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return m_size; }
  int32_t IsRefnum() const override { return 1; }

 private:
  int32_t m_size;
};

// A kind of four bytes in memory and none in the stream whose read consumes
// nothing, stores nothing and succeeds, adding the number of data it is
// asked to read to *reads: what a count of them costs.
class UnreadImp : public TestLeafImp {
 public:
  explicit UnreadImp(int32_t* reads) : TestLeafImp(kTDVoidCode, 0x5E70), m_reads(reads) {}
  // Interned copies count into the same place.
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) UnreadImp(m_reads)); }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 4; }
  uint32_t FlatDataSize(QXDataWriter*, const void*) const override { return 0; }
  int32_t IsFlatDataFixedSize() const override { return 1; }
  int32_t ReadData(QXDataReader*, void*, int32_t count, int32_t*) const override {
    *m_reads += count;
    return 0;
  }

 private:
  int32_t* m_reads;
};

}  // namespace qxtest
