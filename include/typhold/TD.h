// Type descriptors: the implementation base `TDImp` and the handles `TD`,
// `TDR` and `TDW`.
//
// A type is an implementation object of one kind (numeric, string, array,
// cluster, refnum ...), all derived from `TDImp`. Checked-in implementations
// are interned, immutable and shared, so identity of checked-in objects is type
// equality; a writable implementation is private to the `TDW` that holds it.
// Hosts reach types only through the handles, which are single counted
// pointers; the null handle answers every question with a fixed value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "typhold/TDAttributes.h"
#include "typhold/TDDictionary.h"
#include "typhold/TDRefCounted.h"
#include "zorvik/DebugStream.h"
#include "zorvik/ZvErr.h"

class TDDataWriter;
class TDDataReader;
class TDDataPlan;
class FlatDataCacheHelper;
class QXDataReader;
class QXDataWriter;
class QXContext;
class HandleAllocationInterface;
class ITDVisitor;
class TD;
class TDR;
class TDW;

// The caller's description of a target's data layout; null means the host.
class ITargetPlatformAlignment {
 public:
  virtual ~ITargetPlatformAlignment() = default;
  // The target's data alignment in bytes; at most 1 means packed.
  virtual int32_t GetDataAlignment() const = 0;
  virtual int32_t GetAggregateAlignmentMode() const = 0;
  virtual int32_t GetPointerSize() const = 0;
  virtual uint32_t GetPlatformCode() const = 0;
  virtual int32_t GetNumericSize(int16_t code) const = 0;
};

// How data of a type is laid out; 0 is plain bytes. Kinds name further shapes.
enum DataShapes : int32_t { kDataShapePlain = 0 };

// The answer of a traversal visit: 0 continue, -1 do not descend into this
// node's children, anything else stops the walk and is returned.
using TDTraverseValue = int32_t;
inline constexpr TDTraverseValue kTDTraverseContinue = 0;
inline constexpr TDTraverseValue kTDTraverseSkipChildren = -1;
inline constexpr TDTraverseValue kTDTraverseStop = 1;

// Flag bits of a type implementation.
inline constexpr uint32_t kTDFlagReadOnly = 0x1;
inline constexpr uint32_t kTDFlagKind = 0x2;
inline constexpr uint32_t kTDFlagEphemeral = 0x4;
inline constexpr uint32_t kTDFlagNoSelect = 0x8;
inline constexpr uint32_t kTDFlagGeneric = 0x2000;
inline constexpr uint32_t kTDFlagColumnVector = 0x4000;

// Type codes, one constant a kind: kTDInt32Code, kTDClusterCode ...
#define QX_TYPE_CODE(code, name, factory) inline constexpr int16_t kTD##name##Code = code;
#include "typhold/TypeCodes.def"
#undef QX_TYPE_CODE
// The code the null descriptor answers; no kind has it, and the factory
// table has no entry for it.
inline constexpr int16_t kTDNullCode = 0xFF;

// Options of CmpTD as the base interprets them (kinds read further bits).
inline constexpr int32_t kCmpTDNames = 0x1;
inline constexpr int32_t kCmpTDNamesAtEveryLevel = 0x2;
inline constexpr int32_t kCmpTDTypedefAs100 = 0x4;
inline constexpr int32_t kCmpTDTypedefPresenceOnly = 0x8;
inline constexpr int32_t kCmpTDFlags = 0x40;
inline constexpr int32_t kCmpTDTypedefAs20 = 0x400;
inline constexpr int32_t kCmpTDIgnoreTypedefs = 0x40000;
inline constexpr int32_t kCmpTDTypedefHandled = 0x100000;
inline constexpr int32_t kCmpTDForCopy = 0x2000000;
inline constexpr int32_t kCmpTDGenericFlag = 0x8000000;
inline constexpr int32_t kCmpTDEphemeralFlag = 0x10000000;
// Result bits of CmpTD set by the base.
inline constexpr int32_t kCmpTDNamesDiffer = 0x8000;
inline constexpr int32_t kCmpTDTypesDiffer = 0x100;
inline constexpr int32_t kCmpTDTypedefsDiffer = 0x1;
inline constexpr int32_t kCmpTDTypedefsDiffer20 = 0x20;

