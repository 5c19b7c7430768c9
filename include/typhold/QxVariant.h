// Variants: one typed value (a type and a data block laid out by it) with
// named attributes, each of which is a variant again.
//
// A variant is the run-time value of the variant type kind (one QxVariant* a
// datum, null for the empty variant); tags and refnums keep their user data
// in variants. This header holds the class with its value, attribute,
// flattening, comparison and traversal methods, the attribute records handed
// to hosts, and the process-wide set-up and hooks. The plain functions over
// variant pointers are in QxVariantFunctions.h. A variant is also the host's
// COM-style value: it implements IFlexData (the flex-data face), whose table of
// virtual operations comes first in the object.
//
// One variant is used by one thread at a time: nothing in it is locked and
// its counters are plain integers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "typhold/IFlexData.h"
#include "typhold/TD.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZVStrings.h"
#include "zorvik/ZvErr.h"

class QXContext;
class QXDataReader;
class QXDataWriter;
class QxVariant;

namespace qxvariant {
class ReleaseScope;
// How the kinds that hold variants (the variant kind's data, the user data of
// tags and RC refnums) release one: deleted, or put on the thread's list of
// releases that wait when the release it is nested in must not go deeper.
// Null is nothing to release.
void ReleaseNested(QxVariant* variant);
// The variant kind's deflation of a variant it then releases: the variant's
// count of released bytes, or 0 when the release must wait (the whole
// variant then goes on the thread's list).
int32_t DeflateNested(QxVariant* variant);
}  // namespace qxvariant

// The attributes of a variant, in the byte order of their names; a null value
// stands for an empty variant.
using QxVariantAttrMap = std::map<std::string, QxVariant*>;

// An enumeration of a variant's attributes (EnumAttributeBegin to
// EnumAttributeEnd); the map must not change while it is in use.
struct QxVariantAttrEnumerator : ZVHeapObject {
  const QxVariant* variant;
  QxVariantAttrMap::const_iterator position;
};

// Array handles of attribute names and values: a count, then one element for
// each attribute (after the count padded to the pointer's alignment, as every
// array handle of pointers).
struct QxVariantAttrNameArrRec {
  int32_t count;
  LStrHandle elt[1];
};
struct QxVariantAttrValueArrRec {
  int32_t count;
  QxVariant* elt[1];
};
// An array handle of variants, the shape of the value record.
using QxVariantArray = QxVariantAttrValueArrRec;

// The answer of a visit: kQXVStop ends the walk, anything else goes on.
enum QXVSelector : int32_t { kQXVContinue = 1, kQXVStop = 2 };

class IQxVariantVisitor {
 public:
  virtual QXVSelector Visit(const TDR& type, void* data) = 0;

 protected:
  ~IQxVariantVisitor() = default;
};

// Report ids of the variant's checks, for hosts that watch them.
inline constexpr uint32_t kIdInsaneQxVariant = 0xa78d25c6;
inline constexpr uint32_t kIdInsaneQxVariantMustAbort = 0x16f56ef4;

// Options of SetContents and the data operations: the context given is not
// applied.
inline constexpr int32_t kQxVariantIgnoreContext = 0x40;

// The deepest nesting of variants that reading flattened data accepts: a
// variant holding variants (as its value, inside its value's clusters and
// arrays, as attribute values, or as the user data of the types it holds)
// this many levels deep. A deeper one is refused as corrupt (74): no real
// data nests so deep, and a 256 KiB thread stack reads this depth with room
// to spare.
inline constexpr int32_t kQxVariantMaxNesting = 128;

// The object is packed, as hosts of the reference build lay it out: a table
// of virtual operations, the flag byte, the data block, the attribute map,
// the reference and transaction counts and the type, 25 bytes in the 32-bit
// build. The type therefore sits unaligned and is kept as the bare pointer of
// one counted reference, handed out only as counted copies.
#pragma pack(push, 1)
class QxVariant : public IFlexData, public ZVHeapObject {
 public:
  // An empty variant: the void type, no data, no attributes.
  QxVariant();
  // A deep copy; a failure throws an int32_t of 1.
  QxVariant(const QxVariant& other);
  // A deep copy (this variant's attributes become the other's); an insane
  // variant or a failure throws an int32_t of 1.
  QxVariant& operator=(const QxVariant& other);
  ~QxVariant() override;

  // A new empty variant, or null when memory runs out.
  static QxVariant* Create();

  // --- The value ---

