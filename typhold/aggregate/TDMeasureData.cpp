// The measurement-data kind: the base (flavor and element cluster), the
// timestamp, digital table, digital waveform and dynamic-data kinds, their
// element layouts, type records, equality, comparison across the kinds, data
// operations (with the reading of old waveform data) and handles. The analog
// waveforms build on this base in TDAnalogWaveform.

#include "MeasureDataParts.h"
#include "typhold/TDMeasureData.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDArray.h"
#include "typhold/TDAttributes.h"
#include "typhold/TDContainer.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDDataType.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtility.h"
#include "typhold/TDVariant.h"
#include "typhold/TypeManager.h"
#include "typhold/dataptr.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/DebugStream.h"
#include "zorvik/Endianizer.h"

namespace {

// These are the report identifiers passed to DbgReport and DebugStream below, one for each failure
// site.
constexpr uint32_t kIdInvalidFlavor = 0x6d7a0101;
constexpr uint32_t kIdNoManager = 0x6d7a0102;
constexpr uint32_t kIdElementMissing = 0x6d7a0103;
constexpr uint32_t kIdNeitherMDT = 0x6d7a0104;
constexpr uint32_t kIdNoConversion = 0x6d7a0106;
constexpr uint32_t kIdOldWaveformWrite = 0x6d7a0107;
constexpr uint32_t kIdOldWaveformShape = 0x6d7a0108;
constexpr uint32_t kIdNoElementForVersion = 0x6d7a0109;

// Comparison options and results read by this kind.
constexpr int32_t kCmpMDTLayouts = 0x20000;
constexpr int32_t kCmpMDTForConversion = 0x2000;
constexpr int32_t kCmpMDTTableFromWaveform = 0x10000;
// Compatible is the result bit for types that can be related, and convertible is added only when
// comparing for a conversion.
constexpr int32_t kCmpMDTCompatible = 0x10;
constexpr int32_t kCmpMDTConvertible = 0x80000;
constexpr int32_t kCmpMDTNoCrossKind = 0x200000;
// A numeric scalar: the low byte of its type code.
bool IsNumericScalarCode(int16_t code) { return (code & 0xFF) >= 1 && (code & 0xFF) <= 30; }

// Installed by the host through SetMDTManagerInterface and null until then. Every type in this
// file shares it for copies, defaults, shapes and conversions.
IMDTManagerForTyphold* gManager = nullptr;

// The manager, or a fatal report when the host installed none.
IMDTManagerForTyphold* RequireManager() {
  IMDTManagerForTyphold* m = gManager;
  // Copies, conversions and ToMDT cannot proceed without the host, so its absence is reported as
  // fatal. Null is still returned, and the callers check it.
  if (!m) DbgReport(__FILE__, __LINE__, kDbgFatal, kIdNoManager, "MDTManager not initialized");
  return m;
}

// The manager for the operations that make data of a type read from outside
// (a variant's value, the elements of a set inside it): without one the
// bytes are refused with an error report, as corrupt bytes are, and never
// end the process.
IMDTManagerForTyphold* ManagerForData() {
  IMDTManagerForTyphold* m = gManager;
  // Unlike RequireManager, this reports at error level, so InflateDefData and DataShape can fail
  // on missing host support without ending the process.
  if (!m) DbgReport(__FILE__, __LINE__, kDbgError, kIdNoManager, "MDTManager not initialized");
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
  // The flavor indexes the table directly. Flavors outside 1..20 and the gaps at 0 and 4 give the
  // unknown text; for example, flavor 4 prints "MDT unknown flavor".
  if (flavor < 1 || flavor > 20 || !kNames[flavor]) return "MDT unknown flavor";
  return kNames[flavor];
}

// The layouts are made whole or not at all: a part that memory ran out for
// throws std::bad_alloc, which the builders turn into a null layout.

TDNameImpPtr MakeName(const char* text) {
  // Plain new throws std::bad_alloc by itself. A name left without text after construction is
  // treated the same way, so the builder's catch returns a null layout.
  TDNameImpPtr name(new TDNameImp(reinterpret_cast<const unsigned char*>(text),
                                  static_cast<uint32_t>(std::strlen(text))));
  if (!name->GetNamePStr()) throw std::bad_alloc();
  return name;
}

// A cluster of the given elements, named when name is given; null when an
// element is null.
TDImpPtr MakeCluster(std::initializer_list<TDImpPtr> elements, const char* name = nullptr) {
  TDElementList list;
  for (const TDImpPtr& e : elements) {
    // A null element (a part that failed without throwing) makes the whole cluster null.
    if (!e) return TDImpPtr();
    list.push_back(e);
  }
  TDImpPtr cluster(new TDClusterImp(list, name ? MakeName(name) : TDNameImpPtr(), TDTypedefImpPtr()));
  // A cluster that kept fewer elements than it was given is treated as out of memory.
  if (static_cast<TDClusterImp*>(cluster.get())->GetNumElts() != list.size()) throw std::bad_alloc();
  return cluster;
}

TDImpPtr MakeFloat64(const char* name) {
  // An optional name and no units. With name null the double is unnamed, as in the "hi res t0"
  // pair.
  return TDImpPtr(new TDFloat64Imp(name ? MakeName(name) : TDNameImpPtr(), TDTypedefImpPtr(), GNullUnitsImpPtr()));
}

// An array with one variable dimension of element; null when anything fails.
TDImpPtr MakeVector(const TDImpPtr& element, const char* name) {
  if (!element) return TDImpPtr();
  // One dimension whose size is -1, the single variable dimension. An array that ends up without
  // dimensions counts as failed.
  const int32_t one[] = {-1};
  TDImpPtr array(new TDArrayImp(element, one, 1, name ? MakeName(name) : TDNameImpPtr(), TDTypedefImpPtr()));
  return static_cast<TDArrayBaseImp*>(array.get())->HasDims() ? array : TDImpPtr();
}

// Timestamp: one unnamed Int32 type referenced four times (16 bytes).
TDImpPtr BuildTimestampLayout() {
  try {
    // The same Int32 imp is referenced four times: 4 × 4 = 16 bytes, the 128-bit unit that
    // TDTimestampImp reads and writes.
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
    // Both dimensions of "data" are variable.
    const int32_t two[] = {-1, -1};
    TDImpPtr u32(new TDUInt32Imp(TDNameImpPtr(), TDTypedefImpPtr(), GNullEnumImpPtr()));
    TDImpPtr u8(new TDUInt8Imp(TDNameImpPtr(), TDTypedefImpPtr(), GNullEnumImpPtr()));
    // A failed "transitions" array is null, and MakeCluster then returns null.
    TDImpPtr transitions = MakeVector(u32, "transitions");
    TDImpPtr data(new TDArrayImp(u8, two, 2, MakeName("data"), TDTypedefImpPtr()));
    if (!static_cast<TDArrayBaseImp*>(data.get())->HasDims()) return TDImpPtr();
    return MakeCluster({transitions, data});
  } catch (...) {
    return TDImpPtr();
  }
}

// Digital waveform: the waveform layout around a digital table named "Y".
TDImpPtr BuildDigitalWaveformLayout(bool oldLayout) {
  try {
    // The raw pointer is kept only to check the table's own layout after y owns it. A table whose
    // layout failed makes the digital waveform fail too.
    auto* table = new TDDigitalTableImp(MakeName("Y"), TDTypedefImpPtr());
    TDImpPtr y(table);
    if (!table->GetElement()) return TDImpPtr();
    // oldLayout picks the layout with a double "t0" and the "hi res t0" pair, which is used for
    // reading old streams.
    return TDBuildWaveformLayout(y, oldLayout);
  } catch (...) {
    return TDImpPtr();
  }
}

// Dynamic data: one unnamed element, a 1-D array of float64 waveforms.
TDImpPtr BuildDynamicLayout() {
  try {
    TDImpPtr waveform(new TDFloat64WaveformImp(TDNameImpPtr(), TDTypedefImpPtr()));
    // A float64 waveform whose own layout failed makes the dynamic layout fail.
    if (!static_cast<TDMeasureDataImp*>(waveform.get())->GetElement()) return TDImpPtr();
    return MakeCluster({MakeVector(waveform, nullptr)});
  } catch (...) {
    return TDImpPtr();
  }
}

const TDMeasureDataImp* AsMDT(const TDImp* type) {
  // Null or non-measurement types give null, so FlavorOf answers 0 for them.
  return (type && type->IsMDT()) ? static_cast<const TDMeasureDataImp*>(type) : nullptr;
}

MDTFlavor FlavorOf(const TDImp* type) {
  const TDMeasureDataImp* m = AsMDT(type);
  // A flavor of 0 means "not measurement data" throughout the comparison code below.
  return m ? m->GetFlavor() : 0;
}

// The samples of an analog waveform: the element type of its "Y" array.
const TDImp* SampleTypeOf(const TDMeasureDataImp* m) {
  // Index 2 is "Y" in both waveform layouts, which are {t0, dt, Y, error, ...}. If the element is
  // not a cluster or "Y" is not an array, there is no sample type.
  const TDImpPtr& y = m ? m->ElementPart(2) : GNullImpPtr();
  return (y && y->IsArrayBase()) ? static_cast<const TDArrayBaseImp*>(y.get())->GetEltTDNoCopy().get() : nullptr;
}

// The rules between measurement data M and another type X, where mSecond
// tells which of the two is the second (destination) type. True when they
// decide, with the comparison bits in *result.
bool CompareAcrossKinds(const TDImp* x, const TDMeasureDataImp* m, bool mSecond, int32_t options, int32_t* result) {
  // The directional case is a comparison made for a conversion. Only then does the convertible bit
  // appear.
  const bool directional = (options & kCmpMDTForConversion) != 0;
  // Converting into M (M as the destination) adds convertible to compatible.
  const int32_t compatible =
      (directional && mSecond) ? (kCmpMDTConvertible | kCmpMDTCompatible) : kCmpMDTCompatible;
  if (m->IsVandrelDynamic()) {
    if (options & kCmpMDTNoCrossKind) return false;
    const int16_t code = x->GetTypeCode();
    // Dynamic data relates to booleans, to scalars the helper accepts and, only when no options
    // are set, to any numeric scalar.
    if (IsScalarCompatibleWithDynData(code) || (IsNumericScalarCode(code) && options == 0) ||
        code == kTDBooleanCode) {
      *result = compatible;
      return true;
    }
    if (x->IsArrayFloat64Wfms() && directional) {
      *result = x->IsSubArrayOnly() ? kCmpMDTCompatible : 1;
      return true;
    }
    if (x->IsFloat64Waveform()) {
      *result = compatible;
      return true;
    }
    return false;
  }
  // Timestamps and digital kinds reach no decision here, and CompareMDT applies its own rules to
  // them.
  if (!m->IsAnalogWaveform()) return false;
  const TDImp* samples = SampleTypeOf(m);
  if (x->IsAnalogWaveform()) {
    *result = kCmpMDTCompatible;
    const TDImp* xSamples = SampleTypeOf(AsMDT(x));
    // Between two analog waveforms, only the convertible bit is taken from comparing x's samples
    // with M's. For example, an int16 waveform into a double waveform is convertible exactly when
    // int16 into double is.
    if (directional && samples && xSamples) *result |= xSamples->CmpTD(samples, options, 0) & kCmpMDTConvertible;
    return true;
  }
  // This option stops every comparison with a different kind from here on.
  if (options & kCmpMDTNoCrossKind) return false;
  if (m->IsFloat64Waveform() && x->IsVandrelDynamic()) {
    *result = (directional && !mSecond) ? (kCmpMDTConvertible | kCmpMDTCompatible) : kCmpMDTCompatible;
    return true;
  }
  // An analog waveform whose "Y" samples are unknown differs from every non-waveform.
  if (!samples) {
    *result = kCmpTDTypesDiffer;
    return true;
  }
  int32_t r;
  const TDArrayBaseImp* array = x->IsArrayBase() ? static_cast<const TDArrayBaseImp*>(x) : nullptr;
  const TDImp* arrayElt = array ? array->GetEltTDNoCopy().get() : nullptr;
  // A 1-D array of non-measurement elements compares by its element type against the samples. For
  // example, a double waveform against a 1-D double array compares double with double.
  if (array && array->GetNumDims() == 1 && arrayElt && !arrayElt->IsMDT()) {
    r = samples->CmpTD(arrayElt, options, 0) | kCmpMDTCompatible;
  } else {
    // Any other type relates only when no options are set or when it is converted into M.
    if (options != 0 && (!directional || !mSecond)) {
      *result = kCmpTDTypesDiffer;
      return true;
    }
    // Fixed-point numerics never relate to waveform samples.
    if (x->IsNumeric() && x->IsFixedPoint()) {
      *result = kCmpTDTypesDiffer;
      return true;
    }
    // A scalar or other type compares directly with the sample type.
    r = samples->CmpTDCommon(x, options) | kCmpMDTCompatible;
  }
  if (directional && mSecond) r |= kCmpMDTConvertible;
  *result = r;
  return true;
}

// The comparison of A (first) with B (second), one of them measurement data.
int32_t CompareMDT(const TDImp* a, const TDImp* b, int32_t options) {
  const MDTFlavor fA = FlavorOf(a);
  const MDTFlavor fB = FlavorOf(b);
  // The same flavor on both sides is equal, answering 0. The fB != 0 check keeps two
  // non-measurement types out of this case.
  if (fB != 0 && fA == fB) return 0;
  if (options & kCmpMDTLayouts) {
    // In layout mode each measurement type stands for its element cluster. B's layout is compared
    // against A's, and a missing element differs.
    const TDImp* a2 = fA ? AsMDT(a)->GetElement().get() : a;
    const TDImp* b2 = fB ? AsMDT(b)->GetElement().get() : b;
    if (!a2 || !b2) return kCmpTDTypesDiffer;
    return b2->CmpTDCommon(a2, options);
  }
  // Outside a conversion, any option makes measurement data differ from a non-measurement type.
  if (!(options & kCmpMDTForConversion) && options != 0 && (fA == 0 || fB == 0)) return kCmpTDTypesDiffer;
  int32_t result = kCmpTDTypesDiffer;
  if (fB != 0) {
    // When converting, a variant source is compatible with any measurement destination.
    if (a->GetTypeCode() == kTDQXVariantCode && (options & kCmpMDTForConversion)) return kCmpMDTCompatible;
    if (CompareAcrossKinds(a, AsMDT(b), true, options, &result)) return result;
    // A digital waveform is compatible with a digital table destination unless
    // kCmpMDTTableFromWaveform is set.
    if (fB == kMDTFlavorDigitalTable && fA == kMDTFlavorDigitalWaveform && !(options & kCmpMDTTableFromWaveform)) {
      return kCmpMDTCompatible;
    }
    if (fB == kMDTFlavorDigitalWaveform && fA == kMDTFlavorDigitalTable) {
      // A digital table into a digital waveform is also convertible when comparing for a
      // conversion.
      return (options & kCmpMDTForConversion) ? (kCmpMDTConvertible | kCmpMDTCompatible) : kCmpMDTCompatible;
    }
    return kCmpTDTypesDiffer;
  }
  if (fA == 0) {
    // Reached only when neither type is measurement data, which the callers in this file never
    // pass.
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdNeitherMDT,
              "At least one of the types must be MeasurementData!");
    return kCmpTDTypesDiffer;
  }
  // A is measurement data and B is not, so M is the first (source) type.
  return CompareAcrossKinds(b, AsMDT(a), false, options, &result) ? result : kCmpTDTypesDiffer;
}

}  // namespace

