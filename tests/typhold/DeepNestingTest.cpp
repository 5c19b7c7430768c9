// Deeply nested input and values. Reading refuses variants nested deeper than
// kQxVariantMaxNesting and type records nested deeper than kMaxTypeNesting as
// corrupt (74); the operations that recurse through nested variants (copy,
// write, flat size, reading a value out, comparison) answer 125 with the stack
// guard's report when the thread's stack runs out; and a nesting of any depth
// is released without running out. On the main thread and on a worker thread
// with a 256 KiB stack.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "VariantTestSupport.h"
#include "typhold/TDDataType.h"
#include "typhold/TDVariant.h"
#include "zorvik/PlatformStack.h"
#include "zorvik/StackOverflowFilter.h"

namespace {

using qxtest::Bytes;
using qxtest::ReportCapture;
using qxtest::TestReader;
using qxtest::TestWriter;

using DeepNesting = qxtest::VariantTest;

// The version word the fixture's application runs at, as flattened variants
// carry it.
const char kHeader[] = "21 01 80 01";
constexpr uint32_t kReadVersion = 0x21018001;

constexpr uint32_t kIdVariantsTooDeep = 0x5427fb8d;
constexpr uint32_t kIdTypesTooDeep = 0x2b7e41d4;

// A worker thread's stack as hosts give it.
constexpr size_t kSmallStack = 256 * 1024;
// Sanitizer builds take several times the stack for each level (about seven
// times for a nested variant read); where a test needs a depth to fit, the
// small stack grows with them, so that the same depths are reached.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kFrameGrowth = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kFrameGrowth = 4;
#else
constexpr size_t kFrameGrowth = 1;
#endif
#else
constexpr size_t kFrameGrowth = 1;
#endif

// Runs `body` once no more than `left` bytes of the thread's stack remain,
// using up the rest by recursion.
void WithStackLeft(size_t left, const std::function<void()>& body) {
  if (qxplatform::StackBytesLeft() <= left) {
    body();
    return;
  }
  volatile char frame[1024];
  frame[0] = 0;
  WithStackLeft(left, body);
  frame[1] = frame[0];
}

// Runs `body` on the main thread (stack 0) or on a new thread with a stack of
// that size. The system may give a new thread a larger stack that an ended
// thread left (glibc reuses them); what is beyond the size asked for is used
// up first.
void RunOn(size_t stack, const std::function<void()>& body) {
  if (stack == 0) {
    body();
    return;
  }
  struct Start {
    size_t stack;
    const std::function<void()>* body;
  } start{stack, &body};
  ASSERT_TRUE(qxplatform::RunOnThreadWithStack(
      stack, [](void* p) { WithStackLeft(static_cast<Start*>(p)->stack, *static_cast<Start*>(p)->body); }, &start));
}

std::string Where(size_t stack) { return stack ? std::to_string(stack / 1024) + " KiB thread" : "main thread"; }

void Append(std::vector<uint8_t>* out, const std::string& hex) {
  const std::vector<uint8_t> bytes = Bytes(hex);
  out->insert(out->end(), bytes.begin(), bytes.end());
}

void AppendRepeated(std::vector<uint8_t>* out, const std::string& hex, int32_t times) {
  const std::vector<uint8_t> bytes = Bytes(hex);
  out->reserve(out->size() + bytes.size() * static_cast<size_t>(times));
  for (int32_t i = 0; i < times; ++i) out->insert(out->end(), bytes.begin(), bytes.end());
}

// A flattened variant holding a variant holding a variant ... `levels`
// variants in all, the innermost empty: each outer one is its header, the
// variant type as a one-record list, the inner one, and no attributes.
std::vector<uint8_t> NestedVariants(int32_t levels) {
  std::vector<uint8_t> out;
  AppendRepeated(&out, std::string(kHeader) + " 00 00 00 01 00 04 00 53 00 01 00 00", levels - 1);
  Append(&out, std::string(kHeader) + " 00 00 00 01 00 04 00 00 00 01 00 00 00 00 00 00");
  AppendRepeated(&out, "00 00 00 00", levels - 1);
  return out;
}

// A flattened variant holding a value of a tag type whose record carries its
// user data: a variant holding a value of another such tag type, and so on,
// the last tag's user data an empty variant; `levels` variants in all (two
// or more). No variant holds another directly: each is nested in a type
// record of the one before.
std::vector<uint8_t> NestedTagVariants(int32_t levels) {
  std::vector<uint8_t> variant = Bytes(std::string(kHeader) + " 00 00 00 01 00 04 00 00 00 01 00 00 00 00 00 00");
  for (int32_t i = 1; i < levels; ++i) {
    std::vector<uint8_t> outer = Bytes(std::string(kHeader) + " 00 00 00 01");
    // The record: its size (two bytes, or four with the top bit set for a
    // long record, which counts them), the tag's code, its length word and
    // number, then the user data.
    uint32_t size = 10 + static_cast<uint32_t>(variant.size());
    if (size >= 0x8000) {
      size += 2;
      outer.push_back(static_cast<uint8_t>(0x80 | (size >> 24)));
      outer.push_back(static_cast<uint8_t>(size >> 16));
    }
    outer.push_back(static_cast<uint8_t>(size >> 8));
    outer.push_back(static_cast<uint8_t>(size));
    Append(&outer, "00 37 FF FF FF FF 00 00");
    outer.insert(outer.end(), variant.begin(), variant.end());
    // Record 0 is the type; the value, an empty string; no attributes.
    Append(&outer, "00 01 00 00 00 00 00 00 00 00 00 00");
    variant.swap(outer);
  }
  return variant;
}

// The record list of a type `depth` deep: an int32, then clusters each
// holding the int32 and the record before it.
std::vector<uint8_t> NestedClusterRecords(int32_t depth) {
  std::vector<uint8_t> out;
  const uint32_t count = static_cast<uint32_t>(depth);
  out.push_back(static_cast<uint8_t>(count >> 24));
  out.push_back(static_cast<uint8_t>(count >> 16));
  out.push_back(static_cast<uint8_t>(count >> 8));
  out.push_back(static_cast<uint8_t>(count));
  Append(&out, "00 05 00 03 00");
  auto number = [&out](uint32_t n) {
    if (n < 0x8000) {
      out.push_back(static_cast<uint8_t>(n >> 8));
      out.push_back(static_cast<uint8_t>(n));
    } else {
      out.push_back(static_cast<uint8_t>(0x80 | (n >> 24)));
      out.push_back(static_cast<uint8_t>(n >> 16));
      out.push_back(static_cast<uint8_t>(n >> 8));
      out.push_back(static_cast<uint8_t>(n));
    }
  };
  for (uint32_t i = 1; i < count; ++i) {
    const uint16_t size = static_cast<uint16_t>(8 + (i - 1 < 0x8000 ? 2 : 4));
    number(size);
    Append(&out, "00 50 00 02 00 00");
    number(i - 1);
  }
  Append(&out, "00 01");
  number(count - 1);
  return out;
}

// The same type made in memory.
TDR NestedClusterType(int32_t depth) {
  TDR type = GetiL();
  for (int32_t i = 1; i < depth; ++i) {
    TDWCluster w(qxtest::U(""));
    w.AppendEltTD(GetiL());
    w.AppendEltTD(type);
    type = w.CheckIn();
  }
  return type;
}

struct ReadResult {
  ZvErr status = -1;
  ZvErr readerError = -1;
  QxVariant* variant = nullptr;
};

ReadResult ReadVariant(const std::vector<uint8_t>& bytes) {
  ReadResult r;
  TestReader reader(bytes, kReadVersion);
  r.status = QxVariantUnFlatten(reader.Get(), &r.variant, 0);
  r.readerError = reader.Get()->GetError();
  return r;
}

// Where the variant of a cluster {int32, variant} lies in its datum.
size_t SlotOffset(const TDR& cluster, uint8_t* datum) {
  uint8_t* slot = static_cast<uint8_t*>(TDRCluster(cluster).GetEltPtr(1, static_cast<void*>(datum)));
  return static_cast<size_t>(slot - datum);
}

// `levels` variants each holding the next, the innermost empty, made in
// memory by exchanging each inner variant into the next outer one (no
// copying, so any depth is quickly made); with `throughClusters`, every
// other level holds a cluster {int32, variant} instead of the variant itself.
QxVariant* NestedInMemory(int32_t levels, bool throughClusters = false) {
  TDWCluster w(qxtest::U(""));
  w.AppendEltTD(GetiL());
  w.AppendEltTD(GetQxVariantTD());
  const TDR cluster = w.CheckIn();
  std::vector<uint8_t> datum(static_cast<size_t>(cluster.DataSizeCore(nullptr)));
  const size_t offset = SlotOffset(cluster, datum.data());

  QxVariant* inner = QxVariant::Create();
  for (int32_t i = 1; i < levels; ++i) {
    QxVariant* outer = QxVariant::Create();
    EXPECT_NE(outer, nullptr);
    if (throughClusters && i % 2 == 0) {
      std::fill(datum.begin(), datum.end(), 0);
      std::memcpy(datum.data() + offset, &inner, sizeof inner);
      EXPECT_EQ(outer->SetContents(datum.data(), cluster, 0, 0, 1, 0, 0, nullptr), kNoError);
      // What comes back is the new block's default: no variant.
      std::memcpy(&inner, datum.data() + offset, sizeof inner);
    } else {
      EXPECT_EQ(outer->SetContents(&inner, GetQxVariantTD(), 0, 0, 1, 0, 0, nullptr), kNoError);
    }
    EXPECT_EQ(inner, nullptr);
    inner = outer;
  }
  return inner;
}

TEST_F(DeepNesting, ReadingRefusesVariantsNestedBeyondTheLimitAnywhere) {
  struct Case {
    int32_t levels;
    ZvErr status;
  };
  const Case cases[] = {
      {1, kNoError},
      {kQxVariantMaxNesting, kNoError},
      {kQxVariantMaxNesting + 1, kCorruptData},
      {10000, kCorruptData},  // 200 KB
      {100000, kCorruptData},  // 2 MB
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = NestedVariants(c.levels);
    for (size_t stack : {size_t{0}, kSmallStack * kFrameGrowth}) {
      SCOPED_TRACE(std::to_string(c.levels) + " levels on the " + Where(stack));
      ReportCapture reports;
      ReadResult r;
      RunOn(stack, [&] { r = ReadVariant(bytes); });
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.readerError, c.status);
      EXPECT_EQ(reports.WithId(kIdVariantsTooDeep).size(), c.status == kCorruptData ? 1u : 0u);
      EXPECT_TRUE(reports.WithId(kIdStackExhausted).empty());
      if (c.status == kNoError) {
        // Read back it writes the same bytes.
        TestWriter writer(kReadVersion);
        RunOn(stack, [&] { QxVariantFlatten(r.variant, writer.Get()); });
        EXPECT_EQ(writer.Get()->GetError(), kNoError);
        EXPECT_EQ(writer.Bytes(), bytes);
      } else {
        // A failed read leaves nothing behind.
        EXPECT_EQ(r.variant, nullptr);
      }
      RunOn(stack, [&] { delete r.variant; });
    }
  }
}

