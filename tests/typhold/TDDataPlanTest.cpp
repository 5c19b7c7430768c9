// Data plans against the element walk they replace: random cluster types of
// the library's kinds (numbers of every width, enums, Booleans, strings,
// blocks, arrays, nested clusters) and random values of them are written,
// read back (whole, cut short and damaged) and compared once through the
// plans and once with the plans off, and everything observable must agree:
// the bytes, the answers, the statuses, the reports and the data read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "StreamTestSupport.h"
#include "TestApp.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDArray.h"
#include "typhold/TDBlock.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDDataPlan.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TypeManager.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"

using namespace qxtest;

namespace {

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// A checked-in cluster of the elements given.
TDR ClusterOf(std::initializer_list<const TDR*> elts) {
  TDWCluster w(U(""));
  for (const TDR* e : elts) w << *e;
  return TDR(w.CheckIn());
}

class HostAlignment {
 public:
  explicit HostAlignment(int32_t a) { SetDSAlign(a); }
  ~HostAlignment() { SetDSAlign(0); }
};

// Plans move each value of a record by itself while one lives.
class LanesOff {
 public:
  LanesOff() { TDSetDataPlanLanesEnabled(false); }
  ~LanesOff() { TDSetDataPlanLanesEnabled(true); }
};

class PlansOn {
 public:
  explicit PlansOn(bool on) { TDSetDataPlansEnabled(on); }
  ~PlansOn() { TDSetDataPlansEnabled(true); }
};

using Rng = std::mt19937;

uint32_t Below(Rng& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }

TDWEnum EnumOf(std::initializer_list<const char*> items) {
  TDWEnum e;
  for (const char* item : items) e << item;
  return e;
}

TDR BlockOf(int32_t size) {
  TDWBlock w;
  EXPECT_EQ(w.SetBlockSize(size), kNoError);
  return w.CheckIn();
}

// --- Random types ----------------------------------------------------------------

struct TypeMaker {
  Rng& rng;
  bool handles;  // strings and arrays: only where the host aligns pointers

  TDR Number() {
    static const TDR& (*const kGetters[])() = {&GetiB, &GetiW, &GetiL, &GetiQ, &GetuB, &GetuW, &GetuL,
                                               &GetuQ, &GetfS, &GetfD, &GetfX, &GetcS, &GetcD, &GetcX};
    const uint32_t pick = Below(rng, 17);
    if (pick < 14) return kGetters[pick]();
    // Enums clamp what they read to their items.
    const TDREnum items(EnumOf({"a", "b", "c"}).GetEnumImpPtr());
    if (pick == 14) return TDRUInt8(items, nullptr);
    if (pick == 15) return TDRUInt16(items, nullptr);
    return TDRUInt32(items, nullptr);
  }

  TDR Leaf(int depth) {
    switch (Below(rng, handles ? 10 : 6)) {
      case 0:
        return GetBoolTD();
      case 1:
        return BlockOf(1 + static_cast<int32_t>(Below(rng, 7)));
      case 2:
        return TDRAlignedBlock(1 + static_cast<int32_t>(Below(rng, 9)), 1u << Below(rng, 4));
      case 6:
        return GetStringTD();
      case 7: {
        // Variable, bounded or fixed; a picture now and then.
        const uint32_t form = Below(rng, 4);
        if (form == 3) return GetPictTD();
        const int32_t word = form == 0 ? -1 : form == 1 ? 6 : static_cast<int32_t>(0x80000000u | 4u);
        return TDRString(nullptr, word);
      }
      case 8:
      case 9: {
        const uint32_t of = Below(rng, 3);
        const TDR elt = of == 0 ? Number() : of == 1 ? GetStringTD() : Cluster(depth > 0 ? depth - 1 : 0, 3);
        return TDRArray(1, elt, nullptr);
      }
      default:
        return Number();
    }
  }

