// Type records that name one earlier record more than once. Ten bytes a level
// describe a type whose elements double with every level, and every walk over
// the type (its data's layout, default data, comparison, the text form, flex
// data) visits each element as often as it occurs. Reading keeps each
// record's expanded size and refuses a type that expands to more than
// TDDataReader::kMaxExpandedTypeSize element types as corrupt (74, with a
// report), wherever records are read: embedded in data and variants, and as
// lists of types, with the flattened-type cache on and off. The walks over
// values and types do not grow with what shared sub-types expand to, and
// those over two types side by side answer as they would over unshared types.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestTypeRecords.h"
#include "VariantTestSupport.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/QXDataReader.h"
#include "typhold/TDArray.h"
#include "typhold/TDOther.h"
#include "typhold/TDSetCollection.h"
#include "typhold/TDTypeFactory.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using qxtest::ReportCapture;
using qxtest::TestReader;
using qxtest::TestWriter;

using SharedSubTypes = qxtest::VariantTest;

// The version word the fixture's application runs at, as flattened variants
// carry it.
const char kHeader[] = "21 01 80 01";
constexpr uint32_t kReadVersion = 0x21018001;

constexpr uint32_t kIdTypeTooLarge = 0x2b7e41d5;
constexpr uint32_t kBound = TDDataReader::kMaxExpandedTypeSize;

void AppendU16(std::vector<uint8_t>* out, uint32_t n) {
  out->push_back(static_cast<uint8_t>(n >> 8));
  out->push_back(static_cast<uint8_t>(n));
}

void AppendU32(std::vector<uint8_t>* out, uint32_t n) {
  AppendU16(out, n >> 16);
  AppendU16(out, n);
}

