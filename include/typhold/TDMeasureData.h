// The measurement-data kind (type code 0x54): typed measurement records
// (timestamps, digital tables, waveforms). A type carries a 16-bit flavor,
// which names the record, and an element cluster that lays one value out in
// memory. Layout and flattening go to the element; what a record means
// (defaults, copies, conversions, shape) goes to the host's manager.
#pragma once

#include <cstdint>

#include "typhold/TD.h"
#include "typhold/TDCluster.h"
#include "typhold/TDTypeFactory.h"

using MDTFlavor = int16_t;

inline constexpr MDTFlavor kMDTFlavorTimestamp = 6;
inline constexpr MDTFlavor kMDTFlavorDigitalTable = 7;
inline constexpr MDTFlavor kMDTFlavorDigitalWaveform = 8;
inline constexpr MDTFlavor kMDTFlavorVandrelDynamic = 9;
// The analog waveforms: kMDTFlavorInt16Waveform and so on.
#define QX_ANALOG_WAVEFORM(Name, flavor, SampleKind) inline constexpr MDTFlavor kMDTFlavor##Name##Waveform = flavor;
#include "typhold/AnalogWaveforms.def"
#undef QX_ANALOG_WAVEFORM

// Streams below this version carry the element's load-table index after the
// flavor in a type record.
inline constexpr uint32_t kMDTElementInRecordBelow = 0x08006128;
// Streams below these versions hold the old waveform layout and one
// timestamp value a read.
inline constexpr uint32_t kMDTWaveformTimestampFrom = 0x07004034;
inline constexpr uint32_t kMDTTimestampCountFrom = 0x07004035;

// The host's object for one flavor. Only two operations are called here;
// the others keep their places in the interface.
class IMDTBase {
 public:
  virtual void Reserved0() = 0;
  virtual ZvErr InflateDefData(void* data, int32_t flag) = 0;
  virtual void Reserved2() = 0;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  virtual DataShapes DataShape(int32_t argument) = 0;

 protected:
  ~IMDTBase() = default;
};

// The host's measurement-data manager (installed with SetMDTManagerInterface).
class IMDTManagerForTyphold {
 public:
  virtual IMDTBase* GetMDT(MDTFlavor flavor) = 0;
  virtual ZvErr CopyMDTData(const void* src, void* dst, MDTFlavor srcFlavor, MDTFlavor dstFlavor,
                            int32_t options) = 0;
  // A negative flavor stands for a scalar whose type code is its negation.
  virtual ZvErr ConvertDynamicData(const void* src, void* dst, MDTFlavor srcFlavor, MDTFlavor dstFlavor,
                                   int32_t options) = 0;
  virtual void GetFlavorTD(TDImpPtr* out, MDTFlavor flavor) = 0;

 protected:
  ~IMDTManagerForTyphold() = default;
};

// Stores the manager (null unsets it); no lock, never freed.
void SetMDTManagerInterface(IMDTManagerForTyphold* manager);
IMDTManagerForTyphold* GetMDTManagerInterface();

