// The map collection kind: its data (one owned GMap per datum) laid out,
// flattened, read, copied, converted and verified; the key-value cluster it
// compares and probes with; its handles, factory and shared type.

#include "typhold/TDMapCollection.h"

#include <new>

#include "TDCollectionKinds.h"
#include "typhold/GMap.h"
#include "typhold/TDOther.h"
#include "typhold/TDUtility.h"
#include "zorvik/DebugStream.h"

namespace {

using tdcollection::Load;

// A missing key or value becomes GNullTD() rather than a handle over a null pointer, so MapEntries
// always holds a TDR it can read with and size.
TDR ElementOf(const TDImpPtr& element) { return element ? TDR(element, 1) : GNullTD(); }

// A private cluster of key and value from two types (each possibly null):
// writable copies when copy is set, else the types themselves; void stands
// for a missing one.
TDWCluster ClusterOf(const TDImpPtr& key, const TDImpPtr& value, bool copy) {
  // The cluster gains exactly two elements below, the key at index 0 and the value at index 1. The
  // comparisons through KeyValueCluster and the handles' GetKeyTD and GetValueTD rely on that
  // order.
  TDWCluster cluster(static_cast<const unsigned char*>(nullptr));
  for (const TDImpPtr* part : {&key, &value}) {
    TD element;
    if (!*part) {
      // A missing part is replaced by void so the cluster always has two elements. For example, a
      // map holding only a key gives {key, void}, and an empty map gives {void, void}.
      element = TDWVoid();
    } else if (copy) {
      // The handles' MakeClusterOfKeyAndValueTypes asks for copies, so callers can change the
      // returned cluster without touching the map's own element types.
      element = TDW((*part)->CloneOrCheckOut(), 1);
    } else {
      element = TD(*part, 1);
    }
    // The first failed append discards the partial cluster and returns an empty TDWCluster, so
    // callers get both parts or none.
    if (cluster.AppendEltTD(element) != kNoError) return TDWCluster();
  }
  return cluster;
}

// There is no type check here: callers must pass the imp of a TDMapCollectionImp.
const TDMapCollectionImp* MapOf(const TDImpPtr& imp) { return static_cast<const TDMapCollectionImp*>(imp.get()); }

}  // namespace

namespace tdcollection {

// Shares the map's own key and value types instead of copying them, since the result is only
// compared (CmpTD, CopyDataConvertCore) and then dropped. The argument must be a map collection.
TDW KeyValueCluster(const TDImp* map) {
  const auto* m = static_cast<const TDMapCollectionImp*>(map);
  return ClusterOf(m->GetKeyImp(), m->GetValueImp(), false);
}

}  // namespace tdcollection

// --- Type -----------------------------------------------------------------------

int32_t TDMapCollectionImp::ComputeHashValue() const {
  // The sum is taken in uint32_t so that overflow wraps. Adding the kind code keeps a map's hash
  // apart from that of another multi-container with the same elements.
  return static_cast<int32_t>(static_cast<uint32_t>(TDMultiContainerImp::ComputeHashValue()) + kTDMapCollectionCode);
}

TDImpPtr TDMapCollectionImp::MakeEmptyImp() const {
  // The nothrow allocation yields a null pointer when memory runs out.
  return TDImpPtr(new (std::nothrow) TDMapCollectionImp(TDNameImpPtr(), TDTypedefImpPtr()));
}

// Only a complete map (exactly two elements) can be defined, and then both parts must answer
// nonzero. A map holding only a key answers 0 without asking it.
int32_t TDMapCollectionImp::DefinedType(int32_t arg) const {
  if (GetNumElts() != 2) return 0;
  return (GetKeyImp()->DefinedType(arg) && GetValueImp()->DefinedType(arg)) ? 1 : 0;
}

