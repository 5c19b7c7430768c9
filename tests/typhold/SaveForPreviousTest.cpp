// Writing for earlier releases: what a type or datum write answers success
// for reads back under the same release, on every kind the library builds,
// alone and inside a cluster; what it cannot write so, it refuses before
// anything is handed out.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KindCatalogue.h"
#include "TestSupport.h"
#include "TestTypeRecords.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TMTypeList.h"

namespace {

using qxtest::Hex;
using qxtest::KindSample;
using qxtest::ReportCapture;

constexpr uint32_t kIdOldRelease = 0x1f64c204;

// Releases on both sides of each change of a record's form (embedded types
// written by this library, qualified names in typedefs, thrall maps sized,
// measurement data rebuilding their element, fixed point with its own code,
// pointers without bytes), and the running one.
std::vector<uint32_t> Releases() {
  return {0x06018001, 0x07108001, 0x08002184, 0x08004100, 0x08006014, 0x08006016, 0x08006127,
          0x08006128, 0x08008005, 0x08208002, 0x08208003, 0x08602026, GetRunningVersion()};
}

struct Written {
  ZvErr status;
  std::vector<uint8_t> bytes;
  bool handedOut;
};

Written WriteType(uint32_t version, const TDR& type) {
  PersistTDData context(version, nullptr);
  UHandle h = nullptr;
  Written w{FlattenOneType(&context, type, &h, nullptr), {}, h != nullptr};
  if (h) {
    w.bytes.assign(*h, *h + DSGetHandleSize(h));
    DSDisposeHandle(h);
  }
  return w;
}

bool RefusalReported(const ReportCapture& capture) {
  for (const qxtest::Report& r : capture.Under("typhold/")) {
    if (r.level >= kDbgInfo2) return true;
  }
  return false;
}

class SaveForPrevious : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_host.Started()); }

  // The sample's value in its own datum of `type`, which is the sample's
  // type or a cluster of an int32 9 and it.
  static ZvErr MakeValue(const KindSample& sample, const TDR& type, bool inCluster, qxtest::SampleDatum* datum) {
    if (datum->Made() != kNoError || !sample.data) return datum->Made();
    const std::string hex = inCluster ? std::string("00 00 00 09 ") + sample.data : std::string(sample.data);
    return qxtest::ReadDatum(type, qxtest::Bytes(hex), BigEndianizer(), datum);
  }

  // A datum of `type` written for `version` reads back through `back`, the
  // type its record read back as: every byte is consumed, and where `back`
  // is the type itself the value compares equal.
  static void ExpectDatumReadsBack(const KindSample& sample, const TDR& type, bool inCluster, uint32_t version,
                                   const TDR& back) {
    qxtest::SampleDatum value(type);
    ASSERT_EQ(MakeValue(sample, type, inCluster, &value), kNoError);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(qxtest::WriteDatum(type, value.Data(), BigEndianizer(), &bytes, version), kNoError);
    qxtest::SampleDatum read(back);
    uint32_t consumed = 0;
    ASSERT_EQ(qxtest::ReadDatum(back, bytes, BigEndianizer(), &read, version, &consumed), kNoError) << Hex(bytes);
    EXPECT_EQ(consumed, bytes.size()) << Hex(bytes);
    if (back.GetImp() == type.GetImp()) {
      EXPECT_EQ(CompareDataTDR(type, value.Data(), read.Data(), 0, 0), 0) << Hex(bytes);
    }
  }

  qxtest::KindHost m_host;
};

TEST_F(SaveForPrevious, EveryWriteThatAnswersSuccessReadsBackUnderItsRelease) {
  for (const KindSample& sample : qxtest::BuiltKindSamples()) {
    for (const bool inCluster : {false, true}) {
      const TDR type = inCluster ? TDR(qxtest::catalogue::Cluster({GetiL(), sample.type})) : sample.type;
      for (const uint32_t version : Releases()) {
        SCOPED_TRACE(testing::Message() << sample.name << (inCluster ? " in a cluster" : "") << " for 0x"
                                        << std::hex << version);
        ReportCapture capture;
        const Written w = WriteType(version, type);
        if (w.status != kNoError) {
          EXPECT_FALSE(w.handedOut);
          EXPECT_TRUE(RefusalReported(capture));
          continue;
        }
        // Releases before 0x08002184 keep types in a form of their own.
        EXPECT_GE(version, kVersionEmbeddedTypesInLibrary);
        PersistTDData context(version, nullptr);
        TDR back;
        ASSERT_EQ(qxtest::UnFlattenOneTypeFrom(&context, w.bytes, &back), kNoError) << Hex(w.bytes);
        ASSERT_FALSE(back.IsNull());
        // The type itself, or, where the release keeps less of it (a flag or
        // field it does not know, fixed point as a double), the type of what
        // it keeps, which reads back as itself.
        if (back.GetImp() != type.GetImp()) {
          const Written again = WriteType(version, back);
          ASSERT_EQ(again.status, kNoError);
          TDR same;
          ASSERT_EQ(qxtest::UnFlattenOneTypeFrom(&context, again.bytes, &same), kNoError);
          EXPECT_EQ(same.GetImp(), back.GetImp()) << Hex(w.bytes);
        }
        if (sample.valueFlattens) ExpectDatumReadsBack(sample, type, inCluster, version, back);
      }
    }
  }
}

