// The enum and units attributes of the numeric types.
//
// An enum attribute is the ordered list of item names of an enumerated
// unsigned integer; a units attribute maps base units to exponents for a
// floating-point or complex value. Both are counted, interned attributes like
// names and typedefs: the read-only handles (`TDREnum`, `TDRUnits`) hold
// checked-in attributes, the writable ones (`TDWEnum`, `TDWUnits`) private
// ones that are edited in place.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "typhold/TDAttributes.h"
#include "typhold/TDDictionary.h"
#include "typhold/TDRefCounted.h"
#include "zorvik/ZVStrings.h"
#include "zorvik/ZvErr.h"

class BinDataReader;
class BinDataWriter;
class TDR;
class TDDataReader;
class TDDataWriter;

// A base unit: 0 radians ... 8 candelas, 9 an invalid unit, -1 to -9 the
// polymorphic units 1 to 9.
using TDBaseUnits = int32_t;

struct TDUnitPair {
  TDBaseUnits unit;
  int16_t exponent;
};

class TDEnumImp : public TDAttributeImp {
 public:
  // Without memory for its list the attribute is not sane.
  TDEnumImp();
  ~TDEnumImp() override;

  int32_t ComputeHashValue() const override;
  // Each item's bytes, in order.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  int32_t IsSameAs(const TDAttributeImp& other) const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsEnum() const override { return 1; }

  bool IsSane() const { return m_strings != nullptr; }
  int32_t GetNumStrings() const;
  // Null when the index is out of range.
  const uint8_t* GetEltPStr(int32_t index) const;
  // Index of the first item equal to pstr, or -1.
  int32_t FindString(ConstPStr pstr) const;

  // Edits: 42 without a list, 2 without memory for an item, 1 for bad
  // arguments (null text, index out of range).
  ZvErr AppendPStr(ConstPStr pstr);
  ZvErr AppendString(const void* bytes, int32_t length);
  ZvErr InsertStringAt(const char* cstr, int32_t index);
  ZvErr ReplaceStringAt(const char* cstr, int32_t index);
  ZvErr RemoveString(int32_t index);
  ZvErr RemoveAllStrings();
  ZvErr ReserveStringCount(int32_t n);

  // 1 when other is null or an item at a common index differs, else 0.
  int32_t StringsDiffer(const TDEnumImp* other) const;
  // 3 equal, 2 this extends other, 1 other extends this, 0 conflict.
  int32_t Compare(const TDEnumImp& other) const;
  int32_t CompareForSorting(const TDEnumImp& other) const;

  // Flattened form: U16 count, the items as Pascal strings, one zero byte
  // when the items take an odd number of bytes.
  // Writing more than 65535 items is refused (116). Reading checks the
  // count against the input before making room for it (116).
  uint32_t FlatSize() const;
  ZvErr Flatten(BinDataWriter* writer) const;
  ZvErr UnFlatten(BinDataReader* reader);
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  ZvErr Flatten(TDDataWriter* writer) const override;
  ZvErr UnFlatten(TDDataReader* reader) override;

  // The interned equal attribute (the private copy when it cannot be
  // interned) / a private copy; null without memory.
  TDEnumImpPtr CheckIn() const;
  TDEnumImpPtr Clone() const;

 private:
  using List = std::vector<uint8_t*, ZVAllocator<uint8_t*>>;
  ZvErr InsertPStrAt(const uint8_t* pstr, int32_t index);
  List* m_strings;
};

class TDUnitsImp : public TDAttributeImp {
 public:
  TDUnitsImp();
  ~TDUnitsImp() override;

  int32_t ComputeHashValue() const override;
  // Each unit with its exponent, in ascending unit order.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  int32_t IsSameAs(const TDAttributeImp& other) const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsUnits() const override { return 1; }

  bool IsSane() const { return m_units != nullptr; }
  int32_t GetNumUnits() const;
  int16_t GetExponent(TDBaseUnits unit) const;
  // Copies up to count pairs in ascending unit order.
  void GetUnits(int32_t count, TDUnitPair* out) const;
  int32_t HasPolyUnits() const;
  // 42 without a map, 1 for a unit above 9; a negative unit is taken modulo
  // 10; an exponent that becomes 0 removes the unit.
  ZvErr SetUnit(TDBaseUnits unit, int16_t exponent);
  ZvErr IncreaseExponent(TDBaseUnits unit, int16_t delta);
  ZvErr ClearAllUnits();

  int32_t CompareForSorting(const TDUnitsImp& other) const;

  // Flattened form: U16 count, then per unit an I16 unit and an I16 exponent.
  // Reading checks the count against the input (116); a unit above 9 is
  // corrupt data (74).
  uint32_t FlatSize() const;
  ZvErr Flatten(BinDataWriter* writer) const;
  ZvErr UnFlatten(BinDataReader* reader);
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  ZvErr Flatten(TDDataWriter* writer) const override;
  ZvErr UnFlatten(TDDataReader* reader) override;

  TDUnitsImpPtr CheckIn() const;
  TDUnitsImpPtr Clone() const;

 private:
  using Map = std::map<TDBaseUnits, int16_t, std::less<TDBaseUnits>,
                       ZVAllocator<std::pair<const TDBaseUnits, int16_t>>>;
  // The unit after validation, or false for one above 9.
  static bool NormalizeUnit(TDBaseUnits* unit);
  Map* m_units;
};

const TDEnumImpPtr& GNullEnumImpPtr();
const TDUnitsImpPtr& GNullUnitsImpPtr();

// --- Handles ---

class TDWEnum;
class TDWUnits;

