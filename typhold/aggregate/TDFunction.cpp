// The function type kind: the parameter table, NG positions and thrall map
// beside the parameter types, their type records, identity and comparison,
// the refused data operations, the handles, the recursive type behind a type
// for the recursive-types table, and the function types of the text form.

#include "typhold/TDFunction.h"

#include <cstring>
#include <new>
#include <string>

#include "typhold/FlattenedTypeCache.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDCluster.h"
#include "typhold/TDDataType.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDOther.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDUtility.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"
#include "zorvik/ZVApp.h"

namespace {

constexpr uint32_t kVersionWideEntries = 0x10004016;    // entries up to here: 16 bits
constexpr uint32_t kVersionPassSlice = 0x11004030;      // masks keep pass slice from here
constexpr uint32_t kVersionStaticAppEvent = 0x13002077;  // flag 0x1000 read from here
constexpr uint32_t kVersionThrallWritten = 0x08008005;   // thrall map written after this
constexpr uint32_t kVersionThrallSized = 0x08006015;     // thrall size read from here
constexpr uint32_t kVersionThrallPlusOne = 0x08206010;   // sources stored + 1 from here

constexpr uint32_t kIdThrallReadSize = 0x2673a311;
constexpr uint32_t kIdThrallWriteSize = 0x6af2b47f;
constexpr uint32_t kIdBadConnectorCluster = 0x2ef10c32;
constexpr uint32_t kIdBadConnector = 0x7a99e5e3;
constexpr uint32_t kIdNotForVersion = 0x6af2b480;

// True only when an application object exists and reports its mode flag. The flag decides whether
// a function keeps node positions, whether a record carries them, and whether refnum kinds count
// as acceptable for a thrall map.
bool ModeFlag() {
  ZVAppInterface* app = ZVApp();
  return app && app->GetModeFlag();
}

// Writes one info line made of the prefix buffer, as filled by TDExtendDebugPrefix, followed by
// the text.
void Line(const unsigned char* prefix, const char* text) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo);
  ds << reinterpret_cast<const char*>(prefix) << text;
  ds.Process();
}

// Reports at error level under the caller's own line, so each refusal can be told apart by its
// line as well as its id.
void Refuse(int line, uint32_t id, const char* text) { DbgReport(__FILE__, line, kDbgError, id, text); }

// Slices can be passed for arrays proper, strings and tags.
bool IsSliceable(const TDImp* t) { return t && ((t->IsArray() && !t->IsArrayInterface()) || t->IsString() || t->IsTag()); }

// A source is stored as one byte holding source + 1 (0 ends a list), so
// only sources below 255 can be written; a larger one would end its list
// early and shift every later list onto the wrong output.
bool WritableSource(uint16_t source) { return source < 255; }

// The byte that stands for a source: source + 1 for the readers that take
// one away, the source itself for the older ones that do not.
uint8_t StoredSource(uint16_t source, uint32_t target) {
  // Callers pass only sources that WritableSource allows, so the byte never wraps. For example,
  // source 7 is stored as 8 for targets from the plus-one version on, and as 7 for earlier ones.
  return static_cast<uint8_t>(target >= kVersionThrallPlusOne ? source + 1 : source);
}

// The writer's body size of the thrall map: one end byte per parameter plus
// one byte per writable source of the outputs below n.
uint32_t ThrallBodySize(const TDThrallMap& map, uint32_t n) {
  // Example: with n = 3 and a map {1: [0, 4], 5: [2]}, the size is 3 end bytes plus 2 source
  // bytes, which is 5. Output 5 is skipped because the writer's loop only visits outputs 0 to n-1,
  // so both counts agree.
  uint32_t size = n;
  for (const auto& [output, sources] : map) {
    if (output >= n) continue;
    for (uint16_t s : sources) size += WritableSource(s) ? 1 : 0;
  }
  return size;
}

}  // namespace

// Keeps only the entry bits that a record of the given version carries. From the pass-slice
// version on, the base mask is wider. Output and input entries then add different bit sets, so a
// bit kept for an output may be dropped for an input.
uint32_t ValidateParameterTableElement(uint32_t entry, uint32_t version) {
  uint32_t mask = version >= kVersionPassSlice ? 0x0002F8E0u : 0x0000F8E0u;
  mask |= (entry & kPTabOutput) ? 0x003C051Fu : 0x00018200u;
  return entry & mask;
}

// Masks an entry down to a fixed bit set. With removeRecommended the narrower mask is used, which
// clears one more bit than the other.
uint32_t RemoveCompilerOnlyParameterTableFlags(uint32_t entry, bool removeRecommended) {
  return entry & (removeRecommended ? 0x9100u : 0x9900u);
}

// --- Construction -------------------------------------------------------------

TDFunctionImp::TDFunctionImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDMultiContainerImp(name, typedefAttr),
      m_ptab(nullptr),
      m_ngpos(nullptr),
      m_pattern(0),
      m_fnFlags(0),
      m_seconds(0),
      m_milliseconds(0),
      m_dynamicDispatch(-2) {
  // If either allocation throws, both lists are left null. ConstructTD then answers kOutOfMemory
  // and TDRFunction::IsSane answers false. The position list exists only under the mode flag, so
  // its presence is what later code tests before reading or writing positions.
  try {
    m_ptab = new TDPTabList();
    if (ModeFlag()) m_ngpos = new TDNGPosList();
  } catch (...) {
    delete m_ptab;
    m_ptab = nullptr;
    m_ngpos = nullptr;
  }
}

// The function owns both lists; the recursive type and thrall map are members that clean up
// themselves.
TDFunctionImp::~TDFunctionImp() {
  delete m_ptab;
  delete m_ngpos;
}

// Uses the nothrow form of new, so a failed allocation yields an empty pointer rather than an
// exception.
TDImpPtr TDFunctionImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDFunctionImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

// The cached hash is cleared first, so it can never describe the old flags. The bit argument may
// hold several bits, which are all set or all cleared together.
void TDFunctionImp::SetFunctionFlag(int16_t bit, bool on) {
  ClearHashValue();
  m_fnFlags = static_cast<int16_t>(on ? (m_fnFlags | bit) : (m_fnFlags & ~bit));
}

// With recursive types disabled, nothing is changed and kNotSupported is returned. The recursive
// flag follows whether the type is non-null, so passing an empty pointer clears both the type and
// the flag.
ZvErr TDFunctionImp::SetRecursiveType(const TDImpPtr& type) {
  if (!TDRecursiveTypesEnabled()) return kNotSupported;
  ClearHashValue();
  m_recursive = type;
  SetFunctionFlag(kFunctionRecursive, static_cast<bool>(type));
  return kNoError;
}

// The output's list is looked up or created with operator[]. A source already listed returns
// success without change, so each source appears at most once per output, in the order first
// added.
ZvErr TDFunctionImp::AddSourceForThrall(uint16_t output, uint16_t source) {
  ClearHashValue();
  try {
    TDThrallSources& sources = m_thralls[output];
    for (uint16_t s : sources) {
      if (s == source) return kNoError;
    }
    sources.push_back(source);
  } catch (...) {
    return kOutOfMemory;
  }
  return kNoError;
}

// The cache uses -2 for "not yet searched" and -1 for "no such input". The scan picks the first
// parameter that is an input and carries the dynamic dispatch bit. Acquire and release ordering
// let threads share the result. Two threads may both scan, but they store the same value.
int16_t TDFunctionImp::FindDynamicDispatchInputTerminal() const {
  int16_t cached = __atomic_load_n(&m_dynamicDispatch, __ATOMIC_ACQUIRE);
  if (cached != -2) return cached;
  int16_t found = -1;
  for (uint32_t i = 0; i < GetNumElts(); ++i) {
    uint32_t e = PTabEntry(i);
    if ((e & kPTabDynamicDispatch) && !(e & kPTabOutput)) {
      found = static_cast<int16_t>(i);
      break;
    }
  }
  __atomic_store_n(&m_dynamicDispatch, found, __ATOMIC_RELEASE);
  return found;
}

