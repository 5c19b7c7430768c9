// Automation OMIds (kind 7): the automation class an automation refnum type
// refers to. Up to three GUIDs name it (the type library, the coclass and
// the class, under the keys 1, 2 and 4), a flag tells a static type (bound
// to a type library of a known version) from a dynamic one, and a static
// type carries the type library's major and minor version.
//
// Whether two automation types are compatible only the host knows: it
// installs an automation manager with SetAutomationManager, which the
// graded comparison asks.
#pragma once

#include <cstdint>

#include "typhold/TDOMId.h"
#include "zorvik/QXGuid.h"
#include "zorvik/ZvErr.h"

// The keys of the GUID table.
enum : uint32_t {
  kAutoGUIDTypeLib = 1,
  kAutoGUIDCoClass = 2,
  kAutoGUIDClass = 4,
};

// 0 when equal, else 1 when a sorts after b and -1 when before: the 32-bit
// part, the 16-bit parts, then the eight bytes in order, all unsigned.
int32_t CmpGUIDs(const ZVClassID& a, const ZVClassID& b);

class TDAutoOMIdImp final : public TDOMIdImp {
 public:
  // Dynamic, no GUIDs, versions -1.
  TDAutoOMIdImp();
  // Keys 4 and 1 always, key 2 only for a coclass that is not the null GUID.
  TDAutoOMIdImp(int32_t staticType, const ZVClassID& classId, const ZVClassID& coClassId, const ZVClassID& typeLibId,
                int32_t major, int32_t minor);

  int32_t ComputeHashValue() const override;
  // Each compared field, the GUIDs whole.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer) const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  TDOMIdImpPtr CloneOrCheckOut() const override;
  TDOMIdImpPtr CheckIn() const override;
  void Accept(ITDVisitor* visitor) override;
  ZvErr FlattenOMIdPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructOMId(TDDataReader* reader) override;
  int32_t CompareForSorting(const TDOMIdImp* other) const override;
  int32_t IsAutoOMId() const override { return 1; }
  void PrintDebugStr(const unsigned char* prefix) const override;
  // The automation manager decides: 0 when it sees no difference, else 64
  // for two static types and 2 otherwise.
  int32_t OMIdCmpParts(const TDOMIdImp* other, int32_t mode) const override;

  // The GUID of a key, the null GUID when the key has none.
  const ZVClassID& GetGUID(uint32_t key) const;
  int32_t HasGUID(uint32_t key) const;
  int32_t GetNumGUIDs() const;
  // 1 for a key other than 1, 2 and 4 (the cached hash is cleared all the
  // same), else 0.
  ZvErr SetGUID(uint32_t key, const ZVClassID& guid);
  int32_t IsStaticType() const { return m_static; }
  void SetStaticAutoType(int32_t staticType) {
    ClearHashValue();
    m_static = staticType;
  }
  int32_t GetMajorVersion() const { return m_major; }
  int32_t GetMinorVersion() const { return m_minor; }
  void SetMajorVersion(int32_t major) {
    ClearHashValue();
    m_major = major;
  }
  void SetMinorVersion(int32_t minor) {
    ClearHashValue();
    m_minor = minor;
  }

 private:
  // The table holds one entry per key; the keys are few and fixed, so a slot
  // per key kept in ascending key order does what an ordered map would.
  static constexpr int kNumKeys = 3;
  static int SlotOf(uint32_t key);
  TDOMIdImpPtr Copy(bool readOnly) const;

  int32_t m_static;
  bool m_has[kNumKeys];
  ZVClassID m_guids[kNumKeys];
  int32_t m_major;
  int32_t m_minor;
};

// The factory of automation OMIds, which makes a dynamic OMId without GUIDs;
// the type manager's start enters it for the automation kind.
class TDAutoOMIdFactory final : public TDOMIdFactory {
 public:
  TDOMIdImpPtr create(OMIdKind kind, QXContext* context) override;
};
extern TDAutoOMIdFactory kTDAutoOMIdFactory;

// --- Handles --------------------------------------------------------------------

class TDWAutoOMId;

class TDRAutoOMId : public TDROMId {
 public:
  // The interned default automation OMId.
  TDRAutoOMId();
  // Holds the implementation when it is an automation OMId.
  explicit TDRAutoOMId(const TDOMIdImpPtr& imp);
  TDWAutoOMId CheckOut() const;

  // Empty handles answer the null GUID, 0 and -1.
  const ZVClassID& GetClassGUID() const { return GetGUID(kAutoGUIDClass); }
  const ZVClassID& GetCoClassGUID() const { return GetGUID(kAutoGUIDCoClass); }
  const ZVClassID& GetTypeLibGUID() const { return GetGUID(kAutoGUIDTypeLib); }
  const ZVClassID& GetGUID(uint32_t key) const;
  int32_t HasGUID(uint32_t key) const;
  int32_t GetNumGUIDs() const;
  int32_t GetMajorVersion() const;
  int32_t GetMinorVersion() const;
  int32_t IsStaticType() const;
};

class TDWAutoOMId : public TDWOMId {
 public:
  // A new private default automation OMId.
  TDWAutoOMId();
  explicit TDWAutoOMId(const TDOMIdImpPtr& imp);
  TDRAutoOMId CheckIn() const;

  const ZVClassID& GetGUID(uint32_t key) const;
  int32_t GetMajorVersion() const;
  int32_t GetMinorVersion() const;
  int32_t IsStaticType() const;
  // 42 for an empty handle; each clears the cached hash.
  ZvErr SetGUID(uint32_t key, const ZVClassID& guid) const;
  ZvErr SetMajorVersion(int32_t major) const;
  ZvErr SetMinorVersion(int32_t minor) const;
  ZvErr SetStaticAutoType(int32_t staticType) const;
};

// --- The host's automation manager ---------------------------------------------------------

class IAutomationManagerForTyphold {
 public:
  virtual ~IAutomationManagerForTyphold() = default;
  // Non-zero when the two automation types differ.
  virtual int32_t AutomationTypesDiffer(const TDROMId& omId, const TDROMId& other) = 0;
};

// Replaces the process-wide manager (no lock, never freed by the library).
void SetAutomationManager(IAutomationManagerForTyphold* manager);
