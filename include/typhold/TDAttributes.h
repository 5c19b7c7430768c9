// Type attributes: the name and the typedef that every type may carry.
//
// Attributes are small counted objects, interned in dictionaries of their own
// so that equal attributes are one shared object. A read-only handle
// (`TDRName`, `TDRTypedef`) holds a checked-in attribute; a writable one
// (`TDWName`, `TDWTypedef`) holds a private attribute that no dictionary
// knows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "typhold/TDDictionary.h"
#include "typhold/TDRefCounted.h"
#include "zorvik/ZvErr.h"

class TDAttributeImp : public TDRefCountedHashedObj {
 public:
  virtual int32_t IsSameAs(const TDAttributeImp& other) const = 0;
  virtual void PrintDebugStr(const unsigned char* prefix) const = 0;
  virtual int32_t IsName() const { return 0; }
  virtual int32_t IsTypedef() const { return 0; }
  virtual int32_t IsEnum() const { return 0; }
  virtual int32_t IsUnits() const { return 0; }
};

// A name: a Pascal string of at most 255 bytes in a core pointer block, or no
// text at all.
class TDNameImp : public TDAttributeImp {
 public:
  // Keeps the first min(length, 255) bytes; null bytes or no memory give a
  // name without text.
  TDNameImp(const unsigned char* bytes, uint32_t length);
  ~TDNameImp() override;

  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDAttributeImp& other) const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsName() const override { return 1; }

  // Null when the name has no text.
  const unsigned char* GetNamePStr() const { return m_text; }
  // Replaces the text (none for null bytes or length 0); 2 without memory
  // (the name is then without text).
  ZvErr SetNameBytes(const void* bytes, int32_t length);
  ZvErr SetNamePStr(const unsigned char* pstr);
  ZvErr SetNameString(const std::string& text) { return SetNameBytes(text.data(), static_cast<int32_t>(text.size())); }
  ZvErr GetNarrowName(std::string* out) const;

  // 2 when both have different text, 1 when exactly one has text, else 0.
  int32_t CmpTDName(const TDNameImp& other) const;
  int32_t CompareForSorting(const TDNameImp& other) const;

  TDNameImpPtr CheckIn() const;
  TDNameImpPtr Clone() const;

 private:
  unsigned char* m_text;
};

// The file that defines a typedef instance: its name elements (owners first,
// the file name last) and a time stamp.
class TDTypedefImp : public TDAttributeImp {
 public:
  explicit TDTypedefImp(int32_t timeStamp);
  ~TDTypedefImp() override;

  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDAttributeImp& other) const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsTypedef() const override { return 1; }

  int32_t GetTimeStamp() const { return m_timeStamp; }
  void SetTimeStamp(int32_t timeStamp);
  int32_t GetNumNameElements() const { return static_cast<int32_t>(m_elements.size()); }
  const char* GetNameElement(int32_t i) const { return m_elements[static_cast<size_t>(i)].c_str(); }
  // Appends a name element (NUL-terminated); 2 without memory.
  ZvErr AppendNameElement(const char* element);
  // Whether a path to the defining file is held; paths arrive with the path
  // model, until then no typedef holds one.
  bool HasVIPath() const { return false; }

  // 256 when the names differ, or the time stamps differ without option
  // 0x8000; else 0.
  int32_t CmpTDTypedef(const TDTypedefImp& other, int32_t options) const;
  int32_t CompareForSorting(const TDTypedefImp& other) const;
  // Compares the name elements one by one, then their counts.
  int32_t CompareNames(const TDTypedefImp& other) const;

  // Null when the contents cannot be copied.
  TDTypedefImpPtr CheckIn() const;
  TDTypedefImpPtr Clone() const;

 private:
  using Text = std::basic_string<char, std::char_traits<char>, ZVAllocator<char>>;
  std::vector<Text, ZVAllocator<Text>> m_elements;
  int32_t m_timeStamp;
};

const TDNameImpPtr& GNullNameImpPtr();
const TDTypedefImpPtr& GNullTypedefImpPtr();

// --- Handles ---