void Append(std::vector<uint8_t>* out, const std::string& hex) {
  const std::vector<uint8_t> bytes = Bytes(hex);
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// The record of a cluster naming the records `elements`.
void AppendCluster(std::vector<uint8_t>* out, const std::vector<uint32_t>& elements) {
  AppendU16(out, 6 + 2 * static_cast<uint32_t>(elements.size()));
  Append(out, "00 50");
  AppendU16(out, static_cast<uint32_t>(elements.size()));
  for (uint32_t e : elements) AppendU16(out, e);
}

// Record 0 the int32, record 1 D_0 = {}, and record i + 1 D_i = {D_i-1, D_i-1}
// up to D_k: D_k expands to 2^(k+1) - 1 element types in k + 2 records.
std::vector<uint8_t> SharedRecords(int32_t k) {
  std::vector<uint8_t> out = Bytes("00 05 00 03 00");
  AppendCluster(&out, {});
  for (uint32_t i = 2; i <= static_cast<uint32_t>(k) + 1; ++i) AppendCluster(&out, {i - 1, i - 1});
  return out;
}

// An embedded type list: the record count, `records` (`count` of them), then a
// last cluster naming `top` (numbers of those records), which is the type.
std::vector<uint8_t> ListOf(const std::vector<uint8_t>& records, uint32_t count, const std::vector<uint32_t>& top) {
  std::vector<uint8_t> out;
  AppendU32(&out, count + 1);
  out.insert(out.end(), records.begin(), records.end());
  AppendCluster(&out, top);
  Append(&out, "00 01");
  AppendU16(&out, count);
  return out;
}

std::vector<uint8_t> SharedList(int32_t k, const std::vector<uint32_t>& top) {
  return ListOf(SharedRecords(k), static_cast<uint32_t>(k) + 2, top);
}

// The type {int32, D_k}, expanding to 2^(k+1) + 1 element types.
std::vector<uint8_t> IntAndShared(int32_t k) { return SharedList(k, {0, static_cast<uint32_t>(k) + 1}); }

// A variant holding the value 0 of {int32, D_k}, with no attributes: 41 + 10k
// bytes.
std::vector<uint8_t> SharedVariant(int32_t k) {
  std::vector<uint8_t> out = Bytes(kHeader);
  const std::vector<uint8_t> list = IntAndShared(k);
  out.insert(out.end(), list.begin(), list.end());
  Append(&out, "00 00 00 00 00 00 00 00");
  return out;
}

// The record of a tag whose user data is `variant`: its size, code, length
// word and number, then the variant.
std::vector<uint8_t> TagRecord(const std::vector<uint8_t>& variant) {
  std::vector<uint8_t> out;
  AppendU16(&out, 10 + static_cast<uint32_t>(variant.size()));
  Append(&out, "00 37 FF FF FF FF 00 00");
  out.insert(out.end(), variant.begin(), variant.end());
  return out;
}

// Record 0 the tag whose user data is the variant of {int32, D_8}, record i
// E_i = {E_i-1, E_i-1} up to E_j, and the type the cluster {E_j}.
std::vector<uint8_t> TagDoubled(int32_t j) {
  std::vector<uint8_t> records = TagRecord(SharedVariant(8));
  for (uint32_t i = 1; i <= static_cast<uint32_t>(j); ++i) AppendCluster(&records, {i - 1, i - 1});
  return ListOf(records, static_cast<uint32_t>(j) + 1, {static_cast<uint32_t>(j)});
}

// D_k over the given bottom: D_0 = bottom, D_i = {D_i-1, D_i-1}.
TDR Doubled(const TDR& bottom, int32_t k) {
  TDR level = bottom;
  for (int32_t i = 1; i <= k; ++i) {
    TDWCluster w(qxtest::U(""));
    w.AppendEltTD(level);
    w.AppendEltTD(level);
    level = w.CheckIn();
  }
  return level;
}

// The same type made in memory.
TDR SharedType(int32_t k) {
  TDWCluster top(qxtest::U(""));
  top.AppendEltTD(GetiL());
  top.AppendEltTD(Doubled(TDWCluster(qxtest::U("")).CheckIn(), k));
  return top.CheckIn();
}

struct Read {
  TDR type;
  ZvErr status = -1;
  size_t refusals = 0;
};

Read ReadEmbedded(const std::vector<uint8_t>& bytes) {
  ReportCapture reports;
  Read r;
  TestReader reader(bytes, kReadVersion);
  r.type = reader.Get()->ReadTD();
  r.status = reader.Get()->GetError();
  r.refusals = reports.WithId(kIdTypeTooLarge).size();
  return r;
}

// The type list of one type, as FlattenOneType writes it: the embedded list
// is the same bytes.
Read ReadOneType(const std::vector<uint8_t>& bytes) {
  ReportCapture reports;
  Read r;
  PersistTDData context(kReadVersion, nullptr);
  r.status = qxtest::UnFlattenOneTypeFrom(&context, bytes, &r.type);
  r.refusals = reports.WithId(kIdTypeTooLarge).size();
  return r;
}

// The flattened-type cache on for the life of the object, emptied after.
struct CacheOn {
  CacheOn() { qxtest::StartFlatTypeCache(); }
  ~CacheOn() { qxtest::StopFlatTypeCache(); }
  CacheOn(const CacheOn&) = delete;
  CacheOn& operator=(const CacheOn&) = delete;
};

TEST_F(SharedSubTypes, ATypeExpandingBeyondTheBoundIsRefusedWhereverItsRecordsAreRead) {
  // D_18 expands to 2^19 - 1: twice it and one int32 are the bound exactly.
  const uint32_t d18 = 19;
  struct Case {
    const char* what;
    std::vector<uint8_t> list;
    uint64_t expanded;
  };
  const Case cases[] = {
      {"{int32, D_8}", IntAndShared(8), (1u << 9) + 1},
      {"{int32, D_18}", IntAndShared(18), (1u << 19) + 1},
      {"{D_18, D_18, int32}", SharedList(18, {d18, d18, 0}), kBound},
      {"{D_18, D_18, int32, int32}", SharedList(18, {d18, d18, 0, 0}), kBound + 1},
      {"{int32, D_19}", IntAndShared(19), (1u << 20) + 1},
      {"{int32, D_40}", IntAndShared(40), (uint64_t{1} << 41) + 1},
      // The type of a tag's user data is part of the tag's type: the tag of
      // {int32, D_8} expands to 514 element types, and E_j = {E_j-1, E_j-1}
      // over it to 515 * 2^j - 1.
      {"{E_10 over a tag}", TagDoubled(10), 515u * 1024 - 1 + 1},
      {"{E_11 over a tag}", TagDoubled(11), 515u * 2048 - 1 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool refused = c.expanded > kBound;
    for (bool cached : {false, true}) {
      SCOPED_TRACE(cached ? "flattened-type cache on" : "flattened-type cache off");
      std::unique_ptr<CacheOn> cache(cached ? new CacheOn : nullptr);
      // With the cache on, a second read finds every record in it.
      for (int32_t pass = 0; pass < (cached ? 2 : 1); ++pass) {
        for (const Read& r : {ReadEmbedded(c.list), ReadOneType(c.list)}) {
          EXPECT_EQ(r.status, refused ? kCorruptData : kNoError);
          EXPECT_EQ(r.refusals, refused ? 1u : 0u);
          EXPECT_EQ(r.type.IsNull(), refused);
        }
      }
    }
  }
}

TEST_F(SharedSubTypes, ARefusedRecordIsNeitherCachedNorHandedToTheHostsCheck) {
  // Caching a type walks all of it (for the context it holds), as the host's
  // sanity check may: a refused record must reach neither. D_19 expands to
  // 2^20 - 1; {int32, D_19} is refused, {int32, int32} kept.
  const uint32_t d19 = 20;
  int32_t cachedWithRefused = 0;
  int32_t cachedWithKept = 0;
  static int32_t checked = 0;
  checked = 0;
  const TDSanityCheckProc previous = TDGetSanityCheckProc();
  SetTDSanityCheckProc([](const TD&) {
    ++checked;
    return 0;
  });
  {
    const CacheOn cache;
    EXPECT_EQ(ReadOneType(SharedList(19, {0, d19})).status, kCorruptData);
    cachedWithRefused = FlattenedTypeCache::GetEntryCount();
  }
  const int32_t checkedWithRefused = checked;
  checked = 0;
  {
    const CacheOn cache;
    EXPECT_EQ(ReadOneType(SharedList(19, {0, 0})).status, kNoError);
    cachedWithKept = FlattenedTypeCache::GetEntryCount();
  }
  SetTDSanityCheckProc(previous);
  EXPECT_EQ(cachedWithRefused + 1, cachedWithKept);
  EXPECT_EQ(checkedWithRefused + 1, checked);
}

TEST_F(SharedSubTypes, ASharedTypeWithinTheBoundReadsAsTheTypeMadeInMemoryAndWritesItsOwnBytes) {
  const std::vector<uint8_t> list = IntAndShared(8);
  const Read r = ReadOneType(list);
  ASSERT_EQ(r.status, kNoError);
  EXPECT_EQ(r.type, SharedType(8));
  // Written back, each record once: the same bytes.
  PersistTDData context(kReadVersion, nullptr);
  EXPECT_EQ(qxtest::FlattenedOneType(&context, r.type), list);
}

TEST_F(SharedSubTypes, AVariantOfASharedTypeRoundTripsWithinTheBoundAndIsRefusedBeyondIt) {
  {
    // 121 bytes at k = 8: read, copied, compared and written back as they were.
    const std::vector<uint8_t> bytes = SharedVariant(8);
    TestReader reader(bytes, kReadVersion);
    QxVariant* read = nullptr;
    ASSERT_EQ(QxVariantUnFlatten(reader.Get(), &read, 0), kNoError);
    EXPECT_EQ(read->GetType(), SharedType(8));
    QxVariant* copy = nullptr;
    ASSERT_EQ(QxVariantCopy(read, &copy), kNoError);
    EXPECT_EQ(QxVariantCompare(read, copy), 0);
    TestWriter writer(kReadVersion);
    QxVariantFlatten(copy, writer.Get());
    EXPECT_EQ(writer.Get()->GetError(), kNoError);
    EXPECT_EQ(writer.Bytes(), bytes);
    delete copy;
    delete read;
  }
  {
    // 301 bytes at k = 26 describe 2^27 + 1 element types; 441 at k = 40.
    for (int32_t k : {26, 40}) {
      SCOPED_TRACE(k);
      ReportCapture reports;
      const std::vector<uint8_t> bytes = SharedVariant(k);
      TestReader reader(bytes, kReadVersion);
      QxVariant* read = nullptr;
      EXPECT_EQ(QxVariantUnFlatten(reader.Get(), &read, 0), kCorruptData);
      EXPECT_EQ(reports.WithId(kIdTypeTooLarge).size(), 1u);
      delete read;
    }
  }
}

// A void that counts the calls of its data operations and of the walks over
// types that reach it: only a walk that descends into everything a type
// expands to meets each occurrence of it.
class CountingVoidImp : public TDVoidImp {
 public:
  CountingVoidImp() : TDVoidImp(TDNameImpPtr(), TDTypedefImpPtr()) {}
  static int64_t& Calls() {
    static int64_t calls = 0;
    return calls;
  }
  // Another type than the library's void, which is not counted.
  int32_t ComputeHashValue() const override { return TDVoidImp::ComputeHashValue() + 0x3b9ac9ff; }
  int32_t IsSameAs(const TDImp& other) const override {
    return dynamic_cast<const CountingVoidImp*>(&other) && TDVoidImp::IsSameAs(other);
  }
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) CountingVoidImp); }
  int32_t DataSizeCore(ITargetPlatformAlignment* a) const override { return ++Calls(), TDVoidImp::DataSizeCore(a); }
  int32_t GetAlignment(ITargetPlatformAlignment* a) const override { return ++Calls(), TDVoidImp::GetAlignment(a); }
  int AlignDatumCore(int offset, ITargetPlatformAlignment* a) const override {
    return ++Calls(), TDVoidImp::AlignDatumCore(offset, a);
  }
  ZvErr InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const override {
    return ++Calls(), TDVoidImp::InflateDefData(data, f1, f2, f3);
  }
  ZvErr DeflateData(void* b, void* e, int32_t d, const HandleAllocationInterface& h) const override {
    return ++Calls(), TDVoidImp::DeflateData(b, e, d, h);
  }
  ZvErr ResetToDefaultData(void* data) const override { return ++Calls(), TDVoidImp::ResetToDefaultData(data); }
  ZvErr CopyData(const void* s, void* d, int32_t f, const QXContext* c) const override {
    return ++Calls(), TDVoidImp::CopyData(s, d, f, c);
  }
  int32_t ReadData(QXDataReader* r, void* d, int32_t n, int32_t* e) const override {
    return ++Calls(), TDVoidImp::ReadData(r, d, n, e);
  }
  int32_t WriteData(QXDataWriter* w, const void* d, int32_t n, int32_t* e) const override {
    return ++Calls(), TDVoidImp::WriteData(w, d, n, e);
  }
  uint32_t FlatDataSize(QXDataWriter* w, const void* d) const override {
    return ++Calls(), TDVoidImp::FlatDataSize(w, d);
  }
  DataShapes DataShape(int32_t m) const override { return ++Calls(), TDVoidImp::DataShape(m); }
  TDDataStep DataStep() const override { return ++Calls(), TDVoidImp::DataStep(); }
  int32_t VerifyData(const void* d, const QXContext* c) const override {
    return ++Calls(), TDVoidImp::VerifyData(d, c);
  }
  TDTraverseValue TraverseTD(TDVisitProc v, void* u, TDShouldRecurseProc r, TDImpPtr* slot) override {
    return ++Calls(), TDVoidImp::TraverseTD(v, u, r, slot);
  }
  int32_t CmpTD(const TDImp* o, int32_t options, int32_t soFar) const override {
    return ++Calls(), TDVoidImp::CmpTD(o, options, soFar);
  }
  int32_t CompareForSorting(const TDImp* o) const override { return ++Calls(), TDVoidImp::CompareForSorting(o); }
  bool ConversionIsLossless(const TDImp* o) const override { return ++Calls(), TDVoidImp::ConversionIsLossless(o); }
  ZvErr CopyDataConvertCore(const TDImp* to, const void* s, void* d, int32_t f) const override {
    return ++Calls(), TDVoidImp::CopyDataConvertCore(to, s, d, f);
  }
};

