// The string, picture, path and sub-string kinds: the length word, its
// persistence and comparison, and the data of each kind -- default data,
// copying, conversion, verification and the flattened form.

#include "typhold/TDStringBase.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDStreamAccess.h"
#include "SharedTypes.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryExtras.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PathRef.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/StringUtils.h"
#include "zorvik/ZVMemory.h"

namespace {

// Counts above this are believed only when the input holds them.
constexpr int32_t kLargeStringCount = 0x200000;

// A packed layout (data alignment 1) places string handles at any address:
// they are loaded and stored bytewise.
LStrHandle HandleAt(const void* data, int32_t i) {
  LStrHandle h;
  // Handle i sits at byte offset i * sizeof h: with 8-byte handles, i = 2 reads offset 16.
  std::memcpy(&h, static_cast<const uint8_t*>(data) + static_cast<size_t>(i) * sizeof h, sizeof h);
  return h;
}
void SetHandleAt(void* data, int32_t i, LStrHandle h) {
  std::memcpy(static_cast<uint8_t*>(data) + static_cast<size_t>(i) * sizeof h, &h, sizeof h);
}
// Runs op on a copy of the handle at data that lies aligned, and stores what
// op left in it.
template <class Op>
ZvErr WithHandleAt(void* data, Op op) {
  // op may reallocate the handle. The copy is written back even when op fails, so a handle it
  // replaced is not lost from the slot.
  LStrHandle h = HandleAt(data, 0);
  const ZvErr err = op(&h);
  SetHandleAt(data, 0, h);
  return err;
}
// A null handle or a null master pointer counts as 0 bytes of text.
int32_t CountOf(LStrHandle h) { return (h && *h) ? (*h)->cnt : 0; }

uint32_t Position(BinDataReader* bin) { return bin->GetBuffer() ? bin->GetBuffer()->GetPosition() : 0; }
uint32_t Position(BinDataWriter* bin) { return bin->GetBuffer() ? bin->GetBuffer()->GetPosition() : 0; }
// No buffer means 0 bytes remaining, so ReadData refuses any positive count as out of range.
uint32_t Remaining(BinDataReader* bin) { return bin->GetBuffer() ? bin->GetBuffer()->GetRemaining() : 0; }

void ReportNoStream(uint32_t id, const char* what) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, id);
  ds << what << ": no flattened-data stream is installed";
  ds.Process();
}

// The caller chooses the width of the hex format.
void ReportBadConversion(const TDImp* destination, const TDImp& source, const char* format) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x4a1c3d10);
  ds << "CopyDataConvert tcDst="
     << DbgFmtNum(format, static_cast<uint32_t>(destination ? destination->GetTypeCode() & 0xFFFF : 0xFF))
     << ", tcSrc=" << DbgFmtNum(format, static_cast<uint32_t>(source.GetTypeCode() & 0xFFFF));
  ds.Process();
}

// Makes *dst a handle of count + 4 bytes, allocating it when null.
ZvErr SizeHandle(LStrHandle* dst, int32_t count) {
  // The 4 extra bytes hold the count field that comes before the text: a count of 10 gives a
  // 14-byte handle. *dst changes only on success.
  UHandle h = reinterpret_cast<UHandle>(*dst);
  ZvErr err = DSSetHandleSizeOrNewHandle(&h, static_cast<uint32_t>(count) + 4);
  if (!err) *dst = reinterpret_cast<LStrHandle>(h);
  return err;
}

// --- Copies from a sub-string record -------------------------------------------

// The data manager's view of a sub-string record. A stride that does not fit
// its 32-bit field keeps its sign, so it is still refused as a stride other
// than 1 rather than wrapping onto 1.
substring AsSubstring(const TDSubStringFields& f) {
  // With f.stride 0x100000001 the cast gives 1, which differs from f.stride, so the stride becomes
  // INT32_MAX. A negative value too wide for 32 bits becomes INT32_MIN.
  int32_t stride = static_cast<int32_t>(f.stride);
  if (stride != f.stride) stride = f.stride < 0 ? INT32_MIN : INT32_MAX;
  return substring{f.dataPtr, f.length, stride};
}

// --- Sub-string record layout -----------------------------------------------------

struct RecLayout {
  // Offsets are in bytes from the start of the record; the data pointer is always at 0.
  int32_t lengthOffset;
  int32_t strideOffset;
  int32_t size;
  int32_t alignment;
};

// The layout of "SubStringRec" {pointer, int32, pointer} by the cluster rules:
// each field aligned to min(its size, the platform alignment), the whole
// rounded up to its alignment.
RecLayout SubStringLayout(ITargetPlatformAlignment* target) {
  // Without a target, the host's data alignment and pointer size are used.
  int32_t p = target ? target->GetDataAlignment() : TDGetDSAlign();
  int32_t ptr = target ? target->GetPointerSize() : static_cast<int32_t>(sizeof(void*));
  auto align = [p](int32_t offset, int32_t a) {
    if (p <= 1) return offset;
    // m is min(a, p), with 0 taken as 1. A p of 0 or 1 leaves the offsets packed.
    int32_t m = a <= p ? (a ? a : 1) : p;
    return (offset + m - 1) / m * m;
  };
  RecLayout r;
  // Worked through: with p 8 and 8-byte pointers, the length is at 8, the stride at align(12, 8) =
  // 16, and the size is align(24, 8) = 24. With p 4 and 4-byte pointers this gives 4, 8 and 12.
  // Packed (p 1) with 8-byte pointers gives 8, 12 and 20.
  r.lengthOffset = align(ptr, 4);
  r.strideOffset = align(r.lengthOffset + 4, ptr);
  // Packed layouts keep alignment p, and aggregate mode 1 aligns the record to p. Otherwise, and
  // always when there is no target, the record aligns to the pointer size.
  int32_t clusterAlign = p <= 1 ? p : ((target && target->GetAggregateAlignmentMode() == 1) ? p : ptr);
  r.alignment = clusterAlign;
  r.size = align(r.strideOffset + ptr, clusterAlign);
  return r;
}

// --- Verification ---------------------------------------------------------------------