  TDR Cluster(int depth, uint32_t most) {
    TDWCluster w(U(""));
    const uint32_t n = 1 + Below(rng, most);
    for (uint32_t i = 0; i < n; ++i) {
      if (depth > 0 && Below(rng, 4) == 0) {
        w << Cluster(depth - 1, most);
      } else {
        w << Leaf(depth);
      }
    }
    return w.CheckIn();
  }
};

// --- Random values -------------------------------------------------------------------

void Fill(const TDR& type, uint8_t* p, Rng& rng);

void RandomBytes(uint8_t* p, int32_t n, Rng& rng) {
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

void FillString(const TDR& type, uint8_t* p, Rng& rng) {
  LStrHandle h;
  std::memcpy(&h, p, sizeof h);
  const int32_t word = TDRStringBase(type.GetImpPtr(), 1).GetStringLen();
  if (word == -1) {
    if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
    h = nullptr;
    const uint32_t length = Below(rng, 24);
    if (Below(rng, 5)) {
      h = reinterpret_cast<LStrHandle>(DSNewHandle(4 + length));
      (*h)->cnt = static_cast<int32_t>(length);
      RandomBytes((*h)->str, static_cast<int32_t>(length), rng);
    }
    std::memcpy(p, &h, sizeof h);
    return;
  }
  // A bounded or fixed string keeps the handle its default data made.
  if (!h) return;
  const int32_t room = static_cast<int32_t>(DSGetHandleSize(reinterpret_cast<UHandle>(h))) - 4;
  const int32_t length = room > 0 ? static_cast<int32_t>(Below(rng, static_cast<uint32_t>(room) + 1)) : 0;
  if (!(word & 0x80000000)) (*h)->cnt = length;
  RandomBytes((*h)->str, (*h)->cnt, rng);
}

void FillArray(const TDR& type, uint8_t* p, Rng& rng) {
  const TDR elt = TDRArray(type.GetImpPtr(), 1).GetEltTD();
  UHandle h;
  std::memcpy(&h, p, sizeof h);
  const int32_t count = static_cast<int32_t>(Below(rng, 5));
  ASSERT_EQ(VectorSetSize(elt, &h, count), kNoError);
  std::memcpy(p, &h, sizeof h);
  if (!h) return;
  uint8_t* first = *h + elt.AlignDatumCore(4, nullptr);
  const int32_t stride = elt.DataSizeCore(nullptr);
  for (int32_t i = 0; i < count; ++i) Fill(elt, first + i * stride, rng);
}

void Fill(const TDR& type, uint8_t* p, Rng& rng) {
  if (type.IsClust()) {
    const TDRCluster c(type.GetImpPtr(), 1);
    for (uint32_t i = 0; i < c.GetNumElts(); ++i) Fill(c.GetEltTD(i), p + c.GetEltOffset(i, nullptr), rng);
  } else if (type.IsArray()) {
    FillArray(type, p, rng);
  } else if (type.IsStringBase()) {
    FillString(type, p, rng);
  } else if (type.IsBool()) {
    static const uint8_t kBytes[] = {0, 1, 2, 0xFF};
    *p = kBytes[Below(rng, 4)];
  } else {
    RandomBytes(p, type.DataSizeCore(nullptr), rng);
  }
}

// One datum of a type in memory the test owns, `shift` bytes past an
// 8-byte boundary, with its default data made; released with its handles.
class Datum {
 public:
  Datum(const TDR& type, uint32_t shift)
      : m_type(type), m_storage(new uint64_t[static_cast<size_t>(type.DataSizeCore(nullptr)) / 8 + 2]()) {
    m_data = reinterpret_cast<uint8_t*>(m_storage.get()) + shift;
    EXPECT_EQ(type.InflateDefData(m_data, 0, 1, 0), kNoError);
  }
  ~Datum() { m_type.DeflateData(m_data, 1); }
  Datum(const Datum&) = delete;
  Datum& operator=(const Datum&) = delete;
  uint8_t* Get() const { return m_data; }

 private:
  TDR m_type;
  std::unique_ptr<uint64_t[]> m_storage;
  uint8_t* m_data;
};

// --- Both ways ---------------------------------------------------------------------

struct Stream {
  uint32_t version;
  const Endianizer* endianizer;
};

using ReportLine = std::tuple<std::string, int32_t, int32_t, uint32_t, std::string>;

// What the data operations reported: starting the core on first use may
// describe the processor, in either run. A source is named by its path's tail,
// since a build through a compiler cache may name it from another folder.
std::vector<ReportLine> Lines(const ReportCapture& capture) {
  const std::string processor = "zorvik/CPUInformation.cpp";
  std::vector<ReportLine> lines;
  for (const Report& r : capture.Reports()) {
    const bool describesProcessor = r.file.size() >= processor.size() &&
                                    r.file.compare(r.file.size() - processor.size(), processor.size(), processor) == 0;
    if (!describesProcessor) lines.emplace_back(r.file, r.line, r.level, r.id, r.text);
  }
  return lines;
}

struct Written {
  std::vector<uint8_t> bytes;
  int32_t answer = 0;
  int32_t error = 0;
  ZvErr sticky = 0;
  std::vector<ReportLine> reports;
  bool operator==(const Written& o) const {
    return std::tie(bytes, answer, error, sticky, reports) == std::tie(o.bytes, o.answer, o.error, o.sticky, o.reports);
  }
};

std::string Describe(const std::vector<ReportLine>& reports) {
  std::string text;
  for (const ReportLine& r : reports) {
    text += " [" + std::get<0>(r) + ":" + std::to_string(std::get<1>(r)) + " " + std::to_string(std::get<2>(r)) + " " +
            std::get<4>(r) + "]";
  }
  return text;
}

void PrintTo(const Written& w, std::ostream* os) {
  *os << "bytes " << Hex(w.bytes) << ", answer " << w.answer << ", error " << w.error << ", sticky " << w.sticky
      << ", reports" << Describe(w.reports);
}

// Through the type's WriteData with an error word of the caller's, or through
// the writer's own WriteData with its sticky status.
Written Write(const TDR& type, const void* data, const Stream& s, bool plans, bool ownError) {
  const PlansOn on(plans);
  Written w;
  HandleOutputBuf out(16);
  {
    ReportCapture capture;
    {
      QXDataWriter writer(&out, s.version, s.endianizer, 0);
      if (ownError) {
        w.answer = writer.WriteData(type, data, 1);
      } else {
        w.answer = type.WriteData(&writer, data, 1, &w.error);
      }
      w.sticky = writer.GetError();
    }
    w.reports = Lines(capture);
  }
  w.bytes = TakeBytes(out);
  return w;
}

struct ReadBack {
  int32_t answer = 0;
  int32_t error = 0;
  ZvErr sticky = 0;
  uint32_t position = 0;
  std::vector<ReportLine> reports;
  Written data;  // what was read, written again with the plans off
  bool operator==(const ReadBack& o) const {
    return std::tie(answer, error, sticky, position, reports, data) ==
           std::tie(o.answer, o.error, o.sticky, o.position, o.reports, o.data);
  }
};

void PrintTo(const ReadBack& r, std::ostream* os) {
  *os << "answer " << r.answer << ", error " << r.error << ", sticky " << r.sticky << ", position " << r.position
      << ", reports" << Describe(r.reports) << ", data ";
  PrintTo(r.data, os);
}

// Read into a datum made afresh (or into `fill`'s values when given), the
// nth allocation of the read failing when failAt is not 0.
ReadBack Read(const TDR& type, const std::vector<uint8_t>& bytes, const Stream& s, uint32_t shift, bool plans,
              bool ownError, uint32_t failAt = 0, uint32_t fill = 0) {
  const Datum into(type, shift);
  if (fill) {
    Rng rng(fill);
    Fill(type, into.Get(), rng);
  }
  ReadBack r;
  {
    const PlansOn on(plans);
    ReportCapture capture;
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    QXDataReader reader(&in, s.version, nullptr, s.endianizer, 0);
    MMFailNthAllocation(failAt);
    if (ownError) {
      r.answer = reader.ReadData(type, into.Get(), 1);
    } else {
      r.answer = type.ReadData(&reader, into.Get(), 1, &r.error);
    }
    MMFailNthAllocation(0);
    r.sticky = reader.GetError();
    r.position = in.GetPosition();
    r.reports = Lines(capture);
  }
  r.data = Write(type, into.Get(), s, false, false);
  return r;
}

std::vector<int32_t> Comparisons(const TDR& type, const void* a, const void* b) {
  std::vector<int32_t> results;
  for (int32_t y = 0; y < 2; ++y) {
    results.push_back(CompareDataTDR(type, a, b, 0, y));
    results.push_back(CompareDataTDR(type, b, a, 0, y));
  }
  results.push_back(CompareDataTDRCore(type, true, a, b, 0, 0, 1));
  results.push_back(CompareDataTDRCore(type, true, b, a, 1, 0, 0));
  return results;
}

struct Layout {
  int32_t alignment;
  bool handles;
};

class DataPlanDifferential : public ::testing::TestWithParam<Layout> {
 protected:
  ScopedTestApp m_app;
};

TEST_P(DataPlanDifferential, WritesReadsAndComparesAsTheWalk) {
  const Layout layout = GetParam();
  const HostAlignment host(layout.alignment);
  Rng rng(0x5eed0000u + static_cast<uint32_t>(layout.alignment) * 2u + (layout.handles ? 1u : 0u));
  TypeMaker make{rng, layout.handles};
  const Stream streams[] = {{kCurrentVersion, BigEndianizer()},
                            {kCurrentVersion, NonSwappingEndianizerInstance()},
                            {kCurrentVersion, NativeEndianizerInstance()},
                            {kVersionOneByteBoolean - 1, BigEndianizer()}};
  for (int round = 0; round < 120; ++round) {
    const TDR type = make.Cluster(2, 6);
    ASSERT_FALSE(type.IsNull());
    SCOPED_TRACE(round);
    // Data off its natural boundary take the walk; only data without
    // handles may lie there.
    const uint32_t shift = layout.handles ? 0 : Below(rng, 4);
    const Datum a(type, shift);
    Fill(type, a.Get(), rng);
    const Stream& s = streams[Below(rng, 4)];
    const bool ownError = Below(rng, 2) == 0;

    const Written walked = Write(type, a.Get(), s, false, ownError);
    ASSERT_EQ(Write(type, a.Get(), s, true, ownError), walked) << Hex(walked.bytes);

    // Read back whole, cut short and with a byte changed.
    std::vector<std::vector<uint8_t>> inputs = {walked.bytes};
    if (!walked.bytes.empty()) {
      inputs.emplace_back(walked.bytes.begin(), walked.bytes.begin() + Below(rng, static_cast<uint32_t>(walked.bytes.size())));
      std::vector<uint8_t> damaged = walked.bytes;
      damaged[Below(rng, static_cast<uint32_t>(damaged.size()))] ^= static_cast<uint8_t>(1u << Below(rng, 8));
      inputs.push_back(damaged);
    }
    for (const std::vector<uint8_t>& input : inputs) {
      SCOPED_TRACE(Hex(input));
      EXPECT_EQ(Read(type, input, s, shift, true, ownError), Read(type, input, s, shift, false, ownError));
    }

    // Compared with an equal copy and with a datum read from damaged bytes.
    const Datum same(type, shift);
    ASSERT_EQ(type.CopyData(a.Get(), same.Get()), kNoError);
    const Datum other(type, shift);
    {
      const PlansOn off(false);
      MemInputBuf in(inputs.back().data(), static_cast<uint32_t>(inputs.back().size()));
      QXDataReader reader(&in, s.version, nullptr, s.endianizer, 0);
      int32_t err = 0;
      type.ReadData(&reader, other.Get(), 1, &err);
    }
    for (const Datum* b : {&same, &other}) {
      std::vector<int32_t> planned, walkedResults;
      {
        const PlansOn on(true);
        planned = Comparisons(type, a.Get(), b->Get());
      }
      {
        const PlansOn off(false);
        walkedResults = Comparisons(type, a.Get(), b->Get());
      }
      EXPECT_EQ(planned, walkedResults);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DataPlanDifferential,
                         ::testing::Values(Layout{8, true}, Layout{4, sizeof(void*) == 4}, Layout{2, false},
                                           Layout{1, false}, Layout{0, false}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return "Align" + std::to_string(info.param.alignment) +
                                  (info.param.handles ? "WithHandles" : "Plain");
                         });

// Arrays of clusters hand the cluster many data at once.
TEST(DataPlan, ArraysOfClustersMatchTheWalk) {
  const ScopedTestApp app;
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  Rng rng(77);
  TypeMaker make{rng, true};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const TDR type = TDRArray(1, make.Cluster(1, 4), nullptr);
    const Datum a(type, 0);
    Fill(type, a.Get(), rng);
    const Stream s{kCurrentVersion, BigEndianizer()};
    const Written walked = Write(type, a.Get(), s, false, false);
    EXPECT_EQ(Write(type, a.Get(), s, true, false), walked);
    EXPECT_EQ(Read(type, walked.bytes, s, 0, true, false), Read(type, walked.bytes, s, 0, false, false));
  }
}

// A cluster first laid out under one host alignment and then used under
// another: its size, its elements' places and its plan all follow the
// alignment of now, so that arrays of it step from datum to datum as their
// elements are placed (a size kept from the first alignment made the walk
// read string handles from padding).
TEST(DataPlan, AClusterUsedUnderAnotherAlignmentIsLaidOutForIt) {
  const ScopedTestApp app;
  TDWCluster w(U(""));
  w << GetiL() << GetStringTD() << GetiB();
  const TDRCluster cluster = w.CheckIn();
  {
    const HostAlignment packed(0);
    ASSERT_EQ(cluster.DataSizeCore(nullptr), static_cast<int32_t>(4 + sizeof(void*) + 1));
    const TDR array = TDRArray(1, cluster, nullptr);
    const Datum a(array, 0);
    Rng rng(5);
    Fill(array, a.Get(), rng);
    const Stream s{kCurrentVersion, BigEndianizer()};
    EXPECT_EQ(Write(array, a.Get(), s, true, false), Write(array, a.Get(), s, false, false));
  }
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  EXPECT_EQ(cluster.DataSizeCore(nullptr), static_cast<int32_t>(3 * sizeof(void*)));
  EXPECT_EQ(cluster.GetEltOffset(1, nullptr), static_cast<int32_t>(sizeof(void*)));
  const TDR array = TDRArray(1, cluster, nullptr);
  const Datum a(array, 0);
  Rng rng(6);
  Fill(array, a.Get(), rng);
  const Stream s{kCurrentVersion, BigEndianizer()};
  const Written walked = Write(array, a.Get(), s, false, false);
  EXPECT_EQ(Write(array, a.Get(), s, true, false), walked);
  EXPECT_EQ(Read(array, walked.bytes, s, 0, true, false), Read(array, walked.bytes, s, 0, false, false));
}

// A datum of numbers, Booleans and strings is written in one piece. Where
// that cannot be done (a damaged string, a writer that has failed) the bytes,
// answers, statuses and reports are still the walk's, and an output that only
// counts counts the same bytes.
enum class Output { kHandle, kCounting };

Written WriteTo(const TDR& type, const void* data, const Endianizer* e, bool plans, bool failedWriter,
                Output output) {
  const PlansOn on(plans);
  Written w;
  HandleOutputBuf handle(16);
  PreflightOutputBuf counting;
  OutputBuf* out = output == Output::kCounting ? static_cast<OutputBuf*>(&counting) : &handle;
  {
    ReportCapture capture;
    {
      QXDataWriter writer(out, kCurrentVersion, e, 0);
      if (failedWriter) writer.SetError(kBadArgument);
      w.answer = type.WriteData(&writer, data, 1, &w.error);
      w.sticky = writer.GetError();
    }
    w.reports = Lines(capture);
  }
  w.bytes = output == Output::kCounting ? std::vector<uint8_t>(counting.GetBytesWritten(), 0) : TakeBytes(handle);
  return w;
}

TEST(DataPlan, RecordsOfNumbersAndStringsMatchTheWalkWhereTheyCannotBeWritten) {
  const ScopedTestApp app;
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  TDWCluster inner(U(""));
  inner << GetuB() << GetiL();
  TDWCluster w(U(""));
  w << GetiW() << GetStringTD() << GetfD() << GetBoolTD() << inner.CheckIn() << GetStringTD() << GetuQ()
    << GetcS();
  const TDRCluster type = w.CheckIn();
  constexpr int32_t kKeep = -2;  // the count the string was made with
  const struct {
    const char* name;
    int32_t first, second;  // the strings' counts
    bool failedWriter;
    Output output;
    const Endianizer* endianizer;
  } cases[] = {
      {"sound, big-endian", kKeep, kKeep, false, Output::kHandle, BigEndianizer()},
      {"sound, as stored", kKeep, kKeep, false, Output::kHandle, NonSwappingEndianizerInstance()},
      {"empty strings", 0, 0, false, Output::kHandle, BigEndianizer()},
      {"a count beyond its handle", 7, kKeep, false, Output::kHandle, BigEndianizer()},
      {"a negative count", kKeep, -1, false, Output::kHandle, BigEndianizer()},
      {"a writer that has failed", kKeep, kKeep, true, Output::kHandle, BigEndianizer()},
      {"an output that only counts", kKeep, kKeep, false, Output::kCounting, BigEndianizer()},
      {"only counting a damaged string", 7, kKeep, false, Output::kCounting, BigEndianizer()},
  };
  Rng rng(4242);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Datum a(type, 0);
    Fill(type, a.Get(), rng);
    const int32_t counts[] = {c.first, c.second};
    const uint32_t strings[] = {1, 5};
    for (int i = 0; i < 2; ++i) {
      LStrHandle h = nullptr;
      uint8_t* at = a.Get() + type.GetEltOffset(strings[i], nullptr);
      std::memcpy(&h, at, sizeof h);
      UHandle u = reinterpret_cast<UHandle>(h);
      // Room for three bytes of text, and a count of the case's.
      ASSERT_EQ(DSSetHandleSizeOrNewHandle(&u, 4 + 3), kNoError);
      h = reinterpret_cast<LStrHandle>(u);
      std::memcpy((*h)->str, "abc", 3);
      (*h)->cnt = counts[i] == kKeep ? 3 : counts[i];
      std::memcpy(at, &h, sizeof h);
    }
    const Written walked = WriteTo(type, a.Get(), c.endianizer, false, c.failedWriter, c.output);
    EXPECT_EQ(WriteTo(type, a.Get(), c.endianizer, true, c.failedWriter, c.output), walked);
    // Deflating believes the counts: the damaged ones are mended first.
    for (uint32_t s : strings) {
      LStrHandle h = nullptr;
      std::memcpy(&h, a.Get() + type.GetEltOffset(s, nullptr), sizeof h);
      (*h)->cnt = 0;
    }
  }
}

// A cluster of numbers, Booleans and strings is read in one pass when the
// input holds the whole datum; every way the input can fall short of that,
// or a string's handle cannot be had, must end as the walk ends it.
TEST(DataPlan, DataReadInOnePassMatchTheWalk) {
  const ScopedTestApp app;
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  TDWCluster w(U(""));
  w << GetiW() << GetStringTD() << GetfD() << GetBoolTD() << GetStringTD() << GetuB();
  const TDRCluster one = w.CheckIn();
  const TDR three = TDRArray(1, one, nullptr);
  Rng rng(31);
  for (const Stream& s : {Stream{kCurrentVersion, BigEndianizer()}, Stream{kCurrentVersion, NativeEndianizerInstance()}}) {
    for (const TDR& type : {TDR(one), three}) {
      const Datum a(type, 0);
      Fill(type, a.Get(), rng);
      if (type.IsArray()) {
        UHandle h;
        std::memcpy(&h, a.Get(), sizeof h);
        ASSERT_EQ(VectorSetSize(one, &h, 3), kNoError);
        std::memcpy(a.Get(), &h, sizeof h);
        for (int32_t i = 0; i < 3; ++i) Fill(one, *h + one.AlignDatumCore(4, nullptr) + i * one.DataSizeCore(nullptr), rng);
      }
      const std::vector<uint8_t> whole = Write(type, a.Get(), s, false, false).bytes;
      const bool big = s.endianizer == BigEndianizer();
      // The stream offsets of the first datum's two string counts.
      const uint32_t head = type.IsArray() ? 4 : 0;
      const uint32_t firstCount = head + 2;
      auto countAt = [&](const std::vector<uint8_t>& bytes, uint32_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return big ? __builtin_bswap32(v) : v;
      };
      const uint32_t secondCount = firstCount + 4 + countAt(whole, firstCount) + 8 + 1;
      std::vector<std::vector<uint8_t>> inputs;
      for (size_t cut = 0; cut <= whole.size(); ++cut) inputs.emplace_back(whole.begin(), whole.begin() + cut);
      for (uint32_t at : {firstCount, secondCount}) {
        const uint32_t rest = static_cast<uint32_t>(whole.size()) - at - 4;
        for (uint32_t count : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, rest, rest + 1, 0u}) {
          std::vector<uint8_t> damaged = whole;
          const uint32_t word = big ? __builtin_bswap32(count) : count;
          std::memcpy(damaged.data() + at, &word, 4);
          inputs.push_back(damaged);
        }
      }
      for (const std::vector<uint8_t>& input : inputs) {
        SCOPED_TRACE(Hex(input));
        for (const bool ownError : {false, true}) {
          EXPECT_EQ(Read(type, input, s, 0, true, ownError), Read(type, input, s, 0, false, ownError));
          // Into strings of other lengths, and with the first or second
          // allocation of the read failing.
          for (const uint32_t failAt : {0u, 1u, 2u}) {
            EXPECT_EQ(Read(type, input, s, 0, true, ownError, failAt, 9),
                      Read(type, input, s, 0, false, ownError, failAt, 9))
                << "failing allocation " << failAt;
          }
        }
      }
    }
  }
}

// Records laid out in pieces up to each string, their strings first, last,
// alone or absent, read back from every cut of their bytes and with every
// byte changed in turn, into fresh data and into strings of other lengths.
TEST(DataPlan, RecordsReadInPiecesMatchTheWalk) {
  const ScopedTestApp app;
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  const TDR& i8 = GetiB();
  const TDR& i16 = GetiW();
  const TDR& u32 = GetuL();
  const TDR& i64 = GetiQ();
  const TDR& f32 = GetfS();
  const TDR& f64 = GetfD();
  const TDR& str = GetStringTD();
  const TDR shapes[] = {
      ClusterOf({&i8, &i16, &u32, &i64, &i8, &i16, &u32, &i64, &f32, &f64, &str}),
      ClusterOf({&str, &f64, &i16, &i8}),
      ClusterOf({&str, &str}),
      ClusterOf({&i8, &f64, &u32, &i16}),
  };
  Rng rng(57);
  for (const Stream& s : {Stream{kCurrentVersion, BigEndianizer()}, Stream{kCurrentVersion, NativeEndianizerInstance()}}) {
    for (const TDR& type : shapes) {
      const Datum a(type, 0);
      Fill(type, a.Get(), rng);
      const std::vector<uint8_t> whole = Write(type, a.Get(), s, false, false).bytes;
      ASSERT_EQ(Write(type, a.Get(), s, true, false).bytes, whole);
      std::vector<std::vector<uint8_t>> inputs;
      for (size_t cut = 0; cut <= whole.size(); ++cut) inputs.emplace_back(whole.begin(), whole.begin() + cut);
      for (size_t at = 0; at < whole.size(); ++at) {
        std::vector<uint8_t> damaged = whole;
        damaged[at] ^= 0x80;
        inputs.push_back(damaged);
      }
      for (const std::vector<uint8_t>& input : inputs) {
        SCOPED_TRACE(Hex(input));
        EXPECT_EQ(Read(type, input, s, 0, true, false), Read(type, input, s, 0, false, false));
        EXPECT_EQ(Read(type, input, s, 0, true, true, 0, 5), Read(type, input, s, 0, false, true, 0, 5));
        EXPECT_EQ(Read(type, input, s, 0, true, false, 1, 5), Read(type, input, s, 0, false, false, 1, 5));
      }
    }
  }
}

// A stream whose converter's order is decided on its first use (every one
// but the big-endian converter) writes and reads the same on that use and on
// every later one, as the walk does.
TEST(DataPlan, AStreamUsedAgainAfterItsOrderIsDecidedMatchesTheWalk) {
  const ScopedTestApp app;
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  TDWCluster w(U(""));
  w << GetiW() << GetfD() << GetStringTD() << GetuL();
  const TDRCluster type = w.CheckIn();
  Rng rng(83);
  const Datum a(type, 0);
  Fill(type, a.Get(), rng);
  for (const Endianizer* e : {NativeEndianizerInstance(), NonSwappingEndianizerInstance(), BigEndianizer()}) {
    const Stream s{kCurrentVersion, e};
    const std::vector<uint8_t> one = Write(type, a.Get(), s, false, false).bytes;
    ASSERT_FALSE(one.empty());
    for (const bool plans : {true, false}) {
      SCOPED_TRACE(plans ? "plans" : "walk");
      const PlansOn on(plans);
      HandleOutputBuf out(16);
      {
        QXDataWriter writer(&out, s.version, e, 0);
        for (int i = 0; i < 3; ++i) {
          int32_t err = 0;
          EXPECT_EQ(type.WriteData(&writer, a.Get(), 1, &err), static_cast<int32_t>(one.size()));
          EXPECT_EQ(err, 0);
        }
      }
      const std::vector<uint8_t> three = TakeBytes(out);
      std::vector<uint8_t> expected;
      for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one.begin(), one.end());
      EXPECT_EQ(Hex(three), Hex(expected));

      MemInputBuf in(three.data(), static_cast<uint32_t>(three.size()));
      QXDataReader reader(&in, s.version, nullptr, e, 0);
      for (int i = 0; i < 3; ++i) {
        const Datum into(type, 0);
        int32_t err = 0;
        EXPECT_EQ(type.ReadData(&reader, into.Get(), 1, &err), static_cast<int32_t>(one.size()));
        EXPECT_EQ(err, 0);
        EXPECT_EQ(Hex(Write(type, into.Get(), s, false, false).bytes), Hex(one)) << "record " << i;
      }
      EXPECT_EQ(in.GetPosition(), three.size());
    }
  }
}

