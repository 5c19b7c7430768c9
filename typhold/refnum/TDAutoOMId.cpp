// Automation OMIds: the GUID table with its hash, equality and order, the
// record parts, check-in and check-out, the handles, and the comparison
// through the host's automation manager.
#include "typhold/TDAutoOMId.h"

#include <cstring>
#include <new>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "zorvik/DebugStream.h"
#include "TDOMIdLists.h"

namespace {

// Report ids of this file.
constexpr uint32_t kIdDebugLine = 0x0e210001;
// Report ids: one for each debug line printed, one for the error logged when no automation manager
// is installed.
constexpr uint32_t kIdNoAutomationManager = 0x0e210002;

// One table entry in a record: the key, then the GUID's parts.
constexpr int32_t kEntrySize = 20;

// The keys in the order of the slots, which is the order they are written.
constexpr uint32_t kSlotKeys[] = {kAutoGUIDTypeLib, kAutoGUIDCoClass, kAutoGUIDClass};

// The host's automation manager, installed through SetAutomationManager. While it is null,
// OMIdCmpParts treats every pair as differing.
IAutomationManagerForTyphold* g_automationManager = nullptr;

// Built on first use. It is returned by reference for absent GUIDs, so every GetGUID caller gets a
// valid reference.
const ZVClassID& NullGUID() {
  static const ZVClassID null = NullQXGuid();
  return null;
}

// Sums the first three fields, then folds in each data4 byte and rotates left by 1 to 8 bits in
// turn. Swapping two data4 bytes changes the hash.
uint32_t GUIDHash(const ZVClassID& g) {
  uint32_t h = g.data1 + g.data2 + g.data3;
  for (uint32_t i = 1; i <= 8; ++i) h = tdomidlists::RotateLeft(h + g.data4[i - 1], i);
  return h;
}

// The sign of a - b, without the overflow of the subtraction.
int32_t Order(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// A null prefix prints as nothing.
const char* AsText(const unsigned char* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// Prints data1 as 0x plus 8 hex digits and the next two fields as 4 hex digits each, joined by
// dashes, then the 8 bytes as dot-separated pairs. Example: data1 1, data2 2, data3 3 begin
// "0x00000001-0002-0003-".
void AppendGUID(DebugStream& ds, const ZVClassID& g) {
  ds << DbgFmtNum("0x%08x", g.data1) << "-" << DbgFmtNum("%04x", static_cast<uint32_t>(g.data2)) << "-"
     << DbgFmtNum("%04x", static_cast<uint32_t>(g.data3)) << "-";
  for (int i = 0; i < 8; ++i) {
    if (i) ds << ".";
    ds << DbgFmtNum("%02x", static_cast<uint32_t>(g.data4[i]));
  }
}

}  // namespace

// Orders field by field as unsigned values, data4 byte by byte, and returns only -1, 0 or 1.
int32_t CmpGUIDs(const ZVClassID& a, const ZVClassID& b) {
  if (a.data1 != b.data1) return a.data1 > b.data1 ? 1 : -1;
  if (a.data2 != b.data2) return a.data2 > b.data2 ? 1 : -1;
  if (a.data3 != b.data3) return a.data3 > b.data3 ? 1 : -1;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return a.data4[i] > b.data4[i] ? 1 : -1;
  return 0;
}

// Stores the pointer without taking ownership; passing null uninstalls the manager.
void SetAutomationManager(IAutomationManagerForTyphold* manager) { g_automationManager = manager; }

// --- The implementation ------------------------------------------------------------

TDAutoOMIdImp::TDAutoOMIdImp()
    : TDOMIdImp(kOMIdKindAuto), m_static(0), m_has{}, m_guids{}, m_major(-1), m_minor(-1) {}

// The class and type-library GUIDs are stored even when null, but the co-class only when it is not
// null. That makes GetNumGUIDs 2 or 3 here and lets HasGUID tell whether a co-class was given.
TDAutoOMIdImp::TDAutoOMIdImp(int32_t staticType, const ZVClassID& classId, const ZVClassID& coClassId,
                             const ZVClassID& typeLibId, int32_t major, int32_t minor)
    : TDOMIdImp(kOMIdKindAuto), m_static(staticType), m_has{}, m_guids{}, m_major(major), m_minor(minor) {
  SetGUID(kAutoGUIDClass, classId);
  SetGUID(kAutoGUIDTypeLib, typeLibId);
  if (CmpGUIDs(coClassId, NullGUID()) != 0) SetGUID(kAutoGUIDCoClass, coClassId);
}

// A linear search of the three keys; an unknown key yields -1.
int TDAutoOMIdImp::SlotOf(uint32_t key) {
  for (int i = 0; i < kNumKeys; ++i)
    if (kSlotKeys[i] == key) return i;
  return -1;
}

// An absent slot yields the null GUID, so only HasGUID tells an absent GUID from a stored null
// one.
const ZVClassID& TDAutoOMIdImp::GetGUID(uint32_t key) const {
  const int slot = SlotOf(key);
  return (slot >= 0 && m_has[slot]) ? m_guids[slot] : NullGUID();
}

int32_t TDAutoOMIdImp::HasGUID(uint32_t key) const {
  const int slot = SlotOf(key);
  return (slot >= 0 && m_has[slot]) ? 1 : 0;
}

// Counts the present slots, from 0 to 3.
int32_t TDAutoOMIdImp::GetNumGUIDs() const {
  int32_t n = 0;
  for (bool has : m_has) n += has ? 1 : 0;
  return n;
}

// The cached hash is cleared before the key is checked, so it is cleared even for a rejected key.
// Setting a key again overwrites its GUID.
ZvErr TDAutoOMIdImp::SetGUID(uint32_t key, const ZVClassID& guid) {
  ClearHashValue();
  const int slot = SlotOf(key);
  if (slot < 0) return kBadArgument;
  m_has[slot] = true;
  m_guids[slot] = guid;
  return kNoError;
}

// Adds the base hash, the static flag, the hash of each present GUID and both versions, all in
// wrapping unsigned arithmetic.
int32_t TDAutoOMIdImp::ComputeHashValue() const {
  uint32_t hash = static_cast<uint32_t>(TDOMIdImp::ComputeHashValue()) + static_cast<uint32_t>(m_static);
  for (int i = 0; i < kNumKeys; ++i)
    if (m_has[i]) hash += GUIDHash(m_guids[i]);
  hash += static_cast<uint32_t>(m_major) + static_cast<uint32_t>(m_minor);
  return static_cast<int32_t>(hash);
}

// Pairs are fed in a fixed order: static flag with co-class presence, the versions, then the
// class, co-class and type-library GUIDs, with null GUIDs standing in for absent slots.
void TDAutoOMIdImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDOMIdImp::AddTableHashContent(hasher);
  hasher.AddPair(static_cast<uint32_t>(m_static), static_cast<uint32_t>(HasGUID(kAutoGUIDCoClass)));
  hasher.AddPair(static_cast<uint32_t>(m_major), static_cast<uint32_t>(m_minor));
  for (uint32_t key : {kAutoGUIDClass, kAutoGUIDCoClass, kAutoGUIDTypeLib}) {
    const ZVClassID& g = GetGUID(key);
    hasher.AddPair(g.data1, static_cast<uint32_t>(g.data2) << 16 | g.data3);
    hasher.AddBytes(g.data4, sizeof g.data4);
  }
}

// The base comparison must match first. The co-class must match in presence and in value; the
// class and type-library GUIDs are compared only by value.
int32_t TDAutoOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (this == &other) return 1;
  if (!TDOMIdImp::IsSameAs(other)) return 0;
  const auto& o = static_cast<const TDAutoOMIdImp&>(other);
  return (m_static == o.m_static && m_major == o.m_major && m_minor == o.m_minor &&
          CmpGUIDs(GetGUID(kAutoGUIDClass), o.GetGUID(kAutoGUIDClass)) == 0 &&
          HasGUID(kAutoGUIDCoClass) == o.HasGUID(kAutoGUIDCoClass) &&
          CmpGUIDs(GetGUID(kAutoGUIDCoClass), o.GetGUID(kAutoGUIDCoClass)) == 0 &&
          CmpGUIDs(GetGUID(kAutoGUIDTypeLib), o.GetGUID(kAutoGUIDTypeLib)) == 0)
             ? 1
             : 0;
}