// Returns 1 only when the feature is on and a recursive type is held; a flag set without a type
// gives 0.
int32_t TDFunctionImp::IsRecursiveType() const { return TDRecursiveTypesEnabled() && m_recursive ? 1 : 0; }

// Null elements are skipped. One generic or semi-generic element is enough to return 1, and no
// element list gives 0.
int32_t TDFunctionImp::IsSemiGeneric() const {
  if (!m_elements) return 0;
  for (const TDImpPtr& e : *m_elements) {
    if (e && (e->IsGeneric() || e->IsSemiGeneric())) return 1;
  }
  return 0;
}

// Every element must be present and defined for the argument. A null element or a missing element
// list gives 0, while an empty list gives 1.
int32_t TDFunctionImp::DefinedType(int32_t a) const {
  if (!m_elements) return 0;
  for (const TDImpPtr& e : *m_elements) {
    if (!e || !e->DefinedType(a)) return 0;
  }
  return 1;
}

// --- Identity -----------------------------------------------------------------

int32_t TDFunctionImp::ComputeHashValue() const {
  // Starts from the container's hash and adds the scalar members. Each table entry, node position,
  // thrall output and source is then folded in with a rotation by a count that grows per item, so
  // equal values at different places shift the hash differently. The recursive type's hash is
  // added last without rotation.
  uint32_t h = static_cast<uint32_t>(TDMultiContainerImp::ComputeHashValue());
  h += static_cast<uint32_t>(static_cast<int32_t>(m_fnFlags) + static_cast<int32_t>(m_pattern));
  h += m_milliseconds + m_seconds;
  uint32_t k = 0;
  if (m_ptab) {
    for (uint32_t e : *m_ptab) h = RotateLeft32(h + e, ++k);
  }
  if (m_ngpos) {
    for (int16_t g : *m_ngpos) h = RotateLeft32(h + static_cast<uint32_t>(static_cast<int32_t>(g)), ++k);
  }
  for (const auto& [output, sources] : m_thralls) {
    h = RotateLeft32(h + output, ++k);
    for (uint16_t s : sources) h = RotateLeft32(h + s, ++k);
  }
  if (m_recursive) h += static_cast<uint32_t>(m_recursive->GetHashValue());
  return static_cast<int32_t>(h);
}

// What IsSameAs compares, but the node positions, which the weak hash adds.
// IsSameAs compares the recursive types only when both functions have one,
// so that a function without one is the same as one with any: no hash that
// tells recursive types apart could follow that, and such a pair may stay
// two objects, as functions whose recursive types differ never become one.
void TDFunctionImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  // Each list's length goes in ahead of its items, so items cannot slide from one list into the
  // next and still hash alike. A missing parameter table counts as length 0, and a missing
  // recursive type adds 0.
  TDMultiContainerImp::AddTableHashContent(hasher);
  hasher.AddPair(static_cast<uint16_t>(m_pattern), static_cast<uint16_t>(m_fnFlags));
  hasher.AddPair(m_seconds, m_milliseconds);
  hasher.AddWord(m_ptab ? m_ptab->size() : 0);
  if (m_ptab) {
    for (uint32_t e : *m_ptab) hasher.AddWord(e);
  }
  hasher.AddWord(m_thralls.size());
  for (const auto& [output, sources] : m_thralls) {
    hasher.AddPair(output, static_cast<uint32_t>(sources.size()));
    for (uint16_t s : sources) hasher.AddWord(s);
  }
  hasher.AddWord(m_recursive ? m_recursive->GetTableHash() : 0);
}

int32_t TDFunctionImp::IsSameAs(const TDImp& other) const {
  // A function without a parameter table is the same only as itself; any other comparison with it
  // fails.
  if (&other == this) return 1;
  if (!m_ptab || !TDMultiContainerImp::IsSameAs(other)) return 0;
  const auto& o = static_cast<const TDFunctionImp&>(other);
  if (m_pattern != o.m_pattern || m_fnFlags != o.m_fnFlags || m_seconds != o.m_seconds ||
      m_milliseconds != o.m_milliseconds) {
    return 0;
  }
  // A missing table on the other side counts as empty, and its entries are read through PTabEntry.
  const size_t theirs = o.m_ptab ? o.m_ptab->size() : 0;
  if (m_ptab->size() != theirs) return 0;
  for (uint32_t i = 0; i < m_ptab->size(); ++i) {
    if ((*m_ptab)[i] != o.PTabEntry(i)) return 0;
  }
  // The thrall maps must hold the same outputs, each with the same sources in the same order.
  if (m_thralls != o.m_thralls) return 0;
  // The node positions, which the weak hash takes and records keep: two
  // functions that differ in them must not become one, which would lose one
  // set. A missing list is an empty one.
  const size_t positions = m_ngpos ? m_ngpos->size() : 0;
  if (positions != (o.m_ngpos ? o.m_ngpos->size() : 0) || (positions && *m_ngpos != *o.m_ngpos)) return 0;
  if (m_recursive && o.m_recursive && !m_recursive->IsSameAs(*o.m_recursive)) return 0;
  return 1;
}

// Sorts by pattern, then flags, then the two timestamps, then the container part, then table
// length and entries, and last the recursive type. A function with a recursive type sorts after
// one without.
int32_t TDFunctionImp::CompareForSorting(const TDImp* other) const {
  const auto* o = static_cast<const TDFunctionImp*>(other);
  // The 16-bit members are promoted to int before subtracting, so the difference keeps its sign
  // and fits.
  if (int32_t d = m_pattern - o->m_pattern) return d;
  if (int32_t d = m_fnFlags - o->m_fnFlags) return d;
  if (m_seconds != o->m_seconds) return m_seconds > o->m_seconds ? 1 : -1;
  if (m_milliseconds != o->m_milliseconds) return m_milliseconds > o->m_milliseconds ? 1 : -1;
  if (int32_t d = TDMultiContainerImp::CompareForSorting(other)) return d;
  const uint32_t mine = m_ptab ? static_cast<uint32_t>(m_ptab->size()) : 0;
  const uint32_t theirs = o->m_ptab ? static_cast<uint32_t>(o->m_ptab->size()) : 0;
  if (mine != theirs) return static_cast<int32_t>(mine - theirs);
  for (uint32_t i = 0; i < mine; ++i) {
    if (int32_t d = static_cast<int32_t>(PTabEntry(i) - o->PTabEntry(i))) return d;
  }
  if (m_recursive && o->m_recursive) return m_recursive->CompareForSorting(o->m_recursive.get());
  if (m_recursive) return 1;
  if (o->m_recursive) return -1;
  return 0;
}

bool IsTDRAcceptableForThrallMap(const TDR& td) {
  // Class instances and FPGA interface types always qualify. The refnum kinds tested by IsRCRefnum
  // and IsDotNetRef qualify only under the mode flag.
  if (td.IsUDClassInst() || td.IsFPGAInterfaceType()) return true;
  return ModeFlag() && (td.IsRCRefnum() || td.IsDotNetRef());
}

