// The block kinds: sized and aligned runs of bytes, type and void blocks that
// take their extent from an element, and the repeated block, whose data walks
// count repeats of its element.

#include "typhold/TDBlock.h"

#include <cstring>
#include <new>

#include "typhold/FlattenedTypeCache.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDDataType.h"
#include "zorvik/DebugStream.h"
#include "zorvik/ZVMemory.h"

namespace {

// Implements the block type descriptors: fixed-size byte blocks (plain and aligned), type and void
// blocks that wrap one element, and repeated blocks that lay out a count of elements, along with
// their read and writable handles and their factories. Each Imp kind writes its own fields in
// FlattenTDPartsForSaving, reads them back in the same order in ConstructTD, and includes them in
// its hash, identity, comparison and sort order. Every setter clears the cached hash, because the
// changed field is part of it. Repeated-block data operations walk the elements one at a time:
// they align a pointer with AlignAddress before each element and then step by the element's
// DataSizeCore. Handles wrap an Imp pointer, and CheckIn, CheckOut and Clone move between read
// handles and writable handles.
const unsigned char kNoPrefix[1] = {0};

// A null prefix is replaced by kNoPrefix, so the debug stream always receives a valid pointer.
const char* Text(const unsigned char* prefix) { return reinterpret_cast<const char*>(prefix ? prefix : kNoPrefix); }

// Emits one info-level debug line made of the prefix followed by the text. Nothing is output until
// Process is called.
void PrintLine(const unsigned char* prefix, const char* text) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo);
  ds << Text(prefix) << text;
  ds.Process();
}

// Same as PrintLine, with the value streamed after the text. Used here for sizes, alignments and
// repeat counts.
template <class T>
void PrintValue(const unsigned char* prefix, const char* text, T value) {
  DebugStream ds(__FILE__, __LINE__, kDbgInfo);
  ds << Text(prefix) << text << value;
  ds.Process();
}

// Returns p moved forward by n bytes. const is dropped so the same helper can step through both
// source and destination data.
uint8_t* Advance(const void* p, int32_t n) { return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) + n; }

// Aligns an address the way AlignDatumCore aligns an offset.
uint8_t* AlignAddress(const TDImp& t, const void* p) {
  // Only the low 31 bits of the address are treated as an offset, so it fits the int that
  // AlignDatumCore takes. The pointer is then moved by the difference. For example, if
  // AlignDatumCore rounds 0x1003 up to 0x1004, the pointer advances by 1 byte.
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  int aligned = t.AlignDatumCore(static_cast<int>(a & 0x7FFFFFFF), nullptr);
  return Advance(p, aligned - static_cast<int>(a & 0x7FFFFFFF));
}

// This is the alignment with no target platform given. The type and void blocks use it as the last
// tie-breaker when sorting.
int32_t HostAlignmentOf(const TDImp* t) { return t->GetAlignment(nullptr); }

}  // namespace

// --- TDSizedBlockImp -------------------------------------------------------------

TDSizedBlockImp::TDSizedBlockImp(int32_t size, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDImp(name, typedefAttr), m_size(size) {}

// The size is added to the base hash in unsigned arithmetic, so wraparound is well defined. A base
// hash of 100 with a size of 8 gives 108.
int32_t TDSizedBlockImp::ComputeHashValue() const {
  return static_cast<int32_t>(static_cast<uint32_t>(TDImp::ComputeHashValue()) + static_cast<uint32_t>(m_size));
}

// Adds the 4 bytes of the int32 size that FlattenTDPartsForSaving writes. They are counted only
// when both size and writer are given. Keep this number in step with that method.
ZvErr TDSizedBlockImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (size && writer) *size += 4;
  return TDImp::GetFlatSizeForSaving(size, writer, index);
}

// A pointer match returns early. Otherwise the static_cast to TDSizedBlockImp is evaluated only
// when TDImp::IsSameAs is nonzero, because && short-circuits.
int32_t TDSizedBlockImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  return TDImp::IsSameAs(other) && static_cast<const TDSizedBlockImp&>(other).m_size == m_size;
}

// Writes only the size field, which is the 4 bytes counted in GetFlatSizeForSaving.
ZvErr TDSizedBlockImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!writer) return kBadArgument;
  writer->WriteI32(m_size);
  return writer->GetError();
}

// A short payload is left to the reader's sticky error.
namespace {

// A block of negative size lays out no data: its neighbours in a cluster
// would lie before the datum.
ZvErr RefuseNegativeSize(TDDataReader* reader, int32_t size) {
  // An error the reader already holds is returned unchanged, so a short payload reports its own
  // code. For a size such as -4, this function logs the size, sets kOutOfRange on the reader so
  // later reads also see the failure, and returns kOutOfRange.
  if (reader->GetError() || size >= 0) return reader->GetError();
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x4b1e0c66);
  ds << "block of " << size << " bytes";
  ds.Process();
  reader->SetError(kOutOfRange);
  return kOutOfRange;
}

}  // namespace

// The hash is cleared before m_size is replaced, because the size is part of the hash.
ZvErr TDSizedBlockImp::ConstructTD(TDDataReader* reader) {
  ClearHashValue();
  if (!reader) return kBadArgument;
  m_size = reader->ReadI32();
  return RefuseNegativeSize(reader, m_size);
}

// Copies DataSizeCore bytes as one raw run. A size of zero or less copies nothing and still
// returns kNoError.
ZvErr TDSizedBlockImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  int32_t n = DataSizeCore(nullptr);
  if (n > 0) MoveBlock(src, dst, static_cast<size_t>(n));
  return kNoError;
}

// No bytes are converted. The destination must have the same type code and the same size;
// otherwise the mismatch is logged and kBadArgument is returned.
ZvErr TDSizedBlockImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t) const {
  if (!destination || destination->GetTypeCode() != GetTypeCode()) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0xd436802f);
    ds << "CopyDataConvert tcDst="
       << DbgFmtHex(static_cast<uint32_t>(destination ? destination->GetTypeCode() : kTDNullCode))
       << ", tcSrc=" << DbgFmtHex(static_cast<uint32_t>(GetTypeCode()));
    ds.Process();
    return kBadArgument;
  }
  // This cast relies on the type-code check above.
  const int32_t theirs = static_cast<const TDSizedBlockImp*>(destination)->m_size;
  if (theirs != m_size) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x1df318eb);
    ds << "CopyDataConvert sz=" << theirs << ", szSrc=" << m_size;
    ds.Process();
    return kBadArgument;
  }
  if (m_size > 0) MoveBlock(src, dst, static_cast<size_t>(m_size));
  return kNoError;
}

