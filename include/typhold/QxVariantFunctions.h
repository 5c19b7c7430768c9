// The plain functions over variant pointers, through which hosts and the
// other components handle variants without the class layout and without
// exceptions.
//
// A null QxVariant* is the empty variant. Functions that take a QxVariant**
// create the variant on demand and give it back as null when it ends up empty.
// Required pointers: the QxVariant** of QxVariantCopy,
// QxVariantCopyWithContext, both QxVariantGetAttributeTD and the three
// attribute-destroy functions, the out pointer of
// QxVariantPStrGetQxVariantAttr, the names of the CStr functions, the string
// object of QxVariantSetIVYStr and the name objects of QxVariantSetDBLAttr and
// QxVariantSetUI32Attr; the other functions answer a null pointer with a
// status. Insane variants (a data block without a type) are refused with 1,
// with a level-3 report where a function checks with a report; the sizing and
// deflating functions end the process on one (level 4).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "typhold/QxVariant.h"
#include "zorvik/KeyedHash.h"
#include "zorvik/ZVStrings.h"

class IVYStr;

// --- Lifecycle and copying ---

// Sets *out to null, the empty variant.
ZvErr QxVariantCreate(QxVariant** out);
// Creates a variant in *variant unless it holds one; 1 for a null pointer.
ZvErr QxVariantAllocateIfNeeded(QxVariant** variant);
ZvErr QxVariantDestroy(QxVariant* variant);
// Deletes the variant held and nulls the pointer (0 for a null pointer).
ZvErr QxVariantSetToEmpty(QxVariant** variant);
// Deletes the variant when it is empty and nulls the pointer.
void QxVariantReleaseIfEmpty(QxVariant** variant);
ZvErr QxVariantCopy(const QxVariant* src, QxVariant** dst);
// *dst becomes a deep copy of src (null: deleted and nulled).
ZvErr QxVariantCopyWithContext(const QxVariant* src, QxVariant** dst, const QXContext* context, int32_t copyOptions);
// A copy in a fresh pointer (null after a failure, whose status goes to
// *status when given).
std::unique_ptr<QxVariant> QxVariantAutoPtrCopy(const QxVariant* src, ZvErr* status);
// Makes *variant hold a variant (of the uint32 0) as its value.
ZvErr QxVariantCreateQxVariantInVariant(QxVariant** variant);

// --- Values ---

// A null type stands for the variant's own type (void for a null or untyped
// variant). The attributes are deleted.
ZvErr QxVariantSetContents(QxVariant** variant, void* data, const TDR* type);
ZvErr QxVariantSetContentsWithContext(QxVariant** variant, void* data, const TDR* type, const QXContext* context,
                                      int32_t copyOptions);
// As QxVariantSetContents, exchanging the caller's block with the variant's:
// the caller then owns, and releases, what its block holds.
ZvErr QxVariantSwapContents(QxVariant** variant, void* data, const TDR* type);
// Reads the value (null type: the variant's own); on a failure the data are
// reset to the type's default. A null variant reads as void (42 for any other
// type).
ZvErr QxVariantGetContents(const QxVariant* variant, void* data, const TDR* type);
// The variant's type (null once untyped), the void type for a null variant.
// The type sits unaligned in the packed object, so a counted copy is handed
// out rather than the address of the field.
TDR QxVariantGetType(const QxVariant* variant);
void* QxVariantGetDataPtr(const QxVariant* variant);
// The variant held as the value of a variant of the variant kind; 1 with a
// null output otherwise.
ZvErr QxVariantGetDataPtrAsQxVariant(const QxVariant* variant, QxVariant** out);
// The variant's own block and type, not copied (null data, void type for a
// null variant); the second form hands the block out for writing in place.
ZvErr QxVariantPeekContents(const QxVariant* variant, const void** data, TDR* type);
ZvErr QxVariantDangerouslyPeekContents(QxVariant* variant, void** data, TDR* type);
bool QxVariantIsEmpty(const QxVariant* variant);
// 1 when the two are equal values with equal attribute values (names do not
// count), else 0.
int32_t QxVariantIsSameAs(const QxVariant* a, const QxVariant* b);
// The total order of QxVariant::Compare, null read as the empty variant.
int32_t QxVariantCompare(const QxVariant* a, const QxVariant* b);
int32_t QxVariantCompareIgnoreTypedef(const QxVariant* a, const QxVariant* b);
int32_t QxVariantCompareSortable(const QxVariant* a, const QxVariant* b, int32_t x, int32_t y);

