// What the set and map collection kinds share: their datum is one pointer to
// the container it owns (GSet or GMap), framed in flattened data by an I32
// count, and both empty, deflate, write, copy, verify and probe it the same
// way. The kinds' own files hold what differs (reading, type comparison,
// handles); reports carry the kind's own source file, which each caller
// passes in.
#pragma once

#include <cstdint>
#include <cstring>

#include "typhold/GDataDispatchTable.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TD.h"
#include "typhold/TDCluster.h"
#include "typhold/TDContainer.h"
#include "typhold/TDDataManager.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"

namespace tdcollection {

// The probe option of CopyDataConvert: the data go into a cluster {count,
// array of elements}.
inline constexpr int32_t kConvertProbe = 0x4;
inline constexpr int32_t kCmpTDVerifyBit = 0x400;

template <class C>
C* Load(const void* data, int32_t i = 0) {
  C* c;
  std::memcpy(&c, static_cast<const uint8_t*>(data) + i * sizeof(C*), sizeof c);
  return c;
}

template <class C>
void Store(void* data, C* c) {
  std::memcpy(data, &c, sizeof c);
}

// A context that stands for none: null or all ones.
inline const QXContext* Known(const QXContext* context) {
  return context == reinterpret_cast<const QXContext*>(~uintptr_t(0)) ? nullptr : context;
}

// The context of a datum: its container's, else the first found in the type
// tree that describes the data.
template <class C>
const QXContext* DataContext(const C* container, const TDR& tree) {
  if (container) {
    if (const QXContext* context = Known(container->GetContext())) return context;
  }
  return tree.IsNull() ? nullptr : Known(tree.GetContextRecursive());
}

// How two collection types compare what they hold: their contained types as
// one descriptor comparison, its bits then mapped to the collection's.
int32_t CompareContainedTypes(const TD& mine, const TD& theirs, int32_t options);

// The cluster kind's comparison with the collections (CmpTD under option
// 0x100): a cluster {count, array} against a set or map type, the array's
// element against what the collection holds (a set's element, wrapped into a
// cluster of its own when it is an array; a map's {key, value}).
int32_t CompareClusterWithCollection(const TDImp* cluster, const TDImp* collection, int32_t options);

// What a map type holds, as one type to compare: a private cluster {key,
// value} sharing the map's elements, void standing for a missing one.
TDW KeyValueCluster(const TDImp* map);

// The pointer-sized datum of the host or the target.
inline int32_t DataSize(ITargetPlatformAlignment* target) {
  return target ? target->GetPointerSize() : static_cast<int32_t>(sizeof(void*));
}

template <class C>
ZvErr Inflate(void* data, int32_t f1) {
  if (f1 == 0 && data) Store<C>(data, nullptr);
  return kNoError;
}

template <class C>
ZvErr Reset(void* data) {
  if (C* c = data ? Load<C>(data) : nullptr) c->Clear();
  return kNoError;
}

// Empties the container at start and answers the bytes released; with
// dispose the container goes too (its own size counted).
template <class C>
ZvErr Deflate(void* start, void* end, int32_t dispose) {
  if (!start || start >= end) return 0;
  C* c = Load<C>(start);
  if (!c) return 0;
  const int32_t bytes = c->ClearAndGetFreedBytes(dispose != 0);
  if (dispose) {
    delete c;
    Store<C>(start, nullptr);
  }
  return bytes;
}

template <class C>
uint32_t FlatSize(QXDataWriter* writer, const void* data) {
  const C* c = data ? Load<C>(data) : nullptr;
  return 4 + (c ? c->FlatDataSize(writer) : 0);
}

template <class C>
int32_t Write(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) {
  int32_t local = kNoError;
  if (!error) error = &local;
  if (*error) return 0;
  if (!writer) {
    *error = kBadArgument;
    return 0;
  }
  OutputBuf* buffer = writer->GetBuffer();
  const uint32_t before = buffer ? buffer->GetPosition() : 0;
  for (int32_t i = 0; i < count && !writer->GetError(); ++i) {
    const C* c = data ? Load<C>(data, i) : nullptr;
    if (!c) {
      writer->WriteI32(0);
    } else {
      writer->WriteU32(c->Size());
      c->WriteData(writer);
    }
  }
  *error = writer->GetError();
  return buffer ? static_cast<int32_t>(buffer->GetPosition() - before) : 0;
}

// Reads count data, each an I32 entry count n and the n entries: into a new
// container (Entries::Make), into the one the datum holds (emptied first),
// or, with data null, read and dropped (Entries::Skip). A count of 0 empties
// the datum's container; a count the input cannot hold fails with 116 before
// anything is made for it; a type that describes no entries
// (Entries::Complete false) empties the datum, releasing its container, and
// fails with 1. Answers the bytes consumed; *error receives the status.
template <class C, class Entries>
int32_t Read(const Entries& entries, QXDataReader* reader, void* data, int32_t count, int32_t* error) {
  int32_t local = kNoError;
  if (!error) error = &local;
  if (*error) return 0;
  if (!reader) {
    *error = kBadArgument;
    return 0;
  }
  const uint32_t before = reader->GetBuffer() ? reader->GetBuffer()->GetPosition() : 0;
  for (int32_t i = 0; i < count; ++i) {
    void* slot = data ? static_cast<C**>(data) + i : nullptr;
    const int32_t n = reader->ReadI32();
    if ((*error = reader->GetError()) != kNoError) break;
    C* c = slot ? Load<C>(slot) : nullptr;
    if (n == 0) {
      if (c) c->Clear();
      continue;
    }
    if (!entries.Complete()) {
      if (slot) {
        delete c;
        Store<C>(slot, nullptr);
      }
      *error = kBadArgument;
      break;
    }
    const uint32_t least = entries.MinEntrySize(reader);
    if (!FlatCountFits(reader, n, least)) {
      *error = reader->GetError();
      break;
    }
    if (!slot) {
      // Entries that may read nothing are not backed by the input, up to
      // 2^31 of them. An entry read from the same place reads alike: once
      // one consumed nothing and set no error, so would every later one, and
      // the dropping ends there.
      InputBuf* input = least == 0 && n > 1 ? reader->GetBuffer() : nullptr;
      const uint32_t at = input ? input->GetPosition() : 0;
      entries.Skip(reader, input ? 1 : n, error);
      if (!*error) *error = reader->GetError();
      if (!*error && input && input->GetPosition() != at) {
        entries.Skip(reader, n - 1, error);
        if (!*error) *error = reader->GetError();
      }
      if (*error) break;
      continue;
    }
    if (c) {
      c->Clear();
    } else {
      c = entries.Make();
      Store<C>(slot, c);
      if (!c) {
        *error = kOutOfMemory;
        break;
      }
    }
    if ((*error = c->ReadData(reader, n)) != kNoError) break;
  }
  const uint32_t after = reader->GetBuffer() ? reader->GetBuffer()->GetPosition() : 0;
  return static_cast<int32_t>(after - before);
}

// A copy of the source container into the destination datum. When both data
// carry contexts that differ and the type holds variants or class data, the
// value is re-created in the destination's context through its flattened
// form (the type retargeted to that context); otherwise the container is
// assigned or cloned, and a null source empties the destination.
template <class C>
ZvErr Copy(const TDImp& type, const TDR& tree, const void* src, void* dst, const QXContext* given) {
  if (!src || !dst) return kBadArgument;
  C* from = Load<C>(src);
  C* to = Load<C>(dst);
  const QXContext* source = DataContext(from, tree);
  const QXContext* destination = given ? given : DataContext(to, tree);
  const TDR self(TDImpPtr(const_cast<TDImp*>(&type)), 1);
  if (source && destination && source != destination && self.ContainsVariantOrClassData()) {
    TDW retargeted = self.CheckOut();
    if (retargeted.IsNull()) return kOutOfMemory;
    retargeted.SetContextRecursive(destination);
    const TDR target = retargeted.CheckIn();
    if (target.IsNull()) return kOutOfMemory;
    return FlattenAndUnflattenData(self, src, target, dst);
  }
  if (!from) {
    if (to) to->Clear();
    return kNoError;
  }
  if (to) return to->Assign(*from);
  to = from->Clone();
  Store<C>(dst, to);
  return to ? kNoError : kOutOfMemory;
}

// The verification bits of the container: the host is told about a
// container of another context when the type holds variants or class data.
template <class C>
int32_t Verify(const TDImp& type, const void* data, const QXContext* context, const char* file, int32_t line) {
  const C* c = data ? Load<C>(data) : nullptr;
  if (!c) return 0;
  int32_t result = 0;
  const TDR self(TDImpPtr(const_cast<TDImp*>(&type)), 1);
  if (c->GetContext() && context && c->GetContext() != context && self.ContainsVariantOrClassData()) {
    TDCallRaveProc(nullptr, nullptr, result, kCmpTDVerifyBit);
  }
  result |= c->VerifyData(context);
  if (result) {
    DebugStream ds(file, line, kDbgInfo);
    ds << "##VerifyData err " << DbgFmtNum("0x%08x", static_cast<uint32_t>(result)) << " at type="
       << DbgFmtNum("0x%04x", static_cast<uint32_t>(static_cast<uint16_t>(type.GetTypeCode()))) << ", data="
       << DbgFmtPtr(data);
    ds.Process();
  }
  return result;
}

// The probe form: the entry count as int32 at the start of the destination
// cluster, and its element 1, an array, sized to the count and filled entry
// by entry by fill(container, cursor, array element type, element address).
template <class C, class Fill>
ZvErr Probe(const TDImp* destination, const void* src, void* dst, int32_t flags, const char* file, int32_t line,
            uint32_t id, Fill fill) {
  if (!destination || destination->GetTypeCode() != kTDClusterCode) {
    DbgReport(file, line, kDbgError, id, "Sets are expected to always be probed by clusters.");
    return kBadArgument;
  }
  const TDRCluster cluster(TDImpPtr(const_cast<TDImp*>(destination)), 1);
  const TDR array = cluster.GetEltTD(1);
  if (!array.IsArray()) return kBadArgument;
  const TDR element = TDRSingleContainer(array.GetImpPtr(), 1).GetEltTD();
  const C* from = Load<C>(src);
  const int32_t n = from ? static_cast<int32_t>(from->Size()) : 0;
  std::memcpy(dst, &n, sizeof n);
  auto* handle = reinterpret_cast<uint8_t***>(static_cast<uint8_t*>(dst) + cluster.GetEltOffset(1, nullptr));
  if (const ZvErr err = SetArraySizeFromTDR2(element, 1, handle, static_cast<uint32_t>(n), 0, flags)) return err;
  if (n <= 0) return kNoError;
  if (!*handle) return kOutOfMemory;
  std::memcpy(**handle, &n, sizeof n);
  uint8_t* at = **handle + element.AlignDatumCore(4, nullptr);
  const int32_t stride = element.DataSizeCore(nullptr);
  void* cursor = nullptr;
  if (const ZvErr err = from->NewIterator(&cursor)) return err;
  ZvErr err = kNoError;
  for (; !err && !from->IterAtEnd(cursor); from->IterNext(cursor), at += stride) {
    err = fill(from, cursor, element, at);
  }
  from->DeleteIterator(&cursor);
  return err;
}

// The first line of a kind's debug print: "type = " and the kind, at the
// prefix extended by a tab, which *inner receives for the rest.
inline void PrintKindLine(const unsigned char* prefix, unsigned char* inner, const char* kind, const char* file,
                          int32_t line) {
  TDExtendDebugPrefix(prefix, inner);
  DebugStream ds(file, line, kDbgInfo);
  ds << reinterpret_cast<const char*>(inner) << "type = " << kind;
  ds.Process();
}

}  // namespace tdcollection