void SetMDTManagerInterface(IMDTManagerForTyphold* manager) { gManager = manager; }
// Returns null until the host installs a manager.
IMDTManagerForTyphold* GetMDTManagerInterface() { return gManager; }

// --- TDMeasureDataImp: the type side --------------------------------------------

TDMeasureDataImp::TDMeasureDataImp(MDTFlavor flavor, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDImp(name, typedefAttr), m_flavor(flavor) {}

TDMeasureDataImp::~TDMeasureDataImp() = default;

void TDMeasureDataImp::SetElement(const TDImpPtr& element) {
  // The cached hash is dropped so that it is recomputed after the element changes.
  m_element = element;
  ClearHashValue();
}

const TDImpPtr& TDMeasureDataImp::ElementPart(uint32_t index) const {
  // A missing element or one that is not a cluster gives the shared null pointer instead of
  // failing.
  if (!m_element || !m_element->IsClust()) return GNullImpPtr();
  return static_cast<const TDClusterImp*>(m_element.get())->GetEltTDNoCopy(index);
}

int32_t TDMeasureDataImp::ComputeHashValue() const {
  uint32_t h = static_cast<uint32_t>(TDImp::ComputeHashValue());
  // The flavor is added in uint32_t so that the sum wraps. Types differing only in flavor then
  // hash apart.
  h += static_cast<uint32_t>(static_cast<int32_t>(m_flavor));
  return static_cast<int32_t>(h);
}

void TDMeasureDataImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDImp::AddTableHashContent(hasher);
  // IsSameAs holds a type without an element equal to every type of its
  // flavor: only a handle that removed the element makes one, and a look-up
  // for it finds only the types without one.
  hasher.AddWord(m_element ? uint64_t{m_element->GetTableHash()} : uint64_t{1} << 32);
}