class CountingVoidFactory : public TDTypeFactory {
 public:
  TDImpPtr CreateTD(TDDataReader*, int16_t, ZvErr*) const override {
    return TDImpPtr(new (std::nothrow) CountingVoidImp);
  }
  TDImpPtr CreateUnflattenHandler(int16_t code) const override { return CreateTD(nullptr, code, nullptr); }
};

// The int32 variant 5 with four attributes, attribute i a variant of the
// cluster {int32 x (i + 1), levels}: every attribute's type distinct, all
// sharing levels.
QxVariant* VariantOver(const TDR& levels) {
  QxVariant* top = nullptr;
  int32_t five = 5;
  EXPECT_EQ(QxVariantSetContents(&top, &five, &GetiL()), kNoError);
  const int32_t zeros[4] = {};
  for (int32_t i = 0; i < 4; ++i) {
    TDWCluster w(qxtest::U(""));
    for (int32_t j = 0; j <= i; ++j) w.AppendEltTD(GetiL());
    w.AppendEltTD(levels);
    EXPECT_EQ(QxVariantSetAttributeTD(&top, "a00000" + std::to_string(i), const_cast<int32_t*>(zeros), w.CheckIn(),
                                      nullptr),
              kNoError);
  }
  return top;
}

// That variant over D_k, where D_0 = {void}, as bytes.
std::vector<uint8_t> AttributesOverSharedTypes(int32_t k) {
  TDWCluster bottom(qxtest::U(""));
  bottom.AppendEltTD(GetVoidTD());
  QxVariant* top = VariantOver(Doubled(bottom.CheckIn(), k));
  const std::vector<uint8_t> bytes = qxtest::FlattenedVariant(top, kReadVersion);
  QxVariantDestroy(top);
  return bytes;
}