// How a kind's data takes part in the data plan of an aggregate that holds it
// (TDDataPlan.h). The plan moves, reads and compares the data of the step
// kinds itself; everything else goes through the kind's own operations.
enum class TDStepKind : uint8_t {
  kWalk,     // the kind's own data operations (the default)
  kNumber,   // `components` values of `width` bytes, in the stream's byte order
  kBoolean,  // one byte, as it stands
  kLStr,     // a long-string handle of variable length: a 32-bit count, then the bytes
  kInline,   // elements inline at aligned offsets, laid into the plan of the container
};
// How two kNumber data compare.
enum class TDStepOrder : uint8_t { kSigned, kUnsigned, kFloat, kBytes };
struct TDDataStep {
  TDStepKind kind = TDStepKind::kWalk;
  uint8_t width = 0;
  uint8_t components = 0;
  TDStepOrder order = TDStepOrder::kBytes;
  // False when reading must still go through the kind (an enum clamps what it
  // reads to its items).
  bool readAsStored = true;
  // Streams of older versions lay the data out differently: they take the
  // kind's own way.
  uint32_t fromVersion = 0;
};

using TDVisitProc = TDTraverseValue (*)(TDImp* node, void* user, TDImpPtr* replaceSlot);
using TDShouldRecurseProc = bool (*)(TDImp* node, void* user);

class TDImp : public TDRefCountedHashedObj {
 public:
  TDImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  ~TDImp() override;

  // --- General slots, in slot order ---
  // A checked-in type computes its hash once. A writable one keeps it only
  // while nothing it does not own takes part (see HashReadsOwnFieldsOnly);
  // otherwise an edit of a child or attribute could leave it stale, and it
  // is computed again on every call.
  int32_t GetHashValue() const final {
    if (HashIsKept()) return CachedHashValue();
    return RefreshHashValue();
  }
  // The table hash is kept by the same rules.
  uint32_t GetTableHash() const final {
    if (TableHashIsKept()) return CachedTableHash();
    return RefreshTableHash();
  }
  int32_t ComputeHashValue() const override;
  // The flags, the code, and the name and typedef by their table hashes.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  virtual int16_t GetTypeCode() const = 0;
  virtual ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const;
  virtual int32_t IsSameAs(const TDImp& other) const;
  virtual TDImpPtr MakeEmptyImp() const = 0;
  virtual void MemberCloneOrCheckOut(TDImpPtr& copy) const;
  virtual void MemberCheckIn(TDImpPtr& copy) const;
  virtual int32_t HasEnum() const { return 0; }
  virtual int32_t HasUnits() const { return 0; }
  virtual int32_t EphemeralizeTD(int32_t keep);
  virtual int32_t UnephemeralizeTD(int32_t keep);
  virtual ZvErr FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const;
  virtual ZvErr FlattenTDPartsForSaving(TDDataWriter*) const { return kNoError; }
  virtual ZvErr ConstructTD(TDDataReader* reader);
  virtual int32_t ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper*) { return 0; }
  virtual int32_t VerifyData(const void*, const QXContext*) const { return 0; }
  virtual int32_t DataSizeCore(ITargetPlatformAlignment* alignment) const = 0;
  virtual int32_t GetAlignment(ITargetPlatformAlignment* alignment) const { return DataSizeCore(alignment); }
  virtual int AlignDatumCore(int offset, ITargetPlatformAlignment* alignment) const;
  virtual int32_t DefinedType(int32_t) const { return 1; }
  virtual ZvErr InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const;
  virtual ZvErr DeflateData(void*, void*, int32_t, const HandleAllocationInterface&) const { return kNoError; }
  virtual DataShapes DataShape(int32_t) const { return kDataShapePlain; }
  virtual ZvErr ShrinkData(void*, void*, int32_t, const HandleAllocationInterface&) const { return kNoError; }
  virtual uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const;
  virtual int32_t IsFlatDataFixedSize() const { return 0; }
  virtual int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const;
  virtual int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const;
  virtual ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const;
  virtual bool CopyDataConvertDestOverride(const TDImp* source, const void* src, void* dst, int32_t flags,
                                           int32_t& result) const;
  virtual ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const;
  virtual ZvErr ResetToDefaultData(void* data) const;
  virtual int32_t CompareClassData(int32_t a, const void* data, const TDImp* other, TDImp** found) const;
  virtual ZvErr MutateBooleanTD(TDImpPtr*, int32_t) { return kNoError; }
  virtual void Accept(ITDVisitor* visitor);
  virtual void PrintDebugStr(const unsigned char* prefix) const;
  virtual int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const;
  virtual bool CmpTDOverride(const TDImp* other, int32_t options, int32_t& result) const;
  virtual int32_t CompareForSorting(const TDImp*) const { return 0; }
  virtual bool ConversionIsLossless(const TDImp* other) const;

  // --- Kind predicates, in slot order ---
