// What the flex-data tests share: the host's result-code procedures, a datum
// of any type with its default value, typed values put into data, flex
// streams written into bytes and read back, and a stand-in vision helper.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestMDTManager.h"
#include "TestSupport.h"
#include "VariantTestSupport.h"
#include "typhold/QxVariant.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDOther.h"
#include "typhold/TDSimpleRefnum.h"
#include "typhold/TypeManager.h"
#include "typhold/VIFlexData.h"
#include "typhold/VYLStr.h"
#include "typhold/dataptr.h"
#include "zorvik/PathRef.h"

namespace qxtest {

// The host's translation between statuses and result codes: 0 is S_OK both
// ways; any other status s travels as 0xA000'0000 | s, and a result code not
// made that way becomes 42.
inline int32_t TestZvErrToHResult(int32_t err) {
  return err == 0 ? 0 : static_cast<int32_t>(0xA0000000u | static_cast<uint32_t>(err & 0xFFFF));
}
inline int32_t TestHResultToZvErr(int32_t hr) {
  if (hr == 0) return 0;
  return (static_cast<uint32_t>(hr) & 0xF0000000u) == 0xA0000000u ? (hr & 0xFFFF) : kGenericFailure;
}

// Installs the two procedures for its lifetime.
class ScopedResultProcs {
 public:
  ScopedResultProcs() {
    SetZvErrToHResultProc(&TestZvErrToHResult);
    SetHResultToZvErrProc(&TestHResultToZvErr);
  }
  ~ScopedResultProcs() {
    SetZvErrToHResultProc(nullptr);
    SetHResultToZvErrProc(nullptr);
  }
};

class FlexTest : public VariantTest {
 protected:
  // Paths need the path model.
  static void SetUpTestSuite() { ASSERT_EQ(PathModelStart(), kNoError); }

  // Measurement data (timestamps among them) need the host's manager.
  StandInMDTManager m_mdtManager;

  ScopedResultProcs m_procs;
};

// One datum of a type holding its default value, released at the end.
class Datum {
 public:
  explicit Datum(const TDR& type) : m_type(type) {
    const int32_t size = type.DataSizeCore(nullptr);
    m_bytes.assign(static_cast<size_t>(size > 0 ? size : 0) + 16, 0);
    type.InflateDefData(Data(), 0, 1, 0);
  }
  ~Datum() { m_type.DeflateData(Data(), 1); }
  Datum(const Datum&) = delete;
  Datum& operator=(const Datum&) = delete;

  // Storage aligned for any datum.
  uint8_t* Data() {
    const uintptr_t p = reinterpret_cast<uintptr_t>(m_bytes.data());
    return m_bytes.data() + ((16 - p % 16) % 16);
  }
  const TDR& Type() const { return m_type; }

