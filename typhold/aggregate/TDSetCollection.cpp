// The set collection kind: its data (one owned GSet per datum) laid out,
// flattened, read, copied, converted and verified; its type comparison, which
// the map kind and the cluster share; its handles, factory and shared type.

#include "typhold/TDSetCollection.h"

#include <new>

#include "TDCollectionKinds.h"
#include "typhold/GSet.h"
#include "typhold/TDArray.h"
#include "typhold/TDOther.h"
#include "typhold/TDUtility.h"
#include "zorvik/DebugStream.h"

namespace {

// Comparison options and result bits of the contained types.
constexpr int32_t kCmpTDMayLose = 0x80000;
// Options forced on for every contained-type comparison.
constexpr int32_t kCmpTDContained = 0x800;
// A result with any of these bits set is passed back unchanged, before the bits below are looked
// at.
constexpr int32_t kCmpTDKeptBits = 0x7FC0;
// A result with any of these bits, and none of the kept bits, is reported only as
// kCmpTDTypesDiffer.
constexpr int32_t kCmpTDUnrelatedBits = 0x80019;

// A null element becomes the null type rather than a handle to nothing.
TDR ElementOf(const TDImpPtr& element) { return element ? TDR(element, 1) : GNullTD(); }

}  // namespace

namespace tdcollection {

// Always asks CmpTD for kCmpTDTypedefAs20 and strips kCmpTDMayLose, then maps the result back to
// what the caller's own options would have produced.
int32_t CompareContainedTypes(const TD& mine, const TD& theirs, int32_t options) {
  const bool added = (options & kCmpTDTypedefAs20) == 0;
  const int32_t r = mine.CmpTD(theirs, (options & ~kCmpTDMayLose) | kCmpTDContained | kCmpTDTypedefAs20);
  if (r & kCmpTDKeptBits) return r;
  if (r & kCmpTDUnrelatedBits) return kCmpTDTypesDiffer;
  // Example: the caller omits kCmpTDTypedefAs20 and CmpTD reports only kCmpTDTypedefsDiffer20;
  // that bit is swapped for kCmpTDTypedefsDiffer and everything else is kept.
  if (added && (r & kCmpTDTypedefsDiffer20)) return (r & ~kCmpTDTypedefsDiffer20) | kCmpTDTypedefsDiffer;
  return r;
}

// Compares the element type of the array at cluster element 1 against what the collection holds. A
// map collection uses its key-value cluster, and a set uses its element type.
int32_t CompareClusterWithCollection(const TDImp* cluster, const TDImp* collection, int32_t options) {
  const TDR array = TDRCluster(TDImpPtr(const_cast<TDImp*>(cluster)), 1).GetEltTD(1);
  const TDR element = TDRSingleContainer(array.GetImpPtr(), 1).GetEltTD();
  if (collection->IsMapCollection()) {
    return tdcollection::CompareContainedTypes(element, tdcollection::KeyValueCluster(collection), options);
  }
  const TDR contained = TDRSingleContainer(TDImpPtr(const_cast<TDImp*>(collection)), 1).GetEltTD();
  // A collection with no element type never matches.
  if (contained.IsNull()) return kCmpTDTypesDiffer;
  if (!contained.IsArray()) return tdcollection::CompareContainedTypes(element, contained, options);
  // An array element is first appended as the sole element of a fresh cluster. It is then compared
  // in that form, and a failed append counts as a difference.
  TDWCluster wrapped(static_cast<const unsigned char*>(nullptr));
  if (wrapped.AppendEltTD(contained) != kNoError) return kCmpTDTypesDiffer;
  return tdcollection::CompareContainedTypes(element, wrapped, options);
}

}  // namespace tdcollection

namespace {

using tdcollection::Load;

}  // namespace

// --- Type -----------------------------------------------------------------------

int32_t TDSetCollectionImp::ComputeHashValue() const {
  // Adds the kind code to the single-container hash in unsigned arithmetic, so any overflow wraps.
  return static_cast<int32_t>(static_cast<uint32_t>(TDSingleContainerImp::ComputeHashValue()) + kTDSetCollectionCode);
}

