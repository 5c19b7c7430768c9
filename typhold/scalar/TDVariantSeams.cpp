// The variant procedures of the kinds, and what stands in for them while
// no variant library is installed: the empty variant only.

#include "typhold/TDVariantSeams.h"

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDOther.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/DebugStream.h"
#include "zorvik/Endianizer.h"
#include "zorvik/ZVApp.h"

namespace {

// One table shared by every seam below, made on first use so that the order of static
// initialization does not matter; each seam tests its own member for null and falls back to the
// empty-variant behaviour when that member is not set.
TDVariantProcs& Procs() {
  static TDVariantProcs procs;
  return procs;
}

// Versions from which the header of a flattened variant is the version word.
constexpr uint32_t kHeaderIsVersion = 0x08002184;
// The version at which a variant with a size header is read.
constexpr uint32_t kSizeHeaderVersion = 0x07108001;

// Logs one error that names the operation, tagged with the caller's id, each time a seam finds no
// procedure for it.
void ReportMissing(uint32_t id, const char* what) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, id);
  ds << what << ": no variant support is installed";
  ds.Process();
}

// The top two nibbles give the major number as two decimal digits, and bits 12 to 15 give the
// stage. Only a major of 8 or more with stage 2, 4, 6 or 8 passes. For 0x21008000 the major is
// 2*10+1 = 21 and the stage is 8, so it passes; for 0x07108001 the major is 7, so it fails.
bool LooksLikeVersion(uint32_t header) {
  uint32_t major = (header >> 28) * 10 + ((header >> 24) & 0xF);
  uint32_t stage = (header >> 12) & 0xF;
  return major >= 8 && (stage == 2 || stage == 4 || stage == 6 || stage == 8);
}

// The empty variant: header, the void type, no value, no attributes.
ZvErr FlattenEmpty(QXDataWriter* writer) {
  // A writer that is already in error writes nothing and passes its error on.
  if (writer->GetError()) return writer->GetError();
  uint32_t version = writer->GetVersion();
  if (version >= kHeaderIsVersion) {
    writer->WriteU32(version);
  } else {
    // Old streams carry the variant's total size instead.
    PreflightOutputBuf counter;
    QXDataWriter sizer(&counter, version, writer->GetEndianizer(), 0);
    sizer.WriteTD(GetVoidTD());
    // The size covers the size word and the attribute count, 4 bytes each, around the measured
    // type: a type of 12 bytes gives 20.
    writer->WriteU32(counter.GetBytesWritten() + 8);
  }
  writer->WriteTD(GetVoidTD());
  // Zero attributes, which is the only count UnFlattenEmpty accepts.
  writer->WriteI32(0);
  return writer->GetError();
}

ZvErr UnFlattenEmpty(QXDataReader* reader) {
  if (reader->GetError()) return reader->GetError();
  // The header is either a version word or, in old streams, a size; the checks below decide which.
  uint32_t header = reader->ReadU32();
  if (reader->GetError()) return reader->GetError();
  ZVAppInterface* app = ZVApp();
  // A header above the running application's version is refused whether it is a version or a size;
  // without an application object this check is skipped.
  if (app && header > app->GetAppVersion()) return kNewerVersion;
  // Any header not taken as a version word is read with the size-header layout.
  uint32_t version = kSizeHeaderVersion;
  if (reader->GetVersion() >= kHeaderIsVersion && LooksLikeVersion(header)) {
    version = header;
  } else if (header < 4) {
    // A size header below 4 is treated as corrupt.
    return kCorruptData;
  }
  // The override is held in a local so that it spans both reads below.
  QXDataReader::VersionOverride at(reader, version);
  TDR type = reader->ReadTD();
  if (reader->GetError()) return reader->GetError();
  // A null type or the void type is all the empty variant may hold; any other type needs installed
  // procedures.
  if (!type.IsNull() && type.GetTypeCode() != kTDVoidCode) {
    ReportMissing(0x5d7e0a01, "reading a variant that holds a value");
    return kNotSupported;
  }
  int32_t attributes = reader->ReadI32();
  if (reader->GetError()) return reader->GetError();
  if (attributes != 0) {
    ReportMissing(0x5d7e0a02, "reading a variant that holds attributes");
    return kNotSupported;
  }
  return kNoError;
}

}  // namespace

// Returns a copy of the table. Changing the copy has no effect until it is passed to
// TDSetVariantProcs, which replaces every member at once, so members left null there fall back
// again.
TDVariantProcs TDGetVariantProcs() { return Procs(); }
void TDSetVariantProcs(const TDVariantProcs& procs) { Procs() = procs; }

ZvErr TDVariantCopy(const QxVariant* src, QxVariant** dst) {
  if (Procs().copy) return Procs().copy(src, dst);
  if (!dst) return kBadArgument;
  // Two null pointers mean empty to empty, which needs no procedures; any other pair fails.
  if (!src && !*dst) return kNoError;
  ReportMissing(0x5d7e0a03, "copying a variant");
  return kNotSupported;
}

ZvErr TDVariantDestroy(QxVariant* variant) {
  // A null variant has nothing to free, with or without procedures.
  if (!variant) return kNoError;
  if (Procs().destroy) return Procs().destroy(variant);
  ReportMissing(0x5d7e0a04, "destroying a variant");
  return kNotSupported;
}

