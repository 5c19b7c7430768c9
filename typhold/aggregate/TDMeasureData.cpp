// The measurement-data kind: the base (flavor and element cluster), the
// timestamp and digital table kinds, their element layouts, type records,
// equality, comparison, data operations and handles.

#include "typhold/TDMeasureData.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDArray.h"
#include "typhold/TDAttributes.h"
#include "typhold/TDContainer.h"
#include "typhold/TDDataType.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDTextFormSeams.h"
#include "typhold/TypeManager.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/DebugStream.h"
#include "zorvik/Endianizer.h"

namespace {

constexpr uint32_t kIdInvalidFlavor = 0x6d7a0101;
constexpr uint32_t kIdNoManager = 0x6d7a0102;
constexpr uint32_t kIdElementMissing = 0x6d7a0103;
constexpr uint32_t kIdNeitherMDT = 0x6d7a0104;
constexpr uint32_t kIdFlavorNotAvailable = 0x6d7a0105;
constexpr uint32_t kIdNoConversion = 0x6d7a0106;

// Comparison options and results read by this kind.
constexpr int32_t kCmpMDTLayouts = 0x20000;
constexpr int32_t kCmpMDTForConversion = 0x2000;
constexpr int32_t kCmpMDTTableFromWaveform = 0x10000;
constexpr int32_t kCmpMDTCompatible = 0x10;
constexpr int32_t kCmpMDTConvertible = 0x80000;

IMDTManagerForTyphold* gManager = nullptr;

// The manager, or a fatal report when the host installed none.
IMDTManagerForTyphold* RequireManager() {
  IMDTManagerForTyphold* m = gManager;
  if (!m) DbgReport(__FILE__, __LINE__, kDbgFatal, kIdNoManager, "MDTManager not initialized");
  return m;
}

void ReportElementMissing() {
  DbgReport(__FILE__, __LINE__, kDbgError, kIdElementMissing, "MDT element is missing.");
}

const char* PrintName(MDTFlavor flavor) {
  static const char* const kNames[] = {
      nullptr,
      "MDT old double waveform",
      "MDT int16 waveform",
      "MDT double waveform",
      nullptr,
      "MDT single waveform",
      "MDT timestamp",
      "MDT digital table",
      "MDT digital waveform",
      "MDT Vandrel dynamic",
      "MDT float extended waveform",
      "MDT uInt8 waveform",
      "MDT uInt16 waveform",
      "MDT uInt32 waveform",
      "MDT int8 waveform",
      "MDT int32 waveform",
      "MDT complex single waveform",
      "MDT complex double waveform",
      "MDT complex extended waveform",
      "MDT int64 waveform",
      "MDT uInt64 waveform",
  };
  if (flavor < 1 || flavor > 20 || !kNames[flavor]) return "MDT unknown flavor";
  return kNames[flavor];
}

TDNameImpPtr MakeName(const char* text) {
  return TDNameImpPtr(new TDNameImp(reinterpret_cast<const unsigned char*>(text),
                                    static_cast<uint32_t>(std::strlen(text))));
}

// A cluster without name of the given elements; null when anything fails.
TDImpPtr MakeCluster(std::initializer_list<TDImpPtr> elements) {
  TDElementList list;
  for (const TDImpPtr& e : elements) {
    if (!e) return TDImpPtr();
    list.push_back(e);
  }
  return TDImpPtr(new TDClusterImp(list, TDNameImpPtr(), TDTypedefImpPtr()));
}

// Timestamp: one unnamed Int32 type referenced four times (16 bytes).
TDImpPtr BuildTimestampLayout() {
  try {
    TDImpPtr word(new TDInt32Imp(TDNameImpPtr(), TDTypedefImpPtr()));
    return MakeCluster({word, word, word, word});
  } catch (...) {
    return TDImpPtr();
  }
}

// Digital table: "transitions", a 1-D array of UInt32, and "data", a 2-D
// array of UInt8.
TDImpPtr BuildDigitalTableLayout() {
  try {
    const int32_t one[] = {-1};
    const int32_t two[] = {-1, -1};
    TDImpPtr u32(new TDUInt32Imp(TDNameImpPtr(), TDTypedefImpPtr(), GNullEnumImpPtr()));
    TDImpPtr u8(new TDUInt8Imp(TDNameImpPtr(), TDTypedefImpPtr(), GNullEnumImpPtr()));
    TDImpPtr transitions(new TDArrayImp(u32, one, 1, MakeName("transitions"), TDTypedefImpPtr()));
    TDImpPtr data(new TDArrayImp(u8, two, 2, MakeName("data"), TDTypedefImpPtr()));
    return MakeCluster({transitions, data});
  } catch (...) {
    return TDImpPtr();
  }
}

const TDMeasureDataImp* AsMDT(const TDImp* type) {
  return (type && type->IsMDT()) ? static_cast<const TDMeasureDataImp*>(type) : nullptr;
}

MDTFlavor FlavorOf(const TDImp* type) {
  const TDMeasureDataImp* m = AsMDT(type);
  return m ? m->GetFlavor() : 0;
}

// The comparison of A (first) with B (second), one of them measurement data.
// Of the cross-kind rules only the measurement-data kinds present here
// decide: none of them is the dynamic kind or an analog waveform.
int32_t CompareMDT(const TDImp* a, const TDImp* b, int32_t options) {
  const MDTFlavor fA = FlavorOf(a);
  const MDTFlavor fB = FlavorOf(b);
  if (fB != 0 && fA == fB) return 0;
  if (options & kCmpMDTLayouts) {
    const TDImp* a2 = fA ? AsMDT(a)->GetElement().get() : a;
    const TDImp* b2 = fB ? AsMDT(b)->GetElement().get() : b;
    if (!a2 || !b2) return kCmpTDTypesDiffer;
    return b2->CmpTDCommon(a2, options);
  }
  if (!(options & kCmpMDTForConversion) && options != 0 && (fA == 0 || fB == 0)) return kCmpTDTypesDiffer;
  if (fB != 0) {
    if (a->GetTypeCode() == kTDQXVariantCode && (options & kCmpMDTForConversion)) return kCmpMDTCompatible;
    if (fB == kMDTFlavorDigitalTable && fA == kMDTFlavorDigitalWaveform && !(options & kCmpMDTTableFromWaveform)) {
      return kCmpMDTCompatible;
    }
    if (fB == kMDTFlavorDigitalWaveform && fA == kMDTFlavorDigitalTable) {
      return (options & kCmpMDTForConversion) ? (kCmpMDTConvertible | kCmpMDTCompatible) : kCmpMDTCompatible;
    }
    return kCmpTDTypesDiffer;
  }
  if (fA == 0) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdNeitherMDT,
              "At least one of the types must be MeasurementData!");
  }
  return kCmpTDTypesDiffer;
}