namespace {

// Streams older than the release that rebuilds the element from the flavor
// carry the element's number after the flavor, its record before this one.
bool ElementInRecord(const QXDataWriter* writer) { return writer->GetVersion() < kMDTElementInRecordBelow; }

}  // namespace

// The flavor (and for older streams the element) is counted before the
// common record, which answers 0 for a type the writer has already saved.
ZvErr TDMeasureDataImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (size && writer && ElementInRecord(writer)) {
    // Their readers answer 42 for a record that names no element.
    if (!m_element) {
      // A type without an element cannot be saved for these versions. It is refused with
      // kOutOfRange before anything is counted.
      return writer->RefuseForVersion(__FILE__, __LINE__, kIdNoElementForVersion,
                                      "A measurement-data type without an element",
                                      "releases before 0x08006128 read the element from the record", kOutOfRange);
    }
    // The element's record is counted first, because FlattenTDForSaving writes it before this
    // type's record.
    if (ZvErr err = writer->SizeTypeRecord(m_element, size)) return err;
  }
  // These 2 bytes are the int16 flavor that FlattenTDPartsForSaving writes.
  if (size) *size += 2;
  return TDImp::GetFlatSizeForSaving(size, writer, index);
}

ZvErr TDMeasureDataImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  if (writer && m_element && ElementInRecord(writer)) {
    // The element must be saved first so that FlattenTDPartsForSaving can find its save-table
    // index. Without it, that index is negative and the save fails.
    if (ZvErr err = writer->SaveTypeRecord(m_element)) return err;
  }
  return TDImp::FlattenTDForSaving(writer, index);
}