int32_t ReportVerifyFailure(const TDImp& imp, const void* data) {
  // TDCallRaveProc fills result. A nonzero result is logged with the type code and data address
  // and returned as the verify error. If it leaves 0, the failure is neither logged nor reported
  // to the caller.
  int32_t result = 0;
  TDCallRaveProc(nullptr, nullptr, result, 0x400);
  if (result) {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo);
    ds << "##VerifyData err " << DbgFmtHex(static_cast<uint32_t>(result)) << " at type="
       << DbgFmtNum("0x%04x", static_cast<uint32_t>(imp.GetTypeCode() & 0xFFFF)) << ", data=" << DbgFmtPtr(data);
    ds.Process();
  }
  return result;
}

}  // namespace

// --- Conversion of string data ------------------------------------------------------

ZvErr ConvertStringData(LStrHandle source, LStrHandle* out, int32_t option) {
  // Option 0 copies the text unchanged through DSCopyHandle into *out. Option 1 narrows UTF-8
  // input and option 2 turns narrow text into UTF-8; each replaces *out with a new handle. Any
  // other option gives kBadArgument.
  if (option == 0) {
    UHandle h = reinterpret_cast<UHandle>(*out);
    ZvErr err = DSCopyHandle(&h, reinterpret_cast<UHandle>(source));
    *out = reinterpret_cast<LStrHandle>(h);
    return err;
  }
  // Out-of-memory from the std::string work is caught and returned as kOutOfMemory, without
  // replacing *out.
  try {
    std::string text;
    std::string converted;
    ZvErr err = kNoError;
    if (option == 1) {
      err = StringUtils::ToNarrowStringNoThrow(source, &converted, kInputUTF8);
    } else if (option == 2) {
      text = StringUtils::ToNarrowString(source);
      err = StringUtils::ToUTF8StringNoThrow(text, &converted);
    } else {
      err = kBadArgument;
    }
    // A failed conversion still yields a handle holding an empty string, along with the error.
    if (err) converted.clear();
    *out = StringUtils::ToLStrHandle(converted);
    return err;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

// --- TDStringBaseImp -------------------------------------------------------------------

TDStringBaseImp::TDStringBaseImp(int32_t lengthWord, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDImp(name, typedefAttr), m_lengthWord(lengthWord) {}

int32_t TDStringBaseImp::ComputeHashValue() const {
  // Unsigned addition wraps instead of overflowing int32: a base hash of 0x7FFFFFFF plus a length
  // word of 1 gives 0x80000000, a negative result.
  return static_cast<int32_t>(static_cast<uint32_t>(TDImp::ComputeHashValue()) + static_cast<uint32_t>(m_lengthWord));
}

// The length word is counted before the base decides whether the record
// needs the long form of its size (a saved type's size becomes 0 there).
ZvErr TDStringBaseImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  // These 4 bytes are the single WriteI32 in FlattenTDPartsForSaving.
  if (size && writer) *size += 4;
  return TDImp::GetFlatSizeForSaving(size, writer, index);
}

int32_t TDStringBaseImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  // && runs the base check first, so the length words are compared only when it passes. Two
  // strings that differ only in length word are not the same.
  return TDImp::IsSameAs(other) && static_cast<const TDStringBaseImp&>(other).m_lengthWord == m_lengthWord;
}

void TDStringBaseImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCloneOrCheckOut(copy);
  // After the base members are copied, the copy takes this length word.
  static_cast<TDStringBaseImp*>(copy.get())->SetStringLen(m_lengthWord);
}

void TDStringBaseImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDImp::MemberCheckIn(copy);
  // copy is tested again because TDImp::MemberCheckIn takes it by reference and may change it.
  if (copy) static_cast<TDStringBaseImp*>(copy.get())->SetStringLen(m_lengthWord);
}

ZvErr TDStringBaseImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!writer) return kBadArgument;
  // The length word is this kind's only own part; the writer's error decides the result.
  writer->WriteI32(m_lengthWord);
  return writer->GetError();
}

// A short input is left to the reader's sticky error.
ZvErr TDStringBaseImp::ConstructTD(TDDataReader* reader) {
  // The hash is cleared first because the length word feeds ComputeHashValue and is about to
  // change. A null reader still leaves it cleared.
  ClearHashValue();
  if (!reader) return kBadArgument;
  m_lengthWord = reader->ReadI32();
  return kNoError;
}

int32_t TDStringBaseImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  // A string datum is one handle, the size of a pointer on the target.
  return target ? target->GetPointerSize() : static_cast<int32_t>(sizeof(void*));
}

int32_t TDStringBaseImp::VerifyData(const void* data, const QXContext*) const {
  LStrHandle h = HandleAt(data, 0);
  // A null handle stands for the empty string and passes.
  if (!h) return 0;
  // The handle must belong to the data space, have a non-negative count, and hold count + 4 bytes:
  // a count of 10 needs at least 14.
  bool ok = IsDSHandle(reinterpret_cast<UHandle>(h)) && (*h)->cnt >= 0 &&
            DSGetHandleSize(reinterpret_cast<UHandle>(h)) >= static_cast<uint32_t>((*h)->cnt) + 4;
  return ok ? 0 : ReportVerifyFailure(*this, data);
}

ZvErr TDStringBaseImp::InflateDefData(void* data, int32_t keep, int32_t clear, int32_t) const {
  // keep 0 builds a new handle, zeroing the slot first when clear is set. A nonzero keep leaves an
  // existing handle alone and fills only a null slot.
  if (keep == 0) {
    if (clear) ClearMem(data, static_cast<size_t>(DataSizeCore(nullptr)));
  } else if (HandleAt(data, 0)) {
    return kNoError;
  }
  int32_t c = Capacity();
  // With keep 0 and no capacity nothing is allocated, so the slot stays as it was (null after a
  // clear).
  if (keep == 0 && c == 0) return kNoError;
  // The room is charged as default data before it is taken; a refused charge gives kOutOfMemory.
  if (!TDChargeDefaultData(static_cast<uint64_t>(c) + 4, "InflateDefData of a string")) return kOutOfMemory;
  UHandle h = DSNewHClr(static_cast<uint32_t>(c) + 4);
  if (!h) return kOutOfMemory;
  LStrHandle s = reinterpret_cast<LStrHandle>(h);
  (*s)->cnt = IsFixed() ? c : 0;
  SetHandleAt(data, 0, s);
  return kNoError;
}