// Records whose values move as one permutation of bytes where the processor
// can: the benchmark's record, pieces under, at and over 64 bytes, values
// spread over more than 64 bytes of the datum, two pieces (the first spanning
// the second's string), nested clusters and Booleans, and numbers alone.
std::vector<TDR> PermutedShapes() {
  const TDR& i8 = GetiB();
  const TDR& i16 = GetiW();
  const TDR& i32 = GetiL();
  const TDR& u32 = GetuL();
  const TDR& i64 = GetiQ();
  const TDR& f32 = GetfS();
  const TDR& f64 = GetfD();
  const TDR& flag = GetBoolTD();
  const TDR& str = GetStringTD();
  const TDR pair = ClusterOf({&i8, &f64});
  return {
      ClusterOf({&i8, &i16, &u32, &i64, &i8, &i16, &u32, &i64, &f32, &f64, &str}),
      ClusterOf({&i64, &i64, &i64, &i64, &f64, &f64, &f64, &f64, &str}),        // 64 bytes
      ClusterOf({&i64, &i64, &i64, &i64, &f64, &f64, &f64, &f64, &i8, &str}),  // 65 bytes
      ClusterOf({&i8, &f64, &i8, &f64, &i8, &f64, &i8, &f64, &i8, &f64, &str}), // 45 bytes over 80
      ClusterOf({&i32, &f64, &str, &i16, &i64, &i8, &str, &f32}),
      ClusterOf({&i16, &pair, &u32, &flag, &pair, &str}),
      ClusterOf({&i64, &i64, &i64, &i64, &f64, &f64, &f64, &f64}),  // the datum's output is the piece
  };
}