int32_t TDMeasureDataImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  if (!TDImp::IsSameAs(other)) return 0;
  const TDMeasureDataImp* o = AsMDT(&other);
  if (!o || o->GetFlavor() != GetFlavor()) return 0;
  // The relation is one-sided: this type without an element equals any of its flavor, but this
  // type with one never equals another without one.
  if (!m_element) return 1;
  if (!o->m_element) return 0;
  return m_element->IsSameAs(*o->m_element);
}

void TDMeasureDataImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCloneOrCheckOut(copy);
  // The copy gets its own copy of the element and does not share it.
  if (m_element) static_cast<TDMeasureDataImp*>(copy.get())->SetElement(m_element->CloneOrCheckOut());
}

void TDMeasureDataImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCheckIn(copy);
  // The base may have reset copy, so it is checked again before it is used.
  if (!copy || !m_element) return;
  TDImpPtr element = m_element->CheckIn();
  if (!element) {
    // An element that fails to check in fails the whole check-in, leaving copy null.
    copy.reset();
    return;
  }
  static_cast<TDMeasureDataImp*>(copy.get())->SetElement(element);
}

int32_t TDMeasureDataImp::UnephemeralizeTD(int32_t keep) {
  ClearHashValue();
  int32_t r = TDImp::UnephemeralizeTD(keep);
  // The element's result bits are merged into the type's.
  if (m_element) r |= m_element->UnephemeralizeTD(keep);
  return r;
}

ZvErr TDMeasureDataImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!writer) return kBadArgument;
  // The flavor is always written first, as the factory reads it back with ReadI16.
  writer->WriteI16(m_flavor);
  if (ElementInRecord(writer)) {
    const int32_t element = m_element ? writer->GetSaveTableIndex(m_element.get()) : -1;
    // The element must already be in the save table, as FlattenTDForSaving ensures. Otherwise the
    // record cannot name it.
    if (element < 0) return kGenericFailure;
    writer->WriteVariableSizeField(element);
    return writer->GetError();
  }
  return kNoError;
}

ZvErr TDMeasureDataImp::ConstructTD(TDDataReader* reader) {
  ClearHashValue();
  if (!reader) return kBadArgument;
  if (reader->GetVersion() < kMDTElementInRecordBelow) {
    // Old records name the element, whose record was read earlier, so it is taken from the load
    // table.
    m_element = reader->RetrieveTDFromLoadTable();
    return m_element ? kNoError : kGenericFailure;
  }
  // The element was laid out when the kind was made: missing, memory ran out.
  return m_element ? kNoError : kOutOfMemory;
}

void TDMeasureDataImp::GetWaveformWave(TDImpPtr* out) const {
  // The base kind never has a wave, so the result is always empty. WaveformWave gives the "Y" part
  // for the kinds that use one.
  if (out) *out = TDImpPtr();
}

void TDMeasureDataImp::WaveformWave(TDImpPtr* out) const {
  if (!out) return;
  const TDImpPtr& y = ElementPart(2);
  *out = (!y || IsReadOnlyTD()) ? y : y->CloneOrCheckOut();
}

void TDMeasureDataImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    // The inner prefix is used here too, so the kind line aligns with the lines the base prints
    // next.
    ds << reinterpret_cast<const char*>(inner) << "type = " << PrintName(m_flavor);
    ds.Process();
  }
  TDImp::PrintDebugStr(inner);
}

int32_t TDMeasureDataImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  // This type is A, the first type, against other.
  return other ? CompareMDT(this, other, options) : kCmpTDTypesDiffer;
}

bool TDMeasureDataImp::CmpTDOverride(const TDImp* other, int32_t options, int32_t& result) const {
  if (!other) return false;
  // Called when this type is the second type. The comparison is made with the arguments swapped
  // and its bits are added into the caller's result.
  result |= CompareMDT(other, this, options);
  return true;
}