// The data operations the two kinds share, defined for the kind Imp over its
// container C (GSet or GMap); reports name the kind's own file.
#define QX_DEFINE_COLLECTION_DATA_OPS(Imp, C)                                                                       \
  int32_t Imp::DataSizeCore(ITargetPlatformAlignment* target) const { return tdcollection::DataSize(target); }      \
  ZvErr Imp::InflateDefData(void* data, int32_t f1, int32_t, int32_t) const {                                        \
    return tdcollection::Inflate<C>(data, f1);                                                                       \
  }                                                                                                                  \
  ZvErr Imp::ResetToDefaultData(void* data) const { return tdcollection::Reset<C>(data); }                          \
  ZvErr Imp::DeflateData(void* begin, void* end, int32_t dispose, const HandleAllocationInterface&) const {         \
    return tdcollection::Deflate<C>(begin, end, dispose);                                                            \
  }                                                                                                                  \
  ZvErr Imp::ShrinkData(void* begin, void* end, int32_t, const HandleAllocationInterface&) const {                  \
    return tdcollection::Deflate<C>(begin, end, 1);                                                                  \
  }                                                                                                                  \
  uint32_t Imp::FlatDataSize(QXDataWriter* writer, const void* data) const {                                         \
    return tdcollection::FlatSize<C>(writer, data);                                                                  \
  }                                                                                                                  \
  int32_t Imp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {             \
    return tdcollection::Write<C>(writer, data, count, error);                                                       \
  }                                                                                                                  \
  int32_t Imp::VerifyData(const void* data, const QXContext* context) const {                                        \
    return tdcollection::Verify<C>(*this, data, context, __FILE__, __LINE__);                                        \
  }