class TDAttribute {
 public:
  TDAttribute() = default;
  explicit TDAttribute(const TDAttributeImpPtr& imp) : m_imp(imp) {}
  int32_t IsNameAttribute() const { return m_imp ? m_imp->IsName() : 0; }
  int32_t IsTypedefAttribute() const { return m_imp ? m_imp->IsTypedef() : 0; }
  int32_t IsEnumAttribute() const { return m_imp ? m_imp->IsEnum() : 0; }
  int32_t IsUnitsAttribute() const { return m_imp ? m_imp->IsUnits() : 0; }
  explicit operator bool() const { return static_cast<bool>(m_imp); }
  int32_t ValidateImpClass() const { return m_imp ? 1 : 0; }
  int32_t PrintDebugStr() const;
  TDAttributeImpPtr GetImpPtr() const { return m_imp; }
  bool operator==(const TDAttribute& other) const { return m_imp == other.m_imp; }
  bool operator!=(const TDAttribute& other) const { return m_imp != other.m_imp; }

 protected:
  TDAttributeImpPtr m_imp;
};

class TDWName;
class TDWTypedef;

class TDRName : public TDAttribute {
 public:
  TDRName() = default;
  // A new name of the first 255 bytes, checked in; null for null or empty.
  explicit TDRName(const unsigned char* cstr);
  // The checked-in equal of the given name (null for null).
  explicit TDRName(const TDNameImpPtr& imp);
  TDNameImp* Get() const { return static_cast<TDNameImp*>(m_imp.get()); }
  const unsigned char* GetNamePStr() const;
  TDWName CheckOut() const;

 private:
  friend class TDR;
  struct ShareTag {};
  // Shares the given (checked-in) object.
  TDRName(const TDNameImpPtr& imp, ShareTag) { m_imp.assign(imp.get()); }
};

class TDWName : public TDAttribute {
 public:
  TDWName() = default;
  explicit TDWName(const unsigned char* cstr);
  // Shares the given object.
  explicit TDWName(const TDNameImpPtr& imp);
  TDNameImp* Get() const { return static_cast<TDNameImp*>(m_imp.get()); }
  TDNameImpPtr GetNameImpPtr() const;
  const unsigned char* GetNamePStr() const;
  ZvErr SetName(const unsigned char* cstr);
  ZvErr SetNamePStr(const unsigned char* pstr);
  TDRName CheckIn() const;
  TDWName Clone() const;
};

class TDRTypedef : public TDAttribute {
 public:
  // The checked-in empty typedef.
  TDRTypedef();
  explicit TDRTypedef(const TDTypedefImpPtr& imp);
  TDTypedefImp* Get() const { return static_cast<TDTypedefImp*>(m_imp.get()); }
  int32_t GetTimeStamp() const { return m_imp ? Get()->GetTimeStamp() : 0; }
  TDWTypedef CheckOut() const;

 private:
  friend class TDR;
  struct ShareTag {};
  TDRTypedef(const TDTypedefImpPtr& imp, ShareTag) { m_imp.assign(imp.get()); }
};

class TDWTypedef : public TDAttribute {
 public:
  // A new empty private typedef.
  TDWTypedef();
  explicit TDWTypedef(const TDTypedefImpPtr& imp);
  TDTypedefImp* Get() const { return static_cast<TDTypedefImp*>(m_imp.get()); }
  TDTypedefImpPtr GetTypedefImpPtr() const;
  int32_t GetTimeStamp() const { return m_imp ? Get()->GetTimeStamp() : 0; }
  ZvErr SetTimeStamp(int32_t timeStamp);
  ZvErr AppendNameElement(const char* element);
  TDRTypedef CheckIn() const;
  TDWTypedef Clone() const;

 private:
  struct NullTag {};
  friend class TDRTypedef;
  friend class TDW;
  explicit TDWTypedef(NullTag) {}
};

// --- Dictionaries ---

class NameDictionary : public Dictionary<TDNameImpPtr, TDNameImp> {
 public:
  const char* GetName() const override { return "Name"; }
};
class TypedefDictionary : public Dictionary<TDTypedefImpPtr, TDTypedefImp> {
 public:
  const char* GetName() const override { return "Typedef"; }
};

NameDictionary& TheNameDictionary();
TypedefDictionary& TheTypedefDictionary();