ZvErr TDStringBaseImp::DeflateData(void* begin, void* end, int32_t dispose, const HandleAllocationInterface& alloc) const {
  // Only the first handle in the range is handled. The result is a byte count, not an error.
  if (!begin || begin >= end) return 0;
  LStrHandle h = HandleAt(begin, 0);
  if (!h) return 0;
  int32_t s = static_cast<int32_t>(DSGetHandleSize(reinterpret_cast<UHandle>(h)));
  // Disposing frees the handle, nulls the slot, and returns the handle's former size.
  if (dispose) {
    alloc.Dispose(reinterpret_cast<UHandle>(h));
    SetHandleAt(begin, 0, nullptr);
    return s;
  }
  // A variable string keeps a 4-byte handle with count 0 and returns the bytes freed: a 20-byte
  // handle gives 16. A failed resize returns 0 and leaves the handle as it was.
  if (m_lengthWord == -1) {
    UHandle u = reinterpret_cast<UHandle>(h);
    if (alloc.Resize(&u, 4) != kNoError) return 0;
    h = reinterpret_cast<LStrHandle>(u);
    SetHandleAt(begin, 0, h);
    (*h)->cnt = 0;
    return s - 4;
  }
  // Bounded strings keep their room but are emptied; fixed strings keep both count and bytes. Both
  // return 0.
  if (!IsFixed()) (*h)->cnt = 0;
  return 0;
}

ZvErr TDStringBaseImp::ShrinkData(void* begin, void*, int32_t keep, const HandleAllocationInterface& alloc) const {
  // Only a variable string with keep 0 is shrunk; bounded and fixed strings keep their room.
  if (keep || !begin) return 0;
  const LStrHandle h = HandleAt(begin, 0);
  if (!h || m_lengthWord != -1) return 0;
  int32_t s = static_cast<int32_t>(DSGetHandleSize(reinterpret_cast<UHandle>(h)));
  // A 4-byte handle holds no text and stays. A larger one is disposed, the slot is nulled, and its
  // size is returned.
  if (s == 4) return 0;
  alloc.Dispose(reinterpret_cast<UHandle>(h));
  SetHandleAt(begin, 0, nullptr);
  return s;
}

uint32_t TDStringBaseImp::FlatDataSize(QXDataWriter* writer, const void* data) const {
  // Without data, a fixed string is sized at capacity + 4 and any other string at the 4-byte count
  // alone.
  uint32_t fallback = IsFixed() ? static_cast<uint32_t>(Capacity()) + 4 : 4;
  if (!data) return fallback;
  LStrHandle h = HandleAt(data, 0);
  int32_t option = TDWriterStringOptions(writer);
  // Unconverted text takes 4 bytes of count plus the text, so "abc" gives 7.
  if (option == 0) return static_cast<uint32_t>(CountOf(h)) + 4;
  LStrHandle converted = nullptr;
  // With a conversion, the size is that of the converted text, found by converting and then
  // discarding the result. A failed conversion falls back to the size used without data.
  ZvErr err = ConvertStringData(h, &converted, option);
  uint32_t size = err ? fallback : static_cast<uint32_t>(CountOf(converted)) + 4;
  if (converted) DSDisposeHandle(reinterpret_cast<UHandle>(converted));
  return size;
}

int32_t TDStringBaseImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  BinDataReader* bin = TDReaderBase(reader);
  // TDReaderBase refuses only a null reader.
  if (!bin) {
    *error = kNotSupported;
    ReportNoStream(0x4a1c3d03, "ReadData");
    return 0;
  }
  int32_t option = TDReaderStringOptions(reader);
  uint32_t before = Position(bin);
  auto consumed = [&]() { return static_cast<int32_t>(Position(bin) - before); };
  // Each element is a 4-byte count followed by that many bytes.
  for (int32_t i = 0; i < count; ++i) {
    int32_t n = bin->ReadI32();
    // A failed count read ends the loop with the reader's error and the bytes consumed so far.
    if (bin->GetError()) {
      *error = bin->GetError();
      return consumed();
    }
    // A count is believed only as far as the input holds its bytes; nothing
    // is allocated for text that is not there.
    if (n < 0 || static_cast<uint32_t>(n) > Remaining(bin)) {
      *error = kOutOfRange;
      return consumed();
    }
    // Without data the text is skipped, so the stream stays in step.
    if (!data) {
      bin->Skip(static_cast<uint32_t>(n));
      continue;
    }
    LStrHandle h = HandleAt(data, i);
    // A variable string takes the stream's count; bounded and fixed strings take their Capacity.
    int32_t c = m_lengthWord == -1 ? n : Capacity();
    // With no room and no handle, the slot stays null and the text is skipped.
    if (c == 0 && !h) {
      bin->Skip(static_cast<uint32_t>(n));
      continue;
    }
    // This is only reported; the handle is resized to the expected size below anyway.
    if (m_lengthWord != -1 && h && DSGetHandleSize(reinterpret_cast<UHandle>(h)) != static_cast<uint32_t>(c) + 4) {
      DebugStream ds(__FILE__, __LINE__, kDbgError, 0x4a1c3d04);
      ds << "fixed/bounded str was preallocated to wrong size?";
      ds.Process();
    }
    (void)kLargeStringCount;
    // A bounded or fixed string takes its capacity whatever the input holds:
    // room the type asks for is charged as default data.
    const bool preallocates = m_lengthWord != -1 && (!h || DSGetHandleSize(reinterpret_cast<UHandle>(h)) !=
                                                               static_cast<uint32_t>(c) + 4);
    // An allocation that runs out of memory is reported as kStringDataNoMemory; other errors pass
    // through.
    ZvErr err = (preallocates && !TDChargeDefaultData(static_cast<uint64_t>(c) + 4, "ReadData of a string"))
                    ? kOutOfMemory
                    : SizeHandle(&h, c);
    if (err) {
      *error = err == kOutOfMemory ? kStringDataNoMemory : err;
      return consumed();
    }
    // The handle is stored before its text is read, so the slot owns it even if a later step
    // fails.
    SetHandleAt(data, i, h);
    // Worked through with capacity 5: a count of 8 reads 5 bytes, skips 3 and sets count 5. A
    // count of 3 reads 3 and zeroes 2, setting count 5 for a fixed string and 3 for a bounded one.
    int32_t m = n < c ? n : c;
    bin->ReadBytes((*h)->str, static_cast<uint32_t>(m));
    if (c > n) ClearMem((*h)->str + n, static_cast<size_t>(c - n));
    if (c < n) bin->Skip(static_cast<uint32_t>(n - c));
    (*h)->cnt = (c < n || IsFixed()) ? c : n;
    // A short text leaves the reader's error, which is reported with the bytes consumed.
    if (bin->GetError()) {
      *error = bin->GetError();
      return consumed();
    }
    // The converted handle replaces the one read, which is disposed. A conversion error sets
    // *error and returns 0, leaving the unconverted handle in the slot.
    if (option != 0) {
      LStrHandle converted = nullptr;
      err = ConvertStringData(h, &converted, option);
      if (err) {
        if (converted) DSDisposeHandle(reinterpret_cast<UHandle>(converted));
        *error = err;
        return 0;
      }
      DSDisposeHandle(reinterpret_cast<UHandle>(h));
      SetHandleAt(data, i, converted);
    }
  }
  *error = bin->GetError();
  return consumed();
}