// What reading, copying, comparing, hashing, writing, resetting and
// destroying a value cost is its distinct types plus its data: the calls
// that reach the voids at the bottom of D_k do not grow with k (they would
// double with every level if the walks went through the expansion).
TEST_F(SharedSubTypes, WalksOverAValueDoNotGrowWithWhatItsSharedSubTypesExpandTo) {
  struct Calls {
    int64_t read, copy, compare, hash, write, reset, destroy;
  };
  std::vector<Calls> byDepth;
  for (int32_t k : {4, 16}) {
    SCOPED_TRACE(k);
    const std::vector<uint8_t> bytes = AttributesOverSharedTypes(k);
    static const CountingVoidFactory counting;
    {
      ReportCapture reregistering;
      RegisterTypeFactory(kTDVoidCode, &counting);
    }
    int64_t& calls = CountingVoidImp::Calls();
    Calls c{};
    calls = 0;
    TestReader reader(bytes, kReadVersion);
    QxVariant* read = nullptr;
    ASSERT_EQ(QxVariantUnFlatten(reader.Get(), &read, 0), kNoError);
    c.read = calls;
    calls = 0;
    QxVariant* copy = nullptr;
    ASSERT_EQ(QxVariantCopy(read, &copy), kNoError);
    c.copy = calls;
    calls = 0;
    EXPECT_EQ(QxVariantCompare(read, copy), 0);
    c.compare = calls;
    calls = 0;
    QxVariantHash(read);
    c.hash = calls;
    calls = 0;
    EXPECT_EQ(qxtest::FlattenedVariant(copy, kReadVersion), bytes);
    c.write = calls;
    calls = 0;
    // Each attribute's value set to its type's default.
    for (int32_t i = 0; i < 4; ++i) {
      const QxVariant* attribute = nullptr;
      const char* name = nullptr;
      ASSERT_EQ(QxVariantPeekIndAttribute(copy, i, &name, &attribute), kNoError);
      const TDR type = QxVariantGetType(attribute);
      EXPECT_EQ(type.ResetToDefaultData(QxVariantGetDataPtr(attribute)), kNoError);
    }
    c.reset = calls;
    calls = 0;
    QxVariantDestroy(copy);
    QxVariantDestroy(read);
    c.destroy = calls;
    byDepth.push_back(c);
    // The library's own void factory comes back with the next start.
    TypeManagerService()->Release();
    ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
  }
  EXPECT_EQ(byDepth[1].read, byDepth[0].read);
  EXPECT_EQ(byDepth[1].copy, byDepth[0].copy);
  EXPECT_EQ(byDepth[1].compare, byDepth[0].compare);
  EXPECT_EQ(byDepth[1].hash, byDepth[0].hash);
  EXPECT_EQ(byDepth[1].write, byDepth[0].write);
  EXPECT_EQ(byDepth[1].reset, byDepth[0].reset);
  EXPECT_EQ(byDepth[1].destroy, byDepth[0].destroy);
}

