// Type records: the persisted form of one type implementation. The frame
// around a kind's payload (record size, typedef prefix, header word with the
// flag bits, padded name) is written here for every kind, and read back by
// TDDataReader::ConstructEltTD, which makes the implementation through the
// factory of its type code, lets the kind read its payload and interns it.
//
// The record size is not used to skip to the end of a record: the reader
// consumes exactly what the typedef, the kind and the name consume, so a
// record's size only has to be right for the flattened-type cache.
#include <cstdio>
#include <new>

#include "typhold/FlattenedTypeCache.h"
#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TD.h"
#include "typhold/TDTypeFactory.h"
#include "typhold/TypeManager.h"
#include "zorvik/DebugStream.h"

namespace {

constexpr uint32_t kIdWrongSize = 0x1f64c200;
constexpr uint32_t kIdInvalidCode = 0x1f64c201;
constexpr uint32_t kIdInsaneLoad = 0x1f64c202;
constexpr uint32_t kIdNullStream = 0x1f64c203;
constexpr uint32_t kIdOldRelease = 0x1f64c204;

constexpr uint16_t kTypedefMarker = 0x00F1;
constexpr uint16_t kHeaderName = 0x4000;
constexpr uint16_t kHeaderNoSelect = 0x8000;
constexpr uint16_t kHeaderEphemeral = 0x0200;
constexpr uint16_t kHeaderKind = 0x0100;
constexpr uint16_t kHeaderGeneric = 0x0400;
constexpr uint16_t kHeaderColumnVector = 0x0800;
// An unnamed function type: its header never carries the ephemeral bit and
// its size is not checked.
constexpr uint16_t kUnnamedFunctionHeader = 0x00F0;
// A record this long or longer carries its size fields in the long form.
constexpr int32_t kLongRecord = 0x8000;

void ReportNullStream(int32_t line, const char* what) {
  DebugStream ds(__FILE__, line, kDbgInfo2, kIdNullStream);
  ds << what << ": no stream";
  ds.Process();
}

// The typedef payload size of writers up to the release that measured it:
// computed from the file name alone.
int32_t ComputedTypedefSize(const TDTypedefImp& td) {
  if (td.GetVIName().NumElts() == 0) return 10;
  const int32_t length = static_cast<int32_t>(td.GetVIName().GetFileName().size());
  return (8 + length + 2) & ~1;
}

// The name a record carries: only a name with text is written, and the
// header announces exactly what is written, so that what one reader read is
// written back readable (a name without text would be a flag with no name
// behind it, and the next reader would take the following bytes as the name).
const TDNameImp* WrittenName(const TDImp& imp) {
  const TDNameImp* name = imp.GetNameNoCopy().get();
  return (name && name->GetNamePStr()) ? name : nullptr;
}

// Releases before the type library wrote embedded types kept types in a form
// of their own, which only the host's writer of old types writes: no record
// of this library is anything they read. Every record is sized before any
// byte of it (or of a record it refers to) is written, so refusing here
// leaves every road (lists, embedded types, members) with nothing written.
ZvErr RefuseOldRelease(const TDImp& imp, const TDDataWriter* writer) {
  char what[48];
  std::snprintf(what, sizeof what, "A record of type code 0x%02x", static_cast<unsigned>(imp.GetTypeCode() & 0xFF));
  return writer->RefuseForVersion(__FILE__, __LINE__, kIdOldRelease, what,
                                  "releases before 0x08002184 keep types in a form of their own", kNotSupported);
}

ZvErr RecordFlatSize(const TDImp& imp, int32_t* size, TDDataWriter* writer, int32_t* index) {
  if (!writer || !size) {
    ReportNullStream(__LINE__, "GetFlatSizeForSaving");
    return kBadArgument;
  }
  if (writer->GetVersion() < kVersionEmbeddedTypesInLibrary) return RefuseOldRelease(imp, writer);
  const int32_t saved = writer->GetSaveTableIndex(&imp);
  if (index) *index = saved;
  if (saved >= 0) {
    *size = 0;
    return kNoError;
  }
  int32_t total = *size + 4;
  if (const TDNameImp* name = WrittenName(imp)) name->GetFlatSizeForSaving(&total, writer, nullptr);
  const TDTypedefImp* td = imp.GetTypedefNoCopy().get();
  if (td) {
    if (ZvErr err = td->GetFlatSizeForSaving(&total, writer, nullptr)) return err;
  }
  if (total >= kLongRecord) total += td ? 4 : 2;
  *size = total;
  return kNoError;
}

uint16_t BuildHeader(const TDImp& imp, TDDataWriter* writer) {
  const uint32_t flags = imp.GetFlags();
  int16_t code = imp.GetTypeCode();
  if (code == kTDFixedPointCode && writer->GetVersion() < kVersionFixedPointOwnCode) {
    // Older readers know no fixed point: they get a 64-bit float, and the
    // host is told that something was lost.
    code = kTDFloat64Code;
    writer->GetPersistTDData()->LogSaveForPrevWarning(1);
  }
  uint16_t header = static_cast<uint16_t>(code & 0xFF);
  if (WrittenName(imp)) header |= kHeaderName;
  const uint16_t soFar = header;
  if (flags & kTDFlagNoSelect) header |= kHeaderNoSelect;
  if ((flags & kTDFlagEphemeral) && soFar != kUnnamedFunctionHeader) header |= kHeaderEphemeral;
  if ((flags & kTDFlagKind) && imp.IsBool()) header |= kHeaderKind;
  if ((flags & kTDFlagGeneric) && writer->GetVersion() >= kVersionGenericFlagInHeader) header |= kHeaderGeneric;
  if (flags & kTDFlagColumnVector) header |= kHeaderColumnVector;
  return header;
}

ZvErr RecordFlatten(const TDImp& imp, TDDataWriter* writer, int32_t* index) {
  if (!writer) {
    ReportNullStream(__LINE__, "FlattenTDForSaving");
    return kBadArgument;
  }
  OutputBuf* out = writer->GetBuffer();
  const uint32_t start = out ? out->GetPosition() : 0;
  // The kind and the frame ask about this type again while its record is
  // written: one look-up answers them all.
  const TDDataWriter::RecordLookup lookup(writer, &imp);
  if (lookup.Index() >= 0) {
    if (index) *index = lookup.Index();
    return kNoError;
  }
  int32_t size = 0;
  int32_t reported = -1;
  ZvErr err = imp.GetFlatSizeForSaving(&size, writer, &reported);
  if (err != kNoError) return err;
  if (index) *index = reported;
  const TDTypedefImp* td = imp.GetTypedefNoCopy().get();
  uint16_t header = 0;
  if (!td) {
    header = BuildHeader(imp, writer);
    writer->WriteVariableSizeFieldAndU16(size, header);
  } else {
    writer->WriteVariableSizeFieldAndU16(size, kTypedefMarker);
    const uint32_t payloadStart = out ? out->GetPosition() : 0;
    if (ZvErr err = td->Flatten(writer)) return err;
    const int32_t payload = writer->GetVersion() >= kVersionTypedefSizeMeasured
                                ? static_cast<int32_t>((out ? out->GetPosition() : 0) - payloadStart)
                                : ComputedTypedefSize(*td);
    header = BuildHeader(imp, writer);
    // A long record counts its inner size in the long form (see RecordFlatSize),
    // even when the inner size alone would fit the short one.
    if (size >= kLongRecord) {
      writer->WriteU32(0x80000000u | static_cast<uint32_t>(size - payload));
      writer->WriteU16(header);
    } else {
      writer->WriteVariableSizeFieldAndU16(size - payload, header);
    }
  }
  err = imp.FlattenTDPartsForSaving(writer);
  if (err != kNoError) return err;
  if (const TDNameImp* name = WrittenName(imp)) err = name->Flatten(writer);
  if (out && writer->GetError() == kNoError && header != kUnnamedFunctionHeader &&
      out->GetPosition() - start != static_cast<uint32_t>(size)) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdWrongSize, "We calculated the wrong size.");
  }
  return err;
}