// Typed setters: 1 without report for a null or insane variant; the
// attributes stay.
ZvErr QxVariantSetBool(QxVariant* variant, int32_t value);
ZvErr QxVariantSetDBL(QxVariant* variant, double value);
ZvErr QxVariantSetSGL(QxVariant* variant, float value);
ZvErr QxVariantSetI8(QxVariant* variant, int8_t value);
ZvErr QxVariantSetI16(QxVariant* variant, int16_t value);
ZvErr QxVariantSetI32(QxVariant* variant, int32_t value);
ZvErr QxVariantSetUI8(QxVariant* variant, uint8_t value);
ZvErr QxVariantSetUI16(QxVariant* variant, uint16_t value);
ZvErr QxVariantSetUI32(QxVariant* variant, uint32_t value);
ZvErr QxVariantSetRefNum(QxVariant* variant, const TDR* refnumType, uint32_t value);
// The handle becomes the variant's string by exchange: after a success the
// variant owns it, after a failure the caller still does.
ZvErr QxVariantSetLStr(QxVariant* variant, LStrHandle text);
ZvErr QxVariantSetIVYStr(QxVariant* variant, const IVYStr* text);
// A deep copy of src becomes *dst's value of the variant kind.
ZvErr QxVariantSetVariant(QxVariant** dst, const QxVariant* src);

// --- Attributes by std::string or string handle ---

ZvErr QxVariantSetAttributeTD(QxVariant** variant, const std::string& name, void* data, const TDR& type,
                              bool* replaced);
ZvErr QxVariantSetAttributeTD(QxVariant** variant, LStrHandle name, void* data, const TDR& type,
                              unsigned char* replaced);
// Null data tests the attribute: 0 present, 90 absent.
ZvErr QxVariantGetAttributeTD(QxVariant** variant, const std::string& name, void* data, const TDR& type, bool* found);
// Null data with a type other than the variant kind tests the attribute's
// type (91 when incompatible).
ZvErr QxVariantGetAttributeTD(QxVariant** variant, LStrHandle name, void* data, const TDR& type, unsigned char* found);
bool QxVariantHasAttribute(QxVariant* variant, const std::string& name);
int32_t QxVariantGetAttributeCount(const QxVariant* variant);
// Deletes the named attribute (an empty name: all of them), then gives the
// variant back as null when it is empty.
ZvErr QxVariantNarrowStringAttributeDestroy(QxVariant** variant, const std::string& name, unsigned char* found);
ZvErr QxVariantPStrAttributeDestroy(QxVariant** variant, ConstPStr name, unsigned char* found);
ZvErr QxVariantAttributeDestroy(QxVariant** variant, LStrHandle name, char* found);
ZvErr QxVariantNarrowStringSetStringAttr(QxVariant** variant, const std::string& name, const std::string& text);
ZvErr QxVariantNarrowStringSetUI32Attr(QxVariant** variant, const std::string& name, uint32_t value);
ZvErr QxVariantGetAllAttributes(const QxVariant* variant, QxVariantAttrNameArrRec*** names,
                                QxVariantAttrValueArrRec*** values);
// The name and value at an index in name order, not copied; 42 out of range.
ZvErr QxVariantPeekIndAttribute(const QxVariant* variant, int32_t index, const char** name, const QxVariant** value);
ZvErr QxVariantEnumAttributeBegin(const QxVariant* variant, QxVariantAttrEnumerator** enumerator);
ZvErr QxVariantEnumAttributeNext(QxVariantAttrEnumerator* enumerator, const char** name, const QxVariant** value);
ZvErr QxVariantEnumAttributeEnd(QxVariantAttrEnumerator* enumerator);

