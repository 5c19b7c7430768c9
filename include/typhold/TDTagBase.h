// The tag kinds (type code 0x37): string-like types whose data is exactly a
// string's (one long-string handle per datum), carrying a tag type number,
// optional user data (a variant), the host context they were made in and,
// for the user-defined tag (number 5), a class name.
#pragma once

#include <cstdint>
#include <string>

#include "typhold/TDStringBase.h"

class QxVariant;

// Tag type numbers: 1 to 23 are valid in a type record; 0 is the number of
// the default tag.
enum TagType : int32_t {
  kTagTypeNone = 0,
  kTagTypeUserDefined = 5,
};
inline constexpr int32_t kTagTypeFirstValid = 1;
inline constexpr int32_t kTagTypeLastValid = 23;

class TDTagBaseImp : public TDStringBaseImp {
 public:
  TDTagBaseImp(TagType tagType, int32_t lengthWord, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  ~TDTagBaseImp() override;

  int32_t ComputeHashValue() const override;
  // The tag type, length word, context and user data (QxVariantAddTableHash).
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  int16_t GetTypeCode() const override { return kTDTagCode; }
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  // The record, with the sizes of the user data below it kept while it is
  // written (QxVariantUserDataScope).
  ZvErr FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsTag() const override { return 1; }
  void Accept(ITDVisitor* visitor) override;
  const QXContext* GetContext() const override { return m_context; }
  void SetContext(const QXContext* context) override;
  bool HoldsContext() const override { return true; }

  TagType GetTagType() const { return static_cast<TagType>(m_tagType); }
  // Nothing when unchanged; a change to or from the user-defined number is
  // refused with a report.
  void SetTagType(TagType tagType);
  QxVariant* GetUserData() const { return m_userData; }
  // Replaces the user data by a copy (null: none); on a failed copy the
  // status, and the tag keeps what it had.
  ZvErr SetUserData(const QxVariant* userData);
  // The class name (a Pascal string) of a user-defined tag, else null.
  virtual const unsigned char* GetTagClass() const { return nullptr; }

 protected:
  // The tag part of both copy directions.
  // False when the user data could not be copied (the copy has none).
  bool CopyTagMembers(TDImpPtr& copy) const;

  int32_t m_tagType;
  const QXContext* m_context;
  QxVariant* m_userData;
};

class TDTagImp : public TDTagBaseImp {
 public:
  TDTagImp(TagType tagType, int32_t lengthWord, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : TDTagBaseImp(tagType, lengthWord, name, typedefAttr) {}
  TDImpPtr MakeEmptyImp() const override;
};

class TDUserDefinedTagImp : public TDTagBaseImp {
 public:
  // A copy of the class name when it is not null (an allocation failure
  // leaves none).
  TDUserDefinedTagImp(const unsigned char* tagClass, int32_t lengthWord, const TDNameImpPtr& name,
                      const TDTypedefImpPtr& typedefAttr);
  ~TDUserDefinedTagImp() override;

  int32_t ComputeHashValue() const override;
  // The class name, as SameClass compares it.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  TDImpPtr MakeEmptyImp() const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsUserDefinedTag() const override { return 1; }

  const unsigned char* GetTagClass() const override { return m_tagClass; }
  // Replaces the class name by a copy of a Pascal string (null: none); 2
  // when memory runs out (no class name then).
  ZvErr SetTagClass(const unsigned char* tagClass);
  // The same from NUL-terminated text.
  ZvErr SetTagClassCStr(const unsigned char* text);

 private:
  unsigned char* m_tagClass;
};

// The factory reads the length word and the tag type number itself, repairs
// a byte-swapped number, and picks the kind by it.
class TDTagFactory final : public TDTypeFactory {
 public:
  TDImpPtr CreateTD(TDDataReader* reader, int16_t code, ZvErr* error) const override;
};
extern const TDTagFactory kTDTagFactory;

// --- Handles ------------------------------------------------------------------

class TDWTagBase;
class TDRTagBase : public TDRStringBase {
 public:
  TDRTagBase() = default;
  TDRTagBase(const TDImpPtr& imp, int32_t check)
      : TDRStringBase(imp, (check && imp && imp->IsTag()) ? 1 : 0, 1) {}
  explicit TDRTagBase(const TDR& type) : TDRTagBase(type.GetImpPtr(), 1) {}
  TagType GetTagType() const;
  const QxVariant* GetUserData() const;
  TDWTagBase CheckOut() const;