// Numbers ascend, GUIDs descend: the GUID steps put the other OMId first.
int32_t TDAutoOMIdImp::CompareForSorting(const TDOMIdImp* other) const {
  // An answer from OrderedByClass stands. Example: two OMIds equal except for class GUID data1 of
  // 5 and 7 give CmpGUIDs(7, 5) = 1, so the one with 5 sorts after.
  int32_t order = 0;
  if (OrderedByClass(this, other, &order)) return order;
  const auto* o = static_cast<const TDAutoOMIdImp*>(other);
  if (int32_t c = Order(m_static, o->m_static)) return c;
  if (int32_t c = Order(m_major, o->m_major)) return c;
  if (int32_t c = Order(m_minor, o->m_minor)) return c;
  if (int32_t c = CmpGUIDs(o->GetGUID(kAutoGUIDClass), GetGUID(kAutoGUIDClass))) return c;
  // An OMId with a co-class sorts after one without.
  if (int32_t c = HasGUID(kAutoGUIDCoClass) - o->HasGUID(kAutoGUIDCoClass)) return c;
  // Both OMIds have the same presence here, so co-class GUIDs are compared only when both have
  // one.
  if (HasGUID(kAutoGUIDCoClass)) {
    if (int32_t c = CmpGUIDs(o->GetGUID(kAutoGUIDCoClass), GetGUID(kAutoGUIDCoClass))) return c;
  }
  return CmpGUIDs(o->GetGUID(kAutoGUIDTypeLib), GetGUID(kAutoGUIDTypeLib));
}