TDKindAccessProcs gPreviousProcs;

TDImpPtr MeasureDataEltTD(const TDImp& type) {
  if (const TDMeasureDataImp* m = AsMDT(&type)) return m->GetElement();
  return gPreviousProcs.measureDataEltTD ? gPreviousProcs.measureDataEltTD(type) : TDImpPtr();
}

struct InstallMeasureDataAnswers {
  InstallMeasureDataAnswers() {
    gPreviousProcs = TDGetKindAccessProcs();
    TDKindAccessProcs procs = gPreviousProcs;
    procs.measureDataEltTD = &MeasureDataEltTD;
    TDInstallKindAccessProcs(procs);
  }
} gInstallMeasureDataAnswers;

// The parser's kinds without details: the timestamp and the digital table
// are made here, the others by whoever installed them before.
ZvErr (*gPreviousMakeKind)(TDTextFormKind, TDR*) = nullptr;

ZvErr MakeKind(TDTextFormKind kind, TDR* out) {
  if (!out) return kBadArgument;
  if (kind == TDTextFormKind::kTimestamp || kind == TDTextFormKind::kDigitalTable) {
    const TDR made = kind == TDTextFormKind::kTimestamp ? TDR(TDRTimestamp()) : TDR(TDRDigitalTable());
    if (made.IsNull()) return kOutOfMemory;
    *out = made;
    return kNoError;
  }
  return gPreviousMakeKind ? gPreviousMakeKind(kind, out) : kGenericFailure;
}

const bool gTextFormInstalled = [] {
  TDTextFormKindProcs procs = TDGetTextFormKindProcs();
  gPreviousMakeKind = procs.makeKind;
  procs.makeKind = &MakeKind;
  TDSetTextFormKindProcs(procs);
  return true;
}();

}  // namespace

