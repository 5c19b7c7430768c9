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

#include "typhold/QualifiedName.h"
#include "typhold/TDDictionary.h"
#include "typhold/TDRefCounted.h"
#include "zorvik/ZvErr.h"

class TDDataReader;
class TDDataWriter;
class PathRef;

class TDAttributeImp : public TDRefCountedHashedObj {
 public:
  virtual int32_t IsSameAs(const TDAttributeImp& other) const = 0;
  // Adds the attribute's flattened size to *size; 0.
  virtual ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const = 0;
  // The flattened form inside a type record (big-endian unless the stream
  // says otherwise).
  virtual ZvErr Flatten(TDDataWriter* writer) const = 0;
  virtual ZvErr UnFlatten(TDDataReader* reader) = 0;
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
  // The text's bytes, all of them.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  int32_t IsSameAs(const TDAttributeImp& other) const override;
  // The Pascal string, padded to an even length; nothing without text.
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  ZvErr Flatten(TDDataWriter* writer) const override;
  ZvErr UnFlatten(TDDataReader* reader) override;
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

// The file that defines a typedef instance: its qualified name (owners
// first, the file name last), a time stamp, and the path of the file, which
// is compared and hashed but never flattened.
class TDTypedefImp : public TDAttributeImp {
 public:
  explicit TDTypedefImp(int32_t timeStamp);
  ~TDTypedefImp() override;

  int32_t ComputeHashValue() const override;
  // The time stamp, each element of the name, and whether there is a path.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  int32_t IsSameAs(const TDAttributeImp& other) const override;
  // 8 (marker, time stamp and the record's inner size) plus the qualified
  // name for the writer's version. Up to version 0x08006015 a name that is
  // not one file name is refused (116, level-2 report).
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  // The time stamp, then the qualified name; up to version 0x08006015 the
  // file name as one padded Pascal string.
  ZvErr Flatten(TDDataWriter* writer) const override;
  // Up to version 0x08006015 the name is one padded Pascal string.
  ZvErr UnFlatten(TDDataReader* reader) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsTypedef() const override { return 1; }
  // Steps *cursor over a flattened typedef without building one: 0, or 74
  // when the payload runs past `end` (nothing is read beyond it).
  static ZvErr SkipFlattened(const uint8_t** cursor, const uint8_t* end, bool bigEndian);

  int32_t GetTimeStamp() const { return m_timeStamp; }
  void SetTimeStamp(int32_t timeStamp);
  const QualifiedName& GetVIName() const { return m_name; }
  // Copies the name; the copy's status.
  ZvErr SetVIName(const QualifiedName& name);
  PathRef* GetVIPath() const { return m_path; }
  // Stores an independent copy of the path (null stores none); the copy's
  // error leaves everything as it was.
  ZvErr SetVIPath(PathRef* path);
  bool HasVIPath() const { return m_path != nullptr; }
  int32_t GetNumNameElements() const { return m_name.NumElts(); }
  const char* GetNameElement(int32_t i) const { return m_name[i].c_str(); }
  // Appends a name element (NUL-terminated); 2 without memory.
  ZvErr AppendNameElement(const char* element);

  // 256 when the names differ by the file system's rules, or the time stamps
  // differ without option 0x8000; else 0.
  int32_t CmpTDTypedef(const TDTypedefImp& other, int32_t options) const;
  int32_t CompareForSorting(const TDTypedefImp& other) const;

  // Null when the contents cannot be copied.
  TDTypedefImpPtr CheckIn() const;
  TDTypedefImpPtr Clone() const;

 private:
  // 0, or the refusal of a name the writer's version cannot hold.
  ZvErr RefusedForFileNameOnly(const TDDataWriter* writer) const;

  QualifiedName m_name;
  int32_t m_timeStamp;
  PathRef* m_path;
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
  // A new typedef of a copy of the name and the time stamp, checked in;
  // null when the name cannot be copied.
  TDRTypedef(const QualifiedName& name, int32_t timeStamp);
  TDTypedefImp* Get() const { return static_cast<TDTypedefImp*>(m_imp.get()); }
  int32_t GetTimeStamp() const { return m_imp ? Get()->GetTimeStamp() : 0; }
  const QualifiedName& GetVIName() const { return m_imp ? Get()->GetVIName() : QualifiedName::kEmpty(); }
  PathRef* GetVIPath() const { return m_imp ? Get()->GetVIPath() : nullptr; }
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
  // A new private typedef of a copy of the name (null when the copy fails).
  TDWTypedef(const QualifiedName& name, int32_t timeStamp);
  TDTypedefImpPtr GetTypedefImpPtr() const;
  int32_t GetTimeStamp() const { return m_imp ? Get()->GetTimeStamp() : 0; }
  ZvErr SetTimeStamp(int32_t timeStamp);
  const QualifiedName& GetVIName() const { return m_imp ? Get()->GetVIName() : QualifiedName::kEmpty(); }
  ZvErr SetVIName(const QualifiedName& name);
  PathRef* GetVIPath() const { return m_imp ? Get()->GetVIPath() : nullptr; }
  ZvErr SetVIPath(PathRef* path);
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