// Allocation failure yields an empty pointer. The fields are copied as raw bytes, and the flags
// are copied with the requested read-only setting.
TDOMIdImpPtr TDAutoOMIdImp::Copy(bool readOnly) const {
  auto* copy = new (std::nothrow) TDAutoOMIdImp();
  if (!copy) return TDOMIdImpPtr();
  copy->m_static = m_static;
  std::memcpy(copy->m_has, m_has, sizeof m_has);
  std::memcpy(copy->m_guids, m_guids, sizeof m_guids);
  copy->m_major = m_major;
  copy->m_minor = m_minor;
  copy->CopyFlagsFrom(*this, readOnly);
  return TDOMIdImpPtr(copy);
}

// The checked-out copy is writable.
TDOMIdImpPtr TDAutoOMIdImp::CloneOrCheckOut() const { return Copy(false); }

// An equal entry already in the dictionary is returned, so equal OMIds share one checked-in
// object. Otherwise a read-only copy is interned.
TDOMIdImpPtr TDAutoOMIdImp::CheckIn() const {
  if (TDOMIdImpPtr found = TheOMIdDictionary().Lookup(*this)) return found;
  return InternCopy(Copy(true));
}

// Visits this implementation through the automation read and write handle types.
void TDAutoOMIdImp::Accept(ITDVisitor* visitor) { TDOMIdAcceptAs<TDRAutoOMId, TDWAutoOMId>(this, visitor); }

// Adds 2 header bytes for the flag and the count, 20 bytes for each GUID, and 8 bytes for the
// versions when static. A static OMId with 3 GUIDs adds 70. The base error is returned, but the
// size is still added.
ZvErr TDAutoOMIdImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const {
  const ZvErr err = TDOMIdImp::GetFlatSizeForSaving(size, writer);
  *size += 2 + kEntrySize * GetNumGUIDs() + (m_static ? 8 : 0);
  return err;
}

ZvErr TDAutoOMIdImp::FlattenOMIdPartsForSaving(TDDataWriter* writer) const {
  ZvErr err = TDOMIdImp::FlattenOMIdPartsForSaving(writer);
  if (err != kNoError) return err;
  // The record has one byte for the flag, and the versions follow whenever
  // the flag is set: a flag whose low byte is 0 is stored as 1, so that a
  // reader finds the versions it was written with.
  uint8_t staticByte = static_cast<uint8_t>(m_static);
  // Example: a flag of 256 has low byte 0 and is written as 1.
  if (m_static && !staticByte) staticByte = 1;
  writer->WriteU8(staticByte);
  // The count byte is at most 3.
  writer->WriteU8(static_cast<uint8_t>(GetNumGUIDs()));
  // Entries follow slot order: type library, co-class, class. Each holds the key, data1, data2,
  // data3 and the 8 bytes, which is the 20 bytes of kEntrySize.
  for (int i = 0; i < kNumKeys; ++i) {
    if (!m_has[i]) continue;
    const ZVClassID& g = m_guids[i];
    writer->WriteI32(static_cast<int32_t>(kSlotKeys[i]));
    writer->WriteI32(static_cast<int32_t>(g.data1));
    writer->WriteI16(static_cast<int16_t>(g.data2));
    writer->WriteI16(static_cast<int16_t>(g.data3));
    for (uint8_t b : g.data4) writer->WriteI8(static_cast<int8_t>(b));
  }
  // The versions are written only for a static OMId; ConstructOMId reads them under the same
  // condition.
  if (m_static) {
    writer->WriteI32(m_major);
    writer->WriteI32(m_minor);
  }
  // A single error check on the writer covers every write above.
  return writer->GetError();
}