// The counting void named "x", with the no-select flag or without: two types
// that no comparison below tells apart, so that each walks all of D_k.
TDR CountingBottom(bool noSelect) {
  TDImpPtr imp(new (std::nothrow) CountingVoidImp);
  imp->SetName(qxtest::U("x"));
  imp->SetNoSelectMask(noSelect ? 1 : 0);
  return TDR(imp->CheckIn(), 1);
}

// The compounds of the answers below, made of checked-in types or of
// writable ones.
TDR ArrayOf(const TDR& e) { return TDRArray(1, e, nullptr); }
TDW ArrayOf(const TDW& e) { return TDWArray(1, e, nullptr); }
TDR SetOf(const TDR& e) { return TDRSetCollection(e, nullptr); }
TDW SetOf(const TDW& e) { return TDWSetCollection(e, nullptr); }
TDW WritableCluster(const std::vector<TD>& elements) {
  TDWCluster w(qxtest::U(""));
  for (const TD& e : elements) EXPECT_EQ(w.AppendEltTD(e), kNoError);
  return w;
}
TDR Checked(const TDW& type, const TDR&) { return type.CheckIn(); }
TDW Checked(const TDW& type, const TDW&) { return type; }

// Two distinct types D_k whose bottoms no comparison tells apart: a walk that
// went through all that they expand to would meet the bottoms 2^k times. Each
// comparison of them meets each distinct pair of sub-types once, and reaches
// the bottoms as often at k = 16 as at k = 12.
TEST_F(SharedSubTypes, AComparisonOfTwoTypesMeetsEachDistinctPairOfSubTypesOnce) {
  const TDR x = CountingBottom(false);
  const TDR y = CountingBottom(true);
  ASSERT_NE(x, y);
  struct Walk {
    const char* what;
    int32_t (*run)(const TDR& a, const TDR& b);
    int32_t answer;
  };
  const Walk walks[] = {
      {"CmpTD", [](const TDR& a, const TDR& b) { return a.CmpTD(b, 0); }, 0},
      {"CmpTD, names at every level",
       [](const TDR& a, const TDR& b) { return a.CmpTD(b, kCmpTDNames | kCmpTDNamesAtEveryLevel); }, 0},
      {"CmpTD, directional", [](const TDR& a, const TDR& b) { return a.CmpTD(b, 0x2000); }, 0},
      {"CompareForSorting", [](const TDR& a, const TDR& b) { return a.CompareForSorting(b); }, 0},
      {"CompareTDForCopy", [](const TDR& a, const TDR& b) { return a.CompareTDForCopy(b); }, 0},
      {"ConversionIsLossless", [](const TDR& a, const TDR& b) { return a.ConversionIsLossless(b) ? 1 : 0; }, 1},
      {"a cluster against a set",
       [](const TDR& a, const TDR& b) {
         return WritableCluster({GetuL(), ArrayOf(a)}).CheckIn().CmpTD(SetOf(b), 0x100);
       },
       0},
      {"converting copy",
       [](const TDR& a, const TDR& b) {
         int64_t nothing = 0;
         return static_cast<int32_t>(a.CopyDataConvert(b, &nothing, &nothing, 0));
       },
       kNoError},
      {"variant compare",
       [](const TDR& a, const TDR& b) {
         // Only the comparison counts, not making and destroying the variants.
         const int64_t before = CountingVoidImp::Calls();
         QxVariant* va = VariantOver(a);
         QxVariant* vb = VariantOver(b);
         const int64_t made = CountingVoidImp::Calls();
         const int32_t order = QxVariantCompare(va, vb);
         const int64_t compared = CountingVoidImp::Calls();
         QxVariantDestroy(va);
         QxVariantDestroy(vb);
         CountingVoidImp::Calls() = before + (compared - made);
         return order;
       },
       0},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.what);
    std::vector<int64_t> calls;
    for (int32_t k : {12, 16}) {
      SCOPED_TRACE(k);
      const TDR a = Doubled(x, k);
      const TDR b = Doubled(y, k);
      // What a type computes once and keeps (its layout) is computed before
      // the count starts.
      w.run(a, b);
      w.run(b, a);
      CountingVoidImp::Calls() = 0;
      EXPECT_EQ(w.run(a, b), w.answer);
      EXPECT_EQ(w.run(b, a), w.answer);
      calls.push_back(CountingVoidImp::Calls());
    }
    EXPECT_EQ(calls[1], calls[0]);
    EXPECT_LT(calls[0], int64_t{1} << 12);
  }
}