#define QX_KIND_PREDICATE(word) \
  virtual int32_t Is##word() const { return 0; }
#define QX_KIND_PREDICATE_LONG(word) \
  virtual int32_t Is##word(int32_t) const { return 0; }
#define QX_KIND_PREDICATE_FLAG(word, bit) \
  virtual int32_t Is##word() const { return (m_flags & (bit)) ? 1 : 0; }
#include "typhold/TypeCodes.def"
#undef QX_KIND_PREDICATE
#undef QX_KIND_PREDICATE_LONG
#undef QX_KIND_PREDICATE_FLAG

  // --- Last slots ---
  virtual int32_t IsRecursiveType() const { return 0; }
  virtual TDTraverseValue TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse,
                                     TDImpPtr* replaceSlot);
  virtual const QXContext* GetContext() const { return nullptr; }
  virtual void SetContext(const QXContext*) { ClearHashValue(); }
  virtual void SetGenericness(int32_t generic);
  virtual bool HoldsContext() const { return false; }
  // This kind's part in data plans. A kind that answers a step other than
  // kWalk moves its data exactly as that step does; a kind derived from it
  // that changes its data operations answers kWalk again.
  virtual TDDataStep DataStep() const { return TDDataStep(); }
  // The data plan of a checked-in aggregate that has one (TDDataPlan.h).
  virtual const TDDataPlan* DataPlan() const { return nullptr; }
  // True when the kind's part of the hash reads only the kind's own fields,
  // each edit of which clears the cached hash (no child type, no attribute
  // object another handle could edit): a writable type without a name or
  // typedef then keeps its hash between edits.
  virtual bool HashReadsOwnFieldsOnly() const { return false; }
  // Whether a datum of this type is nothing at all: no bytes under the
  // host's layout (size 0, at whatever alignment), none in a stream, nothing
  // to fill, copy, compare or release. Void and the void block are such
  // kinds; a cluster is when each of its elements is, a repeated block when
  // its element is or it repeats it no time. Asked through HasNoData.
  virtual bool ComputeHasNoData() const { return false; }

  // --- What the data helpers ask of the aggregate and string kinds ---
  // (TDDataType.h has them on handles.) Every other kind answers as a leaf:
  // no dimensions, no elements, no blocks, a variable length and no related
  // type.
  // Array kinds (arrays, sub-arrays, array data pointers): the dimension
  // count and the size word of dimension index (0 out of range).
  virtual uint32_t ArrayNumDims() const { return 0; }
  virtual int32_t ArrayDimSize(uint32_t) const { return 0; }
  // Containers: the element count of a multi-container, and element index of
  // it; a single container (an array, a repeated block) answers its element
  // for any index, a container refnum its referenced type. The element is
  // answered without touching its count (GNullImpPtr() for none): data walks
  // ask for it once a datum.
  virtual uint32_t ContainerNumElts() const { return 0; }
  virtual const TDImpPtr& ContainerEltTD(uint32_t) const { return GNullImpPtr(); }
  // The repeat count of a repeated block.
  virtual uint32_t RepeatCount() const { return 0; }
  // The length word of a string kind: -1 variable, else bit 31 fixed and the
  // low 31 bits the length or bound.
  virtual int32_t StringLengthWord() const { return -1; }
  // The element cluster (in-memory layout) of measurement data.
  virtual TDImpPtr MeasureDataElement() const { return TDImpPtr(); }
  // The sub-array's array type, the sub-string's string type.
  virtual TDImpPtr FullTypeOfSubType() const { return TDImpPtr(); }
  // Whether a fixed-point type keeps an overflow status byte after the value.
  virtual int32_t AllocatesOverflowStatus() const { return 0; }

  // --- Answers a type keeps ---
  // What its structure decides about a type and its data. A checked-in type
  // keeps them: they are computed once as it is checked in, from its own
  // fields and its children's kept answers, before any other thread can see
  // it. Walks over types and data consult them rather than walk everything a
  // shared sub-type expands to. A writable type computes them when asked.
  // Each bit but kTDKeptNoData (which answers for the whole type) answers
  // whether the query of its name finds a type in this one's tree (this one
  // included), as the whole walk would; the queries that do not look into
  // refnums leave them out here too.
  static constexpr uint32_t kTDKeptValid = 0x1;
  static constexpr uint32_t kTDKeptNoData = 0x2;             // HasNoData
  static constexpr uint32_t kTDKeptBool = 0x4;               // an 8-bit Boolean
  static constexpr uint32_t kTDKeptTypedef = 0x8;            // a typedef
  static constexpr uint32_t kTDKeptUnpathedTypedef = 0x10;   // a typedef without its VI's path
  static constexpr uint32_t kTDKeptEnum = 0x20;              // an enum
  static constexpr uint32_t kTDKeptContext = 0x40;           // GetContext not null
  static constexpr uint32_t kTDKeptHeldContext = 0x80;       // HoldsContext
  static constexpr uint32_t kTDKeptVariant = 0x100;          // a variant, refnums not looked into
  static constexpr uint32_t kTDKeptVariantOrClass = 0x200;   // a variant or class, the same
  // Some type in the tree (this one included) has two or more elements
  // (each occurrence counts) that each expand to many element types: the
  // shape in which a walk meets a sub-type, and a walk over two types a pair
  // of sub-types, more often than the types' own elements tell. Without it
  // the tree's types of many element types form a single line.
  static constexpr uint32_t kTDKeptForks = 0x400;
  // From bit kTDKeptSizeShift up: how many element types the tree expands to
  // (this one included, each as often as it occurs), counted up to
  // kTDKeptManyTypes, the one count with bit kTDKeptMany.
  static constexpr uint32_t kTDKeptSizeShift = 24;
  static constexpr uint32_t kTDKeptManyTypes = 64;
  static constexpr uint32_t kTDKeptMany = kTDKeptManyTypes << kTDKeptSizeShift;
  uint32_t KeptAnswers() const {
    const uint32_t kept = __atomic_load_n(&m_kept, __ATOMIC_RELAXED);
    return (kept & kTDKeptValid) ? kept : ComputeKeptAnswers();
  }
  bool HasNoData() const {
    const uint32_t kept = __atomic_load_n(&m_kept, __ATOMIC_RELAXED);
    return (kept & kTDKeptValid) ? (kept & kTDKeptNoData) != 0 : ComputeHasNoData();
  }
  // Called by check-in on the copy about to be published.
  void KeepAnswers() { __atomic_store_n(&m_kept, ComputeKeptAnswers(), __ATOMIC_RELAXED); }
  // Whether this type or the other keeps kTDKeptForks; a type that keeps no
  // answers (a writable one) does not count. The walks over two types side
  // by side remember the answers of such pairs (typhold/core/TDPairMemo.h).
  bool PairForks(const TDImp* other) const {
    return ((__atomic_load_n(&m_kept, __ATOMIC_RELAXED) | __atomic_load_n(&other->m_kept, __ATOMIC_RELAXED)) &
            kTDKeptForks) != 0;
  }

  // --- Interning ---
  // The interned equivalent of this implementation (null without memory).
  TDImpPtr CheckIn() const;
  // A new private copy (null without memory).
  TDImpPtr CloneOrCheckOut() const;
  int32_t IsReadOnlyTD() const { return (m_flags & kTDFlagReadOnly) ? 1 : 0; }

  // --- Common members ---
  uint32_t GetFlags() const { return m_flags; }
  const TDNameImpPtr& GetNameNoCopy() const { return m_name; }
  const TDTypedefImpPtr& GetTypedefNoCopy() const { return m_typedef; }
  TDNameImpPtr GetNameImpPtr() const { return m_name; }
  TDTypedefImpPtr GetTypedefImpPtr() const { return m_typedef; }
  const unsigned char* GetNamePStr() const;
  int32_t GetNoSelectMask() const { return static_cast<int32_t>(m_flags & kTDFlagNoSelect); }
  // Edits of a writable implementation; each clears the cached hash.
  ZvErr SetName(const unsigned char* cstr);
  ZvErr SetNameString(const std::string& name);
  ZvErr SetNamePStr(const unsigned char* pstr);
  void SetNameImpPtr(const TDNameImpPtr& name);
  void SetTypedef(const TDTypedefImpPtr& typedefAttr);
  void SetNoSelectMask(int32_t on);
  // Sets or clears flag bits (kinds and the record reader).
  void SetFlagBits(uint32_t bits, bool on);

  // The comparison of names and typedefs in front of the kinds' CmpTD.
  int32_t CmpTDCommon(const TDImp* other, int32_t options) const;
  // Sorting by code, name and typedef in front of the kinds' ordering.
  int32_t CompareForSortingCommon(const TDImp* other) const;
  // The kinds' ConversionIsLossless, which containers ask of their elements
  // through here.
  bool ConversionIsLosslessCommon(const TDImp* other) const;

  // Traversal queries on implementations.
  int32_t MatchesContextRecursive(const QXContext* context);
  // Runs TraverseTD on this implementation alone; a replacement is dropped.
  TDTraverseValue TraverseSelf(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse);

 protected:
  TDImp(const TDImp&) = delete;

 private:
  int32_t RefreshHashValue() const;
  uint32_t RefreshTableHash() const;
  uint32_t ComputeKeptAnswers() const;
  // The bodies of CmpTDCommon and CompareForSortingCommon, which remember
  // their answers for pairs that PairForks.
  int32_t CmpTDPair(const TDImp* other, int32_t options) const;
  int32_t CompareForSortingPair(const TDImp* other) const;

  TDNameImpPtr m_name;
  TDTypedefImpPtr m_typedef;
  uint32_t m_flags;
  // The kept answers of a checked-in type, or 0 (not kept).
  uint32_t m_kept = 0;
};