  // Stores a datum of a type (null data: the type's default). keepAttributes
  // 0 deletes the attributes first; skipCheck skips the sanity check at
  // entry; swap exchanges the caller's block with the variant's instead of
  // copying; a non-zero inPlaceConversion keeps the block across a numeric
  // change of type and converts into it; copyOptions go to the type's data
  // operations (kQxVariantIgnoreContext drops the context). Sub-strings are
  // stored as strings and sub-arrays as arrays. A failure leaves the void
  // type and no block.
  ZvErr SetContents(void* srcData, const TDR& srcType, int32_t keepAttributes, int32_t skipCheck, int32_t swap,
                    int32_t inPlaceConversion, int32_t copyOptions, const QXContext* context);
  // Makes this variant a deep copy of another, value and attributes; on a
  // failure it is left empty.
  ZvErr SetContents(const QxVariant& src, int32_t skipCheck, const QXContext* context, int32_t copyOptions);
  // SetContents in swap mode, without context or options.
  ZvErr SetContentsInplace(void* srcData, const TDR& srcType, int32_t keepAttributes, int32_t skipCheck);
  // The value becomes void and its block is released; the attributes stay.
  ZvErr SetToEmpty(int32_t skipCheck);

  // Copies (or with swap exchanges, or converts) the value into a datum of
  // the destination type; with null data only decides whether it could (91
  // when it cannot). A variant holding a variant answers from the inner one.
  ZvErr GetContents(void* dstData, const TDR& dstType, int32_t skipCheck, int32_t swap, int32_t copyOptions) const;
  ZvErr GetContentsInplace(void* dstData, const TDR& dstType, int32_t skipCheck) const;

  // The type, or the void type for a null or untyped variant.
  static TDR GetTDROrVoid(const QxVariant* variant);
  // The type (the null type once DeflateData made the variant untyped).
  TDR GetType() const;
  void* GetDataPtr() const { return m_data; }
  uint8_t GetFlagByte() const { return m_flags; }

  // 0 when the variant holds a data block without a type.
  int32_t IsSane() const { return (!m_data || m_type) ? 1 : 0; }
  // 1 for an untyped or void value without attributes.
  int32_t IsEmpty() const;

  // --- Attributes ---

  // Stores a copy of the datum under the name; a variant-typed datum stores
  // that variant's contents. *replaced tells whether the name existed.
  ZvErr SetAttribute(const std::string& name, void* srcData, const TDR& srcType, int32_t* replaced, int32_t skipCheck);
  // Reads the attribute into a datum (null data: only tests the type): 90
  // when absent, 91 when of another type.
  ZvErr GetAttribute(const std::string& name, void* dstData, const TDR& dstType, int32_t skipCheck) const;
  int32_t HasAttribute(const std::string& name) const;
  QxVariantAttrMap::const_iterator FindAttribute(const std::string& name) const;
  ZvErr DeleteAttribute(const std::string& name, int32_t skipCheck);
  ZvErr DeleteAllAttributes(int32_t skipCheck);
  int32_t GetAttributeCount() const;
  QxVariantAttrMap::const_iterator GetAttrMapBegin() const;
  QxVariantAttrMap::const_iterator GetAttrMapEnd() const;
  // The attribute at an index in name order: the first for 0 or less, the
  // end at or past the count.
  QxVariantAttrMap::const_iterator GetIndAttribute(int32_t index) const;
  // The value's data block and type (void when untyped); null and the null
  // type at the end, for an absent name or an empty value.
  void* GetAttrDataPtr(QxVariantAttrMap::const_iterator position) const;
  void* GetAttrDataPtr(const std::string& name) const;
  TDR GetAttrTDR(QxVariantAttrMap::const_iterator position) const;
  TDR GetAttrTDR(const std::string& name) const;
  ZvErr EnumAttributeBegin(QxVariantAttrEnumerator** enumerator) const;
  // The current name (owned by the map) and value, then one step on; at the
  // end both are null.
  ZvErr EnumAttributeNext(QxVariantAttrEnumerator* enumerator, const char** name, const QxVariant** value) const;
  ZvErr EnumAttributeEnd(QxVariantAttrEnumerator* enumerator) const;
  // Copies every name and value into array handles of exactly the
  // attribute count (either may be null); a count of 0 disposes them.
  ZvErr GetAllAttributes(QxVariantAttrNameArrRec*** names, QxVariantAttrValueArrRec*** values, int32_t skipCheck) const;

  // --- The flattened form ---