QX_TD_VISIT_FALLBACK(SizedBlock)
QX_TD_VISIT_FALLBACK(Block)
QX_TD_VISIT_FALLBACK(AlignedBlock)
QX_TD_VISIT_FALLBACK(TypeBlock)
QX_TD_VISIT_FALLBACK(VoidBlock)
QX_TD_VISIT_FALLBACK(RepeatedBlock)

void TDSizedBlockImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRSizedBlock, TDWSizedBlock>(this, visitor); }

// Prints only the size, with no type line and no base fields. The subclasses print those
// themselves.
void TDSizedBlockImp::PrintDebugStr(const unsigned char* prefix) const {
  PrintValue(prefix, "block size = ", m_size);
}

// Sorts by size in ascending order. The sign of the difference gives the order; for example, sizes
// 4 and 12 give -8.
int32_t TDSizedBlockImp::CompareForSorting(const TDImp* other) const {
  return m_size - static_cast<const TDSizedBlockImp*>(other)->m_size;
}

// The hash is cleared because the size is part of it.
void TDSizedBlockImp::SetBlockSize(int32_t size) {
  ClearHashValue();
  m_size = size;
}

// --- TDBlockImp ------------------------------------------------------------------

TDBlockImp::TDBlockImp(int32_t size, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDSizedBlockImp(size, name, typedefAttr) {}

// The new Imp keeps the size and drops the name and typedef. Because of nothrow, the returned
// pointer is empty if allocation fails.
TDImpPtr TDBlockImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDBlockImp(m_size, TDNameImpPtr(), TDTypedefImpPtr()));
}

void TDBlockImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRBlock, TDWBlock>(this, visitor); }

void TDBlockImp::PrintDebugStr(const unsigned char* prefix) const {
  // A 256-byte buffer holds the prefix extended by TDExtendDebugPrefix. The type, the size and
  // then the base fields all print one level deeper than the caller's prefix.
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  PrintLine(inner, "type = block");
  PrintValue(inner, "block size = ", m_size);
  TDImp::PrintDebugStr(inner);
}

// A result of 0 means the types match. Only the size is compared, the other type only has to pass
// IsBlock, and the options are ignored.
int32_t TDBlockImp::CmpTD(const TDImp* other, int32_t, int32_t) const {
  if (!other->IsBlock()) return kCmpTDTypesDiffer;
  return static_cast<const TDSizedBlockImp*>(other)->GetBlockSize() == m_size ? 0 : kCmpTDTypesDiffer;
}

// --- TDAlignedBlockImp -----------------------------------------------------------

TDAlignedBlockImp::TDAlignedBlockImp(int32_t size, uint16_t alignment, const TDNameImpPtr& name,
                                     const TDTypedefImpPtr& typedefAttr)
    : TDSizedBlockImp(size, name, typedefAttr), m_alignment(alignment) {}

// Both the alignment and the size are added to the base hash, so aligned blocks that differ in
// either usually hash apart.
int32_t TDAlignedBlockImp::ComputeHashValue() const {
  return static_cast<int32_t>(static_cast<uint32_t>(TDImp::ComputeHashValue()) + m_alignment +
                              static_cast<uint32_t>(m_size));
}

// The size and alignment are added as one pair, after the base content.
void TDAlignedBlockImp::AddTableHashContent(ZVKeyedHasher& hasher) const {
  TDSizedBlockImp::AddTableHashContent(hasher);
  hasher.AddPair(static_cast<uint32_t>(m_size), m_alignment);
}

// The 6 bytes are 4 for the int32 size and 2 for the uint16 alignment. This matches the two writes
// in FlattenTDPartsForSaving.
ZvErr TDAlignedBlockImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (size && writer) *size += 6;
  return TDImp::GetFlatSizeForSaving(size, writer, index);
}

// Adds the alignment to the sized-block identity. The cast runs only after the sized-block test
// passes.
int32_t TDAlignedBlockImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  return TDSizedBlockImp::IsSameAs(other) && static_cast<const TDAlignedBlockImp&>(other).m_alignment == m_alignment;
}

// The new Imp keeps both the size and the alignment, but not the name or typedef.
TDImpPtr TDAlignedBlockImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDAlignedBlockImp(m_size, m_alignment, TDNameImpPtr(), TDTypedefImpPtr()));
}

// The size is written first and the alignment second. ConstructTD reads them back in this same
// order.
ZvErr TDAlignedBlockImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!writer) return kBadArgument;
  writer->WriteI32(m_size);
  writer->WriteU16(m_alignment);
  return writer->GetError();
}

// The reads must mirror FlattenTDPartsForSaving: the int32 size, then the uint16 alignment.
ZvErr TDAlignedBlockImp::ConstructTD(TDDataReader* reader) {
  ClearHashValue();
  if (!reader) return kBadArgument;
  m_size = reader->ReadI32();
  m_alignment = reader->ReadU16();
  // A read error or a negative size stops construction before the alignment is checked.
  if (ZvErr err = RefuseNegativeSize(reader, m_size)) return err;
  // Data are walked by aligning addresses, and the heap hands out blocks at
  // powers of two: under another alignment a walk places elements beyond the
  // size the layout gives the data.
  if (m_alignment & (m_alignment - 1)) {
    // This branch is reached when more than one bit is set. For example, 6 & 5 = 4 is refused,
    // while 8 & 7 = 0 passes.
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x4b1e0c65);
    ds << "aligned block alignment " << static_cast<int32_t>(m_alignment) << " is not a power of two";
    ds.Process();
    // The alignment is reset to 1 so the object left behind still holds a usable value. The error
    // is set on the reader as well as returned.
    m_alignment = 1;
    reader->SetError(kCorruptData);
    return kCorruptData;
  }
  return kNoError;
}

void TDAlignedBlockImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRAlignedBlock, TDWAlignedBlock>(this, visitor); }

void TDAlignedBlockImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  PrintLine(inner, "type = aligned block");
  PrintValue(inner, "alignment = ", static_cast<int32_t>(m_alignment));
  PrintValue(inner, "block size = ", m_size);
  TDImp::PrintDebugStr(inner);
}

// Matches only another aligned block with equal size and alignment. The options are ignored.
int32_t TDAlignedBlockImp::CmpTD(const TDImp* other, int32_t, int32_t) const {
  if (!other->IsAlignedBlock()) return kCmpTDTypesDiffer;
  const auto* theirs = static_cast<const TDAlignedBlockImp*>(other);
  return (theirs->m_size == m_size && theirs->m_alignment == m_alignment) ? 0 : kCmpTDTypesDiffer;
}

