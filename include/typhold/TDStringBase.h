// The text-like kinds: string (0x30), path (0x32), picture (0x33) and
// sub-string (0x3F), on one base that adds a signed 32-bit length word:
// -1 variable, 0 to 0x7FFFFFFF a bound, any other value with bit 31 set a
// fixed length of (value & 0x7FFFFFFF).
//
// A string or picture datum is one long-string handle (null: empty); a path
// datum one path pointer (null: no path); a sub-string datum a record
// "SubStringRec" {dataPtr, length, stride} that views another string's text.
#pragma once

#include <cstdint>

#include "typhold/TDCluster.h"
#include "typhold/TDKindFactory.h"
#include "typhold/TypeManager.h"
#include "zorvik/ZVStrings.h"

class TDStringBaseImp : public TDImp {
 public:
  TDStringBaseImp(int32_t lengthWord, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);

  int32_t ComputeHashValue() const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  int32_t VerifyData(const void* data, const QXContext* context) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  ZvErr InflateDefData(void* data, int32_t keep, int32_t clear, int32_t f3) const override;
  ZvErr DeflateData(void* begin, void* end, int32_t dispose, const HandleAllocationInterface& alloc) const override;
  DataShapes DataShape(int32_t) const override { return static_cast<DataShapes>(2); }
  ZvErr ShrinkData(void* begin, void* end, int32_t keep, const HandleAllocationInterface& alloc) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t IsFlatDataFixedSize() const override { return IsFixed() ? 1 : 0; }
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  ZvErr ResetToDefaultData(void* data) const override;
  // Only the length word; the kinds print their own kind line first.
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsStringBase() const override { return 1; }
  int32_t StringLengthWord() const override { return m_lengthWord; }

  int32_t GetStringLen() const { return m_lengthWord; }
  void SetStringLen(int32_t lengthWord) {
    m_lengthWord = lengthWord;
    ClearHashValue();
  }
  bool IsFixed() const { return m_lengthWord != -1 && (m_lengthWord & 0x80000000) != 0; }
  // 0 for a variable length, else the bound or the fixed length.
  int32_t Capacity() const { return m_lengthWord == -1 ? 0 : (m_lengthWord & 0x7FFFFFFF); }

 protected:
  // Prints the kind line with a tab more, then the base part.
  void PrintKind(const unsigned char* prefix, const char* text) const;
  // The plan step of a kind that moves its data through this base's reader
  // and writer: a string of variable length is one; a bounded or fixed one
  // is sized by its kind.
  TDDataStep LStrStep() const;
  int32_t m_lengthWord;
};