// Builds a bitmask of differences. It returns 0x100 at once for a different kind or subsystem bit,
// and 0x1000 for a different parameter count. Otherwise it raises 0x2000 for any differing flag,
// pattern, entry, position or thrall map, then ORs in each element's own comparison. Option 0x20
// skips the flag comparisons and compares entries only under mask 0x9100.
int32_t TDFunctionImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  if (!other->IsFunction()) return 0x100;
  const auto* o = static_cast<const TDFunctionImp*>(other);
  if ((m_fnFlags ^ o->m_fnFlags) & kFunctionSubSystem) return 0x100;
  const uint32_t n = GetNumElts();
  if (n != o->GetNumElts()) return 0x1000;
  int32_t result = 0;
  if (!(options & 0x20)) {
    if ((GetFlags() ^ other->GetFlags()) & ~1u) result |= 0x2000;
    if (m_fnFlags != o->m_fnFlags) result |= 0x2000;
  }
  if (m_pattern != o->m_pattern) result |= 0x2000;
  const uint32_t entryMask = (options & 0x20) ? 0x9100u : 0xFFFFFFFFu;
  for (uint32_t i = 0; i < n; ++i) {
    if ((PTabEntry(i) ^ o->PTabEntry(i)) & entryMask) result |= 0x2000;
  }
  // Positions are compared only when this side keeps them. A missing list or a short list reads as
  // 0 past its end, so a list padded with zeros matches a shorter one.
  if (m_ngpos) {
    for (uint32_t i = 0; i < n; ++i) {
      int16_t mine = i < m_ngpos->size() ? (*m_ngpos)[i] : 0;
      int16_t theirs = o->m_ngpos && i < o->m_ngpos->size() ? (*o->m_ngpos)[i] : 0;
      if (mine != theirs) result |= 0x2000;
    }
  }
  // Option 0x20000000 makes thrall differences count for nothing. Under that option no output is
  // treated as sharing the other's map.
  const bool thrallsEqual = m_thralls == o->m_thralls;
  if (!thrallsEqual && !(options & 0x20000000)) result |= 0x2000;
  const bool shared = thrallsEqual && !(options & 0x20000000) && !o->m_thralls.empty();
  // Both per-element option bits are removed from what is passed down. Each element gets 0x40000
  // back only when chosen below.
  const int32_t base = options & ~(0x40000 | 0x400000);
  for (uint32_t i = 0; i < n; ++i) {
    const TDImpPtr& mine = GetEltTDNoCopy(i);
    const TDImpPtr& theirs = o->GetEltTDNoCopy(i);
    if (!mine || !theirs) {
      result |= 0x100;
      continue;
    }
    int32_t opts = base;
    const uint32_t e = PTabEntry(i);
    // Under 0x40000, the bit goes to each dynamic dispatch parameter. Under 0x400000, an output
    // gets it only when the maps match and the other map lists that output. An input gets it when
    // both element types are acceptable for a thrall map.
    if (options & 0x40000) {
      if (e & kPTabDynamicDispatch) opts |= 0x40000;
    } else if (options & 0x400000) {
      if (e & kPTabOutput) {
        if (shared && o->m_thralls.count(static_cast<uint16_t>(i))) opts |= 0x40000;
      } else if (IsTDRAcceptableForThrallMap(TDR(mine, 1)) && IsTDRAcceptableForThrallMap(TDR(theirs, 1))) {
        opts |= 0x40000;
      }
    }
    int32_t r = mine->CmpTDCommon(theirs.get(), opts);
    // Option 0x1000000 masks bit 0x8 out of each element's result before it is merged.
    if (options & 0x1000000) r &= ~0x8;
    result |= r;
    // Stops at the first element whose merged result holds any bit of 0x1340; later elements are
    // then not compared.
    if (result & 0x1340) break;
  }
  return result;
}

// --- Copies -------------------------------------------------------------------

bool TDFunctionImp::CopyMembersInto(TDFunctionImp* target, const TDImpPtr& recursiveCopy) const {
  // Copies scalars, lists, recursive type and thrall map onto the target. It returns false when
  // any part could not be copied, so callers can drop a partial copy. A list that the source has
  // but the target lacks also makes the copy partial. When a list copy throws, the target's list
  // is deleted and nulled, so that target then fails IsSane.
  target->SetPattern(m_pattern);
  target->SetFunctionFlags(m_fnFlags);
  target->m_seconds = m_seconds;
  target->m_milliseconds = m_milliseconds;
  bool whole = (!m_ptab || target->m_ptab) && (!m_ngpos || target->m_ngpos);
  if (m_ptab && target->m_ptab) {
    try {
      *target->m_ptab = *m_ptab;
    } catch (...) {
      delete target->m_ptab;
      target->m_ptab = nullptr;
      whole = false;
    }
  }
  if (m_ngpos && target->m_ngpos) {
    try {
      *target->m_ngpos = *m_ngpos;
    } catch (...) {
      delete target->m_ngpos;
      target->m_ngpos = nullptr;
      whole = false;
    }
  }
  // An empty recursiveCopy, from a failed clone or check-in, clears the target's flag and marks
  // the copy partial.
  if (m_recursive && TDRecursiveTypesEnabled()) {
    target->m_recursive = recursiveCopy;
    target->SetFunctionFlag(kFunctionRecursive, static_cast<bool>(recursiveCopy));
    if (!recursiveCopy) whole = false;
  }
  // The map is copied only when the target is another object.
  if (target != this) {
    try {
      target->m_thralls = m_thralls;
    } catch (...) {
      target->m_thralls.clear();
      whole = false;
    }
  }
  return whole;
}

// The container copies its own members first. The recursive type is cloned on its own and handed
// in. A partial copy is kept here, unlike in MemberCheckIn.
void TDFunctionImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDMultiContainerImp::MemberCloneOrCheckOut(copy);
  CopyMembersInto(static_cast<TDFunctionImp*>(copy.get()), m_recursive ? m_recursive->CloneOrCheckOut() : TDImpPtr());
}

// The container's check-in may reset copy, hence the second test. A partial copy is then dropped
// by resetting it.
void TDFunctionImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDMultiContainerImp::MemberCheckIn(copy);
  if (!copy) return;
  if (!CopyMembersInto(static_cast<TDFunctionImp*>(copy.get()), m_recursive ? m_recursive->CheckIn() : TDImpPtr()))
    copy.reset();
}

// --- Records ------------------------------------------------------------------

// A record that the writer's version would read back as another function,
// or not at all, is refused before anything is written:
// - the reader takes one node position per parameter exactly when the mode
//   flag is set and the pattern is above 280, and none otherwise;
// - readers between the first that wrote thrall maps and the one that stores
//   source + 1 take each byte as the source itself, where 0 ends a list.
ZvErr TDFunctionImp::RefusedRecord(const TDDataWriter* writer) const {
  const uint32_t n = GetNumElts();
  const size_t positions = m_ngpos ? m_ngpos->size() : 0;
  // Example: under the mode flag with pattern 300 and 4 parameters, exactly 4 positions are
  // needed. With pattern 280, or without the flag, none may be held.
  if (positions != ((ModeFlag() && m_pattern > 280) ? n : 0)) {
    return writer->RefuseForVersion(
        __FILE__, __LINE__, kIdNotForVersion, "A function type's node positions",
        "readers take one a parameter exactly when the pattern is above 280 under the mode flag", kOutOfRange);
  }
  const uint32_t target = writer->GetVersion();
  // Only targets in this window are checked. Earlier targets get no thrall map at all, and later
  // ones store every source plus one.
  if (target > kVersionThrallWritten && target < kVersionThrallPlusOne) {
    for (const auto& [output, sources] : m_thralls) {
      if (output >= n) continue;
      for (uint16_t s : sources) {
        if (s == 0) {
          return writer->RefuseForVersion(
              __FILE__, __LINE__, kIdNotForVersion, "A function type's thrall source 0",
              "releases before 0x08206010 store a source as itself, and 0 ends a list", kOutOfRange);
        }
      }
    }
  }
  return kNoError;
}