int32_t TDStringBaseImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  // Only a null writer leaves no stream here.
  BinDataWriter* bin = TDWriterBase(writer);
  if (!bin) {
    *error = kNotSupported;
    ReportNoStream(0x4a1c3d05, "WriteData");
    return 0;
  }
  int32_t option = TDWriterStringOptions(writer);
  uint32_t before = Position(bin);
  for (int32_t i = 0; i < count; ++i) {
    // Without data, each element is written from a null handle.
    LStrHandle h = data ? HandleAt(data, i) : nullptr;
    if (option == 0) {
      // Unconverted handles go to WriteLStr unchanged; the writer's error is read once, after the
      // loop.
      bin->WriteLStr(h);
      continue;
    }
    LStrHandle converted = nullptr;
    ZvErr err = ConvertStringData(h, &converted, option);
    // A conversion error sets *error and returns 0; the elements before it are already written.
    if (err) {
      if (converted) DSDisposeHandle(reinterpret_cast<UHandle>(converted));
      *error = err;
      return 0;
    }
    bin->WriteLStr(converted);
    // The converted handle belongs to this loop and is freed right after it is written.
    if (converted) DSDisposeHandle(reinterpret_cast<UHandle>(converted));
  }
  *error = bin->GetError();
  return static_cast<int32_t>(Position(bin) - before);
}

TDDataStep TDStringBaseImp::LStrStep() const {
  TDDataStep step;
  // Only variable strings get the LStr step; bounded and fixed strings keep the default step.
  if (m_lengthWord == -1) step.kind = TDStepKind::kLStr;
  return step;
}

ZvErr TDStringBaseImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  LStrHandle s = HandleAt(src, 0);
  // A variable string is copied with CopyLStr, which may replace the destination handle;
  // WithHandleAt stores the new one back.
  if (m_lengthWord == -1) return WithHandleAt(dst, [s](LStrHandle* d) { return CopyLStr(s, d); });
  // A bounded or fixed destination must hold its room before CopyBndFixString runs, so a null one
  // is built first.
  if (!HandleAt(dst, 0)) {
    ZvErr err = InflateDefData(dst, 0, 1, 0);
    if (err) return err;
  }
  return WithHandleAt(dst, [&](LStrHandle* d) { return CopyBndFixString(s, d, m_lengthWord); });
}

ZvErr TDStringBaseImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const {
  int16_t from = GetTypeCode();
  int16_t to = destination ? destination->GetTypeCode() : kTDNullCode;
  // Equal type codes are allowed, and string-to-tag in either direction. A null destination has
  // kTDNullCode.
  bool allowed = from == to || (from == kTDStringCode && to == kTDTagCode) || (from == kTDTagCode && to == kTDStringCode);
  if (!allowed) {
    ReportBadConversion(destination, *this, "0x%08x");
    return kBadArgument;
  }
  // The destination's length word, not this one's, chooses the copy: -1 copies the whole text, and
  // any other word makes a bounded or fixed copy.
  const auto* into = static_cast<const TDStringBaseImp*>(destination);
  LStrHandle s = HandleAt(src, 0);
  if (into->m_lengthWord == -1) return WithHandleAt(dst, [s](LStrHandle* d) { return CopyLStr(s, d); });
  if (!HandleAt(dst, 0)) {
    // The destination's own InflateDefData builds the room, with the caller's flags.
    ZvErr err = destination->InflateDefData(dst, 0, 1, flags);
    if (err) return err;
  }
  return WithHandleAt(dst, [&](LStrHandle* d) { return CopyBndFixString(s, d, into->m_lengthWord); });
}

ZvErr TDStringBaseImp::ResetToDefaultData(void* data) const {
  // A variable string is reset by copying from a null source. A bounded or fixed string is built
  // first if needed, then reset the same way.
  if (m_lengthWord == -1) return WithHandleAt(data, [](LStrHandle* d) { return CopyLStr(nullptr, d); });
  if (!HandleAt(data, 0)) {
    ZvErr err = InflateDefData(data, 0, 1, 0);
    if (err) return err;
  }
  return WithHandleAt(data, [this](LStrHandle* d) { return CopyBndFixString(nullptr, d, m_lengthWord); });
}

void TDStringBaseImp::PrintDebugStr(const unsigned char* prefix) const {
  // A null prefix prints as empty.
  const char* p = prefix ? reinterpret_cast<const char*>(prefix) : "";
  DebugStream ds(__FILE__, __LINE__, kDbgInfo);
  ds << p << "strlen = " << m_lengthWord;
  ds.Process();
  TDImp::PrintDebugStr(prefix);
}

void TDStringBaseImp::PrintKind(const unsigned char* prefix, const char* text) const {
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  DebugStream ds(__FILE__, __LINE__, kDbgInfo);
  ds << reinterpret_cast<const char*>(inner) << text;
  ds.Process();
  // The call is qualified so it does not dispatch virtually. Each kind's PrintDebugStr calls
  // PrintKind, so a virtual call would come back here without end.
  TDStringBaseImp::PrintDebugStr(inner);
}

int32_t TDStringBaseImp::CompareForSorting(const TDImp* other) const {
  // Length words are compared as signed values. Fixed words have the top bit set and sort first,
  // then -1 (variable), then bounds: 0x80000005 < -1 < 5.
  int32_t theirs = static_cast<const TDStringBaseImp*>(other)->m_lengthWord;
  if (m_lengthWord == theirs) return 0;
  return m_lengthWord > theirs ? 1 : -1;
}

// --- Comparison of the kinds --------------------------------------------------------------