// Sorts by size first, then by alignment when the sizes are equal.
int32_t TDAlignedBlockImp::CompareForSorting(const TDImp* other) const {
  int32_t r = TDSizedBlockImp::CompareForSorting(other);
  if (r) return r;
  return static_cast<int32_t>(m_alignment) - static_cast<const TDAlignedBlockImp*>(other)->m_alignment;
}

// The hash is cleared because the alignment is part of both the hash and the identity.
void TDAlignedBlockImp::SetAlignment(uint16_t alignment) {
  ClearHashValue();
  m_alignment = alignment;
}

// --- TDBlockContainerImp -----------------------------------------------------------

TDBlockContainerImp::~TDBlockContainerImp() = default;

// Type and void blocks: the bytes move only into a block that compares as the
// same type.
ZvErr TDBlockContainerImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                               int32_t) const {
  // The comparison is made from the destination's side. The copy goes ahead only when the result
  // has none of the bits in 0x1318 set, so other result bits do not block it.
  if (destination && (destination->CmpTDCommon(this, 0) & 0x1318) == 0) {
    // The byte count is taken from the destination.
    int32_t n = destination->DataSizeCore(nullptr);
    if (n > 0) MoveBlock(src, dst, static_cast<size_t>(n));
    return kNoError;
  }
  // Reached when the destination is null or its comparison sets any of the blocking bits.
  DebugStream ds(__FILE__, __LINE__, kDbgError, 0x79052bd0);
  ds << "CopyDataConvert block reallooc? tcDst="
     << DbgFmtHex(static_cast<uint32_t>(destination ? destination->GetTypeCode() : kTDNullCode))
     << ", tcSrc=" << DbgFmtHex(static_cast<uint32_t>(GetTypeCode()));
  ds.Process();
  return kBadArgument;
}

// Container kinds are visited as single containers by default. The concrete kinds below override
// this.
void TDBlockContainerImp::Accept(ITDVisitor* visitor) { TDSingleContainerImp::Accept(visitor); }

// The kinds on the block container are visited through their own handles.
void TDTypeBlockImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRTypeBlock, TDWTypeBlock>(this, visitor); }
void TDVoidBlockImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRVoidBlock, TDWVoidBlock>(this, visitor); }
void TDRepeatedBlockImp::Accept(ITDVisitor* visitor) {
  TDAcceptAs<TDRRepeatedBlock, TDWRepeatedBlock>(this, visitor);
}

// --- TDTypeBlockImp ----------------------------------------------------------------

TDTypeBlockImp::TDTypeBlockImp(const TDImpPtr& element, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDBlockContainerImp(element, name, typedefAttr) {}

// The empty copy has no element, so it has size 0 and alignment 1 until an element is set.
TDImpPtr TDTypeBlockImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDTypeBlockImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()));
}

// Without an element the block has no extent: size 0, alignment 1.
int32_t TDTypeBlockImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  // The size is delegated to the element with the same target, so platform layout rules apply as
  // they do to the element.
  return m_element ? m_element->DataSizeCore(target) : 0;
}

// The type block has no alignment field of its own, so this value always follows the element.
int32_t TDTypeBlockImp::GetAlignment(ITargetPlatformAlignment* target) const {
  return m_element ? m_element->GetAlignment(target) : 1;
}

// The element's bytes are copied as one raw run, without calling the element's own CopyData.
ZvErr TDTypeBlockImp::CopyData(const void* src, void* dst, int32_t, const QXContext*) const {
  int32_t n = DataSizeCore(nullptr);
  if (n > 0) MoveBlock(src, dst, static_cast<size_t>(n));
  return kNoError;
}

void TDTypeBlockImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  PrintLine(inner, "type = type block");
  // The alignment printed is the element's, because that is what GetAlignment returns here.
  PrintValue(inner, "alignment = ", GetAlignment(nullptr));
  TDSingleContainerImp::PrintDebugStr(inner);
}

namespace {

// Type and void blocks: the same kind, both with elements, then the elements.
int32_t CmpWrappedElements(const TDSingleContainerImp* mine, const TDImp* other, int32_t options) {
  // Kinds must match by type code. A missing element on either side counts as differing, and
  // otherwise the options are passed through to the element comparison.
  if (other->GetTypeCode() != mine->GetTypeCode()) return kCmpTDTypesDiffer;
  const TDImpPtr& a = mine->GetEltTDNoCopy();
  const TDImpPtr& b = static_cast<const TDSingleContainerImp*>(other)->GetEltTDNoCopy();
  if (!a || !b) return kCmpTDTypesDiffer;
  return a->CmpTDCommon(b.get(), options);
}

}  // namespace

// The third argument is not used. Both type and void blocks compare only by kind and element.
int32_t TDTypeBlockImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  return CmpWrappedElements(this, other, options);
}

// Container order decides first. Host alignment breaks ties, through the virtual GetAlignment on
// each side.
int32_t TDTypeBlockImp::CompareForSorting(const TDImp* other) const {
  int32_t r = TDSingleContainerImp::CompareForSorting(other);
  if (r) return r;
  return HostAlignmentOf(this) - HostAlignmentOf(other);
}

// --- TDVoidBlockImp ----------------------------------------------------------------

TDVoidBlockImp::TDVoidBlockImp(const TDImpPtr& element, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
    : TDBlockContainerImp(element, name, typedefAttr), m_alignment(1) {}

// The alignment field is added to the container hash. The constructor starts it at 1.
int32_t TDVoidBlockImp::ComputeHashValue() const {
  return static_cast<int32_t>(static_cast<uint32_t>(TDSingleContainerImp::ComputeHashValue()) + m_alignment);
}

// The alignment takes part in identity too: two void blocks that differ only
// in it must never be interned as one, even when their hashes collide.
int32_t TDVoidBlockImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  return TDSingleContainerImp::IsSameAs(other) && static_cast<const TDVoidBlockImp&>(other).m_alignment == m_alignment;
}

// The empty copy starts with alignment 1 from the constructor. The member copy functions below
// restore the source's alignment.
TDImpPtr TDVoidBlockImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDVoidBlockImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()));
}

// After the base copies the container members, the void block's own alignment is set on the copy.
// This keeps the copy's identity the same.
void TDVoidBlockImp::MemberCloneOrCheckOut(TDImpPtr& copy) const {
  if (!copy) return;
  TDSingleContainerImp::MemberCloneOrCheckOut(copy);
  static_cast<TDVoidBlockImp*>(copy.get())->SetAlignment(m_alignment);
}