// When clear is non-zero, zeroes DataSizeCore(null) bytes of data.
void TDImpClearMemory(void* data, const TDImp& imp, int32_t clear);

// The converting copy of one datum: the destination kind may take it over
// (CopyDataConvertDestOverride), else the source kind converts.
ZvErr TDCopyDataConvertImp(const TDImp& source, const TDImp& destination, const void* src, void* dst,
                           int32_t flags);

// --- Handles -------------------------------------------------------------

// The kind result of a kind handle's constructor: 1 when valid is non-zero,
// the pointer is not null and the kind predicate holds; the predicate is not
// asked for a null pointer.
inline int32_t TDKindResult(const TDImpPtr& imp, int32_t valid, int32_t (TDImp::*predicate)() const) {
  return (valid && imp && (imp.get()->*predicate)()) ? 1 : 0;
}

class TD {
 public:
  constexpr TD() = default;
  TD(const TDImpPtr& imp, int32_t valid);

  // Identity: both hold the same implementation.
  bool operator==(const TD& other) const { return m_imp == other.m_imp; }
  bool operator!=(const TD& other) const { return m_imp != other.m_imp; }

  const TDImpPtr& GetImpPtr() const { return m_imp; }
  TDImp* GetImp() const { return m_imp.get(); }
  bool IsNull() const { return !m_imp; }