// Calls `each` with the place of every string of the datum, nested ones too.
void ForEachString(const TDR& type, uint8_t* p, const std::function<void(uint8_t*)>& each) {
  if (type.IsClust()) {
    const TDRCluster c(type.GetImpPtr(), 1);
    for (uint32_t i = 0; i < c.GetNumElts(); ++i) ForEachString(c.GetEltTD(i), p + c.GetEltOffset(i, nullptr), each);
  } else if (type.IsStringBase()) {
    each(p);
  }
}

// Every string of the datum `length` bytes of random text.
void SetStrings(const TDR& type, uint8_t* p, uint32_t length, Rng& rng) {
  ForEachString(type, p, [&](uint8_t* slot) {
    UHandle h;
    std::memcpy(&h, slot, sizeof h);
    ASSERT_EQ(DSSetHandleSizeOrNewHandle(&h, 4 + length), kNoError);
    std::memcpy(slot, &h, sizeof h);
    reinterpret_cast<LStrHandle>(h)[0]->cnt = static_cast<int32_t>(length);
    RandomBytes(reinterpret_cast<LStrHandle>(h)[0]->str, static_cast<int32_t>(length), rng);
  });
}

// Written by permutation (with 64 bytes of the datum's output from the piece
// on) and one by one, against the walk, with strings of several lengths, one
// datum and arrays of three.
TEST(DataPlan, RecordsWrittenByPermutationMatchTheWalk) {
  const ScopedTestApp app;
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  Rng rng(97);
  for (const TDR& shape : PermutedShapes()) {
    for (const uint32_t length : {0u, 5u, 30u, 70u}) {
      for (const Endianizer* e : {BigEndianizer(), NativeEndianizerInstance(), NonSwappingEndianizerInstance()}) {
        const Stream s{kCurrentVersion, e};
        SCOPED_TRACE(std::to_string(shape.DataSizeCore(nullptr)) + " bytes, strings of " + std::to_string(length));
        // One datum, and an array of three.
        const Datum one(shape, 0);
        Fill(shape, one.Get(), rng);
        SetStrings(shape, one.Get(), length, rng);
        const TDR array = TDRArray(1, shape, nullptr);
        const Datum three(array, 0);
        UHandle h;
        std::memcpy(&h, three.Get(), sizeof h);
        ASSERT_EQ(VectorSetSize(shape, &h, 3), kNoError);
        std::memcpy(three.Get(), &h, sizeof h);
        for (int32_t i = 0; i < 3; ++i) {
          uint8_t* datum = *h + shape.AlignDatumCore(4, nullptr) + i * shape.DataSizeCore(nullptr);
          Fill(shape, datum, rng);
          SetStrings(shape, datum, length + static_cast<uint32_t>(i) * 20, rng);
        }
        struct Case {
          const TDR* type;
          const Datum* datum;
        };
        for (const Case& c : {Case{&shape, &one}, Case{&array, &three}}) {
          const Written walked = Write(*c.type, c.datum->Get(), s, false, false);
          EXPECT_EQ(Write(*c.type, c.datum->Get(), s, true, false), walked);
          const LanesOff off;
          EXPECT_EQ(Write(*c.type, c.datum->Get(), s, true, false), walked);
        }
      }
    }
  }
}