// --- Attributes by NUL-terminated name ---
// A null held variant is created (also by the getters, and it stays).

ZvErr QxVariantCStrGetBoolAttr(QxVariant** variant, const char* name, uint8_t* value);
ZvErr QxVariantCStrGetDoubleAttr(QxVariant** variant, const char* name, double* value);
ZvErr QxVariantCStrGetI8Attr(QxVariant** variant, const char* name, int8_t* value);
ZvErr QxVariantCStrGetI16Attr(QxVariant** variant, const char* name, int16_t* value);
ZvErr QxVariantCStrGetI32Attr(QxVariant** variant, const char* name, int32_t* value);
ZvErr QxVariantCStrGetUI8Attr(QxVariant** variant, const char* name, uint8_t* value);
ZvErr QxVariantCStrGetUI16Attr(QxVariant** variant, const char* name, uint16_t* value);
ZvErr QxVariantCStrGetUI32Attr(QxVariant** variant, const char* name, uint32_t* value);
// *value receives a copy (an existing handle is reused).
ZvErr QxVariantCStrGetStringAttr(QxVariant** variant, const char* name, LStrHandle* value);
ZvErr QxVariantCStrSetBoolAttr(QxVariant** variant, const char* name, uint8_t value);
ZvErr QxVariantCStrSetDoubleAttr(QxVariant** variant, const char* name, double value);
ZvErr QxVariantCStrSetI8Attr(QxVariant** variant, const char* name, int8_t value);
ZvErr QxVariantCStrSetI16Attr(QxVariant** variant, const char* name, int16_t value);
ZvErr QxVariantCStrSetI32Attr(QxVariant** variant, const char* name, int32_t value);
ZvErr QxVariantCStrSetUI8Attr(QxVariant** variant, const char* name, uint8_t value);
ZvErr QxVariantCStrSetUI16Attr(QxVariant** variant, const char* name, uint16_t value);
ZvErr QxVariantCStrSetUI32Attr(QxVariant** variant, const char* name, uint32_t value);
// The text is copied.
ZvErr QxVariantCStrSetStringAttr(QxVariant** variant, const char* name, LStrHandle value);

// --- Attributes by Pascal-string name and by string object ---

ZvErr QxVariantPStrGetQxVariantAttr(QxVariant** variant, ConstPStr name, QxVariant** value);
ZvErr QxVariantPStrGetStringAttr(QxVariant** variant, ConstPStr name, LStrHandle* value);
ZvErr QxVariantPStrGetUI32Attr(QxVariant** variant, ConstPStr name, uint32_t* value);
ZvErr QxVariantPStrSetQxVariantAttr(QxVariant** variant, ConstPStr name, QxVariant* value);
ZvErr QxVariantPStrSetStringAttr(QxVariant** variant, ConstPStr name, LStrHandle value);
ZvErr QxVariantPStrSetUI32Attr(QxVariant** variant, ConstPStr name, uint32_t value);
ZvErr QxVariantSetDBLAttr(QxVariant** variant, const IVYStr* name, double value);
ZvErr QxVariantSetUI32Attr(QxVariant** variant, const IVYStr* name, uint32_t value);

// --- Flattening, sizes and walks ---

// The flattened variant (null: the empty one); the bytes written. Without a
// writer nothing is written and the size at the running version is answered.
uint32_t QxVariantFlatten(const QxVariant* variant, QXDataWriter* writer);
// Reads one flattened variant into *variant (created on demand, null when it
// came out empty); with a null destination the variant read is dropped.
ZvErr QxVariantUnFlatten(QXDataReader* reader, QxVariant** variant, int32_t copyOptions);
// Nothing for a null variant (the outputs are not written).
void QxVariantGetCompleteDataSize(const QxVariant* variant, uint32_t* blocks, uint32_t* bytes);
void QxVariantVisitItems(QxVariant* variant, IQxVariantVisitor* visitor);