namespace {

// -1 marks a variable string. Any other word with the top bit set is fixed, with its capacity in
// the low 31 bits: 0x80000010 is fixed 16. Non-negative words are bounds.
bool FixedWord(int32_t w) { return w != -1 && (w & 0x80000000) != 0; }

// Bit 0x80000: a directional comparison into a destination that may lose
// text (this one fixed, the other not fixed or longer).
bool MayLose(int32_t mine, int32_t theirs, int32_t options) {
  // This needs option 0x2000 without 0x10, and this side must be fixed. Fixed 10 against fixed 20
  // or against -1 may lose; fixed 20 against fixed 10 may not.
  if (!(options & 0x2000) || (options & 0x10) || !FixedWord(mine)) return false;
  return !FixedWord(theirs) || (theirs & 0x7FFFFFFF) > (mine & 0x7FFFFFFF);
}

int32_t CmpPictOrPath(const TDStringBaseImp& self, const TDImp* other, int32_t options) {
  // A different kind scores 0x100 and the same length word scores 0. Any other word scores 8, with
  // bit 0x80000 added when MayLose holds.
  if (other->GetTypeCode() != self.GetTypeCode()) return 0x100;
  int32_t theirs = static_cast<const TDStringBaseImp*>(other)->GetStringLen();
  if (theirs == self.GetStringLen()) return 0;
  return MayLose(self.GetStringLen(), theirs, options) ? 0x80008 : 8;
}

int32_t CmpStringLike(const TDStringBaseImp& self, const TDImp* other, int32_t options) {
  int32_t result;
  int16_t code = other->GetTypeCode();
  // The base score depends on the other kind. A string or sub-string scores 0 when it is this kind
  // or option 0x10 is set, else 8. A tag scores 10 against a sub-string and 2 otherwise. A refnum
  // tag scores 16, or 0x80010 under option 0x2000. A notifier or queue ref scores 0 under option
  // 0x100. Anything else returns 0x100 at once.
  if (code == kTDStringCode || code == kTDSubStringCode) {
    result = (code == self.GetTypeCode() || (options & 0x10)) ? 0 : 8;
  } else if (code == kTDTagCode) {
    result = self.IsSubStringOnly() ? 10 : 2;
  } else if (other->IsRefnumTag()) {
    result = (options & 0x2000) ? 0x80010 : 16;
  } else if ((options & 0x100) && (other->IsNotifierRef() || other->IsQueueRef())) {
    result = 0;
  } else {
    return 0x100;
  }
  if (other->IsStringBase()) {
    int32_t mine = self.GetStringLen();
    int32_t theirs = static_cast<const TDStringBaseImp*>(other)->GetStringLen();
    // When the words differ, two fixed ones replace the score with 8; otherwise 8 is added unless
    // option 0x10 is set. A string with -1 against a string bounded at 10, with no options, scores
    // 0 + 8 = 8.
    if (mine != theirs) {
      if (FixedWord(mine) && FixedWord(theirs)) {
        result = 8;
      } else if (!(options & 0x10)) {
        result += 8;
      }
    }
    if (MayLose(mine, theirs, options)) result += 0x80000;
  } else if (MayLose(self.GetStringLen(), -1, options)) {
    result += 0x80000;
  }
  return result;
}

}  // namespace

// --- String -------------------------------------------------------------------------

TDImpPtr TDStringImp::MakeEmptyImp() const {
  // An empty string type has length word -1, so it is variable.
  return TDImpPtr(new (std::nothrow) TDStringImp(-1, TDNameImpPtr(), TDTypedefImpPtr()));
}

ZvErr TDStringImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const {
  // A sub-string destination gets a record that points into this handle's text without copying it.
  // It therefore stays valid only while that handle is unchanged. The record's length is the text
  // count, cut to a bound or set to a fixed capacity: a 12-byte text gives 5 under bound 5 and 8
  // under 0x80000008.
  if (destination && destination->IsSubStringOnly()) {
    LStrHandle h = HandleAt(src, 0);
    TDSubStringFields f{h && *h ? (*h)->str : nullptr, CountOf(h), 1};
    int32_t w = static_cast<const TDStringBaseImp*>(destination)->GetStringLen();
    if (FixedWord(w)) {
      f.length = w & 0x7FFFFFFF;
    } else if (w != -1 && w < f.length) {
      f.length = w;
    }
    TDSetSubStringFields(dst, f);
    return kNoError;
  }
  if (destination && destination->IsRefnum()) {
    LStrHandle h = HandleAt(src, 0);
    // A null handle converts to nothing and succeeds, leaving dst untouched.
    if (!h) return kNoError;
    // The reference manager of the refnum kinds is not part of this library
    // yet; the host's find-ref-obj procedure names the object.
    return TDCallFindRefObjTDR(*h, dst, TDR(TDImpPtr(const_cast<TDImp*>(destination)), 1));
  }
  // Other destinations follow the base rules by type code.
  return TDStringBaseImp::CopyDataConvertCore(destination, src, dst, flags);
}

void TDStringImp::PrintDebugStr(const unsigned char* prefix) const { PrintKind(prefix, "type = string"); }

int32_t TDStringImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  return CmpStringLike(*this, other, options);
}

// --- Picture ------------------------------------------------------------------------

TDImpPtr TDPictImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDPictImp(-1, TDNameImpPtr(), TDTypedefImpPtr()));
}
void TDPictImp::PrintDebugStr(const unsigned char* prefix) const { PrintKind(prefix, "type = picture"); }
int32_t TDPictImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  return CmpPictOrPath(*this, other, options);
}

// --- Path -----------------------------------------------------------------------------

TDImpPtr TDPathImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDPathImp(-1, TDNameImpPtr(), TDTypedefImpPtr()));
}

int32_t TDPathImp::VerifyData(const void* data, const QXContext*) const {
  Path p = *static_cast<const Path*>(data);
  // A null path passes; any other path must satisfy FIsSanePath.
  if (!p || FIsSanePath(p)) return 0;
  return ReportVerifyFailure(*this, data);
}

ZvErr TDPathImp::InflateDefData(void* data, int32_t keep, int32_t clear, int32_t) const {
  // As for strings, a nonzero keep leaves an existing path alone and fills only a null slot. Each
  // new datum is an empty path.
  if (keep == 0) {
    if (clear) ClearMem(data, static_cast<size_t>(DataSizeCore(nullptr)));
  } else if (*static_cast<Path*>(data)) {
    return kNoError;
  }
  Path p = FEmptyPath(nullptr);
  if (!p) return kOutOfMemory;
  *static_cast<Path*>(data) = p;
  return kNoError;
}