int32_t TDMeasureDataImp::CompareForSorting(const TDImp* other) const {
  // Types sort by flavor, and a non-measurement type counts as 0. For example, a timestamp (6)
  // against a non-measurement type gives 6.
  return static_cast<int32_t>(m_flavor) - static_cast<int32_t>(FlavorOf(other));
}

// --- TDMeasureDataImp: the data side ---------------------------------------------

int32_t TDMeasureDataImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  // Without an element, the size is 0.
  return m_element ? m_element->DataSizeCore(target) : 0;
}

int32_t TDMeasureDataImp::GetAlignment(ITargetPlatformAlignment* target) const {
  return m_element ? m_element->GetAlignment(target) : 0;
}

ZvErr TDMeasureDataImp::InflateDefData(void* data, int32_t f1, int32_t f2, int32_t) const {
  // f1 == 0 asks for the memory to be cleared before the host writes the flavor's defaults.
  if (f1 == 0) TDImpClearMemory(data, *this, f2);
  IMDTManagerForTyphold* m = ManagerForData();
  if (!m) return kGenericFailure;
  IMDTBase* base = m->GetMDT(m_flavor);
  return base ? base->InflateDefData(data, f1) : kGenericFailure;
}

ZvErr TDMeasureDataImp::DeflateData(void* begin, void* end, int32_t mode,
                                    const HandleAllocationInterface& alloc) const {
  if (!m_element) {
    // A missing element is reported but answers kNoError, with nothing released.
    ReportElementMissing();
    return kNoError;
  }
  return m_element->DeflateData(begin, end, mode, alloc);
}

DataShapes TDMeasureDataImp::DataShape(int32_t argument) const {
  if (!m_element) {
    ReportElementMissing();
    // Shape 1 is the answer both without an element and without a host or flavor support.
    return static_cast<DataShapes>(1);
  }
  IMDTManagerForTyphold* m = ManagerForData();
  IMDTBase* base = m ? m->GetMDT(m_flavor) : nullptr;
  return base ? base->DataShape(argument) : static_cast<DataShapes>(1);
}

ZvErr TDMeasureDataImp::ShrinkData(void* begin, void* end, int32_t mode,
                                   const HandleAllocationInterface& alloc) const {
  if (!m_element) {
    ReportElementMissing();
    return kNoError;
  }
  // end is clamped to one datum past begin. For example, a 16-byte timestamp at begin with end at
  // begin + 32 is shrunk over its first 16 bytes only.
  uint8_t* oneEnd = static_cast<uint8_t*>(begin) + m_element->DataSizeCore(nullptr);
  if (oneEnd < static_cast<uint8_t*>(end)) end = oneEnd;
  return m_element->ShrinkData(begin, end, mode, alloc);
}

uint32_t TDMeasureDataImp::FlatDataSize(QXDataWriter* writer, const void* data) const {
  // Without an element, nothing is flattened: the answer is 0.
  return m_element ? m_element->FlatDataSize(writer, data) : 0;
}

int32_t TDMeasureDataImp::IsFlatDataFixedSize() const { return m_element ? m_element->IsFlatDataFixedSize() : 0; }

// Without an element there is no layout to read or write: 42, nothing moved.
int32_t TDMeasureDataImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  if (!reader) return 0;
  if (!m_element) {
    ReportElementMissing();
    // An earlier error is kept. A missing element only sets an error when none is set yet.
    if (error && *error == kNoError) *error = kGenericFailure;
    return 0;
  }
  const uint32_t before = reader->GetBuffer()->GetPosition();
  m_element->ReadData(reader, data, count, error);
  // The answer is the bytes consumed, measured as the buffer position before and after.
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
  // The host copies with the same flavor as source and destination, and no flags.
  return m ? m->CopyMDTData(src, dst, m_flavor, m_flavor, 0) : kGenericFailure;
}

// Measurement data converts to other measurement data through the host and
// dynamic data to scalars through the host; an analog waveform converts its
// "Y" array (to a numeric scalar: its last sample). The other kinds convert
// to nothing else.
ZvErr TDMeasureDataImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                            int32_t flags) const {
  IMDTManagerForTyphold* m = RequireManager();
  if (!m) return kGenericFailure;
  if (!destination) return kBadArgument;
  // Any measurement destination is converted by the host, including another flavor.
  if (const TDMeasureDataImp* d = AsMDT(destination)) return m->CopyMDTData(src, dst, m_flavor, d->GetFlavor(), flags);
  const int16_t code = destination->GetTypeCode();
  if (IsVandrelDynamic()) {
    // The destination's negated type code is passed as the flavor. For example, type code c is
    // sent as flavor -c.
    return m->ConvertDynamicData(src, dst, kMDTFlavorVandrelDynamic, static_cast<MDTFlavor>(-code), flags);
  }
  const TDImpPtr& yType = ElementPart(2);
  // From here on the source must be an analog waveform whose "Y" is an array.
  if (!IsAnalogWaveform() || !yType || !yType->IsArrayBase()) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdNoConversion,
              "measurement data converts only to measurement data");
    return kGenericFailure;
  }
  const uint8_t* ySlot =
      static_cast<const uint8_t*>(src) + static_cast<const TDClusterImp*>(m_element.get())->GetEltOffset(2, nullptr);
  UHandle y;
  std::memcpy(&y, ySlot, sizeof y);
  // A null handle means an empty array, so the destination gets its default.
  if (!y) return destination->ResetToDefaultData(dst);
  if (IsNumericScalarCode(code)) {
    const auto* array = static_cast<const TDArrayBaseImp*>(yType.get());
    const TDImp* samples = array->GetEltTDNoCopy().get();
    if (!samples) return kGenericFailure;
    const int32_t n = static_cast<int32_t>(array->GetNumDims());
    int32_t overflow = 0;
    // The array's n dimension sizes, each an int32_t, lead the handle's data. Their product is the
    // sample count, and an overflowing product fails the conversion.
    const int32_t count = NArrayElts(n, reinterpret_cast<const int32_t*>(*y), &overflow);
    if (overflow) return kGenericFailure;
    if (count == 0) return destination->ResetToDefaultData(dst);
    // The samples begin after the 4·n bytes of sizes, aligned for the sample type. For example, if
    // a double aligns to 8, a 1-D array of 5 doubles has its last sample at 8 + 8·4 = 40.
    const uint8_t* last = *y + samples->AlignDatumCore(4 * n, nullptr) +
                          static_cast<size_t>(samples->DataSizeCore(nullptr)) * static_cast<size_t>(count - 1);
    return TDCopyDataConvertImp(*samples, *destination, last, dst, flags);
  }
  // A non-scalar destination receives the whole "Y" array.
  return TDCopyDataConvertImp(*yType, *destination, ySlot, dst, flags);
}