ZvErr TDVariantFlatten(const QxVariant* variant, QXDataWriter* writer) {
  if (!writer) return kBadArgument;
  if (Procs().flatten) return Procs().flatten(variant, writer);
  // Without procedures, only the null variant can be flattened, and it is written in the empty
  // form.
  if (!variant) return FlattenEmpty(writer);
  ReportMissing(0x5d7e0a05, "flattening a variant");
  // The writer is marked as well, so a caller that checks only the writer after further writes
  // still sees the failure; an earlier error is kept.
  if (!writer->GetError()) writer->SetError(kNotSupported);
  return kNotSupported;
}

ZvErr TDVariantUnFlatten(QXDataReader* reader, QxVariant** out, int32_t options) {
  if (!reader) return kBadArgument;
  if (Procs().unflatten) return Procs().unflatten(reader, out, options);
  // Without procedures, only the empty form is read; `out` and `options` are left untouched.
  return UnFlattenEmpty(reader);
}

uint32_t TDVariantFlatSizeForVersion(const QxVariant* variant, uint32_t version) {
  if (Procs().flatSizeForVersion) return Procs().flatSizeForVersion(variant, version);
  // The size comes from flattening into a counting buffer, so it matches whatever TDVariantFlatten
  // writes, including the empty form for null.
  PreflightOutputBuf counter;
  QXDataWriter sizer(&counter, version, BigEndianizer(), 0);
  TDVariantFlatten(variant, &sizer);
  return counter.GetBytesWritten();
}

bool TDVariantIsSameAs(const QxVariant* a, const QxVariant* b) {
  if (Procs().isSameAs) return Procs().isSameAs(a, b);
  // Identity only: two nulls are the same, and two distinct variants never are.
  return a == b;
}

int32_t TDVariantCompare(const QxVariant* a, const QxVariant* b) {
  if (Procs().compare) return Procs().compare(a, b);
  // Never negative, so this fallback tells equal from unequal but gives no order.
  return a == b ? 0 : 1;
}

int32_t TDVariantHash(const QxVariant* variant) {
  if (Procs().hash) return Procs().hash(variant);
  // One hash for every variant, which stays consistent with the identity fallback of
  // TDVariantIsSameAs.
  return 0;
}

void TDVariantPrintDebug(const unsigned char* indent, const QxVariant* variant) {
  if (Procs().printDebug) Procs().printDebug(indent, variant);
}

ZvErr TDVariantCopyWithContext(const QxVariant* src, QxVariant** dst, const QXContext* context, int32_t options) {
  if (Procs().copyWithContext) return Procs().copyWithContext(src, dst, context, options);
  // Context and options are dropped, leaving the plain copy's rules.
  return TDVariantCopy(src, dst);
}

ZvErr TDVariantFromData(const void* data, const TDR& type, QxVariant** variant, int32_t options1, int32_t options2,
                        const QXContext* context) {
  if (!variant) return kBadArgument;
  if (Procs().fromData) return Procs().fromData(data, type, variant, options1, options2, context);
  ReportMissing(0x5d7e0a06, "converting data into a variant");
  return kNotSupported;
}

ZvErr TDVariantToData(const QxVariant* variant, void* data, const TDR& type, int32_t options) {
  if (Procs().toData) return Procs().toData(variant, data, type, options);
  if (!data) return kBadArgument;
  // Variant to variant is a copy, which the empty variant survives.
  if (type.IsQxVariant()) return TDVariantCopy(variant, static_cast<QxVariant**>(data));
  ReportMissing(0x5d7e0a07, "converting a variant into data");
  // Other types are reset to their default value, so the destination holds no stale data after the
  // failure.
  type.ResetToDefaultData(data);
  return kNotSupported;
}

uint32_t TDVariantFlatSizeWithWriter(const QxVariant* variant, QXDataWriter* writer) {
  if (!writer) return 0;
  if (Procs().flatSizeWithWriter) return Procs().flatSizeWithWriter(variant, writer);
  // A null variant can still be measured in its empty form; anything else needs the flatten
  // procedure.
  if (variant && !Procs().flatten) {
    ReportMissing(0x5d7e0a08, "measuring a variant");
    return 0;
  }
  // Measured in the writer itself, so that its version, byte order and
  // context all count; its own buffer is back in place afterwards.
  PreflightOutputBuf counter;
  // SetBuffer hands back the writer's previous buffer, which is put back right after flattening.
  OutputBuf* saved = writer->SetBuffer(&counter);
  TDVariantFlatten(variant, writer);
  writer->SetBuffer(saved);
  return counter.GetBytesWritten();
}

uint32_t TDVariantDataSize(const QxVariant* variant) {
  // Null measures 0 bytes, with or without procedures.
  if (!variant) return 0;
  if (Procs().dataSize) return Procs().dataSize(variant);
  ReportMissing(0x5d7e0a09, "sizing a variant");
  return 0;
}

uint32_t TDVariantDeflate(QxVariant* variant) {
  if (!variant) return 0;
  if (Procs().deflate) return Procs().deflate(variant);
  ReportMissing(0x5d7e0a0a, "deflating a variant");
  return 0;
}

int32_t TDVariantSanityCheck(const QxVariant* variant, const QXContext* context) {
  if (!variant) return 0;
  if (Procs().sanityCheck) return Procs().sanityCheck(variant, context);
  ReportMissing(0x5d7e0a0b, "checking a variant");
  return 0;
}
