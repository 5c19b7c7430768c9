// Reads arbitrary bytes as lists of types through the library's own factories:
// as a one-type list big-endian with the flattened-type cache on and off,
// little-endian, under the oldest release whose records the library reads
// itself, and as a list whose entries carry values. Whatever the bytes,
// reading ends in a status or a type, never in a crash, a leak or a sanitizer
// report; and two oracles hold: the cache changes nothing (the same status and
// the same interned type with it and without it), and a type that was read
// is written back and reads back as the same interned type; under the old
// release, its typedef reads back as the same typedef. Written for an older
// release, a type read is written as one that release knows, or refused: a
// write that answers success reads back under that release, as the type or as
// what the release keeps of it, which reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzHost.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/TMTypeList.h"
#include "zorvik/Endianizer.h"
#include "zorvik/MemoryManager.h"

namespace {

// Flattens a type that was read and reads it back.
void WritesBackWhatItRead(PersistTDData* context, const TDR& type, const Endianizer* endianizer) {
  if (type.IsNull()) return;
  UHandle flat = nullptr;
  if (FlattenOneType(context, type, &flat, endianizer) != kNoError) qxfuzz::OracleFailed("a type read is not written");
  TDR back;
  const ZvErr err = UnFlattenOneType(context, flat, &back, endianizer);
  DSDisposeHandle(flat);
  if (err != kNoError) qxfuzz::OracleFailed("a type written back does not read");
  if (back.GetImp() != type.GetImp()) qxfuzz::OracleFailed("a type written back reads as another type");
}

// Writes back a type read under the old release, whose typedef held the file
// name alone: its typedef reads back as itself.
void TypedefWritesBack(PersistTDData* context, const TDR& type) {
  if (!type.HasTypedef()) return;
  UHandle flat = nullptr;
  TDR back;
  if (FlattenOneType(context, type, &flat, nullptr) == kNoError &&
      UnFlattenOneType(context, flat, &back, nullptr) == kNoError &&
      (back.IsNull() || back.GetImp()->GetTypedefNoCopy().get() != type.GetImp()->GetTypedefNoCopy().get())) {
    qxfuzz::OracleFailed("a typedef read under the old release reads back as another typedef");
  }
  if (flat) DSDisposeHandle(flat);
}

// Older releases that the library writes for: the oldest whose records it
// writes itself, the last before typedefs held qualified names, the last
// before measurement data rebuilt their element, the last before the ZSTM
// file refnum, and the last before fixed point had a type code of its own.
constexpr uint32_t kOlderWriters[] = {0x08002184, 0x08006014, 0x08006127, 0x08008005, 0x08208002};

// The type read back from `type` written for `context`'s release: 0 and the
// type, a refusal of the write (and the null type), or the read's failure.
ZvErr ThroughRelease(PersistTDData* context, const TDR& type, TDR* back, bool* written) {
  UHandle flat = nullptr;
  *written = FlattenOneType(context, type, &flat, nullptr) == kNoError;
  if (!*written) return kNoError;
  const ZvErr err = UnFlattenOneType(context, flat, back, nullptr);
  DSDisposeHandle(flat);
  return err;
}

// Writes a type that was read for each older release. A refusal is allowed
// (a kind the release does not know, and cannot be given as another); a
// success must read back under the same release, as the type itself or as
// the type of what that release keeps (fields and bits it does not know left
// out), which reads back as itself.
void OlderWritesReadBack(const TDR& type) {
  if (type.IsNull()) return;
  for (uint32_t version : kOlderWriters) {
    PersistTDData context(version, nullptr);
    TDR back;
    bool written = false;
    if (ThroughRelease(&context, type, &back, &written) != kNoError || (written && back.IsNull())) {
      qxfuzz::OracleFailed("a type written for an older release does not read under it");
    }
    if (!written || back.GetImp() == type.GetImp()) continue;
    TDR again;
    if (ThroughRelease(&context, back, &again, &written) != kNoError || !written || again.GetImp() != back.GetImp())
      qxfuzz::OracleFailed("what an older release keeps of a type does not read back as itself");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qxfuzz::FuzzHost host;
  if (size > 0x100000) return 0;
  UHandle h = DSNewHandle(static_cast<uint32_t>(size));
  if (!h) return 0;
  if (size) std::memcpy(*h, data, size);
  {
    PersistTDData context(GetRunningVersion(), nullptr);
    TDR cached, uncached, little, old;
    TDEnableFlatTypeCache(true);
    const ZvErr cachedStatus = UnFlattenOneType(&context, h, &cached, nullptr);
    TDEnableFlatTypeCache(false);
    const ZvErr uncachedStatus = UnFlattenOneType(&context, h, &uncached, nullptr);
    TDEnableFlatTypeCache(true);
    if (cachedStatus != uncachedStatus) qxfuzz::OracleFailed("the cache changes the status");
    if (cached.GetImp() != uncached.GetImp()) qxfuzz::OracleFailed("the cache changes the type");
    WritesBackWhatItRead(&context, cached, nullptr);
    OlderWritesReadBack(cached);

    UnFlattenOneType(&context, h, &little, NativeEndianizerInstance());
    WritesBackWhatItRead(&context, little, NativeEndianizerInstance());

    PersistTDData oldContext(kVersionEmbeddedTypesInLibrary, nullptr);
    UnFlattenOneType(&oldContext, h, &old, nullptr);
    TypedefWritesBack(&context, old);

    TMTypeList list;
    uint32_t* values = nullptr;
    UnFlattenListOfTypes(&context, h, &list, &values, 0, nullptr);
    if (values) DSDisposePtr(reinterpret_cast<UPtr>(values));
  }
  DSDisposeHandle(h);
  host.Collect();
  return 0;
}