// Read by permutation, one by one and by the walk into a datum whose every
// byte, and the 64 after it, starts as a marker (its strings missing): the
// same answers, reports and values, and every byte that is not a value nor a
// string's handle (padding, what follows the datum) keeps its marker.
TEST(DataPlan, RecordsReadByPermutationStoreTheirValuesAlone) {
  const ScopedTestApp app;
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  Rng rng(41);
  for (const TDR& shape : PermutedShapes()) {
    const uint32_t size = static_cast<uint32_t>(shape.DataSizeCore(nullptr));
    for (const uint32_t length : {0u, 5u, 30u, 70u}) {
      for (const Endianizer* e : {BigEndianizer(), NativeEndianizerInstance(), NonSwappingEndianizerInstance()}) {
        const Stream s{kCurrentVersion, e};
        SCOPED_TRACE(std::to_string(size) + " bytes, strings of " + std::to_string(length));
        const Datum from(shape, 0);
        Fill(shape, from.Get(), rng);
        SetStrings(shape, from.Get(), length, rng);
        const std::vector<uint8_t> bytes = Write(shape, from.Get(), s, false, false).bytes;
        struct Outcome {
          std::vector<uint8_t> image;  // the datum and the 64 bytes after it, its handles left out
          ReadBack read;
        };
        auto readInto = [&](bool plans, bool lanes) {
          std::vector<uint64_t> storage(size / 8 + 9, 0xA5A5A5A5A5A5A5A5u);
          uint8_t* datum = reinterpret_cast<uint8_t*>(storage.data());
          ForEachString(shape, datum, [](uint8_t* slot) { std::memset(slot, 0, sizeof(LStrHandle)); });
          Outcome o;
          {
            const PlansOn on(plans);
            std::optional<LanesOff> off;
            if (!lanes) off.emplace();
            ReportCapture capture;
            MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
            QXDataReader reader(&in, s.version, nullptr, s.endianizer, 0);
            o.read.answer = shape.ReadData(&reader, datum, 1, &o.read.error);
            o.read.sticky = reader.GetError();
            o.read.position = in.GetPosition();
            o.read.reports = Lines(capture);
          }
          o.read.data = Write(shape, datum, s, false, false);
          ForEachString(shape, datum, [](uint8_t* slot) {
            UHandle h;
            std::memcpy(&h, slot, sizeof h);
            if (h) {
              EXPECT_EQ(DSDisposeHandle(h), kNoError);
            }
            std::memset(slot, 0, sizeof h);
          });
          o.image.assign(datum, datum + size + 64);
          return o;
        };
        const Outcome walked = readInto(false, false);
        EXPECT_EQ(walked.read.data.bytes, bytes);
        for (const bool lanes : {true, false}) {
          const Outcome planned = readInto(true, lanes);
          EXPECT_EQ(planned.read, walked.read) << (lanes ? "lanes" : "one by one");
          EXPECT_EQ(Hex(planned.image), Hex(walked.image)) << (lanes ? "lanes" : "one by one");
        }
      }
    }
  }
}