ZvErr TDMeasureDataImp::ResetToDefaultData(void* data) const {
  return m_element ? m_element->ResetToDefaultData(data) : kGenericFailure;
}

// Streams older than the timestamp hold waveforms in the old layout: a double
// "t0", then "dt", "Y" and "error" as now, then the "hi res t0" pair, then
// the attributes. Each value is converted into the current layout while it
// is read: "t0" becomes a timestamp and the pair is dropped. Skipping values
// (no data) consumes the old layout.
int32_t TDMeasureDataImp::ReadWaveformData(QXDataReader* reader, void* data, int32_t count, int32_t* error,
                                           const TDImp* oldLayout) const {
  if (!reader) return 0;
  int32_t local = kNoError;
  // The local error lets callers pass null and still stop at the first failure.
  if (!error) error = &local;
  if (reader->GetVersion() >= kMDTWaveformTimestampFrom) return TDMeasureDataImp::ReadData(reader, data, count, error);
  const TDMeasureDataImp* old = AsMDT(oldLayout);
  // The old-layout type could not be made, which is treated as out of memory.
  if (!old) {
    *error = kOutOfMemory;
    return 0;
  }
  // Without data, the values are skipped through the old layout so that the right number of bytes
  // is consumed.
  if (!data) return old->TDMeasureDataImp::ReadData(reader, nullptr, count, error);

  // The two layouts must be the ones the conversion assumes: anything else
  // (an element replaced or read from an old record) is refused.
  const TDImp* now[5];
  const TDImp* was[6];
  bool fits = true;
  // now has the five parts of the current layout and was has the six of the old one. Every part
  // must exist.
  for (uint32_t i = 0; i < 6; ++i) {
    if (i < 5) fits = fits && (now[i] = ElementPart(i).get()) != nullptr;
    fits = fits && (was[i] = old->ElementPart(i).get()) != nullptr;
  }
  // The attributes must match: now[4] in the current layout and was[5] in the old one.
  fits = fits && now[0]->IsTimestamp() && was[0]->GetTypeCode() == kTDFloat64Code && now[4]->IsSameAs(*was[5]);
  if (!fits) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdOldWaveformShape, "MDT element is not a waveform layout.");
    if (*error == kNoError) *error = kGenericFailure;
    return 0;
  }

  // The reading stops at the first error, of a part or of the stream.
  const auto failed = [reader, error] {
    // A stream error is recorded only when no part has set one.
    if (*error == kNoError) *error = reader->GetError();
    return *error != kNoError;
  };
  const uint32_t before = reader->GetBuffer()->GetPosition();
  const int32_t size = DataSizeCore(nullptr);
  for (int32_t v = 0; v < count && !failed(); ++v) {
    // Values lie one DataSizeCore apart in the current layout.
    uint8_t* value = static_cast<uint8_t*>(data) + static_cast<size_t>(size) * static_cast<size_t>(v);
    double t0 = 0;
    was[0]->ReadData(reader, &t0, 1, error);
    if (failed()) break;
    int32_t offset = now[0]->AlignDatumCore(0, nullptr);
    ATime128 time;
    // The old double t0 becomes a 128-bit time, written at the timestamp's aligned offset. The
    // offset then advances by its 16 bytes.
    DoubleToATime128(t0, &time);
    std::memcpy(value + offset, &time, sizeof time);
    offset += static_cast<int32_t>(sizeof time);
    // dt, Y and error read straight into their aligned places in the current layout.
    for (uint32_t i = 1; i <= 3 && !failed(); ++i) {
      offset = now[i]->AlignDatumCore(offset, nullptr);
      now[i]->ReadData(reader, value + offset, 1, error);
      offset += now[i]->DataSizeCore(nullptr);
    }
    if (failed()) break;
    // The "hi res t0" pair is read and dropped.
    was[4]->ReadData(reader, nullptr, 1, error);
    if (failed()) break;
    // The attributes land in the current layout's last slot.
    was[5]->ReadData(reader, value + now[4]->AlignDatumCore(offset, nullptr), 1, error);
  }
  return static_cast<int32_t>(reader->GetBuffer()->GetPosition() - before);
}

// Waveform values cannot be written for streams older than the timestamp.
int32_t TDMeasureDataImp::WriteWaveformData(QXDataWriter* writer, const void* data, int32_t count,
                                            int32_t* error) const {
  if (writer && data && writer->GetVersion() < kMDTWaveformTimestampFrom) {
    DbgReport(__FILE__, __LINE__, kDbgInfo2, kIdOldWaveformWrite,
              "TDMeasureDataImp::WriteDataForWaveformsBeforeTimestamps unimplemented");
    if (error) *error = kOutOfRange;
    return 0;
  }
  return TDMeasureDataImp::WriteData(writer, data, count, error);
}