  // The host's verdict on two tags whose user data differ: answers 0 when
  // it has written the verdict (a comparison result) into *status.
  using ComparisonFunc = int32_t (*)(const TDRTagBase& tag, QxVariant* userData, QxVariant* otherUserData,
                                     QXContext* context, QXContext* otherContext, int* status);
  static void SetComparisonFunc(ComparisonFunc func);

 protected:
  TDRTagBase(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDRStringBase(imp, kindResult, 1) {}
};

class TDWTagBase : public TDWStringBase {
 public:
  TDWTagBase() = default;
  TDWTagBase(const TDImpPtr& imp, int32_t check)
      : TDWStringBase(imp, (check && imp && imp->IsTag()) ? 1 : 0, 1) {}
  TagType GetTagType() const;
  void SetTagType(TagType tagType) const;
  ZvErr SetUserData(const QxVariant* userData) const;
  TDRTagBase CheckIn() const;

 protected:
  TDWTagBase(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDWStringBase(imp, kindResult, 1) {}
};

class TDWTag;
class TDRTag : public TDRTagBase {
 public:
  TDRTag(const TDImpPtr& imp, int32_t check) : TDRTagBase(imp, (check && imp && imp->IsTag()) ? 1 : 0, 1) {}
  TDRTag(int32_t lengthWord, TagType tagType, const unsigned char* name);
  explicit TDRTag(TagType tagType = kTagTypeNone, const unsigned char* name = nullptr);
};

class TDWTag : public TDWTagBase {
 public:
  TDWTag(const TDImpPtr& imp, int32_t check) : TDWTagBase(imp, (check && imp && imp->IsTag()) ? 1 : 0, 1) {}
  TDWTag(int32_t lengthWord, TagType tagType, const unsigned char* name);
  explicit TDWTag(TagType tagType = kTagTypeNone, const unsigned char* name = nullptr);
};

class TDWUserDefinedTag;
class TDRUserDefinedTag : public TDRTagBase {
 public:
  TDRUserDefinedTag(const TDImpPtr& imp, int32_t check)
      : TDRTagBase(imp, (check && imp && imp->IsUserDefinedTag() && imp->IsTag()) ? 1 : 0, 1) {}
  // A copy of the class name when it is neither null nor empty; checked in.
  explicit TDRUserDefinedTag(const unsigned char* tagClass = nullptr);
  const unsigned char* GetTagClass() const;
  int32_t HasTagClass() const;
  TDWUserDefinedTag CheckOut() const;
};

class TDWUserDefinedTag : public TDWTagBase {
 public:
  TDWUserDefinedTag(const TDImpPtr& imp, int32_t check)
      : TDWTagBase(imp, (check && imp && imp->IsUserDefinedTag() && imp->IsTag()) ? 1 : 0, 1) {}
  // A copy of the class name only when it is neither null nor empty.
  explicit TDWUserDefinedTag(const unsigned char* tagClass = nullptr);
  const unsigned char* GetTagClass() const;
  int32_t HasTagClass() const;
  ZvErr SetTagClass(const unsigned char* tagClass) const;
  ZvErr SetTagClassCStr(const unsigned char* text) const;
  TDRUserDefinedTag CheckIn() const;
  TDWUserDefinedTag Clone() const;
};

// The shared default tag: number 0, variable length, no name.
const TDR& GetTagTD();
// The user-defined tag of a class name, of the text form's parser, interned
// in *out.
ZvErr TDTextFormMakeUserDefinedTag(const std::string& tagClass, TDR* out);
// The read-only tag handle of the interned equivalent (null for none).
TDRTagBase MakeTDRTagBaseFromImp(const TDImpPtr& imp);
// The host's comparison function; without one *status becomes 0 and the
// answer is 1. A null status is refused (report, 1).
int32_t TDCallTagBaseComparisonFunc(const TDRTagBase& tag, QxVariant* userData, QxVariant* otherUserData,
                                    QXContext* context, QXContext* otherContext, int* status);