// The announced size is exactly what FlattenTDPartsForSaving writes, the
// recursive type's number included: the record's length word is taken from
// it, and readers skip records by that word.
ZvErr TDFunctionImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  // The function's own bytes are counted only the first time this type is met in the save table.
  // Later references add nothing here. Example: a target past the wide-entries version with 3
  // parameters, no positions, a sized empty map and no subsystem flag gives 4 + 12 + 2 = 18.
  if (!m_ptab) return kGenericFailure;
  if (size && writer && writer->GetSaveTableIndex(this) < 0) {
    if (ZvErr err = RefusedRecord(writer)) return err;
    const uint32_t target = writer->GetVersion();
    const uint32_t n = GetNumElts();
    // The 4 bytes are the flags word and the pattern word.
    int32_t own = 4;
    own += static_cast<int32_t>(m_ptab->size()) * (target <= kVersionWideEntries ? 2 : 4);
    if (m_ngpos) own += 2 * static_cast<int32_t>(m_ngpos->size());
    // Older readers know no thrall map, not even its size.
    if (target >= kVersionThrallSized) own += 2;
    if (!m_thralls.empty() && target > kVersionThrallWritten) own += static_cast<int32_t>(ThrallBodySize(m_thralls, n));
    if (m_fnFlags & kFunctionSubSystem) own += 8;
    // The recursive type is sized and appended to the save table here, if it is not there yet.
    // That gives it an index before its variable-size field is measured, matching the index
    // FlattenTDPartsForSaving writes.
    if ((m_fnFlags & kFunctionRecursive) && m_recursive) {
      if (writer->GetSaveTableIndex(m_recursive.get()) < 0) {
        int32_t recordSize = 0;
        ZvErr err = m_recursive->GetFlatSizeForSaving(&recordSize, writer, nullptr);
        if (!err) err = writer->AppendTDToSaveTable(m_recursive, nullptr);
        if (err) return err;
        own += recordSize;
      }
      own += QXDataWriter::GetSizeOfVariableSizeField(writer->GetSaveTableIndex(m_recursive.get()));
    }
    *size += own;
  }
  return TDMultiContainerImp::GetFlatSizeForSaving(size, writer, index);
}

ZvErr TDFunctionImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  // The recursive type is flattened first, so it holds a table index before this record writes
  // that index at its end.
  if (writer && m_recursive && writer->GetSaveTableIndex(m_recursive.get()) < 0) {
    int32_t recIndex = -1;
    ZvErr err = m_recursive->FlattenTDForSaving(writer, &recIndex);
    if (!err && writer->GetSaveTableIndex(m_recursive.get()) < 0) err = writer->AppendTDToSaveTable(m_recursive, nullptr);
    if (err) return err;
  }
  return TDMultiContainerImp::FlattenTDForSaving(writer, index);
}

ZvErr TDFunctionImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!m_ptab) return kGenericFailure;
  if (ZvErr err = RefusedRecord(writer)) return err;
  if (ZvErr err = TDMultiContainerImp::FlattenTDPartsForSaving(writer)) return err;
  const uint32_t target = writer->GetVersion();
  // Flag 0x8000 promises a recursive type's number at the end; a flag set
  // without a type (SetFlags, or a copy made while recursive types were
  // off) is not written, or no reader could read the record back.
  const int32_t recursiveIndex = m_recursive ? writer->GetSaveTableIndex(m_recursive.get()) : -1;
  // Matches the condition under which GetFlatSizeForSaving counted the index field, once the type
  // has been appended.
  const bool carriesRecursive = (m_fnFlags & kFunctionRecursive) && recursiveIndex >= 0;
  writer->WriteI16(carriesRecursive ? m_fnFlags : static_cast<int16_t>(m_fnFlags & ~kFunctionRecursive));
  writer->WriteI16(m_pattern);
  for (uint32_t e : *m_ptab) {
    // Older targets get only the low 16 bits of each entry. Newer ones get the entry masked for
    // that version.
    if (target <= kVersionWideEntries) {
      writer->WriteI16(static_cast<int16_t>(e & 0xFFFF));
    } else {
      writer->WriteU32(ValidateParameterTableElement(e, target));
    }
  }
  if (m_ngpos) {
    for (int16_t g : *m_ngpos) writer->WriteI16(g);
  }
  // The size word comes first. Each output from 0 to n-1 then writes its writable sources,
  // followed by a 0 byte, so an output with no entry writes only the 0.
  if (!m_thralls.empty() && target > kVersionThrallWritten) {
    const uint16_t n = static_cast<uint16_t>(GetNumElts());
    const uint32_t size = ThrallBodySize(m_thralls, n);
    writer->WriteU16(static_cast<uint16_t>(size));
    uint32_t written = 0;
    for (uint16_t output = 0; output < n; ++output) {
      auto it = m_thralls.find(output);
      if (it != m_thralls.end()) {
        for (uint16_t s : it->second) {
          if (WritableSource(s)) written += writer->WriteU8(StoredSource(s, target));
        }
      }
      written += writer->WriteU8(0);
    }
    // The fatal report is raised only while the writer has no error, since a failing writer may
    // have written fewer bytes.
    if (written != size && writer->GetError() == kNoError) {
      DebugStream ds(__FILE__, __LINE__, kDbgFatal, kIdThrallWriteSize);
      ds << "The thrall map wrote the wrong number of bytes!  We calculated it would write " << size
         << " bytes but it wrote " << written << ".";
      ds.Process();
    }
  } else if (target >= kVersionThrallSized) {
    writer->WriteU16(0);
  }
  if (m_fnFlags & kFunctionSubSystem) {
    writer->WriteU32(m_seconds);
    writer->WriteU32(m_milliseconds);
  }
  if (carriesRecursive) writer->WriteVariableSizeField(recursiveIndex);
  return writer->GetError();
}