  // Writes header, type, value and attributes; the bytes written, 0 when the
  // writer had failed already.
  uint32_t Flatten(QXDataWriter* writer, int32_t unused) const;
  // Replaces value and attributes by those read. On a failure the value is
  // void and the attributes are the old ones.
  ZvErr UnFlatten(QXDataReader* reader, int32_t copyOptions);
  // The size the flattened variant will have on this writer (the header of
  // old streams).
  uint32_t PreflightFlatSize(QXDataWriter* writer) const;
  ZvErr FlattenAttributes(QXDataWriter* writer) const;
  // Reads an attribute list into the map, which takes the values read.
  static ZvErr UnFlattenAttributes(QXDataReader* reader, QxVariantAttrMap* map);

  // --- Comparison, hashing, sizes and traversal ---

  // A total order: types, then data, then attributes by count, names and
  // values. x and y go to CompareDataTDR.
  static int32_t Compare(const QxVariant& a, const QxVariant& b, bool ignoreTypedefs, int32_t x, int32_t y);
  bool operator<(const QxVariant& other) const;
  uint32_t ComputeHashValue() const;
  // Releases everything the variant owns and leaves it untyped; the bytes
  // released, 25 for each variant object.
  int32_t DeflateData();
  // The estimated flattened size.
  int32_t GetSize() const;
  void GetCompleteDataSize(uint32_t* blocks, uint32_t* bytes) const;
  // VerifyData of the value and every attribute value.
  ZvErr SanityCheck(const QXContext* context) const;
  QXVSelector VisitItems(IQxVariantVisitor* visitor);

  // --- The flex-data face (IFlexData) ---
  //
  // Typed getters convert a numeric value (or read through a nested variant);
  // typed setters convert into the value's own type (or store into a nested
  // variant); a value of another kind gives 8383 and nothing changes (the
  // complex getters write zeros). The flex-stream exchange writes the value
  // with nested variants' attributes (not this variant's own), and reads a
  // stream into a nested variant that this variant then holds. Operations that
  // do no work on a variant answer fixed results.

  typhold::HRESULT QueryInterface(const typhold::IID& iid, void** out) override;
  uint32_t AddRef() override;
  // At 0 the variant deletes itself.
  uint32_t Release() override;
  int32_t BeginTransaction(int32_t unused) override;
  // Below 0: a level-3 report and the count back at 0.
  int32_t EndTransaction() override;
  int32_t SetBool(int32_t value) override;
  int32_t GetBool(int32_t* value) override;
  int32_t SetI32(int32_t value) override;
  int32_t GetI32(int32_t* value) override;
  int32_t SetUI32(uint32_t value) override;
  int32_t GetUI32(uint32_t* value) override;
  int32_t SetI64(int64_t value) override;
  int32_t GetI64(int64_t* value) override;
  int32_t SetUI64(uint64_t value) override;
  int32_t GetUI64(uint64_t* value) override;
  int32_t SetF64(double value) override;
  int32_t GetF64(double* value) override;
  int32_t SetC32(float real, float imaginary) override;
  int32_t GetC32(float* real, float* imaginary) override;
  int32_t SetC64(double real, double imaginary) override;
  int32_t GetC64(double* real, double* imaginary) override;
  int32_t SetVYStr(const IVYStr* text) override;
  int32_t GetVYStr(IVYStr* text) override;
  int32_t SetVYWStr(const IVYWStr* text) override;
  int32_t GetVYWStr(IVYWStr* text) override;
  int32_t SetVYBlob(const IVYBlob* blob) override;
  int32_t GetVYBlob(IVYBlob* blob) override;
  int32_t SetFlexData(const IFlexData* source) override;
  int32_t GetFlexData(IFlexData* destination) override;
  int32_t SetFlexDataStr(const IVYBlob* stream) override;
  int32_t GetFlexDataStr(IVYBlob* stream) override;
  int32_t Write(typhold::ISequentialStream* stream) const override;
  int32_t Read(typhold::ISequentialStream* stream) override;
  int32_t SetTopType(FLEXTYPE type) override;
  // The flex type of the value's type code (0 for codes without one).
  FLEXTYPE GetTopType() override;
  int32_t SetType(IFlexData* type) override;
  int32_t SetScalarArray(FLEXTYPE type, int32_t nDims, const int32_t* sizes, int32_t eltSize, const void* data,
                         int32_t a, int32_t b) override;
  int32_t GetScalarArray(FLEXTYPE type, int32_t count, void* data, int32_t a, int32_t b) override;
  int32_t SetArrayShape(IFlexData* type, int32_t nDims, int32_t* sizes) override;
  int32_t GetNumDims() override;
  int32_t GetTotalEltCount() override;
  int32_t GetDimSize(int32_t index) override;
  int32_t SetCluster(int32_t index, IFlexData* element) override;
  int32_t GetFlexDataItr(IFlexDataItr** out) override;
  int32_t SetAttribute(const IVYStr* name, IFlexData* value) override;
  int32_t HasAttribute(const IVYStr* name) const override;
  int32_t DeleteAttribute(const IVYStr* name) override;
  int32_t DeleteAttributes() override;
  int32_t GetAttribute(const IVYStr* name, IFlexData** out) override;
  int32_t GetAttribute(FLEXATTR which, IFlexData** out) override;
  int32_t GetAttributeItr(IFlexDataItr** out) override;
  int32_t GetPath(PathRef** out) const override;
  int32_t GetBool(unsigned char* value) const override;
  int32_t Reserved1(void* a, void* b) override;
  int32_t Reserved2(void* a, void* b) override;
  int32_t Reserved3(void* a, void* b) override;
  int32_t Reserved4(void* a, void* b) override;