  // Kind predicates: 0 for the null descriptor.
#define QX_KIND_PREDICATE(word) \
  int32_t Is##word() const { return m_imp ? m_imp->Is##word() : 0; }
#define QX_KIND_PREDICATE_LONG(word) \
  int32_t Is##word(int32_t a) const { return m_imp ? m_imp->Is##word(a) : 0; }
#include "typhold/TypeCodes.def"
#undef QX_KIND_PREDICATE
#undef QX_KIND_PREDICATE_LONG
  int32_t IsRecursiveType() const { return m_imp ? m_imp->IsRecursiveType() : 0; }
  int32_t IsFlatDataFixedSize() const { return m_imp ? m_imp->IsFlatDataFixedSize() : 0; }
  int32_t IsEphemeralTD() const { return m_imp ? m_imp->UnephemeralizeTD(1) : 0; }
  int32_t IsNoSelectTD() const { return m_imp ? m_imp->GetNoSelectMask() : 0; }
  int32_t IsReadOnlyTD() const { return m_imp ? m_imp->IsReadOnlyTD() : 0; }
  int32_t HasName() const { return m_imp && m_imp->GetNameNoCopy() ? 1 : 0; }
  int32_t HasTypedef() const { return m_imp && m_imp->GetTypedefNoCopy() ? 1 : 0; }
  int32_t HasEnum() const { return m_imp ? m_imp->HasEnum() : 0; }
  int32_t HasUnits() const { return m_imp ? m_imp->HasUnits() : 0; }
  // 255 for the null descriptor.
  int16_t GetTypeCode() const { return m_imp ? m_imp->GetTypeCode() : kTDNullCode; }
  // Not for the null descriptor.
  int32_t GetHashValue() const { return m_imp->GetHashValue(); }
  const QXContext* GetContext() const { return m_imp ? m_imp->GetContext() : nullptr; }
  uint32_t GetFlags() const { return m_imp ? m_imp->GetFlags() : 0; }