// Reads in the order FlattenTDPartsForSaving writes: flags, pattern, entries, positions, thrall
// map, timestamps, and then the recursive type's number.
ZvErr TDFunctionImp::ConstructTD(TDDataReader* reader) {
  ClearHashValue();
  // The tables are missing only when there was no memory to make them.
  if (!m_ptab) return kOutOfMemory;
  if (ZvErr err = TDMultiContainerImp::ConstructTD(reader)) return err;
  const uint32_t stream = reader->GetVersion();
  const uint32_t n = GetNumElts();
  m_fnFlags = reader->ReadI16();
  m_pattern = reader->ReadI16();
  // Streams older than that version cannot carry this flag, so any such bit read from them is
  // cleared.
  if (stream < kVersionStaticAppEvent) m_fnFlags = static_cast<int16_t>(m_fnFlags & ~kFunctionReentrantStaticAppEvent);
  if (reader->GetError()) return reader->GetError();
  // The elements were read already, so n is bounded by the input; the table
  // grows entry by entry all the same.
  for (uint32_t i = 0; i < n; ++i) {
    // Older streams hold 16-bit entries, which are widened without sign extension.
    const uint32_t raw = stream > kVersionWideEntries ? reader->ReadU32() : static_cast<uint16_t>(reader->ReadI16());
    if (reader->GetError()) return reader->GetError();
    uint32_t e = ValidateParameterTableElement(raw, stream);
    // Older streams carry no pass-slice bit, so it is inferred. An input that does not resize and
    // whose element is an array proper, a string or a tag gets the bit.
    if (stream < kVersionPassSlice && !(raw & (kPTabOutput | kPTabResize)) && IsSliceable(GetEltTDNoCopy(i).get())) {
      e |= kPTabPassSlice;
    }
    try {
      m_ptab->push_back(e);
    } catch (...) {
      return kOutOfMemory;
    }
  }
  // Positions are read under the same condition RefusedRecord enforces for writing. Without a
  // position list, which means the mode flag was off at construction, none are read.
  if (ModeFlag() && m_pattern > 280 && m_ngpos) {
    for (uint32_t i = 0; i < n; ++i) {
      const int16_t g = reader->ReadI16();
      if (reader->GetError()) return reader->GetError();
      try {
        m_ngpos->push_back(g);
      } catch (...) {
        return kOutOfMemory;
      }
    }
  }
  if (stream >= kVersionThrallSized) {
    const uint16_t size = reader->ReadU16();
    if (reader->GetError()) return reader->GetError();
    if (size != 0) {
      uint32_t count = 0;
      // Each output reads bytes up to its 0. Newer streams subtract one from each byte. The count
      // includes the end bytes, so it can be compared with the writer's ThrallBodySize.
      for (uint32_t output = 0; output < n; ++output) {
        for (;;) {
          const uint8_t d = reader->ReadU8();
          if (reader->GetError()) return reader->GetError();
          ++count;
          if (d == 0) break;
          const uint16_t source = stream >= kVersionThrallPlusOne ? static_cast<uint16_t>(d - 1) : d;
          if (ZvErr err = AddSourceForThrall(static_cast<uint16_t>(output), source)) return err;
        }
      }
      // A mismatch is reported only for newer streams, and reading goes on either way.
      if (count != size && stream >= kVersionThrallPlusOne) {
        Refuse(__LINE__, kIdThrallReadSize, "How could we have read more bytes than the size of the thrall map?");
      }
    }
  }
  if (m_fnFlags & kFunctionSubSystem) {
    m_seconds = reader->ReadU32();
    m_milliseconds = reader->ReadU32();
    if (reader->GetError()) return reader->GetError();
  }
  // The recursive type is taken from the load table by the number read from the record; a missing
  // entry fails the read.
  if (m_fnFlags & kFunctionRecursive) {
    if (!TDRecursiveTypesEnabled()) return kNotSupported;
    TDImpPtr recursive = reader->RetrieveTDFromLoadTable();
    if (!recursive) return kGenericFailure;
    m_recursive = recursive;
  }
  return reader->GetError();
}

// The flattened-type cache keys a record by its bytes with every type
// number replaced by the type it names. Beside the parameters, the recursive
// type's number at the end of the payload is one: left as a number, two
// function types whose recursive types differ would share a key.
int32_t TDFunctionImp::ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* cursor) {
  // The count read here sizes the parameter-table and position skips below.
  const uint32_t n = static_cast<uint32_t>(cursor->ReadVariableSizeField(false, nullptr, false));
  int32_t appended = TDMultiContainerImp::ConvertTDIndicesToTDImpPtrs(cursor);
  if (cursor->Failed()) return appended;
  // A skip beyond the record's bytes fails the cursor (steps past its end).
  auto skip = [cursor](uint64_t bytes) {
    // An overlong skip is clamped to one byte past the end, so the cursor fails instead of the
    // length wrapping in the cast.
    cursor->Advance(bytes > cursor->Remaining() ? cursor->Remaining() + 1 : static_cast<uint32_t>(bytes));
  };
  const uint32_t version = cursor->GetReader() ? cursor->GetReader()->GetVersion() : 0;
  const int16_t flags = static_cast<int16_t>(cursor->ReadU16());
  const int16_t pattern = static_cast<int16_t>(cursor->ReadU16());
  // Entries are 4 bytes each past the wide-entries version and 2 before, as
  // FlattenTDPartsForSaving writes them.
  skip(static_cast<uint64_t>(n) * (version > kVersionWideEntries ? 4 : 2));
  if (ModeFlag() && pattern > 280) skip(static_cast<uint64_t>(n) * 2);
  // The thrall body is walked byte by byte to its n end bytes. Running out of bytes forces a
  // failing skip, which ends the outer loop.
  if (version >= kVersionThrallSized && !cursor->Failed() && cursor->ReadU16() != 0) {
    for (uint32_t output = 0; output < n && !cursor->Failed(); ++output) {
      for (;;) {
        if (cursor->Remaining() == 0) {
          skip(1);
          break;
        }
        const uint8_t d = *cursor->Position();
        cursor->Advance(1);
        if (d == 0) break;
      }
    }
  }
  if (flags & kFunctionSubSystem) skip(8);
  // Only the recursive type's number is converted, and its result is added to what the container
  // appended.
  if ((flags & kFunctionRecursive) && !cursor->Failed()) appended += cursor->ConvertTypeIndex();
  return appended;
}

// --- Refused data operations ------------------------------------------------------

int32_t TDFunctionImp::GetAlignment(ITargetPlatformAlignment*) const {
  // A function type describes no data of its own, so each data operation from here reports an
  // error and returns without touching its arguments.
  Refuse(__LINE__, 0x836845e0, "What's the caller doing?");
  return 0;
}
ZvErr TDFunctionImp::InflateDefData(void*, int32_t, int32_t, int32_t) const {
  Refuse(__LINE__, 0xcf4435d9, "InflateDefData makes no sense on a function TD!");
  return kBadArgument;
}
ZvErr TDFunctionImp::DeflateData(void*, void*, int32_t, const HandleAllocationInterface&) const {
  Refuse(__LINE__, 0xa2f21e48, "DeflateData makes no sense on a function TD!");
  return 0;
}
ZvErr TDFunctionImp::ShrinkData(void*, void*, int32_t, const HandleAllocationInterface&) const {
  Refuse(__LINE__, 0x8dd949e0, "ShrinkData makes no sense on a function TD!");
  return 0;
}
uint32_t TDFunctionImp::FlatDataSize(QXDataWriter*, const void*) const {
  Refuse(__LINE__, 0x68134310, "why are we flattening a function TD?");
  return 0;
}
int32_t TDFunctionImp::ReadData(QXDataReader*, void*, int32_t, int32_t* error) const {
  Refuse(__LINE__, 0xd6ec1552, "ReadData makes no sense on a functions TD!");
  if (error) *error = 1;
  return 0;
}
// WriteData returns 0 without a report.
int32_t TDFunctionImp::WriteData(QXDataWriter*, const void*, int32_t, int32_t*) const { return 0; }
ZvErr TDFunctionImp::CopyData(const void*, void*, int32_t, const QXContext*) const {
  Refuse(__LINE__, 0x8b90143d, "CopyData makes no sense on a function TD!");
  return kBadArgument;
}
ZvErr TDFunctionImp::CopyDataConvertCore(const TDImp*, const void*, void*, int32_t) const {
  Refuse(__LINE__, 0xf0df4d4b, "CopyDataConvert makes no sense on a function TD!");
  return kBadArgument;
}
ZvErr TDFunctionImp::ResetToDefaultData(void*) const {
  Refuse(__LINE__, 0xe08d0787, "ResetToDefaultData makes no sense on a function TD!");
  return kBadArgument;
}

// --- Visiting and printing --------------------------------------------------------

QX_TD_VISIT_FALLBACK(Function)

void TDFunctionImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRFunction, TDWFunction>(this, visitor); }