// A reader that has failed before reads nothing, through the plan as
// through the walk.
TEST(DataPlan, AFailedReaderReadsNothing) {
  const ScopedTestApp app;
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  TDWCluster w(U(""));
  w << GetiL() << GetStringTD();
  const TDRCluster type = w.CheckIn();
  const std::vector<uint8_t> bytes = {0, 0, 0, 7, 0, 0, 0, 2, 'h', 'i'};
  for (const bool plans : {true, false}) {
    const PlansOn on(plans);
    const Datum into(type, 0);
    MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Without a context the reader starts failed.
    QXDataReader reader(nullptr, &in, BigEndianizer(), 0);
    int32_t err = 0;
    EXPECT_EQ(type.ReadData(&reader, into.Get(), 1, &err), 0);
    EXPECT_EQ(err, kBadArgument);
    EXPECT_EQ(in.GetPosition(), 0u);
    LStrHandle h;
    std::memcpy(&h, into.Get() + type.GetEltOffset(1, nullptr), sizeof h);
    EXPECT_TRUE(!h || (*h)->cnt == 0);
  }
}

// A writer class of a host may write strings its own way: the plan leaves
// such a writer to the kinds.
class CountingWriter : public QXDataWriter {
 public:
  explicit CountingWriter(OutputBuf* out) : QXDataWriter(out, kCurrentVersion, BigEndianizer(), 0) {}
  uint32_t WriteLStr(LStrHandle text) override {
    ++strings;
    return QXDataWriter::WriteLStr(text);
  }
  int32_t strings = 0;
};

