// RC refnums: refnums whose object is a resource a host-side driver manages
// (I/O resources, instruments, user-defined resources). Besides its OMId an
// RC refnum type carries a context of its own and optional user data, a
// variant the host attaches to the type (for instance to embed the data type
// of the resource's values). The user data is persisted with the type for
// most versions and takes part in equality, hashing, sorting and comparison;
// while the OMId holds a tag type, the user data lives on that tag instead.
//
// The host installs procedures that read, test and store a data type
// embedded in the user data, widen two types' user data, describe why two
// user data do not fit together, and decide how user data that differ
// compare. The I/O and user-defined refnum kinds build on this base.
#pragma once

#include <cstdint>

#include "typhold/TDRefnum.h"
#include "typhold/TDTagBase.h"
#include "zorvik/ZVStrings.h"
#include "zorvik/ZvErr.h"

class QxVariant;

// Comparison bits of RC refnum types: their user data differ.
inline constexpr int32_t kCmpTDUserDataDiffer = 0x10;

class TDRCRefnumImp : public TDRefnumImp {
 public:
  TDRCRefnumImp(const TDOMIdImpPtr& omId, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : TDRefnumImp(omId, name, typedefAttr) {}
  ~TDRCRefnumImp() override;

  int32_t ComputeHashValue() const override;
  // The user data (QxVariantAddTableHash).
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  // The OMId's member types ahead of the record, with the sizes of the user
  // data below it kept while it is written (QxVariantUserDataScope).
  ZvErr FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  // The refnum payload, then the user data for the versions that carry it.
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  // The target's pointer size; 4 without a target.
  int32_t DataSizeCore(ITargetPlatformAlignment* alignment) const override;
  // The datum is not persisted: 4 bytes skipped and the memory cleared on
  // reading, 4 zero bytes on writing.
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsRCRefnum() const override { return 1; }
  const QXContext* GetContext() const override { return m_context; }
  void SetContext(const QXContext* context) override;
  bool HoldsContext() const override { return true; }
  // The refnum base's replacement; then own user data moves onto the new
  // OMId's tag type when it has one.
  int32_t SetOMId(const TDOMIdImpPtr& omId) override;

  // The OMId as an I/O-base OMId (every RC refnum has one); null without.
  const TDIOBaseOMIdImp* GetIOBaseOMId() const;
  // The user data: the tag type's when the OMId holds one (null, reported,
  // while that tag is not checked in), else the refnum's own. Not copied.
  const QxVariant* GetUserData() const;
  // The refnum's own user data, whatever the OMId holds.
  const QxVariant* GetOwnUserData() const { return m_userData; }
  // Stores a copy: onto the tag type when the OMId holds one, else as the
  // refnum's own (the old one destroyed). A failed copy leaves the refnum as
  // it was and answers its status.
  ZvErr SetUserData(const QxVariant* userData);
  // A copy of the current user data (the tag type's, checked in or not, or
  // the refnum's own) into *out.
  ZvErr GetUserDataCopy(QxVariant** out) const;
  // Sets the OMId's tag type (shared when checked in, else copied); own user
  // data then moves onto it. 42 without OMId.
  ZvErr SetTagTD(const TDImpPtr& tag);
  // Drops the OMId's tag type.
  void RemoveTagTD();

  // The host's procedures on the data type embedded in the user data: 42
  // with a report while the procedure is not installed, else its status.
  ZvErr GetEmbeddedDataType(TDR* out) const;
  ZvErr HasEmbeddedDataType(int32_t* answer) const;
  // The host changes a copy of the user data, which is then stored; on any
  // failure the refnum keeps the user data it had.
  ZvErr SetEmbeddedDataType(const TDImpPtr& type);

 private:
  // Own user data onto the OMId's tag type (unless the tag has its own, which
  // wins with a report); own user data is then dropped.
  void MoveUserDataToTag();
  // A read-only handle on the OMId for the host.
  TDROMId OMIdForHost() const;
  // The OMId to change: an interned one is first replaced by a private copy.
  TDIOBaseOMIdImp* WritableIOBaseOMId();

  QXContext* m_context = nullptr;
  QxVariant* m_userData = nullptr;
};

// --- The host's procedures ------------------------------------------------------------

// The host's verdict on two RC refnum types whose user data differ: writes
// the comparison bits into *status and answers 0.
using TDRCRefnumComparisonFunc = ZvErr (*)(TDROMId omId, QxVariant* userData, QxVariant* otherUserData,
                                          QXContext* context, QXContext* otherContext, int* status);
using TDRCRefnumGetEmbeddedDataTypeFunc = ZvErr (*)(const TDROMId& omId, const QxVariant* userData,
                                                    QXContext* context, TDR* type);
using TDRCRefnumHasEmbeddedDataTypeFunc = ZvErr (*)(const TDROMId& omId, const QxVariant* userData,
                                                    QXContext* context, int32_t* answer);
// May change the variant in *userData in place, or put another one it made
// there (the library destroys the one it passed in).
using TDRCRefnumSetEmbeddedDataTypeFunc = ZvErr (*)(const TDROMId& omId, QxVariant** userData, QXContext* context,
                                                    TDW type);
using TDRCRefnumWidenFunc = ZvErr (*)(TDROMId omId, QxVariant* userData, QxVariant* otherUserData,
                                      QXContext* context, QXContext* otherContext, QxVariant* result, int* status);
using TDRCRefnumGetUserDataErrorFunc = ZvErr (*)(TDROMId omId, QxVariant* userData, QxVariant* otherUserData,
                                                 QXContext* context, QXContext* otherContext, LStrHandle* text);

// The installed comparison procedure: 1 with a report for a null status; 1
// with *status 0 while none is installed.
ZvErr TDCallRCRefnumComparisonFunc(TDROMId omId, QxVariant* userData, QxVariant* otherUserData, QXContext* context,
                                   QXContext* otherContext, int* status);
// The installed widen procedure: 1 with a report for a null status; 1 with
// *status 0 while none is installed.
ZvErr TDCallRCRefnumWidenFunc(TDROMId omId, QxVariant* userData, QxVariant* otherUserData, QXContext* context,
                              QXContext* otherContext, QxVariant* result, int* status);
// The installed user-data error procedure: 1 with a report for a null text
// pointer; 1 with a null text while none is installed.
ZvErr TDCallRCRefnumGetUserDataErrorFunc(TDROMId omId, QxVariant* userData, QxVariant* otherUserData,
                                         QXContext* context, QXContext* otherContext, LStrHandle* text);

// --- Handles ------------------------------------------------------------------------------

class TDWRCRefnum;

class TDRRCRefnum : public TDRRefnum {
 public:
  TDRRCRefnum() = default;
  // Holds imp when check is non-zero and imp is an RC refnum.
  TDRRCRefnum(const TDImpPtr& imp, int32_t check);
  TDWRCRefnum CheckOut() const;
  // The refnum's own OMId; empty for an empty handle or a refnum without one.
  TDRIOBaseOMId GetOMId() const;
  // Not copied; null for an empty handle.
  const QxVariant* GetUserData() const;
  // A copy into *out (null for none); an empty handle sets *out to null and
  // answers 1, a failed copy sets it to null and answers its status.
  ZvErr GetUserDataCopy(QxVariant** out) const;
  // The OMId's tag type, interned; empty for none.
  TDRTagBase GetTagTD() const;
  // An empty handle answers 1 with an empty type; 0 puts a handle on the
  // type found (the null type when the host gave none) into *out.
  ZvErr GetEmbeddedDataType(TDR* out) const;
  // An empty handle answers 1; any failure sets *answer to 0.
  ZvErr HasEmbeddedDataType(int32_t* answer) const;