// The base takes copy by reference and may leave it empty, so it is tested again before the
// alignment is set.
void TDVoidBlockImp::MemberCheckIn(TDImpPtr& copy) const {
  if (!copy) return;
  TDSingleContainerImp::MemberCheckIn(copy);
  if (copy) static_cast<TDVoidBlockImp*>(copy.get())->SetAlignment(m_alignment);
}

// Prints the void block's own alignment field. The contained element is printed afterwards by the
// container.
void TDVoidBlockImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  PrintLine(inner, "type = void block");
  PrintValue(inner, "alignment = ", static_cast<int32_t>(m_alignment));
  TDSingleContainerImp::PrintDebugStr(inner);
}

// Elements are compared with the options passed through. The alignment field does not take part
// here, unlike in IsSameAs.
int32_t TDVoidBlockImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  return CmpWrappedElements(this, other, options);
}

// Container order decides first. Ties are broken by GetAlignment with no target.
int32_t TDVoidBlockImp::CompareForSorting(const TDImp* other) const {
  int32_t r = TDSingleContainerImp::CompareForSorting(other);
  if (r) return r;
  return HostAlignmentOf(this) - HostAlignmentOf(other);
}

// The hash is cleared because the alignment is part of both the hash and the identity.
void TDVoidBlockImp::SetAlignment(uint16_t alignment) {
  ClearHashValue();
  m_alignment = alignment;
}

// --- TDRepeatedBlockImp -------------------------------------------------------------

TDRepeatedBlockImp::TDRepeatedBlockImp(uint32_t count, const TDImpPtr& element, const TDNameImpPtr& name,
                                       const TDTypedefImpPtr& typedefAttr)
    : TDBlockContainerImp(element, name, typedefAttr), m_count(count) {}

// The repeat count is added to the container hash in unsigned arithmetic.
int32_t TDRepeatedBlockImp::ComputeHashValue() const {
  return static_cast<int32_t>(static_cast<uint32_t>(TDSingleContainerImp::ComputeHashValue()) + m_count);
}

// The 4 bytes are for the uint32 count that FlattenTDPartsForSaving writes ahead of the container
// parts.
ZvErr TDRepeatedBlockImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (size && writer) *size += 4;
  return TDSingleContainerImp::GetFlatSizeForSaving(size, writer, index);
}

// Adds the count to container identity, so repeats of one element with different counts stay
// distinct.
int32_t TDRepeatedBlockImp::IsSameAs(const TDImp& other) const {
  if (&other == this) return 1;
  return TDSingleContainerImp::IsSameAs(other) && static_cast<const TDRepeatedBlockImp&>(other).m_count == m_count;
}

// The empty copy keeps the count but has no element, so its data size is 0.
TDImpPtr TDRepeatedBlockImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDRepeatedBlockImp(m_count, TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()));
}

// Without an element there is nothing to flatten. The count is written before the container parts,
// and ConstructTD and ConvertTDIndicesToTDImpPtrs read it in that position.
ZvErr TDRepeatedBlockImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (!m_element) return kGenericFailure;
  if (!writer) return kBadArgument;
  writer->WriteU32(m_count);
  return TDSingleContainerImp::FlattenTDPartsForSaving(writer);
}

// The count comes from the input: one whose data would not fit the 31 bits
// of a data size is refused (116) before anything is sized by it.
ZvErr TDRepeatedBlockImp::ConstructTD(TDDataReader* reader) {
  ClearHashValue();
  if (!reader) return kBadArgument;
  // The count is read before the element, matching the write order.
  m_count = reader->ReadU32();
  // Stops on a failed count read before reading the element.
  if (reader->GetError()) return reader->GetError();
  if (ZvErr err = TDSingleContainerImp::ConstructTD(reader)) return err;
  // The product is taken in 64 bits so it cannot wrap. For example, a 16-byte element repeated
  // 0x10000000 times gives 2^32, which is over 0x7FFFFFFF and is refused. A count over 0x7FFFFFFF
  // is refused even when the element size is 0.
  const int64_t bytes = static_cast<int64_t>(m_element->DataSizeCore(nullptr)) * m_count;
  if (m_count > 0x7FFFFFFF || bytes > 0x7FFFFFFF) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x4b1e0c64);
    ds << "repeated block of " << m_count << " blocks is too large";
    ds.Process();
    // The count is reset to 0 so the descriptor left behind sizes no data.
    m_count = 0;
    reader->SetError(kOutOfRange);
    return kOutOfRange;
  }
  return kNoError;
}

// Consumes the uint32 count so the cursor stays in step with the flattened layout. A failed read
// returns 0 before the element is resolved.
int32_t TDRepeatedBlockImp::ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* cursor) {
  cursor->ReadU32();
  if (cursor->Failed()) return 0;
  return TDSingleContainerImp::ConvertTDIndicesToTDImpPtrs(cursor);
}

// Plain-shaped data has nothing to verify. Otherwise each element is checked at its aligned
// offset, and the first nonzero result is logged and returned.
int32_t TDRepeatedBlockImp::VerifyData(const void* data, const QXContext* context) const {
  if (DataShape(1) == kDataShapePlain) return 0;
  const TDImp& elt = *m_element;
  const int32_t size = elt.DataSizeCore(nullptr);
  int offset = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    // Each element starts at the next aligned offset from the end of the one before it.
    offset = elt.AlignDatumCore(offset, nullptr);
    int32_t r = elt.VerifyData(static_cast<const uint8_t*>(data) + offset, context);
    if (r) {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo);
      ds << "##VerifyData err " << DbgFmtHex(static_cast<uint32_t>(r)) << " at type="
         << DbgFmtNum("0x%04x", static_cast<uint32_t>(GetTypeCode() & 0xFFFF)) << ", data=" << DbgFmtPtr(data)
         << ", eltOffset=" << DbgFmtHex(static_cast<uint32_t>(offset));
      ds.Process();
      return r;
    }
    offset += size;
  }
  return 0;
}

// Without an element the block has no extent: size 0, alignment 1.
int32_t TDRepeatedBlockImp::DataSizeCore(ITargetPlatformAlignment* target) const {
  // The element size times the count, computed in uint32. ConstructTD has already refused counts
  // whose product exceeds 31 bits.
  if (!m_element) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(m_element->DataSizeCore(target)) * m_count);
}