  // Data operations; statuses per operation, 42 for the null descriptor.
  int32_t DataSizeCore(ITargetPlatformAlignment* alignment) const;
  int AlignDatumCore(int offset, ITargetPlatformAlignment* alignment) const;
  DataShapes DataShape() const;
  DataShapes FlatDataShape() const;
  int32_t DefinedType(int32_t a) const;
  ZvErr InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const;
  ZvErr DeflateData(void* begin, void* end, int32_t a) const;
  ZvErr DeflateData(void* data, int32_t a) const;
  ZvErr ShrinkData(void* begin, void* end, int32_t a, const HandleAllocationInterface& alloc) const;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* err) const;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* err) const;
  // The copy runs under the stack guard: 125 when deeply nested data exhausts
  // the stack.
  ZvErr CopyData(const void* src, void* dst, const QXContext* context = nullptr, int32_t flags = 0) const;
  ZvErr ResetToDefaultData(void* data) const;
  int32_t VerifyData(const void* data, const QXContext* context) const;
  int32_t CompareClassData(int32_t a, const void* data, const TDR& other, TDR* classOut) const;
  ZvErr FlattenTDForSaving(TDDataWriter* writer, uint32_t* index) const;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const;

  // Comparison, traversal and visiting.
  int32_t CmpTD(const TD& other, int32_t options) const;
  int32_t CompareForSorting(const TD& other) const;
  int32_t CompareTDForCopy(const TD& other) const;
  bool ConversionIsLossless(const TD& other) const;
  int32_t Accept(ITDVisitor* visitor) const;
  int32_t ContainsBooleanTD() const;
  int32_t ContainsTypedef() const;
  int32_t ContainsVariantAsData() const;
  int32_t TypedefsPathized() const;
  bool ContainsVariantOrClassData() const;

  // Names and typedefs.
  ZvErr GetName(std::string* out) const;
  const unsigned char* GetNamePStr() const;

  int32_t PrintDebugStr(const unsigned char* prefix) const;
  int32_t PrintDebugStr() const { return PrintDebugStr(nullptr); }

 protected:
  TDImpPtr m_imp;
};