// --- What the library's own components call ---

// The bytes released (0 for null).
int32_t QxVariantDeflate(QxVariant* variant);
// The estimated flattened size (0 for null).
int32_t QxVariantDataSize(const QxVariant* variant);
// The variant must not be null.
uint32_t QxVariantHash(const QxVariant* variant);
// Whether two types that hold these variants as user data can be one:
// QxVariantIsSameAs, and the attributes have the same names at every level,
// so that interning never hands a type's user data the names of another's.
int32_t QxVariantUserDataIsSameAs(const QxVariant* a, const QxVariant* b);
// Adds the variant to the table hash of a type that holds it as user data
// (TDRefCounted.h): variants that QxVariantUserDataIsSameAs holds the same
// add the same words. Null adds what the empty variant adds.
void QxVariantAddTableHash(const QxVariant* variant, ZVKeyedHasher& hasher);
int32_t QxVariantSanityCheck(const QxVariant* variant, const QXContext* context);
// Flattens the variant (null: the empty one) into the writer; the bytes
// written, 0 without writer.
uint32_t QxVariantFlattenInternal(const QxVariant* variant, QXDataWriter* writer, int32_t unused);
// The flattened size at a version (big-endian).
uint32_t QxVariantFlatSizeForVersion(const QxVariant* variant, uint32_t version);
// The same size added to *size, with the flattening's status: measuring
// writes the variant's embedded type, which takes memory, and a record that
// holds the variant must fail rather than announce only part of its bytes.
// *size is left as it was on failure.
ZvErr QxVariantAddFlatSizeForVersion(const QxVariant* variant, uint32_t version, int32_t* size);
// The flattened size on this writer (its version, byte order and context);
// the writer's own buffer is back in place afterwards.
uint32_t QxVariantFlatSizeWithWriter(const QxVariant* variant, QXDataWriter* writer);

// --- User data of type records ---
// A tag's or an RC refnum's record carries its user data, a variant that may
// hold a value of another such type, whose record carries user data in turn.
// Each record is measured before it is written, and measuring a variant
// writes the records of its type: without help every level of such a chain
// would measure and write all the levels below it again. With a shared type
// list (consolidated types) a variant names its types by index instead, and
// nothing below a record is a record.

// While one lives on the thread (only the outermost counts), the size of
// every user datum measured through QxVariantAddUserDataFlatSize is kept,
// by variant and version, until it ends. A kind whose record carries user
// data holds one while it writes its record: everything below the record is
// then held by it and does not change, and the host, whose procedures write
// some data (refnums), is asked once for each datum. The sizes are not kept
// with the types beyond that, because what the host writes may change.
class QxVariantUserDataScope {
 public:
  QxVariantUserDataScope();
  ~QxVariantUserDataScope();
  QxVariantUserDataScope(const QxVariantUserDataScope&) = delete;
  QxVariantUserDataScope& operator=(const QxVariantUserDataScope&) = delete;

 private:
  bool m_outermost;
};

// The bytes a record's user data takes in the record `writer` writes, added
// to *size (left as it was on failure). Without consolidated types it is
// QxVariantAddFlatSizeForVersion at the writer's version, measured once per
// datum and version while a QxVariantUserDataScope lives. With them the
// writer names the datum's types by their index in the shared list: the
// datum is counted through the writer itself, as the record's write will
// write it, under a ConsolidatedTypesPreview, so that the indices counted are
// those the write gives and the measure changes neither the list nor its
// queue; a failure is the writer's.
ZvErr QxVariantAddUserDataFlatSize(const QxVariant* userData, QXDataWriter* writer, int32_t* size);
// QxVariantFlatten of a record's user data. Over a buffer that only counts,
// the size kept for the datum is counted instead, where the writer would
// count exactly what the measure did: its version, no options, strings as
// stored, the library's own writer class in big-endian order, and a context
// that writes whole type lists and tells nobody of losses.
uint32_t QxVariantFlattenUserData(const QxVariant* userData, QXDataWriter* writer);