int32_t TDRepeatedBlockImp::GetAlignment(ITargetPlatformAlignment* target) const {
  // The packing value comes from the target, or from TDGetDSAlign when there is no target.
  const int32_t p = target ? target->GetDataAlignment() : TDGetDSAlign();
  // A packing of 1 or less means packed layout, so the alignment is 1.
  if (p <= 1) return 1;
  // In aggregate mode 1, the packing value itself is the alignment. In any other case the
  // element's alignment is used.
  if (target && target->GetAggregateAlignmentMode() == 1) return p;
  return m_element ? m_element->GetAlignment(target) : 1;
}

int32_t TDRepeatedBlockImp::DefinedType(int32_t arg) const {
  // A block with no repeats or no element reports 0.
  return (m_count && m_element) ? m_element->DefinedType(arg) : 0;
}

ZvErr TDRepeatedBlockImp::InflateDefData(void* data, int32_t keep, int32_t clear, int32_t f3) const {
  // When keep is 0 and clear is set, the whole extent is zeroed first, before any element fills
  // its defaults.
  if (keep == 0 && clear) ClearMem(data, static_cast<size_t>(DataSizeCore(nullptr)));
  // Repeats without storage hold nothing to make: no turn per repeat (a
  // count from a record can be 2^31 repeats of such an element).
  if (!m_element || m_element->DataSizeCore(nullptr) == 0) return kNoError;
  // The scope is held for the whole loop over the elements.
  const TDDefaultDataScope scope;
  const TDImp& elt = *m_element;
  uint8_t* a = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < m_count; ++i) {
    // Each element gets its defaults at its own aligned address, then the pointer steps by the
    // element size.
    a = AlignAddress(elt, a);
    if (ZvErr err = elt.InflateDefData(a, keep, clear, f3)) return err;
    a += elt.DataSizeCore(nullptr);
  }
  return kNoError;
}

ZvErr TDRepeatedBlockImp::DeflateData(void* begin, void* end, int32_t dispose,
                                      const HandleAllocationInterface& alloc) const {
  // An empty or reversed range, a zero count, or a missing element releases nothing.
  if (!begin || begin >= end || m_count == 0 || !m_element) return 0;
  const TDImp& elt = *m_element;
  int32_t released = 0;
  uint8_t* a = static_cast<uint8_t*>(begin);
  for (uint32_t i = 0; i < m_count; ++i) {
    a = AlignAddress(elt, a);
    // Each element's end is clamped to the overall end, so no element is deflated past the range
    // it was given.
    uint8_t* eltEnd = a + elt.DataSizeCore(nullptr);
    // The amounts released by each element are added together and returned.
    released += elt.DeflateData(a, eltEnd < end ? eltEnd : end, dispose, alloc);
    a = eltEnd;
  }
  return released;
}

DataShapes TDRepeatedBlockImp::DataShape(int32_t inMemory) const {
  // No repeats or no element means there is no data needing per-element work.
  if (m_count == 0 || !m_element) return kDataShapePlain;
  // Any non-plain element shape is reported as the single shape 1. A plain element keeps the whole
  // block plain.
  return m_element->DataShape(inMemory) != kDataShapePlain ? static_cast<DataShapes>(1) : kDataShapePlain;
}

ZvErr TDRepeatedBlockImp::ShrinkData(void* begin, void* end, int32_t keep,
                                     const HandleAllocationInterface& alloc) const {
  if (!m_element) return 0;
  const TDImp& elt = *m_element;
  int32_t released = 0;
  uint8_t* a = static_cast<uint8_t*>(begin);
  // Each element is shrunk at its aligned address. It receives the overall end of the range, not
  // its own end.
  for (uint32_t i = 0; i < m_count; ++i) {
    a = AlignAddress(elt, a);
    released += elt.ShrinkData(a, end, keep, alloc);
    a += elt.DataSizeCore(nullptr);
  }
  return released;
}

uint32_t TDRepeatedBlockImp::FlatDataSize(QXDataWriter* writer, const void* data) const {
  if (!m_element) return 0;
  const TDImp& elt = *m_element;
  // Repeats without storage all lie where the first does (a record asks for
  // up to 2^31 of them): its size stands for each. A total beyond 32 bits
  // is no size a writer can hold.
  if (!data || elt.DataSizeCore(nullptr) == 0) {
    // When there is no data or no storage, one element's flat size stands for every repeat. For
    // example, 5 repeats of a 12-byte flat element give 60. Totals above 32 bits are capped at
    // UINT32_MAX.
    const uint64_t total = uint64_t{m_count} * elt.FlatDataSize(writer, data ? AlignAddress(elt, data) : nullptr);
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  }
  uint32_t sum = 0;
  const uint8_t* a = static_cast<const uint8_t*>(data);
  // With data and storage, each element's flat size is measured at its own aligned address and
  // summed.
  for (uint32_t i = 0; i < m_count; ++i) {
    a = AlignAddress(elt, a);
    sum += elt.FlatDataSize(writer, a);
    a += elt.DataSizeCore(nullptr);
  }
  return sum;
}

int32_t TDRepeatedBlockImp::IsFlatDataFixedSize() const {
  // Zero repeats are always fixed size. Otherwise the element decides, and a missing element
  // counts as not fixed.
  if (m_count == 0) return 1;
  return m_element ? m_element->IsFlatDataFixedSize() : 0;
}

namespace {

// The element count of n repeated blocks, or -1 when it does not fit.
int32_t ElementCount(int32_t n, uint32_t count) {
  // For example, 3 repeated blocks with a count of 4 give 12 elements. A negative n, or a product
  // over 0x7FFFFFFF, gives -1.
  const int64_t total = static_cast<int64_t>(n) * count;
  return (n < 0 || total > 0x7FFFFFFF) ? -1 : static_cast<int32_t>(total);
}

}  // namespace

// The repeats are read as one run of count times m_count elements, passed to the element's
// ReadData. A product that does not fit reports kOutOfRange and reads nothing.
int32_t TDRepeatedBlockImp::ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const {
  if (!m_element) return 0;
  const int32_t n = ElementCount(count, m_count);
  if (n < 0) {
    if (error) *error = kOutOfRange;
    return 0;
  }
  return m_element->ReadData(reader, data, n, error);
}

// Writes mirror ReadData: one run of count times m_count elements, with kOutOfRange and nothing
// written when the product does not fit.
int32_t TDRepeatedBlockImp::WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const {
  if (!m_element) return 0;
  const int32_t n = ElementCount(count, m_count);
  if (n < 0) {
    if (error) *error = kOutOfRange;
    return 0;
  }
  return m_element->WriteData(writer, data, n, error);
}