 private:
  TDR m_type;
  std::vector<uint8_t> m_bytes;
};

template <class T>
void Put(void* datum, const T& value) {
  std::memcpy(datum, &value, sizeof value);
}
template <class T>
T Get(const void* datum) {
  T value;
  std::memcpy(&value, datum, sizeof value);
  return value;
}

// Replaces the string handle in a datum.
inline void PutText(void* datum, const std::string& text) {
  DisposeLStr(Get<LStrHandle>(datum));
  Put(datum, NewLStr(text));
}
inline std::string GetText(const void* datum) { return TextOf(Get<LStrHandle>(datum)); }

// Sets an array datum to the given sizes and copies the elements in (in the
// array's own memory order).
inline void PutArray(void* datum, const TDR& arrayType, const std::vector<int32_t>& sizes, const void* elements) {
  const TDRArray array(arrayType);
  const TDR elt = array.GetEltTD();
  int32_t count = 1;
  for (int32_t s : sizes) count *= s;
  UHandle h = Get<UHandle>(datum);
  ASSERT_EQ(SetArraySizeFromTDR(elt, static_cast<int32_t>(sizes.size()), &h, static_cast<uint32_t>(count), 0),
            kNoError);
  Put(datum, h);
  if (!h) return;  // no elements: no handle
  std::memcpy(*h, sizes.data(), 4 * sizes.size());
  if (elements) {
    std::memcpy(array.GetFirstElementPtr(h, nullptr), elements,
                static_cast<size_t>(count) * static_cast<size_t>(elt.DataSizeCore(nullptr)));
  }
}

// <s,12,4> with an overflow status byte, and <u,8,8> with the range 1 to 200
// in steps of 1 (a range of its own: not the format's).
inline TDRFixedPoint FixedPointWithStatus() {
  TDWFixedPoint w;
  w.SetSignAndLengths(1, 12, 4, 0);
  w.SetAllocateOverflowStatus(1);
  return w.CheckIn();
}
inline TDRFixedPoint RangedFixedPoint() {
  TDWFixedPoint w;
  w.SetSignAndLengths(0, 8, 8, 0);
  w.SetRangeAndDelta(typhold::FXP(uint64_t{1}, 8, 8, false), typhold::FXP(uint64_t{200}, 8, 8, false),
                     typhold::FXP(uint64_t{1}, 8, 8, false), nullptr, false, false, false);
  return w.CheckIn();
}

// The stream written for a datum; *status receives the writer's result.
inline std::vector<uint8_t> FlexBytes(const TDR& type, const void* data, bool withTypes = true, bool withData = true,
                                      bool selfDescribing = false, ZvErr* status = nullptr) {
  CVYLBlobNoDispose blob;
  const ZvErr err = FlattenToVIFlexData(&blob, type, data, withTypes, withData, selfDescribing);
  if (status) *status = err;
  std::vector<uint8_t> bytes(blob.m_block, blob.m_block + (err == kNoError ? blob.m_size : 0));
  if (blob.m_block) DSDisposePtr(blob.m_block);
  return bytes;
}

// A stream read back into a new block (released with the type at the end).
struct ReadBack {
  ZvErr status = kNoError;
  TD type;
  void* block = nullptr;

  ReadBack() = default;
  ReadBack(const std::vector<uint8_t>& bytes, QxVariant* target = nullptr, uint8_t keep = 0,
           uint8_t selfDescribing = 0) {
    status = UnflattenFromVIFlexData(&type, &block, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr,
                                     selfDescribing, nullptr, 0, keep, target);
  }
  ~ReadBack() {
    if (!block) return;
    type.DeflateData(block, 1);
    DSDisposePtr(static_cast<UPtr>(block));
  }
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;
  TDR Type() const { return TDR(type.GetImpPtr(), 1); }
};

// A vision helper whose image refnum type is a simple refnum and whose
// flattened form of a refnum cookie is its text in decimal.
class StandInVisionHelper final : public IVisionHelper {
 public:
  explicit StandInVisionHelper(const TDR& type) : m_type(type), m_previous(GetVisionHelper()) {
    SetVisionHelper(this);
  }
  ~StandInVisionHelper() { SetVisionHelper(m_previous); }
  StandInVisionHelper(const StandInVisionHelper&) = delete;
  StandInVisionHelper& operator=(const StandInVisionHelper&) = delete;

  ZvErr WriteImageRefnum(const void* datum, uint8_t* dst, uint32_t* length) override {
    if (writeStatus != kNoError) return writeStatus;
    const std::string text = std::to_string(Get<uint32_t>(datum));
    *length = static_cast<uint32_t>(text.size());
    if (dst) std::memcpy(dst, text.data(), text.size());
    return kNoError;
  }
  ZvErr ReadImageRefnum(void* datum, const uint8_t* src, uint32_t length) override {
    Put(datum, static_cast<uint32_t>(std::stoul(std::string(reinterpret_cast<const char*>(src), length))));
    return kNoError;
  }
  TDR GetImageRefnumType() override { return m_type; }

  ZvErr writeStatus = kNoError;

 private:
  TDR m_type;
  IVisionHelper* m_previous;
};

}  // namespace qxtest