class TDStringImp : public TDStringBaseImp {
 public:
  TDStringImp(int32_t lengthWord, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : TDStringBaseImp(lengthWord, name, typedefAttr) {}
  int16_t GetTypeCode() const override { return kTDStringCode; }
  TDImpPtr MakeEmptyImp() const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsString() const override { return 1; }
  int32_t IsStringOnly() const override { return 1; }
  TDDataStep DataStep() const override { return LStrStep(); }
};

class TDPictImp : public TDStringBaseImp {
 public:
  TDPictImp(int32_t lengthWord, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : TDStringBaseImp(lengthWord, name, typedefAttr) {}
  int16_t GetTypeCode() const override { return kTDPictCode; }
  TDImpPtr MakeEmptyImp() const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsPict() const override { return 1; }
  TDDataStep DataStep() const override { return LStrStep(); }
};

class TDPathImp : public TDStringBaseImp {
 public:
  TDPathImp(int32_t lengthWord, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : TDStringBaseImp(lengthWord, name, typedefAttr) {}
  int16_t GetTypeCode() const override { return kTDPathCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t VerifyData(const void* data, const QXContext* context) const override;
  ZvErr InflateDefData(void* data, int32_t keep, int32_t clear, int32_t f3) const override;
  ZvErr DeflateData(void* begin, void* end, int32_t dispose, const HandleAllocationInterface& alloc) const override;
  ZvErr ShrinkData(void* begin, void* end, int32_t keep, const HandleAllocationInterface& alloc) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  ZvErr ResetToDefaultData(void* data) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsPath() const override { return 1; }
};

class TDSubStringImp : public TDStringBaseImp {
 public:
  TDSubStringImp(int32_t lengthWord, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : TDStringBaseImp(lengthWord, name, typedefAttr) {}
  int16_t GetTypeCode() const override { return kTDSubStringCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t VerifyData(const void* data, const QXContext* context) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override;
  ZvErr InflateDefData(void* data, int32_t keep, int32_t clear, int32_t f3) const override;
  ZvErr DeflateData(void*, void*, int32_t, const HandleAllocationInterface&) const override { return 0; }
  ZvErr ShrinkData(void*, void*, int32_t, const HandleAllocationInterface&) const override { return 0; }
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  ZvErr ResetToDefaultData(void* data) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsString() const override { return 1; }
  int32_t IsSubStringOnly() const override { return 1; }
  // The string type of the same length word.
  TDImpPtr FullTypeOfSubType() const override;
  int32_t IsSubType() const override { return 1; }
};

// A sub-string datum read and written through the host layout of
// "SubStringRec" (the field offsets follow the host alignment).
struct TDSubStringFields {
  const uint8_t* dataPtr;
  int32_t length;
  intptr_t stride;
};
TDSubStringFields TDGetSubStringFields(const void* record);
void TDSetSubStringFields(void* record, const TDSubStringFields& fields);

// Converts a string handle by a StringDataConversionOptions value into *out
// (0: a copy; 1: UTF-8 to the system code page; 2: the system code page to
// UTF-8). 1 for another option, 2 when memory runs out.
ZvErr ConvertStringData(LStrHandle source, LStrHandle* out, int32_t option);

// The factories, one a kind: a new variable-length implementation, whose
// length word the record's payload then sets. String, picture and path answer
// their shared default type as unflatten handler; the sub-string none.
QX_DECLARE_KIND_FACTORY(String)
QX_DECLARE_KIND_FACTORY(Pict)
QX_DECLARE_KIND_FACTORY(Path)
QX_DECLARE_KIND_FACTORY(SubString)

// --- Handles ------------------------------------------------------------------

class TDRStringBase : public TDR {
 public:
  TDRStringBase() = default;
  TDRStringBase(const TDImpPtr& imp, int32_t check)
      : TDR(imp, (check && imp && imp->IsStringBase()) ? 1 : 0, 1) {}
  // The length word; 0 for the null handle.
  int32_t GetStringLen() const;

 protected:
  TDRStringBase(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDR(imp, kindResult, 1) {}
};

class TDWStringBase : public TDW {
 public:
  TDWStringBase() = default;
  TDWStringBase(const TDImpPtr& imp, int32_t check)
      : TDW(imp, (check && imp && imp->IsStringBase()) ? 1 : 0, 1) {}
  int32_t GetStringLen() const;
  // Stores the word as given; nothing for the null handle.
  void SetStringLen(int32_t lengthWord) const;

 protected:
  TDWStringBase(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDW(imp, kindResult, 1) {}
};

#define QX_DECLARE_STRING_HANDLES(Kind, Pred, RExtra, WExtra)                         \
  class TDW##Kind;                                                                  \
  class TDR##Kind : public TDRStringBase {                                          \
   public:                                                                          \
    TDR##Kind(const TDImpPtr& imp, int32_t check)                                   \
        : TDRStringBase(imp, (check && imp && imp->Pred() && imp->IsStringBase()) ? 1 : 0, 1) {} \
    explicit TDR##Kind(const TDR& type) : TDR##Kind(type.GetImpPtr(), 1) {}         \
    explicit TDR##Kind(const unsigned char* name = nullptr, int32_t lengthWord = -1); \
    TDW##Kind CheckOut() const;                                                     \
    RExtra                                                                          \
  };                                                                                \
  class TDW##Kind : public TDWStringBase {                                          \
   public:                                                                          \
    TDW##Kind(const TDImpPtr& imp, int32_t check)                                   \
        : TDWStringBase(imp, (check && imp && imp->Pred() && imp->IsStringBase()) ? 1 : 0, 1) {} \
    explicit TDW##Kind(const unsigned char* name = nullptr, int32_t lengthWord = -1); \
    TDR##Kind CheckIn() const;                                                      \
    TDW##Kind Clone() const;                                                        \
    WExtra                                                                          \
  };

class TDRSubString;
class TDWSubString;
QX_DECLARE_STRING_HANDLES(String, IsStringOnly, TDRSubString ConvertToSubString() const;,
                          TDWSubString ConvertToSubString() const;)
QX_DECLARE_STRING_HANDLES(Pict, IsPict, , )
QX_DECLARE_STRING_HANDLES(Path, IsPath, , )
QX_DECLARE_STRING_HANDLES(SubString, IsSubStringOnly,
                          TDRString ConvertToString() const;
                          uint32_t GetLengthOffset(ITargetPlatformAlignment* target) const;
                          uint32_t GetStringPtrOffset(ITargetPlatformAlignment* target) const;,
                          TDWString ConvertToString() const;
                          uint32_t GetLengthOffset(ITargetPlatformAlignment* target) const;
                          uint32_t GetStringPtrOffset(ITargetPlatformAlignment* target) const;)

// Shared default types: no name, variable length.
const TDR& GetStringTD();
const TDR& GetPictTD();
const TDR& GetPathTD();
const TDR& GetSubStringTD();
// The record of a sub-string datum: a cluster "SubStringRec" of "dataPtr"
// (pointer), "length" (int32) and "stride" (pointer).
const TDRCluster& GetSubStringRecTD();