TEST_F(DeepNesting, ReadingOnAStackTooSmallForTheNestingAnswers125) {
  // The deepest nesting allowed, on a stack that cannot take it: the guard
  // stops the read at the level that finds no room.
  const std::vector<uint8_t> bytes = NestedVariants(kQxVariantMaxNesting);
  ReportCapture reports;
  ReadResult r;
  RunOn(kSmallStack, [&] { WithStackLeft(96 * 1024, [&] { r = ReadVariant(bytes); }); });
  EXPECT_EQ(r.status, kStackExhausted);
  EXPECT_EQ(r.readerError, kStackExhausted);
  EXPECT_EQ(r.variant, nullptr);
  EXPECT_TRUE(reports.Has(kIdStackExhausted, "guarded operation ran out of stack"));
  EXPECT_TRUE(reports.WithId(kIdVariantsTooDeep).empty());
}

TEST_F(DeepNesting, VariantsThatTypeRecordsCarryCountTowardTheLimit) {
  struct Case {
    int32_t levels;
    ZvErr status;
  };
  const Case cases[] = {
      {kQxVariantMaxNesting, kNoError},
      {kQxVariantMaxNesting + 1, kCorruptData},
      {10000, kCorruptData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels");
    const std::vector<uint8_t> bytes = NestedTagVariants(c.levels);
    ReportCapture reports;
    ReadResult r;
    RunOn(kSmallStack * kFrameGrowth, [&] { r = ReadVariant(bytes); });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(reports.WithId(kIdVariantsTooDeep).size(), c.status == kCorruptData ? 1u : 0u);
    if (c.status == kNoError) {
      EXPECT_TRUE(QxVariantGetType(r.variant).IsTag());
    } else {
      EXPECT_EQ(r.variant, nullptr);
    }
    delete r.variant;
  }
}

TEST_F(DeepNesting, EveryRecursiveOperationOnADeepValueAnswers125OrSucceeds) {
  // A cluster {int32, variant} holding the deep value: the data operations of
  // an aggregate reach the variants' guards too.
  TDWCluster w(qxtest::U(""));
  w.AppendEltTD(GetiL());
  w.AppendEltTD(GetQxVariantTD());
  const TDR holder = w.CheckIn();

  struct Operation {
    const char* name;
    // The status of the operation on the value; 0 when it succeeded.
    std::function<ZvErr(QxVariant*, void*)> run;
  };
  const Operation operations[] = {
      {"copy",
       [](QxVariant* v, void*) {
         QxVariant* copy = nullptr;
         const ZvErr status = QxVariantCopy(v, &copy);
         // A failed copy leaves nothing; a whole one is the same value.
         if (status != kNoError) {
           EXPECT_EQ(copy, nullptr);
         } else {
           EXPECT_EQ(QxVariantCompare(v, copy), 0);
         }
         delete copy;
         return status;
       }},
      {"write",
       [](QxVariant* v, void*) {
         TestWriter writer(kReadVersion);
         QxVariantFlatten(v, writer.Get());
         return writer.Get()->GetError();
       }},
      {"flat size",
       [](QxVariant* v, void*) {
         TestWriter writer(kReadVersion);
         QxVariantFlatSizeWithWriter(v, writer.Get());
         return writer.Get()->GetError();
       }},
      {"read the value out",
       [](QxVariant* v, void*) {
         int32_t n = 7;
         const ZvErr status = QxVariantGetContents(v, &n, &GetiL());
         // The innermost variant is empty: no int32 in it.
         return status == kAttributeWrongType ? kNoError : status;
       }},
      {"copy the cluster holding it",
       [&holder](QxVariant*, void* datum) {
         std::vector<uint8_t> copy(static_cast<size_t>(holder.DataSizeCore(nullptr)));
         EXPECT_EQ(holder.InflateDefData(copy.data(), 0, 1, 0), kNoError);
         const ZvErr status = holder.CopyData(datum, copy.data(), nullptr, 0);
         holder.DeflateData(copy.data(), 1);
         return status;
       }},
      {"write the cluster holding it",
       [&holder](QxVariant*, void* datum) {
         TestWriter writer(kReadVersion);
         writer.Get()->WriteData(holder, datum, 1);
         return writer.Get()->GetError();
       }},
      {"flat size of the cluster holding it",
       [&holder](QxVariant*, void* datum) {
         TestWriter writer(kReadVersion);
         holder.FlatDataSize(writer.Get(), datum);
         return writer.Get()->GetError();
       }},
  };

  for (int32_t levels : {10000, 100000}) {
    QxVariant* deep = NestedInMemory(levels);
    std::vector<uint8_t> datum(static_cast<size_t>(holder.DataSizeCore(nullptr)));
    std::memcpy(datum.data() + SlotOffset(holder, datum.data()), &deep, sizeof deep);
    for (const Operation& op : operations) {
      for (size_t stack : {kSmallStack, size_t{0}}) {
        SCOPED_TRACE(std::string(op.name) + ", " + std::to_string(levels) + " levels on the " + Where(stack));
        ReportCapture reports;
        ZvErr status = -1;
        RunOn(stack, [&] { status = op.run(deep, datum.data()); });
        if (stack != 0) {
          // No 256 KiB stack takes this recursion.
          EXPECT_EQ(status, kStackExhausted);
        } else {
          // A main thread's stack as systems give it runs out at 100,000
          // levels, and at 10,000 for some of the operations; where the
          // system lets it grow without end, the operation completes.
          EXPECT_TRUE(status == kStackExhausted || status == kNoError) << status;
        }
        if (status == kStackExhausted) {
          EXPECT_FALSE(reports.WithId(kIdStackExhausted).empty());
          EXPECT_TRUE(reports.Has(kIdStackExhausted, "guarded operation ran out of stack"));
        }
      }
    }
    // Beyond the stack's reach the comparison can give no order; the value
    // is the same as itself, and the guard reports where it stopped. The
    // sanity check, too, stops there.
    for (const char* what : {"compare", "check"}) {
      SCOPED_TRACE(what);
      ReportCapture reports;
      RunOn(kSmallStack, [&] {
        if (std::string(what) == "compare") {
          EXPECT_EQ(QxVariantCompare(deep, deep), 0);
          EXPECT_EQ(QxVariantIsSameAs(deep, deep), 1);
        } else {
          QxVariantSanityCheck(deep, nullptr);
        }
      });
      EXPECT_TRUE(reports.Has(kIdStackExhausted, "guarded operation ran out of stack"));
    }
    delete deep;
  }
}

TEST_F(DeepNesting, AnyNestingIsReleasedOnASmallStack) {
  for (bool throughClusters : {false, true}) {
    for (int32_t levels : {10000, 100000}) {
      SCOPED_TRACE(std::to_string(levels) + (throughClusters ? " levels through clusters" : " levels"));
      int32_t released = 0;
      // Made, released and deleted on the small thread; deflating counts
      // every variant object (25 bytes each), none left out.
      RunOn(kSmallStack, [&] {
        QxVariant* deep = NestedInMemory(levels, throughClusters);
        released = QxVariantDeflate(deep);
        delete deep;
        delete NestedInMemory(levels, throughClusters);
      });
      EXPECT_EQ(released, 25 * levels);
    }
  }
}

TEST_F(DeepNesting, TypeRecordsNestedBeyondTheLimitAreRefused) {
  const int32_t limit = static_cast<int32_t>(TDDataReader::kMaxTypeNesting);
  struct Case {
    int32_t depth;
    ZvErr status;
  };
  const Case cases[] = {{1, kNoError}, {limit, kNoError}, {limit + 1, kCorruptData}, {100000, kCorruptData}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " deep");
    const std::vector<uint8_t> records = NestedClusterRecords(c.depth);
    for (size_t stack : {size_t{0}, kSmallStack * kFrameGrowth}) {
      ReportCapture reports;
      TDR type;
      ZvErr status = -1;
      RunOn(stack, [&] {
        TestReader reader(records, kReadVersion);
        type = reader.Get()->ReadTD();
        status = reader.Get()->GetError();
      });
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(reports.WithId(kIdTypesTooDeep).size(), c.status == kCorruptData ? 1u : 0u);
      if (c.status == kNoError) {
        EXPECT_EQ(type, NestedClusterType(c.depth));
      } else {
        EXPECT_TRUE(type.IsNull());
      }
    }
  }
}