 private:
  // The type held (its one reference moves in and out of the bare pointer).
  void SetType(const TD& type);
  TDR TypeOrVoid() const;
  bool HasAttributes() const { return m_attributes && !m_attributes->empty(); }
  // Deflates the block with the type given (none: only freed) and frees it.
  void ReleaseBlock(const TD& layout);
  // The thread's list of variants whose release waits (QxVariant.cpp): a
  // variant on it is no longer referenced from anywhere, and its two count
  // words hold the link to the next.
  static void PutOnReleaseList(QxVariant* variant);
  static QxVariant* TakeFromReleaseList();
  friend class qxvariant::ReleaseScope;
  friend void qxvariant::ReleaseNested(QxVariant* variant);

  uint8_t m_flags;
  void* m_data;
  QxVariantAttrMap* m_attributes;
  int32_t m_refCount;
  int32_t m_transactionCount;
  TDImp* m_type;
};
#pragma pack(pop)

// --- Array handles of attributes ---

// Disposes each name and then the handle; stops at the first failing name.
ZvErr DisposeQxVariantAttrNameArrHdl(void* handle);
// Deletes each variant and disposes the handle; 0 for what is no handle.
ZvErr DisposeQxVariantAttrValueArrHdl(void* handle);
// Resizes to n variants (dropped ones deleted, new slots null); 0 disposes the
// handle and nulls it.
ZvErr ReallocQxVariantArrayHandle(QxVariantArray*** handle, int32_t n);

// --- Process-wide set-up and hooks ---

// Makes the shared empty variant; the host calls it once before it uses
// variants. 2 when memory runs out.
ZvErr InitQxVariantSupport();
// Does nothing: the shared empty variant lives until the library unloads.
void UninitQxVariantSupport();
// The shared empty variant (made on first use when the host did not call
// InitQxVariantSupport).
const QxVariant& QxVariantSharedEmpty();
// The shared empty attribute map, whose range stands for the attributes of a
// variant without map.
const QxVariantAttrMap& QxVariantSharedEmptyAttrMap();

using PrintDebugVariantProc = void (*)(const unsigned char* text, QxVariant* variant);
void SetPrintDebugVariantProc(PrintDebugVariantProc proc);
// Calls the stored procedure, if any.
void CallPrintDebugVariantProc(const unsigned char* text, QxVariant* variant);

void SetVisionHelper(IVisionHelper* helper);
IVisionHelper* GetVisionHelper();

// Asked, when a reader's options ask for it, whether a variant's type holds an
// unresolved class; a non-zero answer ends the read with that status.
using TDRContainsUnresolvedProc = int32_t (*)(const TDR& type);
void SetTDRContainsUnresolvedForDiagUDClassProc(TDRContainsUnresolvedProc proc);

// --- Conversions between variants and data of any type ---

// Stores a datum into *variant (created when null, and given back as null
// when it ends up empty); existing attributes are deleted.
ZvErr ConvertGDataToQxVariantEx(const void* srcData, const TDR& srcType, QxVariant** variant, int32_t inPlaceConversion,
                                int32_t copyOptions, const QXContext* context);
// Reads the variant (null: the empty variant) into a datum; on a failure the
// datum is reset to its type's default.
ZvErr ConvertQxVariantToGData(QxVariant* variant, void* dstData, const TDR& dstType, int32_t copyOptions);