TEST(DataPlan, AWriterOfAHostsOwnClassIsLeftToTheKinds) {
  const ScopedTestApp app;
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  TDWCluster w(U(""));
  w << GetiL() << GetStringTD() << GetStringTD();
  const TDRCluster type = w.CheckIn();
  const Datum a(type, 0);
  HandleOutputBuf out(16);
  CountingWriter writer(&out);
  int32_t err = 0;
  EXPECT_EQ(type.WriteData(&writer, a.Get(), 1, &err), 12);
  EXPECT_EQ(writer.strings, 2);
  EXPECT_EQ(Hex(TakeBytes(out)), "00 00 00 00 00 00 00 00 00 00 00 00");
}

// A converter of a host's own class may move numbers its own way: the plan
// leaves data written through it to the kinds, which call it for each value.
class MarkingEndianizer : public _SwappingEndianizer {
 public:
  void Copy16(const void*, void* dst) const override { std::memset(dst, 0xAB, 2); }
  void Copy32(const void*, void* dst) const override { std::memset(dst, 0xAB, 4); }
  void Copy64(const void*, void* dst) const override { std::memset(dst, 0xAB, 8); }
};

TEST(DataPlan, AConverterOfAHostsOwnClassIsLeftToTheKinds) {
  const ScopedTestApp app;
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  TDWCluster w(U(""));
  w << GetiW() << GetfD() << GetiB();
  const TDRCluster type = w.CheckIn();
  const Datum a(type, 0);
  const MarkingEndianizer marking;
  const Stream s{kCurrentVersion, &marking};
  const Written walked = Write(type, a.Get(), s, false, false);
  EXPECT_EQ(Hex(walked.bytes), "AB AB AB AB AB AB AB AB AB AB 00");
  EXPECT_EQ(Write(type, a.Get(), s, true, false), walked);
}

// A plan is made for the host layout of its first use; after the host
// changes its alignment the data of the type are walked again. The type is
// named for this test alone: an equal type that another test interned in
// this process would check in as that object, with the plan of its first use.
TEST(DataPlan, AnotherHostAlignmentTakesTheWalk) {
  const ScopedTestApp app;
  SetDSAlign(4);
  TDWCluster w(U("AnotherHostAlignment"));
  w << GetiB() << GetiL();
  const TDRCluster type = w.CheckIn();
  ASSERT_NE(type.GetImp()->DataPlan(), nullptr);
  SetDSAlign(1);
  EXPECT_EQ(type.GetImp()->DataPlan(), nullptr);
  SetDSAlign(0);
}