class TDMeasureDataImp : public TDImp {
 public:
  TDMeasureDataImp(MDTFlavor flavor, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  ~TDMeasureDataImp() override;

  int32_t ComputeHashValue() const override;
  // The element cluster, which the hash above leaves out and IsSameAs
  // compares.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  int16_t GetTypeCode() const override { return kTDMeasureDataCode; }
  // The flavor; for writers older than kMDTElementInRecordBelow also the
  // element's number, its record first (a type without an element is refused
  // for them, 116 with a level-2 report).
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  int32_t UnephemeralizeTD(int32_t keep) override;
  ZvErr FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override;
  ZvErr InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const override;
  ZvErr DeflateData(void* begin, void* end, int32_t mode, const HandleAllocationInterface& alloc) const override;
  DataShapes DataShape(int32_t argument) const override;
  ZvErr ShrinkData(void* begin, void* end, int32_t mode, const HandleAllocationInterface& alloc) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t IsFlatDataFixedSize() const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  ZvErr ResetToDefaultData(void* data) const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  bool CmpTDOverride(const TDImp* other, int32_t options, int32_t& result) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsMDT() const override { return 1; }
  TDImpPtr MeasureDataElement() const override { return m_element; }

  virtual MDTFlavor GetFlavor() const { return m_flavor; }
  // Element 2 ("Y") of a waveform's element; null for the other kinds.
  virtual void GetWaveformWave(TDImpPtr* out) const;

  void SetFlavor(MDTFlavor flavor) { m_flavor = flavor; }
  const TDImpPtr& GetElement() const { return m_element; }
  void SetElement(const TDImpPtr& element);
  // Element i of the element cluster without touching its count; the shared
  // null pointer when there is no such element (no element, not a cluster,
  // i out of range).
  const TDImpPtr& ElementPart(uint32_t index) const;

 protected:
  // The waveform kinds' shared work: "Y" of the element (a shared reference
  // when checked in, else a private copy), and values read and written with
  // the rules for streams older than the timestamp. oldLayout is the type
  // whose element has the old layout that such streams hold.
  void WaveformWave(TDImpPtr* out) const;
  int32_t ReadWaveformData(QXDataReader* reader, void* data, int32_t count, int32_t* error,
                           const TDImp* oldLayout) const;
  int32_t WriteWaveformData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const;

  MDTFlavor m_flavor;
  TDImpPtr m_element;
};

class TDTimestampImp final : public TDMeasureDataImp {
 public:
  TDTimestampImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  TDImpPtr MakeEmptyImp() const override;
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override;
  ZvErr DeflateData(void*, void*, int32_t, const HandleAllocationInterface&) const override { return kNoError; }
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsTimestamp() const override { return 1; }
};

class TDDigitalTableImp final : public TDMeasureDataImp {
 public:
  TDDigitalTableImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  TDImpPtr MakeEmptyImp() const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsDigitalTable() const override { return 1; }
  int32_t IsAnyWaveform() const override { return 1; }
};

// A waveform whose "Y" is a digital table named "Y".
class TDDigitalWaveformImp final : public TDMeasureDataImp {
 public:
  TDDigitalWaveformImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  // Without name and typedef, in the old layout when oldLayout is true (only
  // the reading of old waveform data uses that form).
  explicit TDDigitalWaveformImp(bool oldLayout);
  TDImpPtr MakeEmptyImp() const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsDigitalWaveform() const override { return 1; }
  int32_t IsAnyWaveform() const override { return 1; }
  void GetWaveformWave(TDImpPtr* out) const override { WaveformWave(out); }
};

// Dynamic data: a list of float64 waveforms, which the host converts to and
// from scalars.
class TDVandrelDynamicImp final : public TDMeasureDataImp {
 public:
  TDVandrelDynamicImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  TDImpPtr MakeEmptyImp() const override;
  bool CopyDataConvertDestOverride(const TDImp* source, const void* src, void* dst, int32_t flags,
                                   int32_t& result) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsVandrelDynamic() const override { return 1; }
};

// Reads the flavor and makes the class it names.
class TDMeasureDataFactory final : public TDTypeFactory {
 public:
  TDImpPtr CreateTD(TDDataReader* reader, int16_t code, ZvErr* error) const override;
};
extern const TDMeasureDataFactory kTDMeasureDataFactory;

// --- Handles ------------------------------------------------------------------

class TDWMeasureData;

class TDRMeasureData : public TDR {
 public:
  TDRMeasureData() = default;
  TDRMeasureData(const TDImpPtr& imp, int32_t check);
  explicit TDRMeasureData(const TDR& type) : TDRMeasureData(type.GetImpPtr(), 1) {}
  MDTFlavor GetFlavor() const;
  TDRCluster GetEltTD() const;
  TDR GetWaveformWave() const;
  IMDTBase* ToMDT() const;

 protected:
  TDRMeasureData(const TDImpPtr& imp, int32_t kindResult, int32_t tag) : TDR(imp, kindResult, tag) {}
  TDMeasureDataImp* MD() const { return static_cast<TDMeasureDataImp*>(m_imp.get()); }
};

class TDWMeasureData : public TDW {
 public:
  TDWMeasureData() = default;
  TDWMeasureData(const TDImpPtr& imp, int32_t check);
  MDTFlavor GetFlavor() const;
  void SetFlavor(MDTFlavor flavor);
  TDWCluster GetEltTD() const;
  void SetEltTD(const TDWCluster& cluster);
  TDW GetWaveformWave() const;
  IMDTBase* ToMDT() const;

 protected:
  TDWMeasureData(const TDImpPtr& imp, int32_t kindResult, int32_t tag) : TDW(imp, kindResult, tag) {}
  TDMeasureDataImp* MD() const { return static_cast<TDMeasureDataImp*>(m_imp.get()); }
};

// The handle pair of one kind: TDR<Kind> and TDW<Kind> deriving from RBase
// and WBase, accepting implementations that answer Is<Kind> and IsMDT. The
// default constructors make a new TD<Kind>Imp (checked in for TDR<Kind>).
#define QX_MDT_HANDLE_CLASSES(Kind, RBase, WBase)  \
  class TDW##Kind;                                 \
  class TDR##Kind : public RBase {                 \
   public:                                         \
    TDR##Kind();                                   \
    TDR##Kind(const TDImpPtr& imp, int32_t check); \
    TDW##Kind CheckOut() const;                    \
  };                                               \
  class TDW##Kind : public WBase {                 \
   public:                                         \
    TDW##Kind();                                   \
    TDW##Kind(const TDImpPtr& imp, int32_t check); \
    TDR##Kind CheckIn() const;                     \
    TDW##Kind Clone() const;                       \
  };

QX_MDT_HANDLE_CLASSES(Timestamp, TDRMeasureData, TDWMeasureData)
QX_MDT_HANDLE_CLASSES(DigitalTable, TDRMeasureData, TDWMeasureData)
QX_MDT_HANDLE_CLASSES(DigitalWaveform, TDRMeasureData, TDWMeasureData)
QX_MDT_HANDLE_CLASSES(VandrelDynamic, TDRMeasureData, TDWMeasureData)

// Named timestamp types. The read-only one is named whenever name is not
// NULL (an empty text gives an empty name); the writable one only for a
// non-empty text. Otherwise both are the default timestamp.
TDRTimestamp MakeTDRTimestamp(const unsigned char* name);
TDWTimestamp MakeTDWTimestamp(const unsigned char* name);

// The shared default timestamp type, built on first use.
const TDR& GetAbsTimeTD();