int32_t TDMapCollectionImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  // Any non-map differs outright. Two maps compare as their {key, value} clusters do, so a missing
  // part compares as void.
  if (!other->IsMapCollection()) return kCmpTDTypesDiffer;
  return tdcollection::CompareContainedTypes(tdcollection::KeyValueCluster(this), tdcollection::KeyValueCluster(other),
                                             options);
}

QX_TD_VISIT_FALLBACK(MapCollection)

void TDMapCollectionImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRMapCollection, TDWMapCollection>(this, visitor); }

void TDMapCollectionImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  // The kind line is printed with prefix, and inner receives the extended prefix that the base
  // then uses for the elements.
  tdcollection::PrintKindLine(prefix, inner, "map collection", __FILE__, __LINE__);
  TDMultiContainerImp::PrintDebugStr(inner);
}

// --- Data ------------------------------------------------------------------------

QX_DEFINE_COLLECTION_DATA_OPS(TDMapCollectionImp, GMap)

namespace {

// How a map type reads its data: maps of its key and value, in the context
// found in the map type or else the reader's. Only a key and a value
// describe entries.
struct MapEntries {
  // The context comes from the map type's own context chain when that is known; otherwise it comes
  // from the reader.
  MapEntries(const TDMapCollectionImp& map, QXDataReader* reader)
      : key(ElementOf(map.GetKeyImp())), value(ElementOf(map.GetValueImp())), complete(map.GetNumElts() == 2) {
    context = tdcollection::Known(MakeTDRFromTDImp(&map).GetContextRecursive());
    if (!context && reader) context = reader->GetContext();
  }
  bool Complete() const { return complete; }
  // Unknown when either part is.
  uint32_t MinEntrySize(QXDataReader* reader) const {
    const uint32_t k = MinFlatSizeTDR(key, reader);
    const uint32_t v = MinFlatSizeTDR(value, reader);
    // 0xFFFFFFFF means the size is unknown, and it spreads to the sum. For example, k = 4 and v =
    // 8 give 12, but k unknown gives unknown whatever v is.
    return (k == 0xFFFFFFFFu || v == 0xFFFFFFFFu) ? 0xFFFFFFFFu : k + v;
  }
  void Skip(QXDataReader* reader, int32_t n, int32_t* error) const {
    // Each entry is read as its key and then its value, the flattened order, with null data so
    // nothing is stored. The loop stops at the first error of a part or of the stream.
    for (int32_t j = 0; j < n && !*error; ++j) {
      key.ReadData(reader, nullptr, 1, error);
      value.ReadData(reader, nullptr, 1, error);
      // A stream error that neither ReadData set is folded in after each entry, so the next
      // iteration sees it.
      if (!*error) *error = reader->GetError();
    }
  }
  // Builds an empty GMap over the key and value types in the chosen context. GMap takes ownership
  // questions from here on.
  GMap* Make() const { return GMap::Factory(kMapSpecializationFind, key, value, context, nullptr, nullptr); }

  TDR key;
  TDR value;
  bool complete;
  const QXContext* context;
};

}  // namespace

int32_t TDMapCollectionImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  // The shared reader does the count handling and storage. MapEntries only tells it how to size,
  // skip and create entries.
  return tdcollection::Read<GMap>(MapEntries(*this, reader), reader, data, count, error);
}

ZvErr TDMapCollectionImp::CopyData(const void* src, void* dst, int32_t, const QXContext* context) const {
  // The context argument is ignored. Copy derives its own from this type and the data.
  return tdcollection::Copy<GMap>(*this, MakeTDRFromTDImp(this), src, dst, context);
}

