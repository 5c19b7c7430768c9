// The I/O and user-defined refnum kinds: references to resources that drivers
// of the host open and close. Image-acquisition devices (Ocul), instruments
// (VISA) and IVI drivers sit on the I/O base; plain user-defined refnums,
// user-defined tags, user-defined tags whose objects carry flattened state
// of their own, and data-acquisition tasks (Acqzo) on the user-defined base.
// All are RC refnums (context and user data).
//
// The tag-capable kinds (VISA, IVI and the user-defined tags) do not persist
// the datum as the RC base does but as a text that the host's reference
// manager makes from it and turns back into a datum; user-defined data are 8
// bytes wide when the reference manager says so.
#pragma once

#include <cstdint>

#include "typhold/TDIVIOMId.h"
#include "typhold/TDRCRefnum.h"

class TDIORefnumImp : public TDRCRefnumImp {
 public:
  using TDRCRefnumImp::TDRCRefnumImp;
  // The tag-capable kinds from the release with cookies on: one text per
  // datum through the reference manager; else the RC base's form.
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsIORefnum() const override { return 1; }
  // The OMIds' class comparison.
  int32_t CmpRefnumParts(const TDImp* other, int32_t options) const override;
};

class TDUDRefnumImp : public TDRCRefnumImp {
 public:
  using TDRCRefnumImp::TDRCRefnumImp;
  // 8 when the reference manager uses 8-byte refnums, else the target's
  // pointer size (4 without a target).
  int32_t DataSizeCore(ITargetPlatformAlignment* alignment) const override;
  // The tag-capable kinds: one text per datum through the reference manager
  // (one more byte after it for some releases, the object's state after that
  // for the tag-flatten kind); else the RC base's form.
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsAnyUserDefinedRefKind() const override { return 1; }
  // The OMIds' names and classes, then whether the host refuses the OMId.
  int32_t CmpRefnumParts(const TDImp* other, int32_t options) const override;

  // The OMId as a user-defined OMId; null without one.
  const TDUserDefinedOMIdImp* GetUserDefinedOMId() const;
};

// What every leaf shares beyond the refnum leaves: for the tag-capable
// kinds, the refnum tag's answers.
template <class Self, class Base, bool kTagCapable>
class TDRCRefnumLeafImp : public TDRefnumLeafImp<Self, Base> {
 public:
  TDRCRefnumLeafImp(const TDOMIdImpPtr& omId, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)
      : TDRefnumLeafImp<Self, Base>(omId, name, typedefAttr) {}
  // Plain bytes in memory; the flattened text is of a shape of its own.
  DataShapes DataShape(int32_t inMemory) const override {
    return (kTagCapable && !inMemory) ? static_cast<DataShapes>(2) : kDataShapePlain;
  }
  int32_t IsRefnumTag() const override { return kTagCapable ? 1 : 0; }
};

class TDOculRefnumImp final : public TDRCRefnumLeafImp<TDOculRefnumImp, TDIORefnumImp, false> {
 public:
  static constexpr const char* kDebugText = "type = OCUL refnum";
  explicit TDOculRefnumImp(const unsigned char* className = reinterpret_cast<const unsigned char*>("OCUL"),
                           const TDNameImpPtr& name = TDNameImpPtr(), const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr());
  using TDRCRefnumLeafImp::TDRCRefnumLeafImp;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsOculRef() const override { return 1; }
};

class TDVisaRefnumImp final : public TDRCRefnumLeafImp<TDVisaRefnumImp, TDIORefnumImp, true> {
 public:
  static constexpr const char* kDebugText = "type = Visa refnum";
  explicit TDVisaRefnumImp(const unsigned char* className = reinterpret_cast<const unsigned char*>("Instr"),
                           const TDNameImpPtr& name = TDNameImpPtr(), const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr());
  using TDRCRefnumLeafImp::TDRCRefnumLeafImp;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsVisaRef() const override { return 1; }
};

class TDIVIRefnumImp final : public TDRCRefnumLeafImp<TDIVIRefnumImp, TDIORefnumImp, true> {
 public:
  static constexpr const char* kDebugText = "type = IVI refnum";
  // An IVI OMId of the class name ("IVI" for null) without subtypes.
  explicit TDIVIRefnumImp(const unsigned char* className = nullptr, const TDNameImpPtr& name = TDNameImpPtr(),
                          const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr());
  using TDRCRefnumLeafImp::TDRCRefnumLeafImp;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsIVIRef() const override { return 1; }
  // The I/O base's result; classes the host calls compatible are
  // convertible rather than different.
  int32_t CmpRefnumParts(const TDImp* other, int32_t options) const override;
};

