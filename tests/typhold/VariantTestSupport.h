// What the variant tests share: a fixture with the type manager started, the
// shared empty variant made and the host's natural data layout, string
// handles from text and back, the cluster {int32, string} with a value of
// it, and flattening a variant into bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestStreams.h"
#include "TestSupport.h"
#include "typhold/PersistTDData.h"
#include "typhold/QxVariant.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/StringUtils.h"

namespace qxtest {

class VariantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TypeManagerService()->Acquire(), kNoError);
    ASSERT_EQ(InitQxVariantSupport(), kNoError);
    m_align = TDGetDSAlign();
    SetDSAlign(static_cast<int32_t>(alignof(void*)));
  }
  void TearDown() override {
    SetDSAlign(m_align);
    TypeManagerService()->Release();
  }

  ScopedTestApp m_app;
  int32_t m_align = 0;
};

inline const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

inline LStrHandle NewLStr(const std::string& text) { return StringUtils::ToLStrHandle(text); }
inline std::string TextOf(LStrHandle h) {
  return (h && *h) ? std::string(reinterpret_cast<char*>((*h)->str), (*h)->cnt) : "";
}
inline void DisposeLStr(LStrHandle h) { DSDisposeHandle(reinterpret_cast<UHandle>(h)); }

// The cluster {int32, string} and one value of it, released at the end.
struct ClusterValue {
  explicit ClusterValue(int32_t number = 5, const std::string& text = "abc") {
    TDWCluster w(U(""));
    w.AppendEltTD(GetiL());
    w.AppendEltTD(GetStringTD());
    type = w.CheckIn();
    data.assign(static_cast<size_t>(type.DataSizeCore(nullptr)), 0);
    type.InflateDefData(data.data(), 0, 1, 0);
    std::memcpy(type.GetEltPtr(0, static_cast<void*>(data.data())), &number, sizeof number);
    auto* handle = static_cast<LStrHandle*>(type.GetEltPtr(1, static_cast<void*>(data.data())));
    DisposeLStr(*handle);
    *handle = NewLStr(text);
  }
  ~ClusterValue() { type.DeflateData(data.data(), 1); }
  int32_t Number() const {
    int32_t n;
    std::memcpy(&n, type.GetEltPtr(0, static_cast<const void*>(data.data())), sizeof n);
    return n;
  }
  std::string Text() const {
    return TextOf(*static_cast<const LStrHandle*>(type.GetEltPtr(1, static_cast<const void*>(data.data()))));
  }
  void* Data() { return data.data(); }

  TDRCluster type;
  std::vector<uint8_t> data;
};

// The bytes of a flattened variant at a version.
inline std::vector<uint8_t> FlattenedVariant(const QxVariant* variant, uint32_t version = kCurrentVersion) {
  TestWriter writer(version);
  QxVariantFlatten(variant, writer.Get());
  EXPECT_EQ(writer.Get()->GetError(), kNoError);
  return writer.Bytes();
}

// A type as the single-type list the streams embed.
inline std::string TypeListHex(const TDR& type, uint32_t version = kCurrentVersion) {
  PersistTDData context{version, nullptr};
  UHandle h = nullptr;
  EXPECT_EQ(FlattenOneType(&context, type, &h, nullptr), kNoError);
  std::string text = h ? Hex(*h, DSGetHandleSize(h)) : std::string();
  DSDisposeHandle(h);
  return text;
}

}  // namespace qxtest