// Prints each member on its own line under the extended prefix. The recursive type is printed
// nested in braces with the same prefix, and the container members come last.
void TDFunctionImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char p[256];
  TDExtendDebugPrefix(prefix, p);
  const char* text = reinterpret_cast<const char*>(p);
  Line(p, "type = function");
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    // The pattern and flags are cast through 16-bit unsigned, so negative values print as four hex
    // digits rather than sign-extended.
    ds << text << "pattern = " << DbgFmtNum("0x%04x", static_cast<uint32_t>(static_cast<uint16_t>(m_pattern)));
    ds.Process();
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << text << "flags = " << DbgFmtNum("0x%04x", static_cast<uint32_t>(static_cast<uint16_t>(m_fnFlags)));
    ds.Process();
  }
  if (m_fnFlags & kFunctionSubSystem) {
    DebugStream s(__FILE__, __LINE__, kDbgInfo);
    s << text << "timestamp seconds = " << DbgFmtHex(m_seconds);
    s.Process();
    DebugStream m(__FILE__, __LINE__, kDbgInfo);
    m << text << "timestamp milliseconds = " << DbgFmtHex(m_milliseconds);
    m.Process();
  }
  if (m_ptab) {
    {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo);
      ds << text << "number of ptab elements = " << static_cast<uint32_t>(m_ptab->size());
      ds.Process();
    }
    for (uint32_t i = 0; i < m_ptab->size(); ++i) {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo);
      ds << text << "\tptab element " << i << " = " << DbgFmtHex((*m_ptab)[i]);
      ds.Process();
    }
  }
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << text << "thrall map has " << static_cast<uint32_t>(m_thralls.size()) << " elements";
    ds.Process();
  }
  if (m_recursive) {
    Line(p, "recursive element = {");
    m_recursive->PrintDebugStr(p);
    Line(p, "\t}");
  }
  TDMultiContainerImp::PrintDebugStr(p);
}

// --- Handles ------------------------------------------------------------------

namespace {

TDImpPtr NewFunction() { return TDImpPtr(new (std::nothrow) TDFunctionImp(TDNameImpPtr(), TDTypedefImpPtr())); }

}  // namespace

// The default handle holds a checked-in empty function. If allocation fails, it stays null.
TDRFunction::TDRFunction() {
  TDImpPtr imp = NewFunction();
  if (imp) m_imp = imp->CheckIn();
}
// The check flag passed on is 1 only when it was asked for and imp really is a function.
TDRFunction::TDRFunction(const TDImpPtr& imp, int32_t check)
    : TDRMultiContainer(imp, (check && imp && imp->IsFunction()) ? 1 : 0, 1) {}
// Checking out a null handle gives a null writable handle.
TDWFunction TDRFunction::CheckOut() const { return m_imp ? TDWFunction(m_imp->CloneOrCheckOut(), 1) : TDWFunction(TDImpPtr(), 0); }

