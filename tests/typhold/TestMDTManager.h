// A stand-in for the host's measurement-data manager, installed for the
// lifetime of the object as a host installs its own: each flavor's default
// value, copy and data shape come from the flavor's element cluster. Copies
// between flavors and dynamic-data conversions are only recorded (and
// answer 42 and 0).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDDataType.h"
#include "typhold/TDMeasureData.h"

namespace qxtest {

// The interned measurement-data type of a flavor; the null type for none.
inline TDR MDTTypeOfFlavor(MDTFlavor flavor) {
  switch (flavor) {
    case kMDTFlavorTimestamp: return TDRTimestamp();
    case kMDTFlavorDigitalTable: return TDRDigitalTable();
    case kMDTFlavorDigitalWaveform: return TDRDigitalWaveform();
    case kMDTFlavorVandrelDynamic: return TDRVandrelDynamic();
    default: {
      const TDImpPtr made = TDNewAnalogWaveformImp(flavor);
      return made ? TDR(made->CheckIn(), 1) : TDR();
    }
  }
}

class StandInMDTManager final : public IMDTManagerForTyphold {
 public:
  struct Call {
    MDTFlavor from, to;
    int32_t options;
  };

  StandInMDTManager() : m_previous(GetMDTManagerInterface()) { SetMDTManagerInterface(this); }
  ~StandInMDTManager() { SetMDTManagerInterface(m_previous); }
  StandInMDTManager(const StandInMDTManager&) = delete;
  StandInMDTManager& operator=(const StandInMDTManager&) = delete;

  IMDTBase* GetMDT(MDTFlavor flavor) override {
    auto it = m_bases.find(flavor);
    if (it == m_bases.end()) it = m_bases.emplace(flavor, Flavor(TDMeasureDataEltTD(MDTTypeOfFlavor(flavor)))).first;
    return &it->second;
  }
  ZvErr CopyMDTData(const void* src, void* dst, MDTFlavor from, MDTFlavor to, int32_t options) override {
    copies.push_back({from, to, options});
    if (from != to) return kGenericFailure;
    return TDMeasureDataEltTD(MDTTypeOfFlavor(from)).CopyData(src, dst);
  }
  ZvErr ConvertDynamicData(const void*, void*, MDTFlavor from, MDTFlavor to, int32_t options) override {
    conversions.push_back({from, to, options});
    return kNoError;
  }
  void GetFlavorTD(TDImpPtr* out, MDTFlavor flavor) override { *out = MDTTypeOfFlavor(flavor).GetImpPtr(); }

  std::vector<Call> copies;
  std::vector<Call> conversions;

 private:
  class Flavor final : public IMDTBase {
   public:
    explicit Flavor(const TDR& element) : m_element(element) {}
    void Reserved0() override {}
    ZvErr InflateDefData(void* data, int32_t inPlace) override {
      return m_element.InflateDefData(data, inPlace, 0, 0);
    }
    void Reserved2() override {}
    void Reserved3() override {}
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    void Reserved8() override {}
    DataShapes DataShape(int32_t) override { return m_element.DataShape(); }

   private:
    TDR m_element;
  };

  IMDTManagerForTyphold* m_previous;
  std::map<MDTFlavor, Flavor> m_bases;
};

}  // namespace qxtest