TDImpPtr TDSetCollectionImp::MakeEmptyImp() const {
  // Uses nothrow new, so the result is null when allocation fails.
  return TDImpPtr(new (std::nothrow) TDSetCollectionImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()));
}

// Combines the base result with the element's result. The cached hash is cleared in between.
int32_t TDSetCollectionImp::UnephemeralizeTD(int32_t keep) {
  int32_t r = TDImp::UnephemeralizeTD(keep);
  ClearHashValue();
  if (m_element) r |= m_element->UnephemeralizeTD(keep);
  return r;
}

// A set without an element reports 0.
int32_t TDSetCollectionImp::DefinedType(int32_t arg) const { return m_element ? m_element->DefinedType(arg) : 0; }

int32_t TDSetCollectionImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  // Two sets differ whenever either lacks an element type, even when both lack one.
  if (!other->IsSetCollection()) return kCmpTDTypesDiffer;
  const TDImpPtr& theirs = static_cast<const TDSetCollectionImp*>(other)->GetEltTDNoCopy();
  if (!m_element || !theirs) return kCmpTDTypesDiffer;
  return tdcollection::CompareContainedTypes(TD(m_element, 1), TD(theirs, 1), options);
}

QX_TD_VISIT_FALLBACK(SetCollection)

void TDSetCollectionImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRSetCollection, TDWSetCollection>(this, visitor); }

void TDSetCollectionImp::PrintDebugStr(const unsigned char* prefix) const {
  // Holds the prefix that PrintKindLine builds, which the base class then uses for its own lines.
  unsigned char inner[256];
  tdcollection::PrintKindLine(prefix, inner, "set collection", __FILE__, __LINE__);
  TDSingleContainerImp::PrintDebugStr(inner);
}

// --- Data ------------------------------------------------------------------------

QX_DEFINE_COLLECTION_DATA_OPS(TDSetCollectionImp, GSet)

namespace {

// How a set type reads its data: sets of its element type, in the element's
// context or else the reader's.
struct SetEntries {
  // The context comes from the element when Known accepts it, otherwise from the reader, and may
  // stay null.
  SetEntries(const TDImpPtr& elementImp, QXDataReader* reader)
      : element(ElementOf(elementImp)), spec(GSet::FindSpecialization(element)) {
    context = element.IsNull() ? nullptr : tdcollection::Known(element.GetContextRecursive());
    if (!context && reader) context = reader->GetContext();
  }
  // A set whose element is null cannot hold entries.
  bool Complete() const { return !element.IsNull(); }
  uint32_t MinEntrySize(QXDataReader* reader) const { return MinFlatSizeTDR(element, reader); }
  // Reads n elements into no destination, which only advances the reader.
  void Skip(QXDataReader* reader, int32_t n, int32_t* error) const { element.ReadData(reader, nullptr, n, error); }
  GSet* Make() const { return GSet::Factory(spec, element, context, nullptr); }

  TDR element;
  StdSetSpecialization spec;
  const QXContext* context;
};

}  // namespace

// The shared Read template drives reading, and SetEntries supplies the set-specific steps.
int32_t TDSetCollectionImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  return tdcollection::Read<GSet>(SetEntries(m_element, reader), reader, data, count, error);
}

// The count argument is ignored, since each datum is one set.
ZvErr TDSetCollectionImp::CopyData(const void* src, void* dst, int32_t, const QXContext* context) const {
  return tdcollection::Copy<GSet>(*this, ElementOf(m_element), src, dst, context);
}