void SetMDTManagerInterface(IMDTManagerForTyphold* manager) { gManager = manager; }
IMDTManagerForTyphold* GetMDTManagerInterface() { return gManager; }

// --- TDMeasureDataImp: the type side --------------------------------------------

TDMeasureDataImp::TDMeasureDataImp(MDTFlavor flavor, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDImp(name, typedefAttr), m_flavor(flavor) {}

TDMeasureDataImp::~TDMeasureDataImp() = default;

void TDMeasureDataImp::SetElement(const TDImpPtr& element) {
  m_element = element;
  ClearHashValue();
}

int32_t TDMeasureDataImp::ComputeHashValue() const {
  uint32_t h = static_cast<uint32_t>(TDImp::ComputeHashValue());
  h += static_cast<uint32_t>(static_cast<int32_t>(m_flavor));
  return static_cast<int32_t>(h);
}

ZvErr TDMeasureDataImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  ZvErr err = TDImp::GetFlatSizeForSaving(size, writer, index);
  if (size) *size += 2;
  return err;
}

int32_t TDMeasureDataImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (!TDImp::IsSameAs(other)) return 0;
  const TDMeasureDataImp* o = AsMDT(&other);
  if (!o || o->GetFlavor() != GetFlavor()) return 0;
  if (!m_element) return 1;
  if (!o->m_element) return 0;
  return m_element->IsSameAs(*o->m_element);
}

void TDMeasureDataImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCloneOrCheckOut(copy);
  if (m_element) static_cast<TDMeasureDataImp*>(copy.get())->SetElement(m_element->CloneOrCheckOut());
}

void TDMeasureDataImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCheckIn(copy);
  if (m_element) static_cast<TDMeasureDataImp*>(copy.get())->SetElement(m_element->CheckIn());
}

int32_t TDMeasureDataImp::UnephemeralizeTD(int32_t keep) {
  ClearHashValue();
  int32_t r = TDImp::UnephemeralizeTD(keep);
  if (m_element) r |= m_element->UnephemeralizeTD(keep);
  return r;
}

ZvErr TDMeasureDataImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!writer) return kBadArgument;
  writer->WriteI16(m_flavor);
  return kNoError;
}

ZvErr TDMeasureDataImp::ConstructTD(TDDataReader* reader) {
  ClearHashValue();
  if (!reader) return kBadArgument;
  if (reader->GetVersion() < kMDTElementInRecordBelow) m_element = reader->RetrieveTDFromLoadTable();
  return m_element ? kNoError : kGenericFailure;
}

void TDMeasureDataImp::GetWaveformWave(TDImpPtr* out) const {
  if (out) *out = TDImpPtr();
}

void TDMeasureDataImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << reinterpret_cast<const char*>(inner) << "type = " << PrintName(m_flavor);
    ds.Process();
  }
  TDImp::PrintDebugStr(inner);
}

int32_t TDMeasureDataImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  return other ? CompareMDT(this, other, options) : kCmpTDTypesDiffer;
}

bool TDMeasureDataImp::CmpTDOverride(const TDImp* other, int32_t options, int32_t& result) const {
  if (!other) return false;
  result |= CompareMDT(other, this, options);
  return true;
}

int32_t TDMeasureDataImp::CompareForSorting(const TDImp* other) const {
  return static_cast<int32_t>(m_flavor) - static_cast<int32_t>(FlavorOf(other));
}

// --- TDMeasureDataImp: the data side ---------------------------------------------

int32_t TDMeasureDataImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  return m_element ? m_element->DataSizeCore(target) : 0;
}

int32_t TDMeasureDataImp::GetAlignment(ITargetPlatformAlignment* target) const {
  return m_element ? m_element->GetAlignment(target) : 0;
}

ZvErr TDMeasureDataImp::InflateDefData(void* data, int32_t f1, int32_t f2, int32_t) const {
  if (f1 == 0) TDImpClearMemory(data, *this, f2);
  IMDTManagerForTyphold* m = RequireManager();
  if (!m) return kGenericFailure;
  IMDTBase* base = m->GetMDT(m_flavor);
  return base ? base->InflateDefData(data, f1) : kGenericFailure;
}

ZvErr TDMeasureDataImp::DeflateData(void* begin, void* end, int32_t mode,
                                    const HandleAllocationInterface& alloc) const {
  if (!m_element) {
    ReportElementMissing();
    return kNoError;
  }
  return m_element->DeflateData(begin, end, mode, alloc);
}