// Reads the layout FlattenOMIdPartsForSaving writes. The count is checked with CheckCountFits
// against the entry size before any entry is read, and if that fails the reader's error is
// returned.
ZvErr TDAutoOMIdImp::ConstructOMId(TDDataReader* reader) {
  ClearHashValue();
  m_static = reader->ReadU8();
  const uint8_t count = reader->ReadU8();
  if (!reader->CheckCountFits(count, kEntrySize)) return reader->GetError();
  for (uint8_t n = 0; n < count; ++n) {
    const uint32_t key = static_cast<uint32_t>(reader->ReadI32());
    ZVClassID g;
    g.data1 = static_cast<uint32_t>(reader->ReadI32());
    g.data2 = static_cast<uint16_t>(reader->ReadI16());
    g.data3 = static_cast<uint16_t>(reader->ReadI16());
    for (uint8_t& b : g.data4) b = static_cast<uint8_t>(reader->ReadI8());
    // The reader's error is checked before storing, so a short read stores no partial GUID.
    if (reader->GetError() != kNoError) return reader->GetError();
    // A repeated key replaces the earlier entry; an unknown key ends the read.
    const ZvErr err = SetGUID(key, g);
    if (err != kNoError) return err;
  }
  // Without the flag the versions keep their earlier values, which are -1 for a
  // default-constructed object.
  if (m_static) {
    m_major = reader->ReadI32();
    m_minor = reader->ReadI32();
  }
  return reader->GetError();
}

// Each part goes on its own debug line after the prefix. GUID lines appear only for present slots,
// in the order co-class, class, type library. The base parts follow.
void TDAutoOMIdImp::PrintDebugStr(const unsigned char* prefix) const {
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(prefix) << "refnum type = " << (m_static ? "static" : "dynamic");
    ds.Process();
  }
  const struct {
    uint32_t key;
    const char* label;
  } lines[] = {{kAutoGUIDCoClass, "CoClassCLSID = "}, {kAutoGUIDClass, "ClassGUID = "}, {kAutoGUIDTypeLib, "TypeLibCLSID = "}};
  for (const auto& line : lines) {
    if (!HasGUID(line.key)) continue;
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(prefix) << line.label;
    AppendGUID(ds, GetGUID(line.key));
    ds.Process();
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(prefix) << "major version = " << m_major;
    ds.Process();
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, kIdDebugLine);
    ds << AsText(prefix) << "minor version = " << m_minor;
    ds.Process();
  }
  TDOMIdImp::PrintDebugStr(prefix);
}

// The host manager decides whether the two automation types differ, and its answer of 0 means they
// match. If they differ, two static OMIds give kOMIdCmpDiffer and any other pair gives
// kOMIdCmpClassNamesDiffer.
int32_t TDAutoOMIdImp::OMIdCmpParts(const TDOMIdImp* other, int32_t) const {
  const auto* o = static_cast<const TDAutoOMIdImp*>(other);
  int32_t differ = 1;
  if (g_automationManager) {
    differ = g_automationManager->AutomationTypesDiffer(MakeTDROMIdFromTDOMIdImp(this), MakeTDROMIdFromTDOMIdImp(o));
  } else {
    // Without the host nothing is known to match.
    DebugStream ds(__FILE__, __LINE__, kDbgError, kIdNoAutomationManager);
    ds << "no host procedure installed: SetAutomationManager";
    ds.Process();
  }
  if (!differ) return 0;
  return (m_static && o->m_static) ? kOMIdCmpDiffer : kOMIdCmpClassNamesDiffer;
}

// --- Handles ------------------------------------------------------------------------

namespace {

// These casts assume the automation kind, which IfAuto ensures when a handle is built.
const TDAutoOMIdImp* AutoOf(const TDOMIdImpPtr& imp) { return static_cast<const TDAutoOMIdImp*>(imp.get()); }
TDAutoOMIdImp* MutableAutoOf(const TDOMIdImpPtr& imp) { return static_cast<TDAutoOMIdImp*>(imp.get()); }

// A null pointer or another kind of OMId becomes an empty pointer, so these handles hold only
// automation OMIds.
TDOMIdImpPtr IfAuto(const TDOMIdImpPtr& imp) { return (imp && imp->IsAutoOMId()) ? imp : TDOMIdImpPtr(); }

// Yields an empty pointer when allocation fails.
TDOMIdImpPtr NewDefault() { return TDOMIdImpPtr(new (std::nothrow) TDAutoOMIdImp()); }

}  // namespace