// Below 0x08002184 no record of this library is what a release reads: every
// road that writes records refuses, names the version, and hands out nothing;
// from 0x08002184 on the same type is written.
TEST_F(SaveForPrevious, NoRecordIsWrittenForReleasesBefore0x08002184) {
  const TDR type = qxtest::catalogue::Cluster({GetiL(), GetStringTD()});
  const char* const kText =
      "A record of type code 0x03 cannot be saved for version 0x08002183: releases before 0x08002184 keep types "
      "in a form of their own";
  PersistTDData old(0x08002183, nullptr);
  struct Road {
    const char* what;
    std::function<ZvErr(PersistTDData*, bool* handedOut)> write;
  };
  const Road roads[] = {
      {"one type",
       [&](PersistTDData* context, bool* handedOut) {
         UHandle h = nullptr;
         const ZvErr err = FlattenOneType(context, type, &h, nullptr);
         *handedOut = h != nullptr;
         if (h) DSDisposeHandle(h);
         return err;
       }},
      {"a list of types",
       [&](PersistTDData* context, bool* handedOut) {
         TMTypeList list;
         EXPECT_EQ(list.AppendType(type, nullptr), kNoError);
         EXPECT_EQ(list.AppendType(GetfD(), nullptr), kNoError);
         UHandle h = nullptr;
         const ZvErr err = FlattenListOfTypes(context, &list, nullptr, &h, 0, nullptr, 0);
         *handedOut = h != nullptr;
         if (h) DSDisposeHandle(h);
         return err;
       }},
      {"the size of one type",
       [&](PersistTDData* context, bool* handedOut) {
         uint32_t size = 0;
         const ZvErr err = FlatSizeOfOneType(context, type, &size, nullptr);
         *handedOut = err == kNoError && size > 0;
         return err;
       }},
      {"a record on a writer of the host's",
       [&](PersistTDData* context, bool* handedOut) {
         HandleOutputBuf out(16);
         TDDataWriter writer(context, &out, BigEndianizer());
         uint32_t index = 0;
         const ZvErr err = type.FlattenTDForSaving(&writer, &index);
         *handedOut = out.GetPosition() != 0;
         return err;
       }},
      {"a record's size on a writer of the host's",
       [&](PersistTDData* context, bool* handedOut) {
         HandleOutputBuf out(16);
         TDDataWriter writer(context, &out, BigEndianizer());
         int32_t size = 0;
         const ZvErr err = type.GetFlatSizeForSaving(&size, &writer);
         // A refused size is no size: what it counted before it stopped is
         // not the bytes of anything.
         *handedOut = err == kNoError && size > 0;
         return err;
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    ReportCapture capture;
    bool handedOut = true;
    EXPECT_EQ(road.write(&old, &handedOut), kNotSupported);
    EXPECT_FALSE(handedOut);
    const std::vector<qxtest::Report> refused = capture.WithId(kIdOldRelease);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused[0].level, kDbgInfo2);
    EXPECT_EQ(refused[0].text, kText);
    PersistTDData first(kVersionEmbeddedTypesInLibrary, nullptr);
    EXPECT_EQ(road.write(&first, &handedOut), kNoError);
    EXPECT_TRUE(handedOut);
  }
}

// Old-style Boolean data are refused on writing as on reading; a sub-string's
// datum is written as a string's and reads back only as one, its own read
// refused.
TEST_F(SaveForPrevious, DataThatNoReaderTakesBackAreRefused) {
  for (const uint32_t version : Releases()) {
    if (version < kVersionEmbeddedTypesInLibrary) continue;
    SCOPED_TRACE(testing::Message() << std::hex << version);
    ReportCapture capture;
    qxtest::SampleDatum boolean{TDRBooleanU16()};
    std::vector<uint8_t> bytes;
    EXPECT_EQ(qxtest::WriteDatum(TDRBooleanU16(), boolean.Data(), BigEndianizer(), &bytes, version), kNotSupported);

    const uint8_t text[] = "abc";
    qxtest::SampleDatum sub{TDRSubString()};
    TDSetSubStringFields(sub.Data(), {text, 3, 1});
    ASSERT_EQ(qxtest::WriteDatum(TDRSubString(), sub.Data(), BigEndianizer(), &bytes, version), kNoError);
    EXPECT_EQ(Hex(bytes), "00 00 00 03 61 62 63");
    qxtest::SampleDatum again{TDRSubString()};
    EXPECT_EQ(qxtest::ReadDatum(TDRSubString(), bytes, BigEndianizer(), &again, version), kBadArgument);
    EXPECT_TRUE(capture.Has(0x4a1c3d09, "ReadData does not handle subStrings!"));
    qxtest::SampleDatum asString(GetStringTD());
    uint32_t consumed = 0;
    EXPECT_EQ(qxtest::ReadDatum(GetStringTD(), bytes, BigEndianizer(), &asString, version, &consumed), kNoError);
    EXPECT_EQ(consumed, 7u);
  }
}

}  // namespace