ZvErr TDPathImp::DeflateData(void* begin, void* end, int32_t dispose, const HandleAllocationInterface&) const {
  if (!begin || begin >= end) return 0;
  Path* p = static_cast<Path*>(begin);
  if (!*p) return 0;
  // Disposing destroys the path; otherwise it is emptied in place. No byte count is returned in
  // either case.
  if (dispose) {
    FDestroyPath(p);
  } else {
    FEmptyPath(*p);
  }
  return 0;
}

ZvErr TDPathImp::ShrinkData(void* begin, void*, int32_t keep, const HandleAllocationInterface&) const {
  if (keep || !begin || !*static_cast<Path*>(begin)) return 0;
  // This acts only with keep 0 and a path present, and returns FShrinkPath's result.
  return FShrinkPath(*static_cast<Path*>(begin));
}

uint32_t TDPathImp::FlatDataSize(QXDataWriter* writer, const void* data) const {
  if (!data) return 12;
  BinDataWriter* bin = TDWriterBase(writer);
  // Without an endianizer on the writer, paths are flattened big-endian. The size comes from
  // flattening with no buffer.
  const Endianizer* order = bin && bin->GetEndianizer() ? bin->GetEndianizer() : BigEndianizer();
  uint32_t size = 0;
  FFlattenPath2(*static_cast<const Path*>(data), nullptr, order, &size);
  return size;
}

int32_t TDPathImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  BinDataReader* bin = TDReaderBase(reader);
  // The path reader works on the InputBuf itself, so a buffer is required as well as a reader.
  if (!bin || !bin->GetBuffer()) {
    *error = kNotSupported;
    ReportNoStream(0x4a1c3d06, "ReadData");
    return 0;
  }
  InputBuf* in = bin->GetBuffer();
  const Endianizer* order = bin->GetEndianizer() ? bin->GetEndianizer() : BigEndianizer();
  uint32_t before = in->GetPosition();
  // The loop runs only while *error is 0, so the caller must pass it cleared. It stops at the
  // first path that fails.
  for (int32_t i = 0; i < count && *error == 0; ++i) {
    Path* out = data ? static_cast<Path*>(data) + i : nullptr;
    *error = FUnFlattenPath2(in, out, order);
  }
  return static_cast<int32_t>(in->GetPosition() - before);
}

int32_t TDPathImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  BinDataWriter* bin = TDWriterBase(writer);
  if (!bin) {
    *error = kNotSupported;
    ReportNoStream(0x4a1c3d07, "WriteData");
    return 0;
  }
  const Endianizer* order = bin->GetEndianizer() ? bin->GetEndianizer() : BigEndianizer();
  uint32_t before = Position(bin);
  for (int32_t i = 0; i < count && bin->GetError() == 0; ++i) {
    // Without data, each path is flattened as null.
    Path p = data ? static_cast<const Path*>(data)[i] : nullptr;
    ZvErr err = FFlattenPath2(p, bin->GetBuffer(), order);
    if (err) {
      // The flatten error is set on the writer so that GetError reports it below.
      bin->SetError(err);
      break;
    }
  }
  *error = bin->GetError();
  return static_cast<int32_t>(Position(bin) - before);
}

ZvErr TDPathImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  return CopyPath(*static_cast<const Path*>(src), static_cast<Path*>(dst));
}

ZvErr TDPathImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t) const {
  if (destination && destination->IsPath()) return CopyPath(*static_cast<const Path*>(src), static_cast<Path*>(dst));
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x4a1c3d08);
  ds << "CopyDataConvert:  destination is not a path!";
  ds.Process();
  return kBadArgument;
}

ZvErr TDPathImp::ResetToDefaultData(void* data) const {
  // A null path stays null; any other path is emptied in place.
  Path p = *static_cast<Path*>(data);
  if (p) FEmptyPath(p);
  return kNoError;
}

void TDPathImp::PrintDebugStr(const unsigned char* prefix) const { PrintKind(prefix, "type = path"); }
int32_t TDPathImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  return CmpPictOrPath(*this, other, options);
}

// --- Sub-string -----------------------------------------------------------------------------

TDSubStringFields TDGetSubStringFields(const void* record) {
  // The host layout is used because the record lives in host memory, and memcpy reads the fields
  // at any alignment. On a host with alignment 8 and 8-byte pointers, the length is at 8 and the
  // stride at 16.
  RecLayout l = SubStringLayout(nullptr);
  const uint8_t* r = static_cast<const uint8_t*>(record);
  TDSubStringFields f;
  memcpy(&f.dataPtr, r, sizeof f.dataPtr);
  memcpy(&f.length, r + l.lengthOffset, sizeof f.length);
  memcpy(&f.stride, r + l.strideOffset, sizeof f.stride);
  return f;
}

void TDSetSubStringFields(void* record, const TDSubStringFields& f) {
  // This mirrors TDGetSubStringFields, using the same host layout.
  RecLayout l = SubStringLayout(nullptr);
  uint8_t* r = static_cast<uint8_t*>(record);
  memcpy(r, &f.dataPtr, sizeof f.dataPtr);
  memcpy(r + l.lengthOffset, &f.length, sizeof f.length);
  memcpy(r + l.strideOffset, &f.stride, sizeof f.stride);
}

TDImpPtr TDSubStringImp::FullTypeOfSubType() const {
  // Wraps this in a read handle and converts it to a string type with the same name, typedef,
  // length word and flags.
  return TDRSubString(TDImpPtr(const_cast<TDSubStringImp*>(this)), 1).ConvertToString().GetImpPtr();
}

TDImpPtr TDSubStringImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDSubStringImp(-1, TDNameImpPtr(), TDTypedefImpPtr()));
}

// This is the record size from SubStringLayout: 24 on a host with alignment 8 and 8-byte pointers,
// and 12 on a 32-bit target with alignment 4.
int32_t TDSubStringImp::DataSizeCore(ITargetPlatformAlignment* target) const { return SubStringLayout(target).size; }

int32_t TDSubStringImp::GetAlignment(ITargetPlatformAlignment* target) const {
  return target ? target->GetPointerSize() : static_cast<int32_t>(sizeof(void*));
}

