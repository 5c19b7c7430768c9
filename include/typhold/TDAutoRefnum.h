// The automation, callback and event-registration refnum kinds: three
// refnums told apart by their OMId alone. An automation refnum refers to an
// automation object and carries an automation OMId (its class, coclass and
// type-library GUIDs, version and static flag); a callback refnum refers to
// a registered event callback and carries an I/O OMId of kind 27 whose class
// name is "Event Callback"; an event-registration refnum refers to a set of
// registered events and carries an event-registration OMId with its event
// infos. None of them has user data or a context of its own.
#pragma once

#include <cstdint>

#include "typhold/TDAutoOMId.h"
#include "typhold/TDEventRegOMId.h"
#include "typhold/TDRefnum.h"

class TDAutoRefnumImp final : public TDRefnumLeafImp<TDAutoRefnumImp, TDRefnumImp> {
 public:
  static constexpr const char* kDebugText = "type = automation refnum";
  // On a default automation OMId.
  explicit TDAutoRefnumImp(const TDNameImpPtr& name = TDNameImpPtr(),
                           const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr());
  // On an automation OMId of these values.
  TDAutoRefnumImp(int32_t staticType, const ZVClassID& classId, const ZVClassID& coClassId,
                  const ZVClassID& typeLibId, int32_t major, int32_t minor, const TDNameImpPtr& name,
                  const TDTypedefImpPtr& typedefAttr);
  using TDRefnumLeafImp::TDRefnumLeafImp;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsAutoRef() const override { return 1; }
  // What the host's automation manager says of the two OMIds.
  int32_t CmpRefnumParts(const TDImp* other, int32_t options) const override;
};

class TDCallbackRefnumImp final : public TDRefnumLeafImp<TDCallbackRefnumImp, TDRefnumImp> {
 public:
  static constexpr const char* kDebugText = "type = callback refnum";
  // On an I/O OMId of kind 27 with the class name "Event Callback".
  explicit TDCallbackRefnumImp(const TDNameImpPtr& name = TDNameImpPtr(),
                               const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr());
  using TDRefnumLeafImp::TDRefnumLeafImp;
  // The OMId's tag type, when it has one, ahead of the record.
  ZvErr FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsCallbackRef() const override { return 1; }
  // The OMIds' classes.
  int32_t CmpRefnumParts(const TDImp* other, int32_t options) const override;
};

class TDEventRegRefnumImp final : public TDRefnumLeafImp<TDEventRegRefnumImp, TDRefnumImp> {
 public:
  static constexpr const char* kDebugText = "type = event registration refnum";
  // On an event-registration OMId without infos.
  explicit TDEventRegRefnumImp(const TDNameImpPtr& name = TDNameImpPtr(),
                               const TDTypedefImpPtr& typedefAttr = TDTypedefImpPtr());
  using TDRefnumLeafImp::TDRefnumLeafImp;
  // The event data types ahead of the record.
  ZvErr FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  void Accept(ITDVisitor* visitor) override;
  int32_t IsEventRegRef() const override { return 1; }
  // The events and their data types.
  int32_t CmpRefnumParts(const TDImp* other, int32_t options) const override;
};

// --- Handles ----------------------------------------------------------------------------

class TDWAutoRefnum;
class TDRAutoRefnum : public TDRRefnum {
 public:
  // The default automation refnum, interned.
  TDRAutoRefnum();
  TDRAutoRefnum(const TDImpPtr& imp, int32_t check);
  // An automation refnum of these values, with a name attribute when the
  // name is not null; interned.
  TDRAutoRefnum(int32_t staticType, const ZVClassID& classId, const ZVClassID& coClassId, const ZVClassID& typeLibId,
                int32_t major, int32_t minor, const unsigned char* name);
  TDWAutoRefnum CheckOut() const;
  TDRAutoOMId GetOMId() const;
  // The OMId's static flag; 0 for an empty handle or a refnum without OMId.
  int32_t IsStaticType() const;
};
class TDWAutoRefnum : public TDWRefnum {
 public:
  TDWAutoRefnum();
  TDWAutoRefnum(const TDImpPtr& imp, int32_t check);
  TDWAutoRefnum(int32_t staticType, const ZVClassID& classId, const ZVClassID& coClassId, const ZVClassID& typeLibId,
                int32_t major, int32_t minor, const unsigned char* name);
  TDRAutoRefnum CheckIn() const;
  TDWAutoRefnum Clone() const;
  // Shares the refnum's OMId object.
  TDWAutoOMId GetOMId() const;
  int32_t IsStaticType() const;
};

class TDWCallbackRefnum;
class TDRCallbackRefnum : public TDRRefnum {
 public:
  TDRCallbackRefnum();
  TDRCallbackRefnum(const TDImpPtr& imp, int32_t check);
  TDWCallbackRefnum CheckOut() const;
  TDRIOOMId GetOMId() const;
};
class TDWCallbackRefnum : public TDWRefnum {
 public:
  TDWCallbackRefnum();
  TDWCallbackRefnum(const TDImpPtr& imp, int32_t check);
  TDRCallbackRefnum CheckIn() const;
  TDWCallbackRefnum Clone() const;
  TDWIOOMId GetOMId() const;
};

class TDWEventRegRefnum;
class TDREventRegRefnum : public TDRRefnum {
 public:
  // The default event-registration refnum, named when the name is neither
  // null nor empty; interned.
  explicit TDREventRegRefnum(const unsigned char* name = nullptr);
  TDREventRegRefnum(const TDImpPtr& imp, int32_t check);
  TDWEventRegRefnum CheckOut() const;
  TDREventRegOMId GetOMId() const;
};
class TDWEventRegRefnum : public TDWRefnum {
 public:
  // Named whenever the name is not null (an empty name included).
  explicit TDWEventRegRefnum(const unsigned char* name = nullptr);
  TDWEventRegRefnum(const TDImpPtr& imp, int32_t check);
  TDREventRegRefnum CheckIn() const;
  TDWEventRegRefnum Clone() const;
  TDWEventRegOMId GetOMId() const;
};

// An event registration that lists its events, of the text form's parser,
// named "Event Registration Refnum" and interned in *out.
ZvErr TDTextFormMakeEventRegRefnum(const TDTextFormRefnum& refnum, TDR* out);

// --- Factories --------------------------------------------------------------------------

class TDAutoRefnumFactory final : public TDRefnumFactoryOf<TDAutoRefnumImp> {};
extern const TDAutoRefnumFactory kTDAutoRefnumFactory;
class TDCallbackRefnumFactory final : public TDRefnumFactoryOf<TDCallbackRefnumImp> {};
extern const TDCallbackRefnumFactory kTDCallbackRefnumFactory;
class TDEventRegRefnumFactory final : public TDRefnumFactoryOf<TDEventRegRefnumImp> {};
extern const TDEventRegRefnumFactory kTDEventRegRefnumFactory;
