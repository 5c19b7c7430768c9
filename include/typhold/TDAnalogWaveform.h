// The analog waveform kinds: measurement data whose value is a waveform of
// numeric samples ("t0", "dt", the sample array "Y", an error cluster and
// attributes). One kind a sample type, all built from AnalogWaveforms.def;
// they differ only in flavor, sample type, kind predicate and handles.
#pragma once

#include <cstdint>

#include "typhold/TDMeasureData.h"

class TDAnalogWaveformImp : public TDMeasureDataImp {
 public:
  using TDMeasureDataImp::TDMeasureDataImp;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsAnyWaveform() const override { return 1; }
  int32_t IsAnalogWaveform() const override { return 1; }
  // The old float64 waveform counts as a float64 waveform too.
  int32_t IsFloat64Waveform() const override { return IsOldFloat64Waveform(); }
  void GetWaveformWave(TDImpPtr* out) const override { WaveformWave(out); }
};

#define QX_ANALOG_WAVEFORM(Name, flavor, SampleKind)                                        \
  class TD##Name##WaveformImp final : public TDAnalogWaveformImp {                          \
   public:                                                                                  \
    TD##Name##WaveformImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);    \
    TDImpPtr MakeEmptyImp() const override;                                                 \
    void Accept(ITDVisitor* visitor) override;                                              \
    int32_t Is##Name##Waveform() const override { return 1; }                              \
  };
#include "typhold/AnalogWaveforms.def"
#undef QX_ANALOG_WAVEFORM

// A new analog waveform of the flavor (not checked in); null for a flavor of
// no analog waveform or without memory.
TDImpPtr TDNewAnalogWaveformImp(MDTFlavor flavor);

// --- Handles ------------------------------------------------------------------

class TDRAnalogWaveform : public TDRMeasureData {
 public:
  TDRAnalogWaveform() = default;
  TDRAnalogWaveform(const TDImpPtr& imp, int32_t check);
  // The sample type: the element type of "Y" (shared when the waveform is
  // checked in, else a private copy); the null type when there is none.
  TDR GetYArrayType() const;

 protected:
  TDRAnalogWaveform(const TDImpPtr& imp, int32_t kindResult, int32_t tag) : TDRMeasureData(imp, kindResult, tag) {}
};

class TDWAnalogWaveform : public TDWMeasureData {
 public:
  TDWAnalogWaveform() = default;
  TDWAnalogWaveform(const TDImpPtr& imp, int32_t check);
  TDW GetYArrayType() const;

 protected:
  TDWAnalogWaveform(const TDImpPtr& imp, int32_t kindResult, int32_t tag) : TDWMeasureData(imp, kindResult, tag) {}
};

#define QX_ANALOG_WAVEFORM(Name, flavor, SampleKind) \
  QX_MDT_HANDLE_CLASSES(Name##Waveform, TDRAnalogWaveform, TDWAnalogWaveform)
#include "typhold/AnalogWaveforms.def"
#undef QX_ANALOG_WAVEFORM

// The analog waveform of the text form's parser: that of samples of the
// numeric code 0x01 to 0x0E, interned in *out; the old float64 waveform has
// no text of its own, and other codes are refused with 1.
ZvErr TDTextFormMakeAnalogWaveform(int16_t sampleCode, TDR* out);