int32_t TDSubStringImp::VerifyData(const void* data, const QXContext*) const {
  TDSubStringFields f = TDGetSubStringFields(data);
  // An empty record may have stride 0 or 1; a non-empty one needs a text and stride 1. {null, 0,
  // 0} passes and {text, 5, 2} fails.
  bool ok = (f.length == 0 && (f.stride == 0 || f.stride == 1)) || (f.length > 0 && f.dataPtr && f.stride == 1);
  return ok ? 0 : ReportVerifyFailure(*this, data);
}

ZvErr TDSubStringImp::InflateDefData(void* data, int32_t keep, int32_t clear, int32_t) const {
  // The record borrows its text, so there is nothing to allocate; keep 0 with clear zeroes it.
  if (keep == 0 && clear) ClearMem(data, static_cast<size_t>(DataSizeCore(nullptr)));
  return kNoError;
}

uint32_t TDSubStringImp::FlatDataSize(QXDataWriter*, const void* data) const {
  if (data) {
    // A negative length counts as 0. The 4 bytes are the count written before the text.
    int32_t n = TDGetSubStringFields(data).length;
    return static_cast<uint32_t>(n < 0 ? 0 : n) + 4;
  }
  // Without data, a fixed type is sized at capacity + 4 and any other at 0.
  return IsFixed() ? static_cast<uint32_t>(Capacity()) + 4 : 0;
}

// A sub-string's datum points into a string it does not own: there is
// nothing a read could make it point at. The read fails, so that nothing
// after it (the next elements of a cluster) is read from its bytes; they read
// back with a string type.
int32_t TDSubStringImp::ReadData(QXDataReader*, void*, int32_t, int32_t* error) const {
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x4a1c3d09);
  ds << "ReadData does not handle subStrings!";
  ds.Process();
  if (error) *error = kBadArgument;
  return 0;
}

int32_t TDSubStringImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  BinDataWriter* bin = TDWriterBase(writer);
  if (!bin) {
    *error = kNotSupported;
    ReportNoStream(0x4a1c3d0a, "WriteData");
    return 0;
  }
  uint32_t before = Position(bin);
  // Records are stepped by the host record size.
  int32_t size = DataSizeCore(nullptr);
  for (int32_t i = 0; i < count && data; ++i) {
    TDSubStringFields f = TDGetSubStringFields(static_cast<const uint8_t*>(data) + i * size);
    // This is only reported; the bytes are still taken contiguously from dataPtr.
    if (f.stride != 1) {
      DebugStream ds(__FILE__, __LINE__, kDbgError, 0x4a1c3d0b);
      ds << "QXDataWriter::WriteData : substring stride == " << static_cast<long long>(f.stride) << "?";
      ds.Process();
    }
    // A negative length or a null text would read outside any string: it is
    // written as an empty one.
    int32_t n = (f.length > 0 && f.dataPtr) ? f.length : 0;
    // A 4-byte count followed by the bytes, which is the form TDStringBaseImp::ReadData expects.
    bin->WriteI32(n);
    if (n) bin->WriteBytes(f.dataPtr, static_cast<uint32_t>(n));
  }
  *error = bin->GetError();
  return static_cast<int32_t>(Position(bin) - before);
}

ZvErr TDSubStringImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  // The record is copied whole, so the copy borrows the same text.
  MoveBlock(src, dst, static_cast<size_t>(DataSizeCore(nullptr)));
  return kNoError;
}

ZvErr TDSubStringImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t) const {
  TDSubStringFields f = TDGetSubStringFields(src);
  // Into another sub-string, the record is re-limited as in TDStringImp::CopyDataConvertCore.
  if (destination && destination->IsSubStringOnly()) {
    int32_t w = static_cast<const TDStringBaseImp*>(destination)->GetStringLen();
    if (FixedWord(w)) {
      f.length = w & 0x7FFFFFFF;
    } else if (w != -1 && w < f.length) {
      f.length = w;
    }
    TDSetSubStringFields(dst, f);
    return kNoError;
  }
  // AsSubstring keeps a stride too wide for 32 bits from wrapping onto 1.
  const substring sub = AsSubstring(f);
  // A tag gets a new string handle holding the text. A string destination gets a whole copy for -1
  // and a bounded or fixed copy otherwise.
  if (destination && destination->IsTag()) return WithHandleAt(dst, [&](LStrHandle* d) { return CopySString(&sub, d); });
  if (destination && destination->IsStringOnly()) {
    int32_t w = static_cast<const TDStringBaseImp*>(destination)->GetStringLen();
    if (w == -1) return WithHandleAt(dst, [&](LStrHandle* d) { return CopySString(&sub, d); });
    return WithHandleAt(dst, [&](LStrHandle* d) { return CopySBndFixString(&sub, d, w); });
  }
  ReportBadConversion(destination, *this, "0x%04x");
  return kBadArgument;
}

ZvErr TDSubStringImp::ResetToDefaultData(void* data) const {
  // The default record is all zero (no text, length 0, stride 0), which VerifyData accepts.
  ClearMem(data, static_cast<size_t>(DataSizeCore(nullptr)));
  return kNoError;
}

void TDSubStringImp::PrintDebugStr(const unsigned char* prefix) const { PrintKind(prefix, "type = substring"); }
int32_t TDSubStringImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  return CmpStringLike(*this, other, options);
}

// --- Visiting -------------------------------------------------------------------------------

QX_TD_VISIT_FALLBACK(String)
QX_TD_VISIT_FALLBACK(Pict)
QX_TD_VISIT_FALLBACK(Path)
QX_TD_VISIT_FALLBACK(SubString)

void TDStringImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRString, TDWString>(this, visitor); }
void TDPictImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRPict, TDWPict>(this, visitor); }
void TDPathImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRPath, TDWPath>(this, visitor); }
void TDSubStringImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRSubString, TDWSubString>(this, visitor); }

// --- Handles --------------------------------------------------------------------------------

int32_t TDRStringBase::GetStringLen() const {
  // A handle without an imp gives 0, and SetStringLen below then does nothing.
  return m_imp ? static_cast<TDStringBaseImp*>(m_imp.get())->GetStringLen() : 0;
}
int32_t TDWStringBase::GetStringLen() const {
  return m_imp ? static_cast<TDStringBaseImp*>(m_imp.get())->GetStringLen() : 0;
}
void TDWStringBase::SetStringLen(int32_t lengthWord) const {
  if (m_imp) static_cast<TDStringBaseImp*>(m_imp.get())->SetStringLen(lengthWord);
}