class TDR : public TD {
 public:
  constexpr TDR() = default;
  TDR(const TDImpPtr& imp, int32_t valid);
  // The same, taking the reference over instead of counting another.
  TDR(TDImpPtr&& imp, int32_t valid) {
    if (valid && imp) m_imp = static_cast<TDImpPtr&&>(imp);
  }

  TDW CheckOut() const;
  TDRName GetName() const;
  TDRTypedef GetTypedef() const;
  using TD::GetName;
  int32_t GetConstantness() const { return 0; }
  TDR SetConstantness(int32_t) const { return *this; }
  int32_t IsAutoIndexable() const { return (IsArray() || IsMDT()) ? 1 : 0; }
  // The type one more (outer) level of indexing makes: an array gains a
  // variable outermost dimension, any other type becomes its 1-D array.
  TDR AutoIndexAddDim() const;
  // The type indexing a value of this type yields: an array's element, or
  // the array less its outermost dimension; null for other types.
  TDR AutoIndexEltTDR() const;

  ZvErr CopyDataConvert(const TD& destinationType, const void* src, void* dst, int32_t flags) const;
  TDTraverseValue TraverseTDR(TDTraverseValue (*visit)(const TDR&, void*), void* user,
                              bool (*shouldRecurse)(const TDR&)) const;
  const QXContext* GetContextRecursive() const;
  bool HoldsContextRecursive() const;

 protected:
  // The kind handles' constructor: holds imp when kindResult is non-zero.
  TDR(const TDImpPtr& imp, int32_t kindResult, int32_t);
};

class TDW : public TD {
 public:
  constexpr TDW() = default;
  TDW(const TDImpPtr& imp, int32_t valid);

  TDR CheckIn() const;
  TDW Clone() const;
  TDWName GetName() const;
  TDWTypedef GetTypedef() const;
  using TD::GetName;

  ZvErr SetName(const std::string& name);
  ZvErr SetName(const unsigned char* cstr);
  ZvErr SetName(const TDWName& name);
  ZvErr SetNamePStr(const unsigned char* pstr);
  ZvErr SetTypedef(const TDWTypedef& typedefAttr);
  ZvErr RemoveName();
  ZvErr RemoveTypedef();
  ZvErr SetNoSelectMask(int32_t on);
  int32_t EphemeralizeTD();
  int32_t UnephemeralizeTD();
  ZvErr SetGenericness(int32_t generic);

  ZvErr CopyDataConvert(const TD& destinationType, const void* src, void* dst, int32_t flags) const;
  TDTraverseValue TraverseTDW(TDTraverseValue (*visit)(TDW&, void*, bool* replace), void* user,
                              bool (*shouldRecurse)(TDW&));
  void SetContextRecursive(const QXContext* context);

 protected:
  // The kind handles' constructor: holds imp when kindResult is non-zero and
  // imp is not checked in.
  TDW(const TDImpPtr& imp, int32_t kindResult, int32_t);
};

// The visitor of Accept: one operation per handle class that a kind hands
// on, in two runs of the same order (TDVisitedHandles.def), the writable
// handles first and the read-only ones second, each run ending with the
// plain operation of its view.
#define QX_TD_HANDLE(Name) \
  class TDW##Name;         \
  class TDR##Name;