// One side of a comparison: D_k over a bottom type, D_i = {D_i-1, D_i-1},
// with one level marked (a name, a typedef, a third element, a flag) either
// wherever it occurs or only where it is the second element of the level
// above, so that some of its occurrences are marked and others not.
struct Side {
  enum Mark { kNone, kName, kTypedef1, kTypedef2, kThird, kNoSelect };
  const char* bottom;  // "x" or "y" (an empty cluster of that name), "void", "int32", "int16", "bool"
  int32_t level = 0;
  Mark mark = kNone;
  bool secondOnly = false;
};

TDW Bottom(const std::string& kind) {
  if (kind == "void") return GetVoidTD().CheckOut();
  if (kind == "int32") return GetiL().CheckOut();
  if (kind == "int16") return GetiW().CheckOut();
  if (kind == "bool") return GetBoolTD().CheckOut();
  return TDWCluster(qxtest::U(kind.c_str()));
}

void Mark(TDW& type, Side::Mark mark) {
  if (mark == Side::kName) {
    EXPECT_EQ(type.SetName(qxtest::U("m")), kNoError);
  } else if (mark == Side::kTypedef1 || mark == Side::kTypedef2) {
    TDWTypedef t;
    t.AppendNameElement("t.qxt");
    t.SetTimeStamp(mark == Side::kTypedef1 ? 1 : 2);
    EXPECT_EQ(type.SetTypedef(t), kNoError);
  } else if (mark == Side::kThird) {
    EXPECT_EQ(TDWCluster(type.GetImpPtr(), 1).AppendEltTD(GetiL()), kNoError);
  } else if (mark == Side::kNoSelect) {
    EXPECT_EQ(type.SetNoSelectMask(1), kNoError);
  }
}