TDImpPtr TDBuildWaveformLayout(const TDImpPtr& y, bool oldLayout) {
  if (!y) return TDImpPtr();
  try {
    // The current layout uses a timestamp for "t0" and the old one a double. A timestamp whose own
    // layout failed makes the waveform layout fail.
    TDImpPtr t0 = oldLayout ? MakeFloat64("t0") : TDImpPtr(new TDTimestampImp(MakeName("t0"), TDTypedefImpPtr()));
    if (!oldLayout && !static_cast<TDMeasureDataImp*>(t0.get())->GetElement()) return TDImpPtr();
    TDImpPtr dt = MakeFloat64("dt");
    TDImpPtr error = MakeCluster({TDImpPtr(new TDBooleanImp(MakeName("status"), TDTypedefImpPtr())),
                                  TDImpPtr(new TDInt32Imp(MakeName("code"), TDTypedefImpPtr())),
                                  TDImpPtr(new TDStringImp(-1, MakeName("source"), TDTypedefImpPtr()))},
                                 "error");
    TDImpPtr attributes(new TDQXVariantImp(MakeName("attributes"), TDTypedefImpPtr(), nullptr));
    // Current layout: {t0, dt, Y, error, attributes}. Old layout: the same with "hi res t0"
    // inserted before the attributes, the indexes ReadWaveformData relies on.
    if (!oldLayout) return MakeCluster({t0, dt, y, error, attributes});
    TDImpPtr hiResT0 = MakeCluster({MakeFloat64(nullptr), MakeFloat64(nullptr)}, "hi res t0");
    return MakeCluster({t0, dt, y, error, hiResT0, attributes});
  } catch (...) {
    return TDImpPtr();
  }
}

// --- Timestamp --------------------------------------------------------------------

TDTimestampImp::TDTimestampImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDMeasureDataImp(kMDTFlavorTimestamp, name, typedefAttr) {
  // A null layout here is what ConstructTD later reports as out of memory.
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
  // Old streams hold one value whatever count says. Current streams hold count values.
  const int32_t n = reader->GetVersion() < kMDTTimestampCountFrom ? 1 : count;
  if (n <= 0) return 0;
  // The check is made before reading: n values of 16 bytes must fit what is left in the stream.
  if (!reader->CheckCountFits(n, 16)) {
    if (error) *error = reader->GetError();
    return 0;
  }
  const uint32_t before = reader->GetBuffer()->GetPosition();
  uint8_t* out = static_cast<uint8_t*>(data);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t raw[16];
    // The stream's byte order is undone as each raw unit is copied out. With data null the units
    // are only consumed.
    reader->ReadBytes(raw, sizeof raw);
    const ZvErr err = reader->GetError();
    // Each unit overwrites *error with the stream's state, so a success after an earlier error
    // clears it.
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
  // Each 16-byte value is put into the stream's byte order before it is written. The loop stops at
  // the first writer error.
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

QX_TD_VISIT_FALLBACK(Timestamp)
QX_TD_VISIT_FALLBACK(DigitalTable)
QX_TD_VISIT_FALLBACK(DigitalWaveform)
QX_TD_VISIT_FALLBACK(VandrelDynamic)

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

// --- Digital waveform ---------------------------------------------------------------

TDDigitalWaveformImp::TDDigitalWaveformImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDMeasureDataImp(kMDTFlavorDigitalWaveform, name, typedefAttr) {
  // The current waveform layout, with a timestamp "t0".
  m_element = BuildDigitalWaveformLayout(false);
}

TDDigitalWaveformImp::TDDigitalWaveformImp(bool oldLayout)
    : TDMeasureDataImp(kMDTFlavorDigitalWaveform, TDNameImpPtr(), TDTypedefImpPtr()) {
  // With oldLayout set, this type serves only as the temporary reader of old streams.
  m_element = BuildDigitalWaveformLayout(oldLayout);
}

TDImpPtr TDDigitalWaveformImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDDigitalWaveformImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

// Old streams are read through a temporary type of the old layout.
int32_t TDDigitalWaveformImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  // Current streams, or a missing reader, need no old layout.
  if (!reader || reader->GetVersion() >= kMDTWaveformTimestampFrom) {
    return ReadWaveformData(reader, data, count, error, nullptr);
  }
  // The nothrow allocation may fail. ReadWaveformData then reports out of memory for a null old
  // layout.
  const TDImpPtr old(new (std::nothrow) TDDigitalWaveformImp(true));
  return ReadWaveformData(reader, data, count, error, old.get());
}

int32_t TDDigitalWaveformImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  // Old streams are refused there. Current ones are written through the element.
  return WriteWaveformData(writer, data, count, error);
}

void TDDigitalWaveformImp::Accept(ITDVisitor* visitor) {
  TDAcceptAs<TDRDigitalWaveform, TDWDigitalWaveform>(this, visitor);
}

// --- Dynamic data ------------------------------------------------------------------

TDVandrelDynamicImp::TDVandrelDynamicImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDMeasureDataImp(kMDTFlavorVandrelDynamic, name, typedefAttr) {
  m_element = BuildDynamicLayout();
}

TDImpPtr TDVandrelDynamicImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDVandrelDynamicImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