DataShapes TDMeasureDataImp::DataShape(int32_t argument) const {
  if (!m_element) {
    ReportElementMissing();
    return static_cast<DataShapes>(1);
  }
  IMDTManagerForTyphold* m = RequireManager();
  IMDTBase* base = m ? m->GetMDT(m_flavor) : nullptr;
  return base ? base->DataShape(argument) : static_cast<DataShapes>(1);
}

ZvErr TDMeasureDataImp::ShrinkData(void* begin, void* end, int32_t mode,
                                   const HandleAllocationInterface& alloc) const {
  if (!m_element) {
    ReportElementMissing();
    return kNoError;
  }
  uint8_t* oneEnd = static_cast<uint8_t*>(begin) + m_element->DataSizeCore(nullptr);
  if (oneEnd < static_cast<uint8_t*>(end)) end = oneEnd;
  return m_element->ShrinkData(begin, end, mode, alloc);
}

uint32_t TDMeasureDataImp::FlatDataSize(QXDataWriter* writer, const void* data) const {
  return m_element ? m_element->FlatDataSize(writer, data) : 0;
}

int32_t TDMeasureDataImp::IsFlatDataFixedSize() const { return m_element ? m_element->IsFlatDataFixedSize() : 0; }

// Without an element there is no layout to read or write: 42, nothing moved.
int32_t TDMeasureDataImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  if (!reader) return 0;
  if (!m_element) {
    ReportElementMissing();
    if (error && *error == kNoError) *error = kGenericFailure;
    return 0;
  }
  const uint32_t before = reader->GetBuffer()->GetPosition();
  m_element->ReadData(reader, data, count, error);
  return static_cast<int32_t>(reader->GetBuffer()->GetPosition() - before);
}

int32_t TDMeasureDataImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  if (!writer) return 0;
  if (!m_element) {
    ReportElementMissing();
    if (error && *error == kNoError) *error = kGenericFailure;
    return 0;
  }
  const uint32_t before = writer->GetBuffer()->GetPosition();
  m_element->WriteData(writer, data, count, error);
  return static_cast<int32_t>(writer->GetBuffer()->GetPosition() - before);
}

ZvErr TDMeasureDataImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  IMDTManagerForTyphold* m = RequireManager();
  return m ? m->CopyMDTData(src, dst, m_flavor, m_flavor, 0) : kGenericFailure;
}

// The kinds here are no waveforms: their values convert only to other
// measurement data, through the host; any other destination is refused.
ZvErr TDMeasureDataImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                            int32_t flags) const {
  IMDTManagerForTyphold* m = RequireManager();
  if (!m) return kGenericFailure;
  if (const TDMeasureDataImp* d = AsMDT(destination)) return m->CopyMDTData(src, dst, m_flavor, d->GetFlavor(), flags);
  DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdNoConversion,
            "measurement data converts only to measurement data");
  return kGenericFailure;
}

ZvErr TDMeasureDataImp::ResetToDefaultData(void* data) const {
  return m_element ? m_element->ResetToDefaultData(data) : kGenericFailure;
}

// --- Timestamp --------------------------------------------------------------------

TDTimestampImp::TDTimestampImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDMeasureDataImp(kMDTFlavorTimestamp, name, typedefAttr) {
  m_element = BuildTimestampLayout();
}

TDImpPtr TDTimestampImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDTimestampImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

int32_t TDTimestampImp::GetAlignment(ITargetPlatformAlignment* target) const {
  return m_element ? GetiQ().GetImp()->GetAlignment(target) : 0;
}

// Each value is one 128-bit unit through the stream's byte order. Old
// streams hold exactly one value whatever the count.
int32_t TDTimestampImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  if (!reader) return 0;
  const int32_t n = reader->GetVersion() < kMDTTimestampCountFrom ? 1 : count;
  if (n <= 0) return 0;
  if (!reader->CheckCountFits(n, 16)) {
    if (error) *error = reader->GetError();
    return 0;
  }
  const uint32_t before = reader->GetBuffer()->GetPosition();
  uint8_t* out = static_cast<uint8_t*>(data);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t raw[16];
    reader->ReadBytes(raw, sizeof raw);
    const ZvErr err = reader->GetError();
    if (error) *error = err;
    if (err != kNoError) break;
    if (out) {
      reader->GetEndianizer()->Copy128(raw, out);
      out += 16;
    }
  }
  return static_cast<int32_t>(reader->GetBuffer()->GetPosition() - before);
}