// The side as a writable type: every element an object of its own (a
// writable element is copied into its container), so that nothing is shared
// and the walks over it remember nothing. Checked in, the same type shares
// every equal sub-type.
TDW Unshared(const Side& side, int32_t k) {
  TDW level = Bottom(side.bottom);
  for (int32_t i = 0;; ++i) {
    const TDW unmarked = level.Clone();
    if (i == side.level) Mark(level, side.mark);
    if (i == k) return level;
    TDWCluster w(qxtest::U(""));
    w.AppendEltTD(side.secondOnly && i == side.level ? unmarked : level);
    w.AppendEltTD(level);
    level = w;
  }
}

struct Answer {
  std::string what;
  std::string value;
};

// Every answer of the walks over a and b side by side (Handle is TDR for the
// checked-in types and TDW for the unshared ones), with the reports the
// converting copy makes. Besides a and b themselves: the cluster {uint32,
// [a]} against the set of b, which compares a with b as a set's element;
// {set of a, a} against {set of b, b}, which compares a with b under two sets
// of options in one walk; and the array of a against b, which compares a
// with b after the arrays differ.
template <class Handle>
std::vector<Answer> AnswersOf(const Handle& a, const Handle& b) {
  static const int32_t kOptionSets[] = {0,     0x1,    0x2,   0x3,     0x4,       0x8,        0x10,
                                        0x40,  0x400,  0x2000, 0x2010, 0x2400,    0x4000,     0x8000,
                                        0x100, 0x40000, 0x100000, 0x8000000, 0x08000241, 0x10000000};
  std::vector<Answer> out;
  const Handle* sides[2][2] = {{&a, &b}, {&b, &a}};
  for (const auto& pair : sides) {
    const std::string order = pair[0] == &a ? "a, b" : "b, a";
    const Handle& x = *pair[0];
    const Handle& y = *pair[1];
    for (int32_t options : kOptionSets) {
      out.push_back({"CmpTD " + order + " " + std::to_string(options), std::to_string(x.CmpTD(y, options))});
    }
    out.push_back({"CompareForSorting " + order, std::to_string(x.CompareForSorting(y))});
    out.push_back({"CompareTDForCopy " + order, std::to_string(x.CompareTDForCopy(y))});
    out.push_back({"ConversionIsLossless " + order, std::to_string(x.ConversionIsLossless(y))});
  }
  const Handle countAndArrayOfA = Checked(WritableCluster({GetuL(), ArrayOf(a)}), a);
  const Handle setAndA = Checked(WritableCluster({SetOf(a), a}), a);
  const Handle setAndB = Checked(WritableCluster({SetOf(b), b}), b);
  const Handle arrayOfA = ArrayOf(a);
  for (int32_t options : {0, 0x100, 0x2000, 0x2100, 0x4000}) {
    const std::string o = " " + std::to_string(options);
    out.push_back({"{uint32, [a]} against the set of b" + o, std::to_string(countAndArrayOfA.CmpTD(SetOf(b), options))});
    out.push_back({"{set of a, a} against {set of b, b}" + o, std::to_string(setAndA.CmpTD(setAndB, options))});
    out.push_back({"the array of a against b" + o, std::to_string(arrayOfA.CmpTD(b, options))});
  }
  // Data of zeros, which every bottom reads as a value.
  std::vector<uint8_t> from(static_cast<size_t>(a.DataSizeCore(nullptr)) + 8, 0);
  std::vector<uint8_t> into(static_cast<size_t>(b.DataSizeCore(nullptr)) + 8, 0xAA);
  ReportCapture reports;
  out.push_back({"converting copy", std::to_string(a.CopyDataConvert(b, from.data(), into.data(), 0))});
  out.push_back({"converted", Hex(into)});
  std::string said;
  for (const auto& r : reports.Under("typhold/")) said += r.text + "; ";
  out.push_back({"reports of the converting copy", said});
  return out;
}