// Concurrent first uses of a type all publish and use the one plan.
TEST(DataPlan, ConcurrentFirstUsesAgree) {
  const ScopedTestApp app;
  const HostAlignment host(static_cast<int32_t>(sizeof(void*)));
  TDWCluster w(U(""));
  w << GetiW() << GetfD() << GetStringTD() << GetBoolTD() << GetuQ();
  const TDRCluster type = w.CheckIn();
  Rng rng(5);
  const Datum a(type, 0);
  Fill(type, a.Get(), rng);
  const Stream s{kCurrentVersion, BigEndianizer()};
  const std::vector<uint8_t> expected = Write(type, a.Get(), s, false, false).bytes;
  std::vector<std::vector<uint8_t>> got(8);
  std::vector<std::thread> threads;
  for (auto& bytes : got) {
    threads.emplace_back([&type, &a, &bytes] {
      HandleOutputBuf out(16);
      {
        QXDataWriter writer(&out, kCurrentVersion, BigEndianizer(), 0);
        int32_t err = 0;
        type.WriteData(&writer, a.Get(), 1, &err);
      }
      bytes = TakeBytes(out);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& bytes : got) EXPECT_EQ(Hex(bytes), Hex(expected));
  EXPECT_NE(type.GetImp()->DataPlan(), nullptr);
}

// Records of numbers, Booleans and strings are compared by the bytes of their
// numbers and Booleans first, then by their strings. Pairs that differ in a
// number (a NaN, a negative zero, one changed byte), in a string (its text,
// its length, a missing or empty one, a count its handle does not hold) or
// not at all, in records alone and in arrays, answer and report as the walk.
struct RecordMaker {
  Rng& rng;
  bool handles;

  TDR Leaf() {
    static const TDR& (*const kNumbers[])() = {&GetiB, &GetiW, &GetiL, &GetiQ, &GetuB,
                                               &GetuW, &GetuL, &GetuQ, &GetfS, &GetfD};
    const uint32_t pick = Below(rng, handles ? 14 : 12);
    if (pick < 10) return kNumbers[pick]();
    if (pick == 10) return GetBoolTD();
    // Now and then an element the record form does not take.
    if (pick == 11) return Below(rng, 4) ? GetiL() : GetcS();
    return GetStringTD();
  }

  TDR Record(int depth) {
    TDWCluster w(U(""));
    const uint32_t n = 1 + Below(rng, 7);
    for (uint32_t i = 0; i < n; ++i) {
      if (depth > 0 && Below(rng, 5) == 0) {
        w << Record(depth - 1);
      } else {
        w << Leaf();
      }
    }
    return w.CheckIn();
  }
};

// Random values with the texts of every length the comparison tells apart.
void FillRecord(const TDR& type, uint8_t* p, Rng& rng) {
  if (type.IsClust()) {
    const TDRCluster c(type.GetImpPtr(), 1);
    for (uint32_t i = 0; i < c.GetNumElts(); ++i) FillRecord(c.GetEltTD(i), p + c.GetEltOffset(i, nullptr), rng);
    return;
  }
  if (!type.IsStringBase()) {
    Fill(type, p, rng);
    return;
  }
  LStrHandle h;
  std::memcpy(&h, p, sizeof h);
  if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  h = nullptr;
  if (Below(rng, 8)) {
    static const uint32_t kLengths[] = {0, 1, 3, 4, 7, 8, 12, 16, 17, 40};
    const uint32_t length = kLengths[Below(rng, 10)];
    h = reinterpret_cast<LStrHandle>(DSNewHandle(4 + length));
    (*h)->cnt = static_cast<int32_t>(length);
    // Few letters, so that texts often share a start.
    for (uint32_t i = 0; i < length; ++i) (*h)->str[i] = static_cast<uint8_t>('a' + Below(rng, 2));
  }
  std::memcpy(p, &h, sizeof h);
}

// Changes one leaf of `to` (a copy of the datum) in one of the ways above.
void ChangeOne(const TDR& type, uint8_t* p, Rng& rng) {
  if (type.IsClust()) {
    const TDRCluster c(type.GetImpPtr(), 1);
    const uint32_t i = Below(rng, c.GetNumElts());
    ChangeOne(c.GetEltTD(i), p + c.GetEltOffset(i, nullptr), rng);
    return;
  }
  if (type.IsStringBase()) {
    LStrHandle h;
    std::memcpy(&h, p, sizeof h);
    const uint32_t how = Below(rng, 4);
    if (how == 0 || !h) {
      FillRecord(type, p, rng);
    } else if (how == 1 && (*h)->cnt > 0) {
      (*h)->str[Below(rng, static_cast<uint32_t>((*h)->cnt))] ^= 1;
    } else if (how == 2) {
      // A count its handle does not hold, or a negative one.
      (*h)->cnt = Below(rng, 2) ? (*h)->cnt + 1 + static_cast<int32_t>(Below(rng, 20)) : -1;
    } else if ((*h)->cnt > 0) {
      --(*h)->cnt;
    }
    return;
  }
  const int32_t size = type.DataSizeCore(nullptr);
  if (type.IsFloat() && Below(rng, 2)) {
    if (size == 4) {
      const float values[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f,
                              std::numeric_limits<float>::infinity()};
      std::memcpy(p, &values[Below(rng, 4)], 4);
    } else {
      const double values[] = {std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0,
                               -std::numeric_limits<double>::infinity()};
      std::memcpy(p, &values[Below(rng, 4)], 8);
    }
    return;
  }
  if (size > 0) p[Below(rng, static_cast<uint32_t>(size))] ^= static_cast<uint8_t>(1u << Below(rng, 8));
}

struct Compared {
  std::vector<int32_t> answers;
  std::vector<ReportLine> reports;
  bool operator==(const Compared& o) const { return answers == o.answers && reports == o.reports; }
};

void PrintTo(const Compared& c, std::ostream* os) {
  *os << "answers";
  for (int32_t r : c.answers) *os << " " << r;
  *os << ", reports" << Describe(c.reports);
}

Compared CompareBoth(const TDR& type, const void* a, const void* b, bool plans) {
  const PlansOn on(plans);
  Compared c;
  ReportCapture capture;
  c.answers = Comparisons(type, a, b);
  c.reports = Lines(capture);
  return c;
}

class RecordComparison : public ::testing::TestWithParam<Layout> {
 protected:
  ScopedTestApp m_app;
};

TEST_P(RecordComparison, AnswersAsTheWalk) {
  const Layout layout = GetParam();
  const HostAlignment host(layout.alignment);
  Rng rng(0xc0de0000u + static_cast<uint32_t>(layout.alignment) * 2u + (layout.handles ? 1u : 0u));
  RecordMaker make{rng, layout.handles};
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const TDR record = make.Record(2);
    ASSERT_FALSE(record.IsNull());
    // A record alone, or an array of a few.
    const bool array = Below(rng, 4) == 0;
    const TDR type = array ? TDR(TDRArray(1, record, nullptr)) : record;
    const Datum a(type, 0);
    const Datum b(type, 0);
    if (array) {
      for (const Datum* d : {&a, &b}) {
        UHandle h;
        std::memcpy(&h, d->Get(), sizeof h);
        ASSERT_EQ(VectorSetSize(record, &h, 3), kNoError);
        std::memcpy(d->Get(), &h, sizeof h);
      }
    }
    const auto each = [&](const Datum& d, auto&& visit) {
      if (!array) return visit(d.Get());
      UHandle h;
      std::memcpy(&h, d.Get(), sizeof h);
      uint8_t* first = *h + record.AlignDatumCore(4, nullptr);
      for (int32_t i = 0; i < 3; ++i) visit(first + i * record.DataSizeCore(nullptr));
    };
    each(a, [&](uint8_t* p) { FillRecord(record, p, rng); });
    ASSERT_EQ(type.CopyData(a.Get(), b.Get()), kNoError);
    const uint32_t changes = Below(rng, 3);
    for (uint32_t k = 0; k < changes; ++k) {
      each(b, [&](uint8_t* p) {
        if (Below(rng, 2)) ChangeOne(record, p, rng);
      });
    }
    EXPECT_EQ(CompareBoth(type, a.Get(), b.Get(), true), CompareBoth(type, a.Get(), b.Get(), false));
    // Damaged counts are put right before the data are released.
    for (const Datum* d : {&a, &b}) {
      each(*d, [&](uint8_t* p) { FillRecord(record, p, rng); });
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RecordComparison,
                         ::testing::Values(Layout{8, sizeof(void*) == 8}, Layout{4, sizeof(void*) == 4},
                                           Layout{2, false}, Layout{0, false}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return "Align" + std::to_string(info.param.alignment) +
                                  (info.param.handles ? "WithHandles" : "Plain");
                         });

// A comparison registered for a code the plan compares itself replaces the
// plan's rule, as it replaces the built-in one.
int32_t Inverted(const TDR&, bool, const void* a, const void* b, int32_t, int32_t, int32_t) {
  int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? 1 : x > y ? -1 : 0;
}

bool gInverting = false;
bool WhileInverting(const TDR&) { return gInverting; }

// The registry keeps what this test registers for the rest of the process,
// and a code once registered is no longer table-hashed: the test runs in a
// process of its own.
void RegisteredComparisonReplacesThePlansRule() {
  TDWCluster w(U(""));
  w << GetiB() << GetiL();
  const TDRCluster type = w.CheckIn();
  uint8_t a[8] = {}, b[8] = {};
  const int32_t one = 1;
  std::memcpy(b + type.GetEltOffset(1, nullptr), &one, 4);
  EXPECT_EQ(CompareDataTDR(type, a, b, 0, 0), -1);
  gInverting = true;
  ASSERT_EQ(RegisterCompareDataFunctionForTypeCode(kTDInt32Code, &WhileInverting, &Inverted), kNoError);
  EXPECT_EQ(CompareDataTDR(type, a, b, 0, 0), 1);
  gInverting = false;
  EXPECT_EQ(CompareDataTDR(type, a, b, 0, 0), -1);
}

TEST(DataPlan, ARegisteredComparisonReplacesThePlansRule) {
  const ScopedTestApp app;
  RunInFreshProcess({}, [] {
    RegisteredComparisonReplacesThePlansRule();
    return std::string();
  });
}

}  // namespace
