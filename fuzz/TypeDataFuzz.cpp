// Reads arbitrary bytes as an embedded type (a one-type list of records, as
// flattened data carries it) followed by one datum of that type, through the
// library's own kinds, big-endian and little-endian. Whatever the bytes,
// reading ends in a status, never in a crash, a leak or a sanitizer report;
// and a datum that was read round-trips: it is written, the bytes read back
// into a value that CompareDataTDR finds equal, and that value is written as
// the same bytes again (a type holding a kind that describes no flattened
// value is only read); the two values, equal, add the same words to a table
// hash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzHost.h"
#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDUtilityCompare.h"
#include "zorvik/KeyedHash.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/Endianizer.h"

namespace {

// The harness's own bounds on one datum (not the library's): a few bytes of
// type may ask for a fixed array of millions of elements, whose default data
// the library makes within its own budget of 256 MiB a datum. Made input
// after input, that much exceeds the run's memory limit, and writing and
// comparing it again and again would only slow the run down.
constexpr int32_t kMaxDatumBytes = 1 << 20;
constexpr uint32_t kMaxFlatBytes = 1 << 20;
constexpr uint32_t kHarnessDefaultDataBytes = 16 << 20;

// While it lives, default data may take kHarnessDefaultDataBytes: the rest of
// the library's budget is spent at once.
class HarnessBudget {
 public:
  HarnessBudget() { TDChargeDefaultData(kMaxDefaultDataBytes - kHarnessDefaultDataBytes, "the fuzz harness"); }

 private:
  TDDefaultDataScope m_scope;
};

// Kinds that describe no flattened value: their data is refused when read
// (a polymorphic VI also writes nothing when asked; old-style Boolean data
// are refused when written too, which a fixed array's default entries meet
// even where the stream held none), and a variant needs the variant library.
// A type that holds one is read, but not round-tripped.
bool RefusesData(const TDR& type) {
  const auto visit = [](const TDR& t, void* found) -> TDTraverseValue {
    if (t.IsPolyVI() || t.IsFunction() || t.IsSubArrayOnly() || t.IsSubStringOnly() || t.IsBoolU16() ||
        t.IsQxVariant()) {
      *static_cast<bool*>(found) = true;
      return kTDTraverseStop;
    }
    return kTDTraverseContinue;
  };
  bool found = false;
  type.TraverseTDR(visit, &found, [](const TDR&) { return true; });
  return found;
}

uint64_t TableHashOf(const TDR& type, const void* data) {
  ZVKeyedHasher hasher;
  AddComparedDataToHash(type, data, hasher);
  return hasher.Finish();
}

void ReadAndRoundTrip(const uint8_t* data, size_t size, const Endianizer* endianizer) {
  MemInputBuf in(data, static_cast<uint32_t>(size));
  QXDataReader reader(&in, GetRunningVersion(), nullptr, endianizer, 0);
  const TDR type = reader.ReadTD();
  if (type.IsNull() || reader.GetError() != kNoError) return;
  const int32_t datumBytes = type.DataSizeCore(nullptr);
  if (datumBytes < 0 || datumBytes > kMaxDatumBytes) return;
  const auto flatSize = [&](const qxtest::SampleDatum& d) {
    return FlatSizeTDR(type, d.Data(), GetRunningVersion(), endianizer, false, kStringDataAsStored);
  };
  std::unique_ptr<qxtest::SampleDatum> value;
  {
    const HarnessBudget budget;
    value = std::make_unique<qxtest::SampleDatum>(type);
    if (value->Made() != kNoError || flatSize(*value) > kMaxFlatBytes) return;
    if (reader.ReadData(type, value->Data(), 1) != kNoError || flatSize(*value) > kMaxFlatBytes) return;
  }
  if (RefusesData(type)) return;

  std::vector<uint8_t> flat;
  if (qxtest::WriteDatum(type, value->Data(), endianizer, &flat) != kNoError)
    qxfuzz::OracleFailed("a datum read is not written");
  std::unique_ptr<qxtest::SampleDatum> read;
  {
    const HarnessBudget budget;
    read = std::make_unique<qxtest::SampleDatum>(type);
    if (qxtest::ReadDatum(type, flat, endianizer, read.get()) != kNoError)
      qxfuzz::OracleFailed("a datum written does not read");
  }
  if (CompareDataTDR(type, value->Data(), read->Data(), 0, 0) != 0) qxfuzz::OracleFailed("a datum reads back unequal");
  if (TableHashOf(type, value->Data()) != TableHashOf(type, read->Data()))
    qxfuzz::OracleFailed("data that compare equal hash apart");
  std::vector<uint8_t> again;
  if (qxtest::WriteDatum(type, read->Data(), endianizer, &again) != kNoError || again != flat)
    qxfuzz::OracleFailed("a datum read back is written otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qxfuzz::FuzzHost host;
  if (size > 0x100000) return 0;
  ReadAndRoundTrip(data, size, BigEndianizer());
  ReadAndRoundTrip(data, size, NativeEndianizerInstance());
  host.Collect();
  return 0;
}