#define QX_OMID_HANDLE(Name) QX_TD_HANDLE(Name)
#include "typhold/TDVisitedHandles.def"
#undef QX_OMID_HANDLE
#undef QX_TD_HANDLE
class ITDVisitor {
 public:
  virtual ~ITDVisitor() = default;
  // A type handle's operation passes the handle to the plain operation of
  // its view unless a visitor overrides it; an OMId handle's does nothing.
#define QX_TD_HANDLE(Name) virtual void VisitTDW##Name(TDW##Name& type);
#define QX_OMID_HANDLE(Name) \
  virtual void VisitTDW##Name(TDW##Name&) {}
#include "typhold/TDVisitedHandles.def"
#undef QX_OMID_HANDLE
#undef QX_TD_HANDLE
  virtual void VisitTDW(TDW& type) = 0;
#define QX_TD_HANDLE(Name) virtual void VisitTDR##Name(TDR##Name& type);
#define QX_OMID_HANDLE(Name) \
  virtual void VisitTDR##Name(TDR##Name&) {}
#include "typhold/TDVisitedHandles.def"
#undef QX_OMID_HANDLE
#undef QX_TD_HANDLE
  virtual void VisitTDR(TDR& type) = 0;
};

// The visitor's operation for a handle class, chosen by the handle's own
// class: a handle class missing from the list is refused where it is passed
// rather than taken for one of its bases.
template <class Handle>
void TDVisit(ITDVisitor& visitor, Handle& handle) = delete;
#define QX_TD_HANDLE(Name)                                                                          \
  inline void TDVisit(ITDVisitor& visitor, TDW##Name& handle) { visitor.VisitTDW##Name(handle); } \
  inline void TDVisit(ITDVisitor& visitor, TDR##Name& handle) { visitor.VisitTDR##Name(handle); }
#define QX_OMID_HANDLE(Name) QX_TD_HANDLE(Name)
#include "typhold/TDVisitedHandles.def"
#undef QX_OMID_HANDLE
#undef QX_TD_HANDLE

// The fallbacks of a kind's type handles, defined where the handles are: the
// plain operation of the view.
#define QX_TD_VISIT_FALLBACK(Name)                                                  \
  void ITDVisitor::VisitTDW##Name(TDW##Name& type) { VisitTDW(type); }            \
  void ITDVisitor::VisitTDR##Name(TDR##Name& type) { VisitTDR(type); }

// The body of a kind's Accept: hands the visitor the implementation through
// the kind's read-only handle when it is checked in, else its writable one,
// each to the visitor's operation for that handle class.
template <class RHandle, class WHandle>
void TDAcceptAs(TDImp* imp, ITDVisitor* visitor) {
  if (!visitor) return;
  const TDImpPtr self(imp);
  if (imp->IsReadOnlyTD()) {
    RHandle handle(self, 1);
    TDVisit(*visitor, handle);
  } else {
    WHandle handle(self, 1);
    TDVisit(*visitor, handle);
  }
}

bool TDRShouldRecurse_Always(const TDR&);
bool TDWShouldRecurse_Always(TDW&);
bool TDContainsEnum(const TDR& type);

// Appends [TD "name"] to a report.
void ToDebugStream(DebugStream& ds, const TD& type);

// The flattened size of an n-dimensional block of elements: dims pairs of
// (count, stride in bytes), outermost first.
uint32_t ArrayFlatDataSizeRecursive(QXDataWriter* writer, const TDImp* elt, const void* first, int32_t nDims,
                                    const int32_t* countsAndStrides);

// --- The dictionary of checked-in types ---

class TDDictionary : public Dictionary<TDImpPtr, TDImp> {
 public:
  const char* GetName() const override { return "TD"; }
};

// The process-wide dictionary of checked-in types.
TDDictionary& GTDDictionary();