ZvErr TDRepeatedBlockImp::CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const {
  // Plain-shaped data is copied in one move of the whole extent.
  if (DataShape(1) == kDataShapePlain) {
    int32_t n = DataSizeCore(nullptr);
    if (n > 0) MoveBlock(src, dst, static_cast<size_t>(n));
    return kNoError;
  }
  const TDImp& elt = *m_element;
  const int32_t size = elt.DataSizeCore(nullptr);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (uint32_t i = 0; i < m_count; ++i) {
    // Alignment is computed from the destination only. The source advances by the same amount, so
    // both pointers keep the same offsets from their starts.
    uint8_t* aligned = AlignAddress(elt, d);
    s += aligned - d;
    d = aligned;
    // The first element copy that fails stops the walk and returns its error.
    if (ZvErr err = elt.CopyData(s, d, flags, context)) return err;
    s += size;
    d += size;
  }
  return kNoError;
}

ZvErr TDRepeatedBlockImp::CopyDataConvertCore(const TDImp* destination, const void* src, void* dst,
                                              int32_t flags) const {
  // Only another repeated block with the same count is accepted. Its element may be a different
  // type, and each element is converted separately.
  if (!destination || !destination->IsRepeatedBlock()) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x36a8a699);
    ds << "CopyDataConvert:  destination is not a repeated block!";
    ds.Process();
    return kBadArgument;
  }
  const auto* to = static_cast<const TDRepeatedBlockImp*>(destination);
  if (to->m_count != m_count) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x9dc0d244);
    ds << "CopyDataConvert elts=" << to->m_count << ", eltsSrc=" << m_count;
    ds.Process();
    return kBadArgument;
  }
  // Zero repeats succeed before the elements are checked, since there is nothing to convert.
  if (m_count == 0) return kNoError;
  if (!m_element || !to->m_element) return kBadArgument;
  const TDImp& from = *m_element;
  const TDImp& into = *to->m_element;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (uint32_t i = 0; i < m_count; ++i) {
    // Source and destination are aligned separately, each by its own element. Their element sizes
    // and offsets can differ.
    s = AlignAddress(from, s);
    d = AlignAddress(into, d);
    if (ZvErr err = TDCopyDataConvertImp(from, into, s, d, flags)) return err;
    s += from.DataSizeCore(nullptr);
    d += into.DataSizeCore(nullptr);
  }
  return kNoError;
}

ZvErr TDRepeatedBlockImp::ResetToDefaultData(void* data) const {
  // Elements without storage have no defaults to reset, so the walk over the count is skipped.
  if (!m_element || m_element->DataSizeCore(nullptr) == 0) return kNoError;
  const TDDefaultDataScope scope;
  const TDImp& elt = *m_element;
  uint8_t* a = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < m_count; ++i) {
    a = AlignAddress(elt, a);
    // Each element is reset at its aligned address. The first failure is returned.
    if (ZvErr err = elt.ResetToDefaultData(a)) return err;
    a += elt.DataSizeCore(nullptr);
  }
  return kNoError;
}

void TDRepeatedBlockImp::PrintDebugStr(const unsigned char* prefix) const {
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  PrintLine(inner, "type = repeated block");
  // Prints the repeat count before the container prints the element.
  PrintValue(inner, "number of blocks = ", m_count);
  TDSingleContainerImp::PrintDebugStr(inner);
}

int32_t TDRepeatedBlockImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  if (!other->IsRepeatedBlock()) return kCmpTDTypesDiffer;
  const auto* theirs = static_cast<const TDRepeatedBlockImp*>(other);
  // A count mismatch returns 0x1000, which is distinct from kCmpTDTypesDiffer. The elements are
  // compared only when the counts are equal.
  if (theirs->m_count != m_count) return 0x1000;
  if (!m_element || !theirs->m_element) return kCmpTDTypesDiffer;
  return m_element->CmpTDCommon(theirs->m_element.get(), options);
}

int32_t TDRepeatedBlockImp::CompareForSorting(const TDImp* other) const {
  int32_t r = TDSingleContainerImp::CompareForSorting(other);
  if (r) return r;
  // Container order decides first. The count difference is taken in uint32 and then cast to int32.
  return static_cast<int32_t>(m_count - static_cast<const TDRepeatedBlockImp*>(other)->m_count);
}

void TDRepeatedBlockImp::SetNumBlocks(uint32_t count) {
  // The hash is cleared because the count is part of it.
  ClearHashValue();
  m_count = count;
}

// --- Handles ------------------------------------------------------------------

namespace {

// The alignment is narrowed to 16 bits, so values above 0xFFFF keep only their low bits. The
// result is empty if allocation fails.
TDImpPtr NewAlignedBlock(int32_t size, uint32_t alignment) {
  return TDImpPtr(new (std::nothrow)
                      TDAlignedBlockImp(size, static_cast<uint16_t>(alignment), TDNameImpPtr(), TDTypedefImpPtr()));
}

TDImpPtr NewVoidBlock(const TDImpPtr& element, uint16_t alignment) {
  auto* imp = new (std::nothrow) TDVoidBlockImp(element, TDNameImpPtr(), TDTypedefImpPtr());
  // The alignment is set after construction because the constructor always starts it at 1.
  if (imp) imp->SetAlignment(alignment);
  return TDImpPtr(imp);
}

// Both helpers map an empty pointer to an empty result instead of calling through it.
TDImpPtr CheckedIn(const TDImpPtr& imp) { return imp ? imp->CheckIn() : TDImpPtr(); }
TDImpPtr Copied(const TDImpPtr& imp) { return imp ? imp->CloneOrCheckOut() : TDImpPtr(); }

template <class Imp>
Imp* As(const TDImpPtr& p) {
  return static_cast<Imp*>(p.get());
}

}  // namespace

TDRSizedBlock::TDRSizedBlock(const TDImpPtr& imp, int32_t check)
    : TDR(imp, TDKindResult(imp, check, &TDImp::IsSizedBlock), 1) {}
// An empty handle reports -1.
int32_t TDRSizedBlock::GetBlockSize() const { return m_imp ? As<TDSizedBlockImp>(m_imp)->GetBlockSize() : -1; }

TDWSizedBlock::TDWSizedBlock(const TDImpPtr& imp, int32_t check)
    : TDW(imp, TDKindResult(imp, check, &TDImp::IsSizedBlock), 1) {}