// The read handle refers to the checked-in form of a default OMId. If allocation fails, m_imp
// keeps its initial value.
TDRAutoOMId::TDRAutoOMId() {
  const TDOMIdImpPtr made = NewDefault();
  if (made) m_imp = made->CheckIn();
}
TDRAutoOMId::TDRAutoOMId(const TDOMIdImpPtr& imp) : TDROMId(IfAuto(imp)) {}
// An empty read handle checks out to an empty write handle.
TDWAutoOMId TDRAutoOMId::CheckOut() const { return m_imp ? TDWAutoOMId(m_imp->CloneOrCheckOut()) : TDWAutoOMId(TDOMIdImpPtr()); }
// On an empty handle the accessors return the default-constructed values: the null GUID, 0 and -1.
const ZVClassID& TDRAutoOMId::GetGUID(uint32_t key) const { return m_imp ? AutoOf(m_imp)->GetGUID(key) : NullGUID(); }
int32_t TDRAutoOMId::HasGUID(uint32_t key) const { return m_imp ? AutoOf(m_imp)->HasGUID(key) : 0; }
int32_t TDRAutoOMId::GetNumGUIDs() const { return m_imp ? AutoOf(m_imp)->GetNumGUIDs() : 0; }
int32_t TDRAutoOMId::GetMajorVersion() const { return m_imp ? AutoOf(m_imp)->GetMajorVersion() : -1; }
int32_t TDRAutoOMId::GetMinorVersion() const { return m_imp ? AutoOf(m_imp)->GetMinorVersion() : -1; }
int32_t TDRAutoOMId::IsStaticType() const { return m_imp ? AutoOf(m_imp)->IsStaticType() : 0; }

// A write handle starts from a fresh object that has not been checked in.
TDWAutoOMId::TDWAutoOMId() : TDWOMId(NewDefault()) {}
TDWAutoOMId::TDWAutoOMId(const TDOMIdImpPtr& imp) : TDWOMId(IfAuto(imp)) {}
// An empty write handle checks in to an empty read handle.
TDRAutoOMId TDWAutoOMId::CheckIn() const { return TDRAutoOMId(m_imp ? m_imp->CheckIn() : TDOMIdImpPtr()); }
const ZVClassID& TDWAutoOMId::GetGUID(uint32_t key) const { return m_imp ? AutoOf(m_imp)->GetGUID(key) : NullGUID(); }
int32_t TDWAutoOMId::GetMajorVersion() const { return m_imp ? AutoOf(m_imp)->GetMajorVersion() : -1; }
int32_t TDWAutoOMId::GetMinorVersion() const { return m_imp ? AutoOf(m_imp)->GetMinorVersion() : -1; }
int32_t TDWAutoOMId::IsStaticType() const { return m_imp ? AutoOf(m_imp)->IsStaticType() : 0; }

// The setters change the held object in place and give kGenericFailure on an empty handle.
ZvErr TDWAutoOMId::SetGUID(uint32_t key, const ZVClassID& guid) const {
  return m_imp ? MutableAutoOf(m_imp)->SetGUID(key, guid) : kGenericFailure;
}
ZvErr TDWAutoOMId::SetMajorVersion(int32_t major) const {
  if (!m_imp) return kGenericFailure;
  MutableAutoOf(m_imp)->SetMajorVersion(major);
  return kNoError;
}
ZvErr TDWAutoOMId::SetMinorVersion(int32_t minor) const {
  if (!m_imp) return kGenericFailure;
  MutableAutoOf(m_imp)->SetMinorVersion(minor);
  return kNoError;
}
ZvErr TDWAutoOMId::SetStaticAutoType(int32_t staticType) const {
  if (!m_imp) return kGenericFailure;
  MutableAutoOf(m_imp)->SetStaticAutoType(staticType);
  return kNoError;
}

// --- The factory ------------------------------------------------------------------------

TDOMIdImpPtr TDAutoOMIdFactory::create(OMIdKind, QXContext*) { return NewDefault(); }

// The single factory object of this file; create always returns a default automation OMId, or an
// empty pointer when allocation fails.
TDAutoOMIdFactory kTDAutoOMIdFactory;