class TDUserDefinedRefnumImp final : public TDRCRefnumLeafImp<TDUserDefinedRefnumImp, TDUDRefnumImp, false> {
 public:
  static constexpr const char* kDebugText = "type = user defined refnum";
  // The context argument is not used: the context starts null.
  explicit TDUserDefinedRefnumImp(const unsigned char* typeName = reinterpret_cast<const unsigned char*>(""),
                                  const unsigned char* className = reinterpret_cast<const unsigned char*>("Generic Thing"),
                                  const TDNameImpPtr& name = TDNameImpPtr(),
                                  const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr(), QXContext* context = nullptr);
  using TDRCRefnumLeafImp::TDRCRefnumLeafImp;
  // A 64-bit or pointer-sized integer becomes a datum through the host's
  // object manager (its first four bytes).
  bool CopyDataConvertDestOverride(const TDImp* source, const void* src, void* dst, int32_t flags,
                                   int32_t& result) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsUserDefinedRef() const override { return 1; }
  // True for the type name "FPGA Interface Dynamic".
  int32_t IsFPGAInterfaceType() const override;
};

class TDUserDefinedTagRefnumImp final
    : public TDRCRefnumLeafImp<TDUserDefinedTagRefnumImp, TDUDRefnumImp, true> {
 public:
  static constexpr const char* kDebugText = "type = user defined tag refnum";
  explicit TDUserDefinedTagRefnumImp(
      const unsigned char* typeName = reinterpret_cast<const unsigned char*>(""),
      const unsigned char* className = reinterpret_cast<const unsigned char*>("Generic Tag Thing"),
      const TDNameImpPtr& name = TDNameImpPtr(), const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr());
  using TDRCRefnumLeafImp::TDRCRefnumLeafImp;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsUserDefinedTagRef() const override { return 1; }
};

class TDUserDefinedTagFlattenRefnumImp final
    : public TDRCRefnumLeafImp<TDUserDefinedTagFlattenRefnumImp, TDUDRefnumImp, true> {
 public:
  static constexpr const char* kDebugText = "type = user defined tag flatten refnum";
  explicit TDUserDefinedTagFlattenRefnumImp(
      const unsigned char* typeName = reinterpret_cast<const unsigned char*>(""),
      const unsigned char* className = reinterpret_cast<const unsigned char*>("Generic Tag Thing"),
      const TDNameImpPtr& name = TDNameImpPtr(), const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr());
  using TDRCRefnumLeafImp::TDRCRefnumLeafImp;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsUserDefinedTagFlattenRef() const override { return 1; }
};

// A user-defined tag of the data-acquisition driver (type name "VYDAQ"). It
// has no factory of its own: read back from a record it is a user-defined
// tag refnum with the same OMId.
class TDAcqzoRefnumImp final : public TDRCRefnumLeafImp<TDAcqzoRefnumImp, TDUDRefnumImp, true> {
 public:
  static constexpr const char* kDebugText = "type = Acqzo refnum";
  explicit TDAcqzoRefnumImp(const unsigned char* className = reinterpret_cast<const unsigned char*>("Task"),
                            const TDNameImpPtr& name = TDNameImpPtr(), const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr());
  using TDRCRefnumLeafImp::TDRCRefnumLeafImp;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsUserDefinedTagRef() const override { return 1; }
  int32_t IsAcqzoRef() const override { return 1; }
};

// --- Handles ----------------------------------------------------------------------------

class TDRIORefnum : public TDRRCRefnum {
 public:
  TDRIORefnum() = default;
  // Holds an I/O refnum.
  TDRIORefnum(const TDImpPtr& imp, int32_t check);

 protected:
  TDRIORefnum(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDRRCRefnum(imp, kindResult, 0) {}
};

class TDWIORefnum : public TDWRCRefnum {
 public:
  TDWIORefnum() = default;
  TDWIORefnum(const TDImpPtr& imp, int32_t check);

 protected:
  TDWIORefnum(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDWRCRefnum(imp, kindResult, 0) {}
};

class TDRUDRefnum : public TDRRCRefnum {
 public:
  TDRUDRefnum() = default;
  // Holds a user-defined refnum of any kind.
  TDRUDRefnum(const TDImpPtr& imp, int32_t check);
  TDRUserDefinedOMId GetUserDefinedOMId() const;

 protected:
  TDRUDRefnum(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDRRCRefnum(imp, kindResult, 0) {}
};

class TDWUDRefnum : public TDWRCRefnum {
 public:
  TDWUDRefnum() = default;
  TDWUDRefnum(const TDImpPtr& imp, int32_t check);
  // Shares the refnum's OMId object.
  TDWUserDefinedOMId GetUserDefinedOMId() const;