// Copied only into a map of the same data: other key or value types would
// give the destination entries it cannot hold.
ZvErr TDMapCollectionImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                              int32_t flags) const {
  if (flags & tdcollection::kConvertProbe) {
    // The probe hands each source entry to the lambda along with the destination entry type and
    // address. The lambda converts the key into element 0 and then the value into element 1.
    return tdcollection::Probe<GMap>(
        destination, src, dst, flags, __FILE__, __LINE__, 0x75b98152,
        [this, flags](const GMap* map, void* cursor, const TDR& to, void* at) -> ZvErr {
          const TDRCluster entry(to.GetImpPtr(), 1);
          const TDR toKey = entry.GetEltTD(0);
          const TDR toValue = entry.GetEltTD(1);
          // This map must be complete and the destination entry cluster must have both parts;
          // otherwise nothing is converted.
          if (GetNumElts() != 2 || toKey.IsNull() || toValue.IsNull()) return kBadArgument;
          // The key is converted first, and its error is returned before the value is touched.
          if (const ZvErr err = TDCopyDataConvertImp(*GetKeyImp(), *toKey.GetImp(), map->IterDerefKey(cursor), at, flags)) {
            return err;
          }
          // The value goes to the offset of element 1 within the destination entry, after any
          // padding the cluster adds.
          return TDCopyDataConvertImp(*GetValueImp(), *toValue.GetImp(), map->IterDerefValue(cursor),
                                      entry.GetEltPtr(1, at), flags);
        });
  }
  // Outside the probe path, only a map collection can receive the data.
  if (!destination || destination->GetTypeCode() != kTDMapCollectionCode) return kBadArgument;
  // The same type needs no comparison. Otherwise any nonzero comparison of the key-value clusters
  // (typedefs ignored) means the types differ, and the copy is refused.
  if (destination != this && tdcollection::KeyValueCluster(this).CmpTD(tdcollection::KeyValueCluster(destination),
                                                                       kCmpTDIgnoreTypedefs)) {
    return kBadArgument;
  }
  // The context is taken from the map already in the destination data together with the
  // destination type, so the copied map lives in the destination's context.
  const QXContext* context = tdcollection::DataContext(Load<GMap>(dst), MakeTDRFromTDImp(destination));
  return CopyData(src, dst, flags, context);
}


// --- Factory and shared type --------------------------------------------------------

const TDR& GetMapCollectionTD() {
  static GlobalTypeEntry entry;
  // Registration happens on the first call only. Later calls find the entry set and return the
  // same type.
  if (entry.m_type.IsNull()) {
    // Goes through the read-handle constructor, so the void key and value are checked out,
    // appended and the map checked in.
    const TDRMapCollection map(GetVoidTD(), GetVoidTD(), nullptr);
    TDRegisterType(&entry, TDR(map.GetImpPtr(), 1));
  }
  return entry.m_type;
}

// The factory makes unnamed maps without elements, and shares the type that GetMapCollectionTD
// registers.
QX_DEFINE_KIND_FACTORY(MapCollection, new (std::nothrow) TDMapCollectionImp(TDNameImpPtr(), TDTypedefImpPtr()),
                       GetMapCollectionTD().GetImpPtr())

// --- Handles --------------------------------------------------------------------------

namespace {

// A new map type with key and value appended when given, named when name is
// given; null when anything fails.
TDImpPtr NewMap(const TD* key, const TD* value, const unsigned char* name) {
  TDImpPtr imp(new (std::nothrow) TDMapCollectionImp(TDNameImpPtr(), TDTypedefImpPtr()));
  if (!imp) return imp;
  // An empty name leaves the map unnamed instead of failing. A name that cannot be set drops the
  // whole map.
  if (name && name[0] && imp->SetName(name) != kNoError) return TDImpPtr();
  auto* map = static_cast<TDMapCollectionImp*>(imp.get());
  // The key is appended before the value so that it lands at index 0. A failure of either part
  // drops the map.
  if (key && map->AppendEltTD(*key) != kNoError) return TDImpPtr();
  if (value && map->AppendEltTD(*value) != kNoError) return TDImpPtr();
  return imp;
}

// A null imp stays null, so a failed NewMap yields an empty handle instead of a check-in of
// nothing.
TDImpPtr CheckedIn(const TDImpPtr& imp) { return imp ? imp->CheckIn() : TDImpPtr(); }

}  // namespace