uint32_t FlagsFromHeader(uint16_t header) {
  uint32_t flags = 0;
  if (header & kHeaderNoSelect) flags |= kTDFlagNoSelect;
  if (header & kHeaderEphemeral) flags |= kTDFlagEphemeral;
  if ((header & kHeaderKind) && (header & 0xFF) == static_cast<uint16_t>(kTDBooleanCode)) flags |= kTDFlagKind;
  if (header & kHeaderGeneric) flags |= kTDFlagGeneric;
  if (header & kHeaderColumnVector) flags |= kTDFlagColumnVector;
  return flags;
}

}  // namespace

ZvErr TDImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  return RecordFlatSize(*this, size, writer, index);
}

ZvErr TDImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const { return RecordFlatten(*this, writer, index); }

// --- Reading one record ---------------------------------------------------------------------

const TDR& TDDataReader::Failed(ZvErr err) {
  SetError(err);
  return GNullTD();
}

const TDR& TDDataReader::ConstructEltTD() {
  const uint32_t start = m_buffer ? m_buffer->GetPosition() : 0;
  const int32_t size = ReadVariableSizeField();
  if (GetError() != kNoError) return GNullTD();
  const int32_t sizeWidth = static_cast<int32_t>((m_buffer ? m_buffer->GetPosition() : 0) - start);
  if (size < 4) return GNullTD();
  uint16_t header = ReadU16();
  if (GetError() != kNoError) return GNullTD();

  FlatCacheProbe probe;
  TDImpPtr cached;
  ForgetNamed();
  // A hit names the record's types through the cache's cursor. The kinds whose
  // payload embeds types (tags and refnums with user data) have no unflatten
  // handler and never come from the cache, so what they embed is always read
  // and counted.
  if (FlatTypeCacheLookup(this, size, sizeWidth, header, &probe, &cached)) return AppendTDToLoadTable(cached);
  // The look-up may have named this record's types already; constructing it
  // names them again.
  ForgetNamed();

  TDTypedefImpPtr td;
  if ((header & 0xFF) == kTypedefMarker) {
    TDTypedefImp* fresh = new (std::nothrow) TDTypedefImp(0);
    if (!fresh) return Failed(kOutOfMemory);
    td = TDTypedefImpPtr(fresh);
    if (const ZvErr err = fresh->UnFlatten(this)) return Failed(err);
    if (GetError() != kNoError) return GNullTD();
    ReadVariableSizeField();
    header = ReadU16();
    if (GetError() != kNoError) return GNullTD();
  }
  const int16_t code = static_cast<int16_t>(header & 0xFF);
  const TDTypeFactory* factory = GetTypeFactory(code);
  if (!factory) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo2, kIdInvalidCode);
    ds << "ConstructEltTD(): type code " << static_cast<int32_t>(code) << " is invalid.";
    ds.Process();
    SetError(kGenericFailure);
    return GNullTD();
  }
  TDImpPtr imp = factory->CreateTD(this, code, &m_error);
  if (!imp) return Failed(kOutOfMemory);
  // A kind that read past the end of the input has read zeros, not a type.
  const ZvErr constructed = imp->ConstructTD(this);
  if (constructed != kNoError) return Failed(constructed);
  if (GetError() != kNoError) return GNullTD();
  imp->ClearHashValue();
  imp->SetFlagBits(~0u, false);
  imp->SetFlagBits(FlagsFromHeader(header), true);
  if (td) imp->SetTypedef(td);
  if (header & kHeaderName) {
    TDNameImp* fresh = new (std::nothrow) TDNameImp(nullptr, 0);
    if (!fresh) return Failed(kOutOfMemory);
    TDNameImpPtr name(fresh);
    if (const ZvErr err = fresh->UnFlatten(this)) return Failed(err);
    if (GetError() != kNoError) return GNullTD();
    // An empty name is no name: the type is the one without a name, as it
    // is written back.
    if (fresh->GetNamePStr()) imp->SetNameImpPtr(name);
  }
  // An unnamed function is never written with the ephemeral bit (whatever
  // the header said about a name), so it is not read with it either: what is
  // read must be written back as itself.
  if ((code & 0xFF) == (kUnnamedFunctionHeader & 0xFF) && !WrittenName(*imp)) imp->SetFlagBits(kTDFlagEphemeral, false);
  TDImpPtr interned = imp->CheckIn();
  if (!interned) return Failed(kOutOfMemory);
  const TDR& result = AppendTDToLoadTable(interned);
  // A record refused or not kept is neither cached nor checked: both walk the
  // whole type, which may be far larger than the record's bytes.
  if (GetError() != kNoError) return result;
  FlatTypeCacheInsert(this, probe, interned);
  TDSanityCheckProc sanity = TDGetSanityCheckProc();
  if (sanity && sanity(result)) {
    DbgReport(__FILE__, __LINE__, kDbgError, kIdInsaneLoad,
              "UnFlattenListOfTypes : Loading an insane type descriptor.");
  }
  return result;
}