int32_t TDWSizedBlock::GetBlockSize() const { return m_imp ? As<TDSizedBlockImp>(m_imp)->GetBlockSize() : -1; }
ZvErr TDWSizedBlock::SetBlockSize(int32_t size) const {
  // An empty handle cannot be changed and returns kGenericFailure.
  if (!m_imp) return kGenericFailure;
  As<TDSizedBlockImp>(m_imp)->SetBlockSize(size);
  return kNoError;
}

namespace {
int32_t BlockKind(const TDImpPtr& imp, int32_t check) {
  // Yields 1 only when the kind test for IsBlock succeeds and the Imp is also a sized block, which
  // GetBlockSize relies on.
  return (TDKindResult(imp, check, &TDImp::IsBlock) && imp->IsSizedBlock()) ? 1 : 0;
}
int32_t AlignedBlockKind(const TDImpPtr& imp, int32_t check) {
  return (TDKindResult(imp, check, &TDImp::IsAlignedBlock) && imp->IsSizedBlock()) ? 1 : 0;
}
}  // namespace

TDRBlock::TDRBlock()
    : TDRSizedBlock(CheckedIn(TDImpPtr(new (std::nothrow) TDBlockImp(0, TDNameImpPtr(), TDTypedefImpPtr()))), 1) {}
TDRBlock::TDRBlock(const TDImpPtr& imp, int32_t check) : TDRSizedBlock(imp, BlockKind(imp, check), 1) {}
// CheckOut returns a writable handle on a clone or checked-out copy, so edits do not reach this
// read handle's Imp.
TDWBlock TDRBlock::CheckOut() const { return TDWBlock(Copied(m_imp), 1); }

TDWBlock::TDWBlock()
    : TDWSizedBlock(TDImpPtr(new (std::nothrow) TDBlockImp(0, TDNameImpPtr(), TDTypedefImpPtr())), 1) {}
TDWBlock::TDWBlock(const TDImpPtr& imp, int32_t check) : TDWSizedBlock(imp, BlockKind(imp, check), 1) {}
TDRBlock TDWBlock::CheckIn() const { return TDRBlock(CheckedIn(m_imp), 1); }
TDWBlock TDWBlock::Clone() const { return TDWBlock(Copied(m_imp), 1); }

// The default aligned block has size 0 and alignment 1.
TDRAlignedBlock::TDRAlignedBlock() : TDRAlignedBlock(0, 1) {}
TDRAlignedBlock::TDRAlignedBlock(int32_t size, uint32_t alignment)
    : TDRSizedBlock(CheckedIn(NewAlignedBlock(size, alignment)), 1) {}
TDRAlignedBlock::TDRAlignedBlock(const TDImpPtr& imp, int32_t check)
    : TDRSizedBlock(imp, AlignedBlockKind(imp, check), 1) {}
TDWAlignedBlock TDRAlignedBlock::CheckOut() const { return TDWAlignedBlock(Copied(m_imp), 1); }
// The alignment comes from the virtual GetAlignment with no target, narrowed to 16 bits. An empty
// handle reports 0.
uint16_t TDRAlignedBlock::GetAlignment() const {
  return m_imp ? static_cast<uint16_t>(m_imp->GetAlignment(nullptr)) : 0;
}

TDWAlignedBlock::TDWAlignedBlock() : TDWAlignedBlock(0, 1) {}
TDWAlignedBlock::TDWAlignedBlock(int32_t size, uint32_t alignment)
    : TDWSizedBlock(NewAlignedBlock(size, alignment), 1) {}
TDWAlignedBlock::TDWAlignedBlock(const TDImpPtr& imp, int32_t check)
    : TDWSizedBlock(imp, AlignedBlockKind(imp, check), 1) {}
TDRAlignedBlock TDWAlignedBlock::CheckIn() const { return TDRAlignedBlock(CheckedIn(m_imp), 1); }
TDWAlignedBlock TDWAlignedBlock::Clone() const { return TDWAlignedBlock(Copied(m_imp), 1); }
uint16_t TDWAlignedBlock::GetAlignment() const {
  return m_imp ? static_cast<uint16_t>(m_imp->GetAlignment(nullptr)) : 0;
}
// An empty handle returns kGenericFailure. Otherwise the alignment is stored and the hash cleared.
ZvErr TDWAlignedBlock::SetAlignment(uint16_t alignment) const {
  if (!m_imp) return kGenericFailure;
  As<TDAlignedBlockImp>(m_imp)->SetAlignment(alignment);
  return kNoError;
}

TDRTypeBlock::TDRTypeBlock()
    : TDRSingleContainer(
          CheckedIn(TDImpPtr(new (std::nothrow) TDTypeBlockImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()))), 1, 1) {
}
TDRTypeBlock::TDRTypeBlock(const TDImpPtr& imp, int32_t check)
    : TDRSingleContainer(imp, TDKindResult(imp, check, &TDImp::IsTypeBlock), 1) {}
TDWTypeBlock TDRTypeBlock::CheckOut() const { return TDWTypeBlock(Copied(m_imp), 1); }
// This is the element's alignment, or 1 when there is no element.
uint16_t TDRTypeBlock::GetAlignment() const {
  return m_imp ? static_cast<uint16_t>(m_imp->GetAlignment(nullptr)) : 0;
}

TDWTypeBlock::TDWTypeBlock()
    : TDWSingleContainer(TDImpPtr(new (std::nothrow) TDTypeBlockImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr())),
                         1, 1) {}
TDWTypeBlock::TDWTypeBlock(const TDImpPtr& imp, int32_t check)
    : TDWSingleContainer(imp, TDKindResult(imp, check, &TDImp::IsTypeBlock), 1) {}
TDRTypeBlock TDWTypeBlock::CheckIn() const { return TDRTypeBlock(CheckedIn(m_imp), 1); }
TDWTypeBlock TDWTypeBlock::Clone() const { return TDWTypeBlock(Copied(m_imp), 1); }
uint16_t TDWTypeBlock::GetAlignment() const {
  return m_imp ? static_cast<uint16_t>(m_imp->GetAlignment(nullptr)) : 0;
}
// A type block's alignment always follows its element, so setting one is refused.
ZvErr TDWTypeBlock::SetAlignment(uint16_t) const { return kGenericFailure; }

// Void blocks made by these handles start with alignment 1, with or without an element.
TDRVoidBlock::TDRVoidBlock() : TDRSingleContainer(CheckedIn(NewVoidBlock(TDImpPtr(), 1)), 1, 1) {}
TDRVoidBlock::TDRVoidBlock(const TDR& element)
    : TDRSingleContainer(CheckedIn(NewVoidBlock(element.GetImpPtr(), 1)), 1, 1) {}