int32_t TDTimestampImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  if (!writer || !data) return 0;
  const uint32_t before = writer->GetBuffer()->GetPosition();
  const uint8_t* in = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t raw[16];
    writer->GetEndianizer()->Copy128(in, raw);
    writer->WriteBytes(raw, sizeof raw);
    const ZvErr err = writer->GetError();
    if (error) *error = err;
    if (err != kNoError) break;
    in += 16;
  }
  return static_cast<int32_t>(writer->GetBuffer()->GetPosition() - before);
}

void TDTimestampImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRTimestamp, TDWTimestamp>(this, visitor); }

// --- Digital table ------------------------------------------------------------------

TDDigitalTableImp::TDDigitalTableImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDMeasureDataImp(kMDTFlavorDigitalTable, name, typedefAttr) {
  m_element = BuildDigitalTableLayout();
}

TDImpPtr TDDigitalTableImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDDigitalTableImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

void TDDigitalTableImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRDigitalTable, TDWDigitalTable>(this, visitor); }

// --- Factory ----------------------------------------------------------------------------

TDImpPtr TDMeasureDataFactory::CreateTD(TDDataReader* reader, int16_t, ZvErr* error) const {
  if (!reader) return TDImpPtr();
  const MDTFlavor flavor = reader->ReadI16();
  if (reader->GetError() != kNoError) return TDImpPtr();
  switch (flavor) {
    case kMDTFlavorTimestamp:
      return TDImpPtr(new (std::nothrow) TDTimestampImp(TDNameImpPtr(), TDTypedefImpPtr()));
    case kMDTFlavorDigitalTable:
      return TDImpPtr(new (std::nothrow) TDDigitalTableImp(TDNameImpPtr(), TDTypedefImpPtr()));
    default:
      break;
  }
  if (flavor >= 1 && flavor <= 20 && flavor != 4) {
    // A valid flavor whose kind this library does not make.
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdFlavorNotAvailable);
    ds << "ConstructEltTD(): MDT flavor " << static_cast<int32_t>(flavor) << " is not available.";
    ds.Process();
  } else {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdInvalidFlavor);
    ds << "ConstructEltTD(): MDT flavor " << static_cast<int32_t>(flavor) << " is invalid.";
    ds.Process();
  }
  if (error) *error = kGenericFailure;
  return TDImpPtr();
}

const TDMeasureDataFactory kTDMeasureDataFactory;
static TDTypeFactoryRegistration g_registerMeasureDataFactory(kTDMeasureDataFactory,
                                                              {static_cast<uint16_t>(kTDMeasureDataCode)});

// --- Handles ------------------------------------------------------------------------

TDRMeasureData::TDRMeasureData(const TDImpPtr& imp, int32_t check)
    : TDR(imp, (check && imp && imp->IsMDT()) ? 1 : 0, 1) {}
MDTFlavor TDRMeasureData::GetFlavor() const { return m_imp ? MD()->GetFlavor() : 0; }
TDRCluster TDRMeasureData::GetEltTD() const {
  return (m_imp && MD()->GetElement()) ? TDRCluster(MD()->GetElement(), 1) : TDRCluster();
}
TDR TDRMeasureData::GetWaveformWave() const {
  TDImpPtr wave;
  if (m_imp) MD()->GetWaveformWave(&wave);
  return wave ? TDR(wave, 1) : TDR();
}
IMDTBase* TDRMeasureData::ToMDT() const {
  if (!m_imp) return nullptr;
  IMDTManagerForTyphold* m = RequireManager();
  return m ? m->GetMDT(MD()->GetFlavor()) : nullptr;
}

TDWMeasureData::TDWMeasureData(const TDImpPtr& imp, int32_t check)
    : TDW(imp, (check && imp && imp->IsMDT()) ? 1 : 0, 1) {}