  // Installing a procedure other than the one installed reports first.
  static void SetComparisonFunc(TDRCRefnumComparisonFunc func);
  static void SetWidenFunc(TDRCRefnumWidenFunc func);
  static void SetGetUserDataErrorFunc(TDRCRefnumGetUserDataErrorFunc func);

 protected:
  TDRRCRefnum(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDRRefnum(imp, kindResult, 0) {}
};

class TDWRCRefnum : public TDWRefnum {
 public:
  TDWRCRefnum() = default;
  TDWRCRefnum(const TDImpPtr& imp, int32_t check);
  TDRRCRefnum CheckIn() const;
  TDWRCRefnum Clone() const;
  // Shares the refnum's OMId object.
  TDWIOBaseOMId GetOMId() const;
  // An empty handle answers 0 and leaves *out alone; a failed copy answers
  // its status.
  ZvErr GetUserDataCopy(QxVariant** out) const;
  // 1 for an empty handle.
  ZvErr SetUserData(const QxVariant* userData) const;
  // The OMId's tag type as the OMId hands it out: itself when checked in,
  // else a private copy.
  TDWTagBase GetTagTD() const;
  // 42 for an empty handle or a kind without tags.
  ZvErr SetTagTD(const TDWTagBase& tag) const;
  void RemoveTagTD() const;
  // As the read-only forms, with a private writable copy of the type found.
  ZvErr GetEmbeddedDataType(TDW* out) const;
  ZvErr HasEmbeddedDataType(int32_t* answer) const;
  // 1 for an empty handle.
  ZvErr SetEmbeddedDataType(const TDW& type) const;

  static void SetGetEmbeddedDataTypeFunc(TDRCRefnumGetEmbeddedDataTypeFunc func);
  static void SetHasEmbeddedDataTypeFunc(TDRCRefnumHasEmbeddedDataTypeFunc func);
  static void SetSetEmbeddedDataTypeFunc(TDRCRefnumSetEmbeddedDataTypeFunc func);

 protected:
  TDWRCRefnum(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDWRefnum(imp, kindResult, 0) {}
};

// The refnum of a linker with user data, of the text form's parser: the
// linker's refnum, given as user data a variant of the type the text names;
// 1 when the linker's refnum is no RC refnum.
ZvErr TDTextFormMakeRCRefnum(const TDTextFormRefnum& refnum, TDR* out);