// Types whose sub-types are shared and differ in names, typedefs, flags,
// element counts and kinds at various depths: each walk over two of them
// answers, under every option, what the same walk answers for their unshared
// twins, which it goes through occurrence by occurrence.
TEST_F(SharedSubTypes, AWalkOverSharedSubTypesAnswersAsOverTheirUnsharedTwins) {
  // D_10 expands to 2047 element types; from D_7 up, each level holds two of
  // many element types.
  constexpr int32_t k = 10;
  struct Case {
    const char* what;
    Side a, b;
  };
  const Case cases[] = {
      {"bottoms named x and y", {"x"}, {"y"}},
      {"int32 and int16 bottoms", {"int32"}, {"int16"}},
      {"int32 and Boolean bottoms", {"int32"}, {"bool"}},
      {"void and cluster bottoms", {"void"}, {"x"}},
      {"a level named", {"x", 4, Side::kName}, {"x"}},
      {"a level named where it is second", {"x", 8, Side::kName, true}, {"x"}},
      {"typedefs of other time stamps at a level", {"x", 7, Side::kTypedef1}, {"x", 7, Side::kTypedef2}},
      {"typedefs of other time stamps at the bottom", {"int32", 0, Side::kTypedef1}, {"int32", 0, Side::kTypedef2}},
      {"a typedef against none", {"x", 3, Side::kTypedef1}, {"x"}},
      {"a typedef where it is second", {"x", 9, Side::kTypedef1, true}, {"x", 9, Side::kTypedef2}},
      {"a third element where it is second", {"x", 2, Side::kThird, true}, {"x"}},
      {"a flag at a level", {"int16", 1, Side::kNoSelect}, {"int16"}},
      {"named bottoms and a typedef above", {"x", 8, Side::kTypedef1}, {"y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TDW wa = Unshared(c.a, k);
    const TDW wb = Unshared(c.b, k);
    const TDR ra = wa.CheckIn();
    const TDR rb = wb.CheckIn();
    const std::vector<Answer> shared = AnswersOf(ra, rb);
    const std::vector<Answer> unshared = AnswersOf(wa, wb);
    ASSERT_EQ(shared.size(), unshared.size());
    for (size_t i = 0; i < shared.size(); ++i) EXPECT_EQ(shared[i].value, unshared[i].value) << shared[i].what;
    // Variants order by their types when those differ, else by their data
    // (here the same zeros).
    std::vector<uint8_t> zeros(static_cast<size_t>(ra.DataSizeCore(nullptr)) + 8, 0);
    QxVariant* va = nullptr;
    QxVariant* vb = nullptr;
    ASSERT_EQ(QxVariantSetContents(&va, zeros.data(), &ra), kNoError);
    ASSERT_EQ(QxVariantSetContents(&vb, zeros.data(), &rb), kNoError);
    const int32_t order = wa.CmpTD(wb, 0) != 0 ? wa.CompareForSorting(wb) : 0;
    EXPECT_EQ(QxVariantCompare(va, vb), order);
    QxVariantDestroy(va);
    QxVariantDestroy(vb);
  }
}

}  // namespace