MDTFlavor TDWMeasureData::GetFlavor() const { return m_imp ? MD()->GetFlavor() : 0; }
void TDWMeasureData::SetFlavor(MDTFlavor flavor) {
  if (m_imp) MD()->SetFlavor(flavor);
}
TDWCluster TDWMeasureData::GetEltTD() const {
  return (m_imp && MD()->GetElement()) ? TDWCluster(MD()->GetElement()->CloneOrCheckOut(), 1) : TDWCluster();
}
void TDWMeasureData::SetEltTD(const TDWCluster& cluster) {
  if (m_imp) MD()->SetElement(cluster.GetImpPtr());
}
TDW TDWMeasureData::GetWaveformWave() const {
  TDImpPtr wave;
  if (m_imp) MD()->GetWaveformWave(&wave);
  return wave ? TDW(wave, 1) : TDW();
}
IMDTBase* TDWMeasureData::ToMDT() const {
  if (!m_imp) return nullptr;
  IMDTManagerForTyphold* m = RequireManager();
  return m ? m->GetMDT(MD()->GetFlavor()) : nullptr;
}

#define QX_MDT_HANDLES(Kind)                                                                          \
  TDR##Kind::TDR##Kind() {                                                                            \
    TDImpPtr imp(new (std::nothrow) TD##Kind##Imp(TDNameImpPtr(), TDTypedefImpPtr()));                 \
    if (imp) m_imp = imp->CheckIn();                                                                  \
  }                                                                                                   \
  TDR##Kind::TDR##Kind(const TDImpPtr& imp, int32_t check)                                            \
      : TDRMeasureData(imp, (check && imp && imp->Is##Kind() && imp->IsMDT()) ? 1 : 0, 1) {}          \
  TDW##Kind TDR##Kind::CheckOut() const {                                                             \
    return m_imp ? TDW##Kind(m_imp->CloneOrCheckOut(), 1) : TDW##Kind(TDImpPtr(), 0);                 \
  }                                                                                                   \
  TDW##Kind::TDW##Kind() {                                                                            \
    m_imp = TDImpPtr(new (std::nothrow) TD##Kind##Imp(TDNameImpPtr(), TDTypedefImpPtr()));             \
  }                                                                                                   \
  TDW##Kind::TDW##Kind(const TDImpPtr& imp, int32_t check)                                            \
      : TDWMeasureData(imp, (check && imp && imp->Is##Kind() && imp->IsMDT()) ? 1 : 0, 1) {}          \
  TDR##Kind TDW##Kind::CheckIn() const {                                                              \
    return m_imp ? TDR##Kind(m_imp->CheckIn(), 1) : TDR##Kind(TDImpPtr(), 0);                         \
  }                                                                                                   \
  TDW##Kind TDW##Kind::Clone() const {                                                                \
    return m_imp ? TDW##Kind(m_imp->CloneOrCheckOut(), 1) : TDW##Kind(TDImpPtr(), 0);                 \
  }
QX_MDT_HANDLES(Timestamp)
QX_MDT_HANDLES(DigitalTable)
#undef QX_MDT_HANDLES

TDRTimestamp MakeTDRTimestamp(const unsigned char* name) {
  if (!name) return TDRTimestamp();
  TDImpPtr imp(new (std::nothrow) TDTimestampImp(TDNameImpPtr(), TDTypedefImpPtr()));
  if (!imp) return TDRTimestamp(TDImpPtr(), 0);
  // An empty text still gives a name attribute (without text).
  TDNameImp* attr = new (std::nothrow)
      TDNameImp(name, static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(name))));
  if (!attr) return TDRTimestamp(TDImpPtr(), 0);
  imp->SetNameImpPtr(TDNameImpPtr(attr));
  return TDRTimestamp(imp->CheckIn(), 1);
}

TDWTimestamp MakeTDWTimestamp(const unsigned char* name) {
  if (!name || !*name) return TDWTimestamp();
  TDImpPtr imp(new (std::nothrow) TDTimestampImp(TDNameImpPtr(), TDTypedefImpPtr()));
  if (!imp) return TDWTimestamp(TDImpPtr(), 0);
  if (imp->SetName(name) != kNoError) return TDWTimestamp(TDImpPtr(), 0);
  return TDWTimestamp(imp, 1);
}

const TDR& GetAbsTimeTD() {
  static GlobalTypeEntry entry;
  if (entry.m_type.IsNull()) {
    const TDRTimestamp made;
    TDRegisterType(&entry, TDR(made.GetImpPtr(), 1));
  }
  return entry.m_type;
}
