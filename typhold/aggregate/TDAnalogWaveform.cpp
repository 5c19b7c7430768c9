// The analog waveform kinds: fifteen measurement-data kinds, one a sample
// type, that share the waveform layout around a "Y" array of their samples.
// Everything but the element build, the handles and the reading of old
// waveform data is the measurement-data base's.
#include "MeasureDataParts.h"
#include "typhold/TDAnalogWaveform.h"

#include <new>

#include "typhold/QXDataReader.h"
#include "typhold/TDArray.h"
#include "typhold/TDAttributes.h"
#include "typhold/TDNumeric.h"
#include "typhold/TypeManager.h"

namespace {

// The waveform layout around "Y", an array with one variable dimension of a
// new unnamed sample type; null when anything fails.
TDImpPtr BuildAnalogLayout(int16_t sampleCode, bool oldLayout) {
  try {
    const TDImpPtr samples = MakeBasicNumericImpForCode(TDImpPtr(), sampleCode);
    if (!samples) return TDImpPtr();
    const int32_t one[] = {-1};
    const TDNameImpPtr name(new TDNameImp(reinterpret_cast<const unsigned char*>("Y"), 1));
    if (!name->GetNamePStr()) return TDImpPtr();
    const TDImpPtr y(new TDArrayImp(samples, one, 1, name, TDTypedefImpPtr()));
    if (!static_cast<TDArrayBaseImp*>(y.get())->HasDims()) return TDImpPtr();
    return TDBuildWaveformLayout(y, oldLayout);
  } catch (...) {
    return TDImpPtr();
  }
}

// The old float64 waveform whose layout streams older than the timestamp
// hold; built on first use.
const TDR& OldFloat64WaveformTD() {
  static GlobalTypeEntry entry;
  if (entry.m_type.IsNull()) TDRegisterType(&entry, TDROldFloat64Waveform());
  return entry.m_type;
}

// The sample type behind "Y": shared for a checked-in waveform, a private
// copy for a private one.
TDImpPtr SampleTypeOf(const TDImpPtr& imp) {
  if (!imp) return TDImpPtr();
  const TDImpPtr& y = static_cast<const TDMeasureDataImp*>(imp.get())->ElementPart(2);
  if (!y || !y->IsArrayBase()) return TDImpPtr();
  const TDImpPtr& samples = static_cast<const TDArrayBaseImp*>(y.get())->GetEltTDNoCopy();
  return (!samples || imp->IsReadOnlyTD()) ? samples : samples->CloneOrCheckOut();
}

}  // namespace

// --- Text form ---

ZvErr TDTextFormMakeAnalogWaveform(int16_t sampleCode, TDR* out) {
  if (!out) return kBadArgument;
#define QX_ANALOG_WAVEFORM(Name, flavor, SampleKind)                                              \
  if (sampleCode == kTD##SampleKind##Code && kMDTFlavor##Name##Waveform != kMDTFlavorOldFloat64Waveform) { \
    const TDR##Name##Waveform made;                                                               \
    if (made.IsNull()) return kOutOfMemory;                                                       \
    *out = made;                                                                                  \
    return kNoError;                                                                              \
  }
#include "typhold/AnalogWaveforms.def"
#undef QX_ANALOG_WAVEFORM
  return kBadArgument;
}

// --- The family --------------------------------------------------------------------

// Streams older than the timestamp hold the old layout, which the old float64
// waveform has itself; the others convert it while reading.
int32_t TDAnalogWaveformImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  if (IsOldFloat64Waveform()) return TDMeasureDataImp::ReadData(reader, data, count, error);
  const bool old = reader && reader->GetVersion() < kMDTWaveformTimestampFrom;
  return ReadWaveformData(reader, data, count, error, old ? OldFloat64WaveformTD().GetImp() : nullptr);
}

int32_t TDAnalogWaveformImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  return WriteWaveformData(writer, data, count, error);
}

QX_TD_VISIT_FALLBACK(AnalogWaveform)
#define QX_ANALOG_WAVEFORM(Name, flavor, SampleKind) QX_TD_VISIT_FALLBACK(Name##Waveform)
#include "typhold/AnalogWaveforms.def"
#undef QX_ANALOG_WAVEFORM

void TDAnalogWaveformImp::Accept(ITDVisitor* visitor) {
  TDAcceptAs<TDRAnalogWaveform, TDWAnalogWaveform>(this, visitor);
}

#define QX_ANALOG_WAVEFORM(Name, flavor, SampleKind)                                                       \
  TD##Name##WaveformImp::TD##Name##WaveformImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr) \
      : TDAnalogWaveformImp(kMDTFlavor##Name##Waveform, name, typedefAttr) {                               \
    m_element = BuildAnalogLayout(kTD##SampleKind##Code,                                                   \
                                  kMDTFlavor##Name##Waveform == kMDTFlavorOldFloat64Waveform);             \
  }                                                                                                        \
  TDImpPtr TD##Name##WaveformImp::MakeEmptyImp() const {                                                   \
    return TDImpPtr(new (std::nothrow) TD##Name##WaveformImp(TDNameImpPtr(), TDTypedefImpPtr()));           \
  }                                                                                                        \
  void TD##Name##WaveformImp::Accept(ITDVisitor* visitor) {                                                \
    TDAcceptAs<TDR##Name##Waveform, TDW##Name##Waveform>(this, visitor);                                   \
  }                                                                                                        \
  QX_MDT_HANDLE_BODIES(Name##Waveform, TDRAnalogWaveform, TDWAnalogWaveform)
#include "typhold/AnalogWaveforms.def"
#undef QX_ANALOG_WAVEFORM

TDImpPtr TDNewAnalogWaveformImp(MDTFlavor flavor) {
  switch (flavor) {
#define QX_ANALOG_WAVEFORM(Name, flavor, SampleKind) \
  case kMDTFlavor##Name##Waveform:                   \
    return TDImpPtr(new (std::nothrow) TD##Name##WaveformImp(TDNameImpPtr(), TDTypedefImpPtr()));
#include "typhold/AnalogWaveforms.def"
#undef QX_ANALOG_WAVEFORM
    default:
      return TDImpPtr();
  }
}

// --- Handles ------------------------------------------------------------------------

TDRAnalogWaveform::TDRAnalogWaveform(const TDImpPtr& imp, int32_t check)
    : TDRMeasureData(imp, (check && imp && imp->IsAnalogWaveform() && imp->IsMDT()) ? 1 : 0, 1) {}
TDR TDRAnalogWaveform::GetYArrayType() const { return TDR(SampleTypeOf(m_imp), 1); }

TDWAnalogWaveform::TDWAnalogWaveform(const TDImpPtr& imp, int32_t check)
    : TDWMeasureData(imp, (check && imp && imp->IsAnalogWaveform() && imp->IsMDT()) ? 1 : 0, 1) {}
TDW TDWAnalogWaveform::GetYArrayType() const { return TDW(SampleTypeOf(m_imp), 1); }