// Booleans and real numeric scalars become dynamic data through the host.
bool TDVandrelDynamicImp::CopyDataConvertDestOverride(const TDImp* source, const void* src, void* dst,
                                                      int32_t flags, int32_t& result) const {
  IMDTManagerForTyphold* m = RequireManager();
  // This answers false without a host, so the general conversion takes over.
  if (!m || !source) return false;
  const int16_t code = source->GetTypeCode();
  if (!source->IsBool() && !IsScalarCompatibleWithDynData(code)) return false;
  // The source's negated type code is passed as the flavor, the mirror of CopyDataConvertCore.
  // True tells the caller that result holds the answer.
  result = m->ConvertDynamicData(src, dst, static_cast<MDTFlavor>(-code), kMDTFlavorVandrelDynamic, flags);
  return true;
}

void TDVandrelDynamicImp::Accept(ITDVisitor* visitor) {
  TDAcceptAs<TDRVandrelDynamic, TDWVandrelDynamic>(this, visitor);
}

// --- Factory ----------------------------------------------------------------------------

TDImpPtr TDMeasureDataFactory::CreateTD(TDDataReader* reader, int16_t, ZvErr* error) const {
  if (!reader) return TDImpPtr();
  // The flavor comes first in the record, as FlattenTDPartsForSaving wrote it.
  const MDTFlavor flavor = reader->ReadI16();
  if (reader->GetError() != kNoError) return TDImpPtr();
  switch (flavor) {
    case kMDTFlavorTimestamp:
      return TDImpPtr(new (std::nothrow) TDTimestampImp(TDNameImpPtr(), TDTypedefImpPtr()));
    case kMDTFlavorDigitalTable:
      return TDImpPtr(new (std::nothrow) TDDigitalTableImp(TDNameImpPtr(), TDTypedefImpPtr()));
    case kMDTFlavorDigitalWaveform:
      return TDImpPtr(new (std::nothrow) TDDigitalWaveformImp(TDNameImpPtr(), TDTypedefImpPtr()));
    case kMDTFlavorVandrelDynamic:
      return TDImpPtr(new (std::nothrow) TDVandrelDynamicImp(TDNameImpPtr(), TDTypedefImpPtr()));
    default:
      break;
  }
  // The analog waveform flavors are made elsewhere. Any other flavor is reported as invalid and
  // fails.
  if (IsMDTAnalogWaveformFlavor(flavor)) return TDNewAnalogWaveformImp(flavor);
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdInvalidFlavor);
  ds << "ConstructEltTD(): MDT flavor " << static_cast<int32_t>(flavor) << " is invalid.";
  ds.Process();
  if (error) *error = kGenericFailure;
  return TDImpPtr();
}

const TDMeasureDataFactory kTDMeasureDataFactory;

// --- Handles ------------------------------------------------------------------------

TDRMeasureData::TDRMeasureData(const TDImpPtr& imp, int32_t check)
    : TDR(imp, (check && imp && imp->IsMDT()) ? 1 : 0, 1) {}
// An empty handle has flavor 0, meaning no measurement data.
MDTFlavor TDRMeasureData::GetFlavor() const { return m_imp ? MD()->GetFlavor() : 0; }
TDRCluster TDRMeasureData::GetEltTD() const {
  // The element is shared, not copied, since the handle only reads it.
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
  // Only the flavor changes. The element is left as it is.
  if (m_imp) MD()->SetFlavor(flavor);
}
TDWCluster TDWMeasureData::GetEltTD() const {
  // The writable handle returns a copy of the element, so changes to it leave this type's element
  // alone.
  return (m_imp && MD()->GetElement()) ? TDWCluster(MD()->GetElement()->CloneOrCheckOut(), 1) : TDWCluster();
}
void TDWMeasureData::SetEltTD(const TDWCluster& cluster) {
  // The cluster's imp is shared with the handle, not copied. SetElement drops the cached hash.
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

QX_MDT_HANDLE_BODIES(Timestamp, TDRMeasureData, TDWMeasureData)
QX_MDT_HANDLE_BODIES(DigitalTable, TDRMeasureData, TDWMeasureData)
QX_MDT_HANDLE_BODIES(DigitalWaveform, TDRMeasureData, TDWMeasureData)
QX_MDT_HANDLE_BODIES(VandrelDynamic, TDRMeasureData, TDWMeasureData)

TDRTimestamp MakeTDRTimestamp(const unsigned char* name) {
  // A null name gives an empty handle.
  if (!name) return TDRTimestamp();
  TDImpPtr imp(new (std::nothrow) TDTimestampImp(TDNameImpPtr(), TDTypedefImpPtr()));
  if (!imp) return TDRTimestamp(TDImpPtr(), 0);
  // An empty text still gives a name attribute (without text).
  TDNameImp* attr = new (std::nothrow)
      TDNameImp(name, static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(name))));
  if (!attr) return TDRTimestamp(TDImpPtr(), 0);
  imp->SetNameImpPtr(TDNameImpPtr(attr));
  // The type is checked in before the read handle holds it.
  return TDRTimestamp(imp->CheckIn(), 1);
}

TDWTimestamp MakeTDWTimestamp(const unsigned char* name) {
  // Unlike MakeTDRTimestamp, an empty name also gives an empty handle.
  if (!name || !*name) return TDWTimestamp();
  TDImpPtr imp(new (std::nothrow) TDTimestampImp(TDNameImpPtr(), TDTypedefImpPtr()));
  if (!imp) return TDWTimestamp(TDImpPtr(), 0);
  // A name that cannot be set gives an empty handle, with no type.
  if (imp->SetName(name) != kNoError) return TDWTimestamp(TDImpPtr(), 0);
  return TDWTimestamp(imp, 1);
}

const TDR& GetAbsTimeTD() {
  static GlobalTypeEntry entry;
  // Registration happens on the first call only. Later calls return the same registered timestamp
  // type.
  if (entry.m_type.IsNull()) {
    const TDRTimestamp made;
    TDRegisterType(&entry, TDR(made.GetImpPtr(), 1));
  }
  return entry.m_type;
}