TDRVoidBlock::TDRVoidBlock(const TDImpPtr& imp, int32_t check)
    : TDRSingleContainer(imp, TDKindResult(imp, check, &TDImp::IsVoidBlock), 1) {}
TDWVoidBlock TDRVoidBlock::CheckOut() const { return TDWVoidBlock(Copied(m_imp), 1); }
uint16_t TDRVoidBlock::GetAlignment() const {
  return m_imp ? static_cast<uint16_t>(m_imp->GetAlignment(nullptr)) : 0;
}

TDWVoidBlock::TDWVoidBlock() : TDWSingleContainer(NewVoidBlock(TDImpPtr(), 1), 1, 1) {}
TDWVoidBlock::TDWVoidBlock(const TDW& element) : TDWSingleContainer(NewVoidBlock(element.GetImpPtr(), 1), 1, 1) {}
// Builds a writable void block with no element and the given alignment.
TDWVoidBlock::TDWVoidBlock(uint16_t alignment) : TDWSingleContainer(NewVoidBlock(TDImpPtr(), alignment), 1, 1) {}
TDWVoidBlock::TDWVoidBlock(const TDImpPtr& imp, int32_t check)
    : TDWSingleContainer(imp, TDKindResult(imp, check, &TDImp::IsVoidBlock), 1) {}
TDRVoidBlock TDWVoidBlock::CheckIn() const { return TDRVoidBlock(CheckedIn(m_imp), 1); }
TDWVoidBlock TDWVoidBlock::Clone() const { return TDWVoidBlock(Copied(m_imp), 1); }
uint16_t TDWVoidBlock::GetAlignment() const {
  return m_imp ? static_cast<uint16_t>(m_imp->GetAlignment(nullptr)) : 0;
}
// An empty handle returns kGenericFailure. Otherwise the alignment is stored and the hash cleared.
ZvErr TDWVoidBlock::SetAlignment(uint16_t alignment) const {
  if (!m_imp) return kGenericFailure;
  As<TDVoidBlockImp>(m_imp)->SetAlignment(alignment);
  return kNoError;
}

// The default repeated block has a count of 0 and no element, so it lays out no data.
TDRRepeatedBlock::TDRRepeatedBlock()
    : TDRSingleContainer(CheckedIn(TDImpPtr(new (std::nothrow)
                                                TDRepeatedBlockImp(0, TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()))),
                         1, 1) {}
TDRRepeatedBlock::TDRRepeatedBlock(const TDImpPtr& imp, int32_t check)
    : TDRSingleContainer(imp, TDKindResult(imp, check, &TDImp::IsRepeatedBlock), 1) {}
TDWRepeatedBlock TDRRepeatedBlock::CheckOut() const { return TDWRepeatedBlock(Copied(m_imp), 1); }
// An empty handle reports 0 blocks.
uint32_t TDRRepeatedBlock::GetNumBlocks() const { return m_imp ? As<TDRepeatedBlockImp>(m_imp)->GetNumBlocks() : 0; }

TDWRepeatedBlock::TDWRepeatedBlock()
    : TDWSingleContainer(
          TDImpPtr(new (std::nothrow) TDRepeatedBlockImp(0, TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr())), 1, 1) {}
TDWRepeatedBlock::TDWRepeatedBlock(const TDImpPtr& imp, int32_t check)
    : TDWSingleContainer(imp, TDKindResult(imp, check, &TDImp::IsRepeatedBlock), 1) {}
TDRRepeatedBlock TDWRepeatedBlock::CheckIn() const { return TDRRepeatedBlock(CheckedIn(m_imp), 1); }
TDWRepeatedBlock TDWRepeatedBlock::Clone() const { return TDWRepeatedBlock(Copied(m_imp), 1); }
uint32_t TDWRepeatedBlock::GetNumBlocks() const { return m_imp ? As<TDRepeatedBlockImp>(m_imp)->GetNumBlocks() : 0; }
// An empty handle returns kGenericFailure. Otherwise the count is stored and the hash cleared.
ZvErr TDWRepeatedBlock::SetNumBlocks(uint32_t count) const {
  if (!m_imp) return kGenericFailure;
  As<TDRepeatedBlockImp>(m_imp)->SetNumBlocks(count);
  return kNoError;
}

// --- Factories and shared default types -------------------------------------------

namespace {

// The type is built and registered on the first call, when the entry is still null. Later calls
// return the stored type without calling make.
const TDR& SharedDefault(GlobalTypeEntry* entry, TDR (*make)()) {
  if (entry->m_type.IsNull()) TDRegisterType(entry, make());
  return entry->m_type;
}

TDImpPtr DefaultBlock() {
  // Each default function keeps its own static entry, so each kind has one shared default type.
  static GlobalTypeEntry entry;
  return SharedDefault(&entry, [] { return TDR(TDRBlock().GetImpPtr(), 1); }).GetImpPtr();
}
TDImpPtr DefaultAlignedBlock() {
  static GlobalTypeEntry entry;
  return SharedDefault(&entry, [] { return TDR(TDRAlignedBlock().GetImpPtr(), 1); }).GetImpPtr();
}
TDImpPtr DefaultVoidBlock() {
  static GlobalTypeEntry entry;
  return SharedDefault(&entry, [] { return TDR(TDRVoidBlock().GetImpPtr(), 1); }).GetImpPtr();
}
TDImpPtr DefaultRepeatedBlock() {
  static GlobalTypeEntry entry;
  return SharedDefault(&entry, [] { return TDR(TDRRepeatedBlock().GetImpPtr(), 1); }).GetImpPtr();
}

}  // namespace

// Each kind's factory pairs a new empty Imp with its shared default. The type block is given an
// empty pointer where the others get a default.
QX_DEFINE_KIND_FACTORY(Block, new (std::nothrow) TDBlockImp(0, TDNameImpPtr(), TDTypedefImpPtr()), DefaultBlock())
QX_DEFINE_KIND_FACTORY(AlignedBlock, new (std::nothrow) TDAlignedBlockImp(0, 0, TDNameImpPtr(), TDTypedefImpPtr()),
                       DefaultAlignedBlock())
QX_DEFINE_KIND_FACTORY(TypeBlock, new (std::nothrow) TDTypeBlockImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()),
                       TDImpPtr())
QX_DEFINE_KIND_FACTORY(VoidBlock, new (std::nothrow) TDVoidBlockImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()),
                       DefaultVoidBlock())
QX_DEFINE_KIND_FACTORY(RepeatedBlock,
                       new (std::nothrow) TDRepeatedBlockImp(0, TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()),
                       DefaultRepeatedBlock())