int16_t TDRFunction::GetFlags() const { return m_imp ? Fn()->GetFunctionFlags() : 0; }
int16_t TDRFunction::GetPattern() const { return m_imp ? Fn()->GetPattern() : 0; }
uint32_t TDRFunction::GetNumPTabElts() const {
  return m_imp && Fn()->PTab() ? static_cast<uint32_t>(Fn()->PTab()->size()) : 0;
}
uint32_t TDRFunction::GetPTabElt(uint32_t i) const { return m_imp ? Fn()->PTabEntry(i) : 0; }
// Copies at most max entries, and only when dst is given, but always returns the full count. A
// first call with a null dst can therefore size the buffer.
uint32_t TDRFunction::GetAllPTabElts(uint32_t* dst, uint32_t max) const {
  if (!m_imp || !Fn()->PTab()) return 0;
  const TDPTabList& t = *Fn()->PTab();
  for (uint32_t i = 0; i < t.size() && i < max && dst; ++i) dst[i] = t[i];
  return static_cast<uint32_t>(t.size());
}
int16_t TDRFunction::GetNGPosTabElt(uint32_t i) const {
  // A missing list or an index past its end reads as 0.
  if (!m_imp || !Fn()->NGPos() || i >= Fn()->NGPos()->size()) return 0;
  return (*Fn()->NGPos())[i];
}
bool TDRFunction::IsParameterAnInput(uint32_t i) const { return m_imp && !(Fn()->PTabEntry(i) & kPTabOutput); }
bool TDRFunction::IsParameterAnOutput(uint32_t i) const { return m_imp && (Fn()->PTabEntry(i) & kPTabOutput); }
bool TDRFunction::DoesParameterStomp(uint32_t i) const { return m_imp && (Fn()->PTabEntry(i) & kPTabStomp); }
bool TDRFunction::IsParameterInplace(uint32_t i) const { return m_imp && (Fn()->PTabEntry(i) & kPTabInplace); }
bool TDRFunction::IsParameterRecommended(uint32_t i) const { return m_imp && (Fn()->PTabEntry(i) & kPTabRecommended); }
bool TDRFunction::IsParameterRequired(uint32_t i) const { return m_imp && (Fn()->PTabEntry(i) & kPTabRequired); }
bool TDRFunction::IsDynamicDispatchParameter(uint32_t i) const {
  return m_imp && (Fn()->PTabEntry(i) & kPTabDynamicDispatch);
}
bool TDRFunction::DoesParameterResize(uint32_t i) const { return m_imp && (Fn()->PTabEntry(i) & kPTabResize); }
bool TDRFunction::ShouldPassSlice(uint32_t i) const { return m_imp && (Fn()->PTabEntry(i) & kPTabPassSlice); }
// The field joins bits 0 to 4 of the entry with bits 18 to 21 moved down to bits 5 to 8. Example:
// entry 0x40003 gives 3 | 0x20 = 0x23, which is 35.
uint32_t TDRFunction::GetParameterInplaceIndex(uint32_t i) const {
  if (!m_imp) return 0;
  const uint32_t e = Fn()->PTabEntry(i);
  return (e & 0x1F) | ((e >> 13) & 0x1E0);
}
bool TDRFunction::IsParameterReferencing(uint32_t i) const {
  // A parameter references another when it is not inplace but its index field is nonzero.
  return m_imp && !(Fn()->PTabEntry(i) & kPTabInplace) && GetParameterInplaceIndex(i) != 0;
}
// A field of 0 means no reference, so the field counts from 1: the
// referenced parameter is the field less one.
uint32_t TDRFunction::GetParameterReferencedIndex(uint32_t i) const {
  if (!m_imp) return 0;
  const uint32_t field = GetParameterInplaceIndex(i);
  // Example: a field of 3 names parameter 2. A field of 0 gives 0xFFFFFFFF, and a null handle
  // gives 0.
  return field == 0 ? 0xFFFFFFFFu : field - 1;
}
int16_t TDRFunction::FindDynamicDispatchInputTerminal() const {
  return m_imp ? Fn()->FindDynamicDispatchInputTerminal() : -1;
}
void TDRFunction::GetTimeStamps(uint32_t* seconds, uint32_t* milliseconds) const {
  if (!m_imp) return;
  if (seconds) *seconds = Fn()->Seconds();
  if (milliseconds) *milliseconds = Fn()->Milliseconds();
}
TDR TDRFunction::GetRecursiveType() const {
  // A null handle, recursive types being off, or no recursive type held all give the null type.
  if (!m_imp || !TDRecursiveTypesEnabled() || !Fn()->RecursiveType()) return GNullTD();
  return TDR(Fn()->RecursiveType(), 1);
}
int32_t TDRFunction::IsRecursiveType() const { return m_imp ? Fn()->IsRecursiveType() : 0; }
// A null handle counts as sane; only a function that lacks its parameter table does not.
bool TDRFunction::IsSane() const { return !m_imp || Fn()->PTab() != nullptr; }
int16_t TDRFunction::IsAsyncFunc() const { return static_cast<int16_t>(GetFlags() & kFunctionAsync); }
int16_t TDRFunction::IsNonFunctionalFunc() const { return static_cast<int16_t>(GetFlags() & kFunctionNonFunctional); }
int16_t TDRFunction::IsSubroutine() const { return static_cast<int16_t>(GetFlags() & kFunctionSubroutine); }
int16_t TDRFunction::IsSubSystem() const { return static_cast<int16_t>(GetFlags() & kFunctionSubSystem); }
int16_t TDRFunction::IsReentrantWithStaticAppEvent() const {
  return static_cast<int16_t>(GetFlags() & kFunctionReentrantStaticAppEvent);
}
uint32_t TDRFunction::ThrallMapNumOutputTerms() const {
  return m_imp ? static_cast<uint32_t>(Fn()->Thralls().size()) : 0;
}
// Writes up to max output numbers, in the map's own iteration order; terms beyond max are left out
// without notice.
void TDRFunction::GetThrallTerms(uint16_t* dst, uint32_t max) const {
  if (!m_imp || !dst) return;
  uint32_t i = 0;
  for (const auto& entry : Fn()->Thralls()) {
    if (i >= max) break;
    dst[i++] = entry.first;
  }
}
// The pointers point into the map's own storage, so they last only until the map changes. Both are
// null for a null handle or for an output with no sources.
void TDRFunction::GetSourcesForNthOutputTerm(uint16_t output, const uint16_t** first, const uint16_t** end) const {
  const uint16_t* b = nullptr;
  const uint16_t* e = nullptr;
  if (m_imp) {
    auto it = Fn()->Thralls().find(output);
    if (it != Fn()->Thralls().end() && !it->second.empty()) {
      b = it->second.data();
      e = b + it->second.size();
    }
  }
  if (first) *first = b;
  if (end) *end = e;
}
bool TDRFunction::IsThralledToAndOnlyThralledTo(uint32_t output, uint32_t source) const {
  // Only an output parameter within 16 bits can qualify, and it must have exactly one source,
  // equal to the given one.
  if (!m_imp || !(Fn()->PTabEntry(output) & kPTabOutput) || output > 0xFFFF) return false;
  auto it = Fn()->Thralls().find(static_cast<uint16_t>(output));
  return it != Fn()->Thralls().end() && it->second.size() == 1 && it->second[0] == source;
}
// Writes a length-prefixed string with the length in byte 0, cut to 255, so text needs room for
// 256 bytes. Example: {2: [0, 1]} gives "2[0 1 ]".
void TDRFunction::PrintThrallMap(unsigned char* text) const {
  if (!text) return;
  std::string out;
  if (m_imp) {
    for (const auto& [output, sources] : Fn()->Thralls()) {
      out += std::to_string(output) + "[";
      for (uint16_t s : sources) out += std::to_string(s) + " ";
      out += "]";
    }
  }
  const size_t n = out.size() < 255 ? out.size() : 255;
  text[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(text + 1, out.data(), n);
}

// The writable default holds a new function that is not checked in; it is null if allocation
// failed.
TDWFunction::TDWFunction() { m_imp = NewFunction(); }
TDWFunction::TDWFunction(const TDImpPtr& imp, int32_t check)
    : TDWMultiContainer(imp, (check && imp && imp->IsFunction()) ? 1 : 0, 1) {}
TDRFunction TDWFunction::CheckIn() const {
  return m_imp ? TDRFunction(m_imp->CheckIn(), 1) : TDRFunction(TDImpPtr(), 0);
}
TDWFunction TDWFunction::Clone() const {
  return m_imp ? TDWFunction(m_imp->CloneOrCheckOut(), 1) : TDWFunction(TDImpPtr(), 0);
}
TDW TDWFunction::GetRecursiveType() const {
  if (!m_imp || !TDRecursiveTypesEnabled()) return TDW(TDImpPtr(), 0);
  return TDW(Fn()->RecursiveType(), 1);
}
void TDWFunction::PrintThrallMap(unsigned char* text) const {
  if (m_imp) View().PrintThrallMap(text);
}

// The hash is cleared before the table is checked, even when the call then fails.
ZvErr TDWFunction::AppendPTabElt(uint32_t entry) const {
  if (!m_imp) return kGenericFailure;
  Fn()->ClearHashValue();
  if (!Fn()->PTab()) return kGenericFailure;
  try {
    Fn()->PTab()->push_back(entry);
  } catch (...) {
    return kGenericFailure;
  }
  return kNoError;
}
ZvErr TDWFunction::InsertPTabEltAt(uint32_t entry, uint32_t i) const {
  if (!m_imp) return kGenericFailure;
  Fn()->ClearHashValue();
  TDPTabList* t = Fn()->PTab();
  if (!t) return kGenericFailure;
  // An index equal to the size inserts at the end; anything larger is refused.
  if (i > t->size()) return kBadArgument;
  try {
    t->insert(t->begin() + i, entry);
  } catch (...) {
    return kGenericFailure;
  }
  return kNoError;
}
ZvErr TDWFunction::ReplacePTabEltAt(uint32_t entry, uint32_t i) const {
  if (!m_imp) return kGenericFailure;
  Fn()->ClearHashValue();
  TDPTabList* t = Fn()->PTab();
  if (!t) return kGenericFailure;
  if (i >= t->size()) return kBadArgument;
  (*t)[i] = entry;
  return kNoError;
}
ZvErr TDWFunction::RemovePTabElt(uint32_t i) const {
  if (!m_imp) return kGenericFailure;
  Fn()->ClearHashValue();
  TDPTabList* t = Fn()->PTab();
  if (!t) return kGenericFailure;
  if (i >= t->size()) return kBadArgument;
  t->erase(t->begin() + i);
  return kNoError;
}
ZvErr TDWFunction::RemoveAllPTabElts() const {
  if (!m_imp) return kGenericFailure;
  Fn()->ClearHashValue();
  if (!Fn()->PTab()) return kGenericFailure;
  Fn()->PTab()->clear();
  return kNoError;
}
// Requests above 0x3FFFFFFF are refused as out of memory. A function with no table answers
// success, and n of 0 or less reserves nothing.
ZvErr TDWFunction::ReservePTabCount(int32_t n) const {
  if (!m_imp) return kGenericFailure;
  TDPTabList* t = Fn()->PTab();
  if (!t) return kNoError;
  if (n > 0x3FFFFFFF) return kOutOfMemory;
  try {
    if (n > 0) t->reserve(static_cast<size_t>(n));
  } catch (...) {
    return kOutOfMemory;
  }
  return kNoError;
}
ZvErr TDWFunction::AppendNGPosTabElt(int16_t value) const {
  if (!m_imp) return kGenericFailure;
  Fn()->ClearHashValue();
  if (!Fn()->NGPos()) return kGenericFailure;
  try {
    Fn()->NGPos()->push_back(value);
  } catch (...) {
    return kGenericFailure;
  }
  return kNoError;
}
ZvErr TDWFunction::ReplaceNGPosTabEltAt(int16_t value, uint32_t i) const {
  if (!m_imp) return kGenericFailure;
  Fn()->ClearHashValue();
  TDNGPosList* t = Fn()->NGPos();
  if (!t) return kGenericFailure;
  if (i >= t->size()) return kBadArgument;
  (*t)[i] = value;
  return kNoError;
}
ZvErr TDWFunction::AddSourceForThrall(uint16_t output, uint16_t source) const {
  return m_imp ? Fn()->AddSourceForThrall(output, source) : kGenericFailure;
}
void TDWFunction::ClearAllThralls() const {
  if (!m_imp) return;
  Fn()->ClearHashValue();
  Fn()->Thralls().clear();
}
// Setting the map from itself changes nothing, and a null source clears the map.
ZvErr TDWFunction::SetThrallMap(const TDRFunction& other) const {
  if (!m_imp) return kGenericFailure;
  Fn()->ClearHashValue();
  if (other.GetImp() == m_imp.get()) return kNoError;
  if (other.IsNull()) {
    Fn()->Thralls().clear();
    return kNoError;
  }
  try {
    Fn()->Thralls() = static_cast<const TDFunctionImp*>(other.GetImp())->Thralls();
  } catch (...) {
    return kOutOfMemory;
  }
  return kNoError;
}
void TDWFunction::SetTimeStamps(uint32_t seconds, uint32_t milliseconds) const {
  if (m_imp) Fn()->SetTimeStamps(seconds, milliseconds);
}
void TDWFunction::SetFlags(int16_t flags) const {
  if (m_imp) Fn()->SetFunctionFlags(flags);
}
void TDWFunction::SetPattern(int16_t pattern) const {
  if (m_imp) Fn()->SetPattern(pattern);
}
void TDWFunction::SetAsyncFunc(int32_t on) const {
  if (m_imp) Fn()->SetFunctionFlag(kFunctionAsync, on != 0);
}
void TDWFunction::SetNonFunctionalFunc(int32_t on) const {
  if (m_imp) Fn()->SetFunctionFlag(kFunctionNonFunctional, on != 0);
}
void TDWFunction::SetSubroutine(int32_t on) const {
  if (m_imp) Fn()->SetFunctionFlag(kFunctionSubroutine, on != 0);
}
void TDWFunction::SetSubSystem(int32_t on) const {
  if (m_imp) Fn()->SetFunctionFlag(kFunctionSubSystem, on != 0);
}
void TDWFunction::SetReentrantWithStaticAppEvent(int32_t on) const {
  if (m_imp) Fn()->SetFunctionFlag(kFunctionReentrantStaticAppEvent, on != 0);
}
// An empty type clears the recursive type and its flag, unless recursive types are off.
ZvErr TDWFunction::SetRecursiveType(const TDW& type) const {
  if (!m_imp) return kGenericFailure;
  return Fn()->SetRecursiveType(type.GetImpPtr());
}

// --- Free functions -------------------------------------------------------------

TDRFunction MakeTDRFunctionFromTDImp(const TDImp* imp) {
  // The check is asked for only when imp is non-null.
  return TDRFunction(TDImpPtr(const_cast<TDImp*>(imp)), imp ? 1 : 0);
}

// Accepts a function, or a cluster whose element 1 is a function. A bad cluster gives a null
// handle after a report. Any other kind gives the shared empty function, also after a report.
TDRFunction GetConnectorPaneTypeMap(const TDR& td) {
  if (td.IsFunction()) return TDRFunction(td.GetImpPtr(), 1);
  if (td.IsClust()) {
    const TDRCluster cluster(td.GetImpPtr(), 1);
    const TDR element = cluster.GetEltTD(1);
    if (!element.IsFunction()) {
      Refuse(__LINE__, kIdBadConnectorCluster, "Invalid connectorTDR cluster. Must have a TDRFunction in element 1.");
      return TDRFunction(TDImpPtr(), 0);
    }
    return TDRFunction(element.GetImpPtr(), 1);
  }
  Refuse(__LINE__, kIdBadConnector, "Invalid connectorTDR. Must be a TDRFunction or TDRCluster.");
  return TDRFunction(GetFctnTD().GetImpPtr(), 1);
}

const TDR& GetFctnTD() {
  // The entry is registered with an empty function on first use. While it stays null, each call
  // tries again.
  static GlobalTypeEntry entry;
  if (entry.m_type.IsNull()) {
    TDRFunction empty;
    TDRegisterType(&entry, TDR(empty.GetImpPtr(), 1));
  }
  return entry.m_type;
}

QX_DEFINE_KIND_FACTORY(Function, new (std::nothrow) TDFunctionImp(TDNameImpPtr(), TDTypedefImpPtr()),
                       GetFctnTD().GetImpPtr())

TDR RecursiveTypeOfSubType(const TDR& type) {
  // A function gives its own recursive type, and a refnum gives that of a function held as its
  // element 0. Anything else gives the null type.
  if (type.IsFunction()) return TDRFunction(type.GetImpPtr(), 1).GetRecursiveType();
  if (!type.IsRefnum()) return GNullTD();
  const TDR sub = TDEltTD(type, 0);
  return sub.IsFunction() ? TDRFunction(sub.GetImpPtr(), 1).GetRecursiveType() : GNullTD();
}

// --- Text form ------------------------------------------------------------------------

namespace {

// The parameter flags a record of the newest streams carries: the text form
// describes a type of now, and no version's reader keeps more.
uint32_t RecordedParameterFlags(uint32_t flags) { return ValidateParameterTableElement(flags, 0xFFFFFFFFu); }

}  // namespace

// Builds the function type that the text form describes. Parameter indexes
// are checked against the count before anything is replaced, and the count
// against the 16 bits that a record can carry. The type holds only what its
// record holds, so that it is the type its own record reads back as: the
// parameter flags are masked as the record masks them, and the recursive
// flag, which a record carries only with a recursive type (never spelled by
// the text), is cleared.
ZvErr TDTextFormMakeFunction(const TDTextFormFunction& f, TDR* out) {
  // These checks come before anything is built, so an over-range field leaves *out untouched.
  if (f.count > 0xFFFF || f.flags > 0xFFFF || f.pattern > 0xFFFF) return kOutOfRange;
  TDWFunction w;
  if (w.IsNull()) return kOutOfMemory;
  w.SetFlags(static_cast<int16_t>(static_cast<int16_t>(f.flags) & ~kFunctionRecursive));
  w.SetPattern(static_cast<int16_t>(f.pattern));
  // With a count, every slot starts as a void element with flags 0, and each parameter then
  // replaces the slot at its index. A slot named twice keeps the later one, and unnamed slots stay
  // void. Without a count, parameters are appended in order along with their positions.
  if (f.count > 0) {
    for (const TDTextFormParam& p : f.params) {
      if (p.index >= f.count) return kOutOfRange;
    }
    if (ZvErr err = w.ReserveElementCount(static_cast<int32_t>(f.count))) return err;
    if (ZvErr err = w.ReservePTabCount(static_cast<int32_t>(f.count))) return err;
    for (uint32_t i = 0; i < f.count; ++i) {
      if (ZvErr err = w.AppendEltTD(GetVoidTD())) return err;
      if (ZvErr err = w.AppendPTabElt(0)) return err;
    }
    for (const TDTextFormParam& p : f.params) {
      if (ZvErr err = w.ReplaceEltTDAt(p.type, p.index)) return err;
      if (ZvErr err = w.ReplacePTabEltAt(RecordedParameterFlags(p.flags), p.index)) return err;
    }
  } else {
    // The 16-bit limit on the parameter count is checked here for the appended form.
    if (f.params.size() > 0xFFFF) return kOutOfRange;
    for (const TDTextFormParam& p : f.params) {
      if (p.position > 0xFFFF) return kOutOfRange;
      if (ZvErr err = w.AppendEltTD(p.type)) return err;
      if (ZvErr err = w.AppendPTabElt(RecordedParameterFlags(p.flags))) return err;
      // Without the application's mode flag there is no position table to
      // fill; the positions are then dropped, as a record would drop them.
      if (w.View().GetImp() && static_cast<const TDFunctionImp*>(w.GetImp())->NGPos()) {
        if (ZvErr err = w.AppendNGPosTabElt(static_cast<int16_t>(p.position))) return err;
      }
    }
  }
  // Checking in makes the read-only type handed out; a null result means it could not be made.
  TDRFunction checkedIn = w.CheckIn();
  if (checkedIn.IsNull()) return kOutOfMemory;
  *out = TDR(checkedIn.GetImpPtr(), 1);
  return kNoError;
}