TDRMapCollection::TDRMapCollection(const TDR& key, const TDR& value, const unsigned char* name) {
  // A null or sub-type part leaves the handle empty (m_imp stays null), with nothing allocated.
  if (key.IsNull() || value.IsNull() || key.IsSubType() || value.IsSubType()) return;
  // Writable copies of both parts go into the new map, and the whole map is checked in at once.
  const TDW keyCopy = key.CheckOut();
  const TDW valueCopy = value.CheckOut();
  m_imp = CheckedIn(NewMap(&keyCopy, &valueCopy, name));
}

// A map without parts: its key and value read as missing until parts are appended.
TDRMapCollection::TDRMapCollection(const unsigned char* name) { m_imp = CheckedIn(NewMap(nullptr, nullptr, name)); }

TDWMapCollection TDRMapCollection::CheckOut() const {
  // An empty handle gives an empty writable handle; otherwise the result is a writable copy.
  return TDWMapCollection(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);
}

// The key is element 0 and the value is element 1, the order in which NewMap and SetValueTD place
// them.
TDR TDRMapCollection::GetKeyTD() const { return GetEltTD(0); }
TDR TDRMapCollection::GetValueTD() const { return GetEltTD(1); }

TDRCluster TDRMapCollection::MakeClusterOfKeyAndValueTypes() const {
  const TDImpPtr none;
  // An empty handle still gives a two-element cluster, {void, void}. The copy is checked in before
  // it is returned.
  const TDWCluster cluster = m_imp ? ClusterOf(MapOf(m_imp)->GetKeyImp(), MapOf(m_imp)->GetValueImp(), true)
                                   : ClusterOf(none, none, true);
  return cluster.CheckIn();
}

TDWMapCollection::TDWMapCollection(const TDW& key, const TDW& value, const unsigned char* name) {
  // Unlike the read handle, the given parts are appended as they are, with no checks for null or
  // sub-types and no check-in.
  m_imp = NewMap(&key, &value, name);
}

TDWMapCollection::TDWMapCollection(const unsigned char* name) { m_imp = NewMap(nullptr, nullptr, name); }

// A null imp gives an empty read handle.
TDRMapCollection TDWMapCollection::CheckIn() const { return TDRMapCollection(CheckedIn(m_imp), 1); }

TDWMapCollection TDWMapCollection::Clone() const {
  return TDWMapCollection(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);
}

TDW TDWMapCollection::GetKeyTD() const { return GetEltTD(0); }
TDW TDWMapCollection::GetValueTD() const { return GetEltTD(1); }

ZvErr TDWMapCollection::SetKeyTD(const TDW& key) const {
  // An empty map gains its key by appending. Otherwise element 0 is replaced, whether or not a
  // value follows.
  return GetNumElts() == 0 ? AppendEltTD(key) : ReplaceEltTDAt(key, 0);
}

ZvErr TDWMapCollection::SetValueTD(const TDW& value) const {
  // With both parts present, the value at index 1 is replaced.
  if (GetNumElts() >= 2) return ReplaceEltTDAt(value, 1);
  if (GetNumElts() == 0) {
    // An empty map first gets a void key, so that the value lands at index 1. For example, setting
    // a value on {} gives {void, value}, while on {key} it gives {key, value}.
    if (const ZvErr err = AppendEltTD(GetVoidTD().CheckOut())) return err;
  }
  return AppendEltTD(value);
}

TDWCluster TDWMapCollection::MakeClusterOfKeyAndValueTypes() const {
  const TDImpPtr none;
  // Same as the read handle's version, but the copies stay writable and are not checked in.
  return m_imp ? ClusterOf(MapOf(m_imp)->GetKeyImp(), MapOf(m_imp)->GetValueImp(), true) : ClusterOf(none, none, true);
}