// Copied only into a set of the same data: another element type would give
// the destination elements it cannot hold.
ZvErr TDSetCollectionImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                              int32_t flags) const {
  // The probe path converts entry by entry. An entry fails with kBadArgument when either side
  // lacks an element type.
  if (flags & tdcollection::kConvertProbe) {
    return tdcollection::Probe<GSet>(destination, src, dst, flags, __FILE__, __LINE__, 0x75b98153,
                                     [this, flags](const GSet* set, void* cursor, const TDR& to, void* at) {
                                       if (!m_element || to.IsNull()) return kBadArgument;
                                       return TDCopyDataConvertImp(*m_element, *to.GetImp(), set->IterDeref(cursor),
                                                                   at, flags);
                                     });
  }
  // Without probing, the destination must be another set.
  if (!destination || destination->GetTypeCode() != GetTypeCode()) return kBadArgument;
  const TDImpPtr& theirs = static_cast<const TDSetCollectionImp*>(destination)->GetEltTDNoCopy();
  // Identical element pointers pass, including two nulls. Otherwise both must exist and compare
  // equal when typedefs are ignored.
  if (m_element != theirs && (!m_element || !theirs || TD(m_element, 1).CmpTD(TD(theirs, 1), kCmpTDIgnoreTypedefs))) {
    return kBadArgument;
  }
  // Takes the context from the destination's existing data and element type.
  const QXContext* context = tdcollection::DataContext(Load<GSet>(dst), ElementOf(theirs));
  return CopyData(src, dst, flags, context);
}


// --- Factory and shared type --------------------------------------------------------

const TDR& GetSetCollectionTD() {
  // Built once on first call as a set of void with no name, then served from the registered entry.
  static GlobalTypeEntry entry;
  if (entry.m_type.IsNull()) {
    const TDRSetCollection set(GetVoidTD(), nullptr);
    TDRegisterType(&entry, TDR(set.GetImpPtr(), 1));
  }
  return entry.m_type;
}

// Supplies an element-less instance for new types, plus the shared set type.
QX_DEFINE_KIND_FACTORY(SetCollection, new (std::nothrow) TDSetCollectionImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()),
                       GetSetCollectionTD().GetImpPtr())

// --- Handles --------------------------------------------------------------------------

namespace {

// A new set type of element (none when null), named when name is given; null
// when anything fails.
TDImpPtr NewSet(const TDImpPtr& element, const unsigned char* name) {
  TDImpPtr imp(new (std::nothrow) TDSetCollectionImp(element, TDNameImpPtr(), TDTypedefImpPtr()));
  // Only a non-empty name is applied. If applying it fails, the new type is dropped and null is
  // returned.
  if (imp && name && name[0] && imp->SetName(name) != kNoError) return TDImpPtr();
  return imp;
}

// Passes a null through unchanged.
TDImpPtr CheckedIn(const TDImpPtr& imp) { return imp ? imp->CheckIn() : TDImpPtr(); }

}  // namespace

TDRSetCollection::TDRSetCollection(const TDR& element, const unsigned char* name) {
  // A null or subtype element leaves the handle without a new type.
  if (element.IsNull() || element.IsSubType()) return;
  m_imp = CheckedIn(NewSet(element.GetImpPtr(), name));
}

// Makes a set with no element type.
TDRSetCollection::TDRSetCollection(const unsigned char* name) { m_imp = CheckedIn(NewSet(TDImpPtr(), name)); }

// Produces a writable handle, or an empty one when this handle holds nothing.
TDWSetCollection TDRSetCollection::CheckOut() const {
  return TDWSetCollection(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);
}

TDWSetCollection::TDWSetCollection(const TDW& element, const unsigned char* name) {
  // A writable set stays unchecked until CheckIn is called.
  m_imp = NewSet(element.GetImpPtr(), name);
}

TDWSetCollection::TDWSetCollection(const unsigned char* name) { m_imp = NewSet(TDImpPtr(), name); }

// Checks in the held type, and gives an empty handle when there is none.
TDRSetCollection TDWSetCollection::CheckIn() const { return TDRSetCollection(CheckedIn(m_imp), 1); }

// Copies the held type into a new writable handle, which is empty when this one is.
TDWSetCollection TDWSetCollection::Clone() const {
  return TDWSetCollection(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);
}