 protected:
  TDWUDRefnum(const TDImpPtr& imp, int32_t kindResult, int32_t) : TDWRCRefnum(imp, kindResult, 0) {}
};

// The members every leaf's handles share: the view of an implementation of
// the kind, and the typed check-in, check-out and clone.
#define QX_RC_REFNUM_R_MEMBERS(Name)                     \
  TDR##Name##Refnum(const TDImpPtr& imp, int32_t check); \
  TDW##Name##Refnum CheckOut() const;
#define QX_RC_REFNUM_W_MEMBERS(Name)                     \
  TDW##Name##Refnum(const TDImpPtr& imp, int32_t check); \
  TDR##Name##Refnum CheckIn() const;                     \
  TDW##Name##Refnum Clone() const;

// The default constructors of the read-only handles make the kind's default
// type and intern it; those of the writable handles make a private one.
// Null names give the kind's default names.
class TDWOculRefnum;
class TDROculRefnum : public TDRIORefnum {
 public:
  QX_RC_REFNUM_R_MEMBERS(Ocul)
  TDROculRefnum();
};
class TDWOculRefnum : public TDWIORefnum {
 public:
  QX_RC_REFNUM_W_MEMBERS(Ocul)
  TDWOculRefnum();
};

class TDWVisaRefnum;
class TDRVisaRefnum : public TDRIORefnum {
 public:
  QX_RC_REFNUM_R_MEMBERS(Visa)
  explicit TDRVisaRefnum(const unsigned char* className = nullptr);
};
class TDWVisaRefnum : public TDWIORefnum {
 public:
  QX_RC_REFNUM_W_MEMBERS(Visa)
  explicit TDWVisaRefnum(const unsigned char* className = nullptr);
};

class TDWIVIRefnum;
class TDRIVIRefnum : public TDRIORefnum {
 public:
  QX_RC_REFNUM_R_MEMBERS(IVI)
  explicit TDRIVIRefnum(const unsigned char* className = nullptr);
  TDRIVIOMId GetOMId() const;
};
class TDWIVIRefnum : public TDWIORefnum {
 public:
  QX_RC_REFNUM_W_MEMBERS(IVI)
  explicit TDWIVIRefnum(const unsigned char* className = nullptr);
  TDWIVIOMId GetOMId() const;
};

class TDWUserDefinedRefnum;
class TDRUserDefinedRefnum : public TDRUDRefnum {
 public:
  QX_RC_REFNUM_R_MEMBERS(UserDefined)
  TDRUserDefinedRefnum();
};
class TDWUserDefinedRefnum : public TDWUDRefnum {
 public:
  QX_RC_REFNUM_W_MEMBERS(UserDefined)
  TDWUserDefinedRefnum();
};

class TDWUserDefinedTagRefnum;
class TDRUserDefinedTagRefnum : public TDRUDRefnum {
 public:
  QX_RC_REFNUM_R_MEMBERS(UserDefinedTag)
  TDRUserDefinedTagRefnum();
  // The names as given.
  TDRUserDefinedTagRefnum(const unsigned char* typeName, const unsigned char* className);
};
class TDWUserDefinedTagRefnum : public TDWUDRefnum {
 public:
  QX_RC_REFNUM_W_MEMBERS(UserDefinedTag)
  TDWUserDefinedTagRefnum();
  TDWUserDefinedTagRefnum(const unsigned char* typeName, const unsigned char* className);
};

class TDWUserDefinedTagFlattenRefnum;
class TDRUserDefinedTagFlattenRefnum : public TDRUDRefnum {
 public:
  QX_RC_REFNUM_R_MEMBERS(UserDefinedTagFlatten)
  TDRUserDefinedTagFlattenRefnum();
};
class TDWUserDefinedTagFlattenRefnum : public TDWUDRefnum {
 public:
  QX_RC_REFNUM_W_MEMBERS(UserDefinedTagFlatten)
  TDWUserDefinedTagFlattenRefnum();
};

class TDWAcqzoRefnum;
class TDRAcqzoRefnum : public TDRUDRefnum {
 public:
  QX_RC_REFNUM_R_MEMBERS(Acqzo)
  explicit TDRAcqzoRefnum(const unsigned char* className = nullptr);
};
class TDWAcqzoRefnum : public TDWUDRefnum {
 public:
  QX_RC_REFNUM_W_MEMBERS(Acqzo)
  explicit TDWAcqzoRefnum(const unsigned char* className = nullptr);
};

#undef QX_RC_REFNUM_R_MEMBERS
#undef QX_RC_REFNUM_W_MEMBERS

// --- Factories --------------------------------------------------------------------------

class TDOculRefnumFactory final : public TDRefnumFactoryOf<TDOculRefnumImp> {};
extern const TDOculRefnumFactory kTDOculRefnumFactory;
class TDVisaRefnumFactory final : public TDRefnumFactoryOf<TDVisaRefnumImp> {};
extern const TDVisaRefnumFactory kTDVisaRefnumFactory;
class TDIVIRefnumFactory final : public TDRefnumFactoryOf<TDIVIRefnumImp> {};
extern const TDIVIRefnumFactory kTDIVIRefnumFactory;
class TDUserDefinedRefnumFactory final : public TDRefnumFactoryOf<TDUserDefinedRefnumImp> {};
extern const TDUserDefinedRefnumFactory kTDUserDefinedRefnumFactory;
class TDUserDefinedTagRefnumFactory final : public TDRefnumFactoryOf<TDUserDefinedTagRefnumImp> {};
extern const TDUserDefinedTagRefnumFactory kTDUserDefinedTagRefnumFactory;
class TDUserDefinedTagFlattenRefnumFactory final : public TDRefnumFactoryOf<TDUserDefinedTagFlattenRefnumImp> {};
extern const TDUserDefinedTagFlattenRefnumFactory kTDUserDefinedTagFlattenRefnumFactory;