class TDREnum : public TDAttribute {
 public:
  TDREnum() = default;
  // The checked-in equal of the given attribute (null for null).
  explicit TDREnum(const TDEnumImpPtr& imp);
  TDEnumImp* Get() const { return static_cast<TDEnumImp*>(m_imp.get()); }
  TDEnumImpPtr GetEnumImpPtr() const { return TDEnumImpPtr(Get()); }
  int32_t GetNumStrings() const { return m_imp ? Get()->GetNumStrings() : 0; }
  const uint8_t* GetEltPStr(int32_t index) const { return m_imp ? Get()->GetEltPStr(index) : nullptr; }
  bool IsSane() const { return !m_imp || Get()->IsSane(); }
  int32_t FindString(ConstPStr pstr) const { return m_imp ? Get()->FindString(pstr) : -1; }
  // TDEnumImp::Compare of both; with a null side a report and 0.
  int32_t Compare(TDREnum other) const;
  TDWEnum CheckOut() const;
};

class TDWEnum : public TDAttribute {
 public:
  // A new empty private enum (null without memory).
  TDWEnum();
  // Shares the given object.
  explicit TDWEnum(const TDEnumImpPtr& imp);
  TDEnumImp* Get() const { return static_cast<TDEnumImp*>(m_imp.get()); }
  TDEnumImpPtr GetEnumImpPtr() const { return TDEnumImpPtr(Get()); }
  int32_t GetNumStrings() const { return m_imp ? Get()->GetNumStrings() : 0; }
  const uint8_t* GetEltPStr(int32_t index) const { return m_imp ? Get()->GetEltPStr(index) : nullptr; }
  bool IsSane() const { return !m_imp || Get()->IsSane(); }

  ZvErr AppendPStr(ConstPStr pstr);
  ZvErr AppendString(const void* bytes, int32_t length);
  ZvErr AppendString(const char* cstr);
  // Appends; on failure reports and returns a shared null handle, so that the
  // rest of a chain fails too.
  TDWEnum& operator<<(const char* cstr);
  TDWEnum& operator<<(const unsigned char* cstr) { return *this << reinterpret_cast<const char*>(cstr); }
  ZvErr InsertStringAt(const char* cstr, int32_t index);
  ZvErr ReplaceStringAt(const char* cstr, int32_t index);
  ZvErr RemoveString(int32_t index);
  ZvErr RemoveAllStrings();
  ZvErr ReserveStringCount(int32_t n);
  int32_t Compare(TDREnum other) const;
  TDREnum CheckIn() const;
  TDWEnum Clone() const;

 private:
  struct NullTag {};
  explicit TDWEnum(NullTag) {}
  static TDWEnum& SharedNull();
};

class TDRUnits : public TDAttribute {
 public:
  TDRUnits() = default;
  explicit TDRUnits(const TDUnitsImpPtr& imp);
  TDUnitsImp* Get() const { return static_cast<TDUnitsImp*>(m_imp.get()); }
  TDUnitsImpPtr GetUnitsImpPtr() const { return TDUnitsImpPtr(Get()); }
  int32_t GetNumUnits() const { return m_imp ? Get()->GetNumUnits() : 0; }
  int16_t GetExponent(TDBaseUnits unit) const { return m_imp ? Get()->GetExponent(unit) : 0; }
  int32_t GetUnits(int32_t count, TDUnitPair* out) const;
  int32_t HasPolyUnits() const { return m_imp ? Get()->HasPolyUnits() : 0; }
  int32_t UnitsMatch(const TDRUnits& other) const;
  bool IsSane() const { return !m_imp || Get()->IsSane(); }
  TDWUnits CheckOut() const;
};

class TDWUnits : public TDAttribute {
 public:
  // A new private attribute without units (null without memory).
  TDWUnits();
  explicit TDWUnits(const TDUnitsImpPtr& imp);
  TDUnitsImp* Get() const { return static_cast<TDUnitsImp*>(m_imp.get()); }
  TDUnitsImpPtr GetUnitsImpPtr() const { return TDUnitsImpPtr(Get()); }
  int32_t GetNumUnits() const { return m_imp ? Get()->GetNumUnits() : 0; }
  int16_t GetExponent(TDBaseUnits unit) const { return m_imp ? Get()->GetExponent(unit) : 0; }
  int32_t GetUnits(int32_t count, TDUnitPair* out) const;
  int32_t HasPolyUnits() const { return m_imp ? Get()->HasPolyUnits() : 0; }
  bool IsSane() const { return !m_imp || Get()->IsSane(); }
  ZvErr SetUnit(TDBaseUnits unit, int16_t exponent);
  ZvErr IncreaseExponent(TDBaseUnits unit, int16_t delta);
  ZvErr ClearAllUnits();
  TDWUnits& operator<<(const std::pair<TDBaseUnits, short>& unit);
  TDRUnits CheckIn() const;
  TDWUnits Clone() const;

 private:
  struct NullTag {};
  explicit TDWUnits(NullTag) {}
};

// --- Dictionaries ---

class EnumDictionary : public Dictionary<TDEnumImpPtr, TDEnumImp> {
 public:
  const char* GetName() const override { return "Enum"; }
};
class UnitsDictionary : public Dictionary<TDUnitsImpPtr, TDUnitsImp> {
 public:
  const char* GetName() const override { return "Unit"; }
};

// 1 when either type is not a basic numeric or has no enum, or when some
// item both enums have differs; 0 when every common item agrees.
int32_t EnumConflict(const TDR& a, const TDR& b);

EnumDictionary& TheEnumDictionary();
UnitsDictionary& TheUnitsDictionary();