TEST_F(DeepNesting, DataOfTheDeepestTypeRecordRoundTripsOnASmallStack) {
  // A variant holding a value of the deepest type records allow: read,
  // copied and written again on a small stack.
  const int32_t depth = static_cast<int32_t>(TDDataReader::kMaxTypeNesting);
  std::vector<uint8_t> bytes;
  Append(&bytes, kHeader);
  const std::vector<uint8_t> records = NestedClusterRecords(depth);
  bytes.insert(bytes.end(), records.begin(), records.end());
  // Each cluster's int32, outermost first, the innermost int32 last.
  for (int32_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {0, 0, 0, static_cast<uint8_t>(i)});
  Append(&bytes, "00 00 00 00");

  RunOn(kSmallStack * kFrameGrowth, [&] {
    ReadResult r = ReadVariant(bytes);
    ASSERT_EQ(r.status, kNoError);
    QxVariant* copy = nullptr;
    EXPECT_EQ(QxVariantCopy(r.variant, &copy), kNoError);
    TestWriter writer(kReadVersion);
    QxVariantFlatten(copy, writer.Get());
    EXPECT_EQ(writer.Get()->GetError(), kNoError);
    EXPECT_EQ(writer.Bytes(), bytes);
    delete copy;
    delete r.variant;
  });
}

}  // namespace