namespace {
template <class Imp>
TDImpPtr NewString(const unsigned char* name, int32_t lengthWord) {
  // A name that cannot be set drops the imp, so the handle is left without one.
  TDImpPtr p(new (std::nothrow) Imp(lengthWord, TDNameImpPtr(), TDTypedefImpPtr()));
  if (p && name && name[0] && p->SetName(name) != kNoError) return TDImpPtr();
  return p;
}

// The other kind with this one's name, typedef, length word and flags; not
// interned.
template <class Imp>
TDImpPtr ConvertKind(const TDImpPtr& from) {
  if (!from) return TDImpPtr();
  const auto* src = static_cast<const TDStringBaseImp*>(from.get());
  TDImpPtr p(new (std::nothrow) Imp(src->GetStringLen(), src->GetNameImpPtr(), src->GetTypedefImpPtr()));
  // SetFlagBits with true sets every flag bit that is set on the source.
  if (p) p->SetFlagBits(src->GetFlags(), true);
  return p;
}
}  // namespace

#define QX_DEFINE_STRING_HANDLES(Kind, ImpClass)                                                 \
  TDR##Kind::TDR##Kind(const unsigned char* name, int32_t lengthWord) {                          \
    TDImpPtr imp = NewString<ImpClass>(name, lengthWord);                                        \
    if (imp) m_imp = imp->CheckIn();                                                             \
  }                                                                                              \
  TDW##Kind TDR##Kind::CheckOut() const {                                                        \
    return m_imp ? TDW##Kind(m_imp->CloneOrCheckOut(), 1) : TDW##Kind(TDImpPtr(), 0);            \
  }                                                                                              \
  TDW##Kind::TDW##Kind(const unsigned char* name, int32_t lengthWord) {                          \
    m_imp = NewString<ImpClass>(name, lengthWord);                                               \
  }                                                                                              \
  TDR##Kind TDW##Kind::CheckIn() const {                                                         \
    return m_imp ? TDR##Kind(m_imp->CheckIn(), 1) : TDR##Kind(TDImpPtr(), 0);                    \
  }                                                                                              \
  TDW##Kind TDW##Kind::Clone() const {                                                           \
    return m_imp ? TDW##Kind(m_imp->CloneOrCheckOut(), 1) : TDW##Kind(TDImpPtr(), 0);            \
  }

QX_DEFINE_STRING_HANDLES(String, TDStringImp)
QX_DEFINE_STRING_HANDLES(Pict, TDPictImp)
QX_DEFINE_STRING_HANDLES(Path, TDPathImp)
QX_DEFINE_STRING_HANDLES(SubString, TDSubStringImp)

TDRSubString TDRString::ConvertToSubString() const {
  // The converted handle wraps a fresh imp that is not checked in.
  return TDRSubString(ConvertKind<TDSubStringImp>(m_imp), 1);
}
TDWSubString TDWString::ConvertToSubString() const {
  return TDWSubString(ConvertKind<TDSubStringImp>(m_imp), 1);
}
TDRString TDRSubString::ConvertToString() const { return TDRString(ConvertKind<TDStringImp>(m_imp), 1); }
TDWString TDWSubString::ConvertToString() const { return TDWString(ConvertKind<TDStringImp>(m_imp), 1); }

// This is the offset on the given target: 4 on a 32-bit target, 8 with 8-byte pointers. Without an
// imp it is 0.
uint32_t TDRSubString::GetLengthOffset(ITargetPlatformAlignment* target) const {
  if (!m_imp) return 0;
  return static_cast<uint32_t>(SubStringLayout(target).lengthOffset);
}
uint32_t TDWSubString::GetLengthOffset(ITargetPlatformAlignment* target) const {
  if (!m_imp) return 0;
  return static_cast<uint32_t>(SubStringLayout(target).lengthOffset);
}
// The data pointer is the record's first field on every target.
uint32_t TDRSubString::GetStringPtrOffset(ITargetPlatformAlignment*) const { return 0; }
uint32_t TDWSubString::GetStringPtrOffset(ITargetPlatformAlignment*) const { return 0; }

// --- Shared default types -----------------------------------------------------------------

const TDR& GetStringTD() {
  // Each getter keeps its own entry, which SharedType fills and returns from.
  static GlobalTypeEntry entry;
  return SharedType<TDRString>(entry);
}
const TDR& GetPictTD() {
  static GlobalTypeEntry entry;
  return SharedType<TDRPict>(entry);
}
const TDR& GetPathTD() {
  static GlobalTypeEntry entry;
  return SharedType<TDRPath>(entry);
}
const TDR& GetSubStringTD() {
  static GlobalTypeEntry entry;
  return SharedType<TDRSubString>(entry);
}

// Built once, thread-safely; the entry lists it with the other shared types.
const TDRCluster& GetSubStringRecTD() {
  static GlobalTypeEntry entry;
  // The lambda runs once, under the thread-safe initialization of function-local statics. Its
  // fields (pointer, int32, pointer) give the order that SubStringLayout assumes. The stride is
  // declared pointer-sized, so it follows the pointer rules there.
  static const TDRCluster handle = [] {
    TDWCluster record(reinterpret_cast<const unsigned char*>("SubStringRec"));
    record << TDWPtr(reinterpret_cast<const unsigned char*>("dataPtr"))
           << TDWInt32(reinterpret_cast<const unsigned char*>("length"))
           << TDWPtr(reinterpret_cast<const unsigned char*>("stride"));
    TDRCluster interned = record.CheckIn();
    // The interned cluster is registered on this getter's entry.
    TDRegisterType(&entry, interned);
    return interned;
  }();
  return handle;
}

// --- Factories -----------------------------------------------------------------------

QX_DEFINE_KIND_FACTORY(String, new (std::nothrow) TDStringImp(-1, TDNameImpPtr(), TDTypedefImpPtr()),
                       GetStringTD().GetImpPtr())
QX_DEFINE_KIND_FACTORY(Pict, new (std::nothrow) TDPictImp(-1, TDNameImpPtr(), TDTypedefImpPtr()),
                       GetPictTD().GetImpPtr())
QX_DEFINE_KIND_FACTORY(Path, new (std::nothrow) TDPathImp(-1, TDNameImpPtr(), TDTypedefImpPtr()),
                       GetPathTD().GetImpPtr())
QX_DEFINE_KIND_FACTORY(SubString, new (std::nothrow) TDSubStringImp(-1, TDNameImpPtr(), TDTypedefImpPtr()), TDImpPtr())
