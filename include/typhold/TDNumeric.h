// The numeric type kinds: signed and unsigned integers of 8 to 64 bits,
// single, double and extended floats and the complex numbers of each float
// width, with the enum attribute of the unsigned 8- to 32-bit integers and
// the units attribute of the float and complex kinds.
//
// `TDNumericImp` is the base of every numeric kind (the fixed-point kinds
// derive from it too); `TDBasicNumericImp` the base of the fourteen basic
// kinds, each of which is one instance of `TDBasicNumericKind` named by the
// list in NumericKinds.def. The host reaches them through the handles at the
// end of this file: `TDRNumeric`/`TDWNumeric` for any numeric kind,
// `TDRBasicNumeric`/`TDWBasicNumeric` for the basic ones, and one read-only
// and one writable handle per kind (`TDRInt32`, `TDWInt32` ...).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "typhold/FXP.h"
#include "typhold/TD.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDTypeFactory.h"
#include "zorvik/Extended80.h"
#include "zorvik/NumericSupport.h"

class BinDataReader;
class BinDataWriter;
class Endianizer;
class ICompilerTargetInfo;
struct GlobalTypeEntry;

// Bit 0 of the numeric flags byte: a 64-bit integer that is pointer-sized.
inline constexpr uint8_t kNumFlagIntPtrT = 0x01;
// Records of this version and later carry the numeric flags byte.
inline constexpr uint32_t kVersionNumericFlags = 0x08604012;

// Option and result bits of the numeric kinds' type comparison.
inline constexpr int32_t kCmpTDRefnumMatchesUInt = 0x100;
inline constexpr int32_t kCmpTDDirectional = 0x2000;
inline constexpr int32_t kCmpTDIgnoreUnitsOfPlain = 0x4000;
inline constexpr int32_t kCmpTDPolyUnitsMatch = 0x80000;
inline constexpr int32_t kCmpTDIgnoreEnumOfSource = 0x800000;
inline constexpr int32_t kCmpTDSignednessDiffers = 0x01;
inline constexpr int32_t kCmpTDRepresentationDiffers = 0x10;
inline constexpr int32_t kCmpTDEnumItemsDiffer = 0x80;
inline constexpr int32_t kCmpTDUnitsDiffer = 0x800;
inline constexpr int32_t kCmpTDMayLoseData = 0x80000;

// Bits of CopyAttributes' selector.
inline constexpr uint32_t kCopyAttrNameAndAttributes = 0x1;
inline constexpr uint32_t kCopyAttrTypedef = 0x2;

class TDNumericImp : public TDImp {
 public:
  TDNumericImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr) : TDImp(name, typedefAttr) {}

  int32_t IsFlatDataFixedSize() const override { return 1; }
  bool ConversionIsLossless(const TDImp* other) const override;
  int32_t IsNumeric() const override { return 1; }

  virtual int32_t SupportsUnits() const { return 0; }
  virtual ZvErr SetUnits(const TDUnitsImpPtr& units);
  virtual TDUnitsImpPtr GetUnits() const { return TDUnitsImpPtr(); }
  virtual ZvErr RemoveUnits() { return kNoError; }
  virtual int32_t IsFractional() const = 0;
  virtual int32_t IsSigned() const { return 1; }
  virtual uint32_t WordLength() const = 0;
  virtual int16_t IntegerWordLength() const { return IsInteger() ? static_cast<int16_t>(WordLength()) : 0; }
  virtual uint32_t RealPartWordLength() const { return WordLength(); }
  virtual double RangeMinF64() const = 0;
  virtual double RangeMaxF64() const = 0;
  virtual typhold::FXP RangeMin() const = 0;
  virtual typhold::FXP RangeMax() const = 0;
  virtual typhold::FXP Delta() const = 0;
  virtual int16_t MinBitPos() const = 0;
  virtual int16_t MaxBitPos() const { return IsFloat() ? 0 : static_cast<int16_t>(WordLength() - 1); }
  virtual void InitializeData(void* datum) const = 0;
  // Copies the name, no-select mark and attributes (bit 0) and the typedef
  // (bit 1) of from; 1 when something was taken over.
  virtual int32_t CopyAttributes(const TDImp* from, uint32_t what);
  virtual int32_t SetNumericAttributesFromData(const ICompilerTargetInfo*, const TDImp*, const void*) { return 0; }
  // 1 when this kind converted src into dst of dstType, 0 when it cannot.
  virtual int32_t ConvertToNumeric(const void*, const TDImp*, void*, int32_t) const { return 0; }
  virtual int32_t ConvertFromNumeric(const TDImp*, const void*, void*, int32_t) const { return 0; }
  virtual int32_t CompareData(const void* a, const void* b) const = 0;
  virtual int32_t MSDecimalDigitPos(const void* datum) const = 0;
  virtual int32_t DecimalDigitsForAutoPrecision() const = 0;
};

class TDBasicNumericImp : public TDNumericImp {
 public:
  TDBasicNumericImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr, const TDEnumImpPtr& enumAttr,
                    const TDUnitsImpPtr& units);
  ~TDBasicNumericImp() override;

  int32_t ComputeHashValue() const override;
  // The enum and units by their table hashes.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  int32_t HasEnum() const override { return m_enum ? 1 : 0; }
  int32_t HasUnits() const override { return m_units ? 1 : 0; }
  // The enum and the units are objects of their own; the flags byte and the
  // kind's code are edited only through setters that clear the hash.
  bool HashReadsOwnFieldsOnly() const override { return !m_enum && !m_units; }
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  int32_t IsBasicNumeric() const override { return 1; }

  int32_t SupportsUnits() const override { return 1; }
  ZvErr SetUnits(const TDUnitsImpPtr& units) override;
  TDUnitsImpPtr GetUnits() const override { return m_units; }
  ZvErr RemoveUnits() override;
  int16_t MinBitPos() const override { return 0; }
  int32_t CopyAttributes(const TDImp* from, uint32_t what) override;
  int32_t ConvertToNumeric(const void* src, const TDImp* dstType, void* dst, int32_t options) const override;
  int32_t ConvertFromNumeric(const TDImp* srcType, const void* src, void* dst, int32_t options) const override;
  int32_t MSDecimalDigitPos(const void* datum) const override;
  int32_t DecimalDigitsForAutoPrecision() const override;

  virtual void CopyDatum(const void* src, void* dst) const = 0;
  virtual int32_t IsIntPtrT() const { return 0; }
  virtual void SetIntPtrT() {}
  virtual void ClearIntPtrT() {}

  // The enum attribute (null when none); edits clear the cached hash.
  const TDEnumImpPtr& GetEnumNoCopy() const { return m_enum; }
  void SetEnum(const TDEnumImpPtr& enumAttr);
  uint8_t GetNumFlags() const { return m_numFlags; }

  // The kind's payload in a type record, for a stream of the given version:
  // the enum (codes 0x15-0x17), the units (0x19-0x1E), then the flags byte
  // unless the version predates it.
  uint32_t PayloadSize(uint32_t version) const;
  ZvErr WritePayload(BinDataWriter* writer, uint32_t version) const;
  // Reads the payload of a record of the given code; an attribute that fails
  // to read is dropped, and the flags byte is still read.
  void ReadPayload(BinDataReader* reader, int16_t code, uint32_t version);

  // Flattened data of count data on the core's binary streams; the kinds'
  // ReadData and WriteData run these. Both answer the bytes the stream moved.
  virtual int32_t ReadStream(BinDataReader* reader, void* data, int32_t count, int32_t* error) const = 0;
  virtual int32_t WriteStream(BinDataWriter* writer, const void* data, int32_t count, int32_t* error) const = 0;
  // Bytes of one datum in a stream of that converter.
  virtual uint32_t StreamSize(const Endianizer* endianizer) const = 0;

 protected:
  TDEnumImpPtr m_enum;
  TDUnitsImpPtr m_units;
  uint8_t m_numFlags;
};

// The order of two stored values of an integer or a 32- or 64-bit float, as
// the numeric kinds compare them: 8- and 16-bit integers by their difference,
// wider ones by -1, 0 or 1; floats by the difference of their classes when
// either is not a number, else by the sign of their difference.
template <class T>
inline int32_t TDCompareStoredNumbers(const void* a, const void* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  if constexpr (std::is_floating_point<T>::value) {
    const int32_t code = sizeof(T) == 4 ? 0x09 : 0x0A;
    const int32_t ca = ClassifyFloatNumber(a, code), cb = ClassifyFloatNumber(b, code);
    if (ca == 3 || cb == 3) return ca - cb;
    const T d = x - y;
    return d < 0 ? -1 : d > 0 ? 1 : 0;
  } else if constexpr (sizeof(T) <= 2) {
    return static_cast<int32_t>(x) - static_cast<int32_t>(y);
  } else {
    return x < y ? -1 : x > y ? 1 : 0;
  }
}

// Which attribute a kind's constructors take.
enum class TDNumAttr { None, Enum, Units };

// One basic numeric kind: Comp is the type of a value (of each half of a
// complex value). Defined and instantiated for the fourteen kinds in
// TDNumeric.cpp.
template <class Comp, int kComplex, int16_t kCode, TDNumAttr kAttr>
class TDBasicNumericKind : public TDBasicNumericImp {
 public:
  using TDBasicNumericImp::TDBasicNumericImp;

  int16_t GetTypeCode() const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  int32_t IsInteger() const override;
  int32_t IsFloat() const override;
  int32_t IsComplex() const override;

  int32_t IsFractional() const override;
  int32_t IsSigned() const override;
  uint32_t WordLength() const override;
  uint32_t RealPartWordLength() const override;
  double RangeMinF64() const override;
  double RangeMaxF64() const override;
  typhold::FXP RangeMin() const override;
  typhold::FXP RangeMax() const override;
  typhold::FXP Delta() const override;
  void InitializeData(void* datum) const override;
  int32_t CompareData(const void* a, const void* b) const override;
  TDDataStep DataStep() const override;

  void CopyDatum(const void* src, void* dst) const override;
  int32_t IsIntPtrT() const override;
  void SetIntPtrT() override;
  void ClearIntPtrT() override;

  int32_t ReadStream(BinDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteStream(BinDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  uint32_t StreamSize(const Endianizer* endianizer) const override;
};

// The leaf classes. Kinds without an attribute take a name and a typedef;
// the others also their enum or units attribute (null allowed).
#define QX_NUMERIC_CTOR_None(cls)                                                    \
  cls(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr)                   \
      : Base(name, typedefAttr, GNullEnumImpPtr(), GNullUnitsImpPtr()) {}
#define QX_NUMERIC_CTOR_Enum(cls)                                                                  \
  cls(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr, const TDEnumImpPtr& enumAttr) \
      : Base(name, typedefAttr, enumAttr, GNullUnitsImpPtr()) {}
#define QX_NUMERIC_CTOR_Units(cls)                                                              \
  cls(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr, const TDUnitsImpPtr& units) \
      : Base(name, typedefAttr, GNullEnumImpPtr(), units) {}

#define QX_NUMERIC_KIND(Name, code, Comp, cplx, Attr, getter, debugName)            \
  class TD##Name##Imp final : public TDBasicNumericKind<Comp, cplx, code, TDNumAttr::Attr> { \
    using Base = TDBasicNumericKind<Comp, cplx, code, TDNumAttr::Attr>;              \
                                                                                     \
   public:                                                                           \
    QX_NUMERIC_CTOR_##Attr(TD##Name##Imp)                                            \
    TDImpPtr MakeEmptyImp() const override;                                          \
    void Accept(ITDVisitor* visitor) override;                                       \
  };
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND

// The factories through which the reader of type records makes a kind: a new
// implementation with its record payload read, for the plain code and the
// code with an attribute. The type manager's start enters each in the
// factory table under each of its codes.
#define QX_NUMERIC_KIND(Name, code, Comp, cplx, Attr, getter, debugName)                 \
  class TD##Name##Factory final : public TDTypeFactory {                                 \
   public:                                                                               \
    TDImpPtr CreateTD(TDDataReader* reader, int16_t typeCode, ZvErr* error) const override; \
    TDImpPtr CreateUnflattenHandler(int16_t typeCode) const override;                   \
  };                                                                                     \
  extern const TD##Name##Factory kTD##Name##Factory;
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND

// A new writable basic numeric of the kind that code names, with source's name,
// typedef and (for an enum or units code) its matching attribute; null for a
// code of no basic kind.
TDImpPtr MakeBasicNumericImpForCode(const TDImpPtr& source, int16_t code);

// The shared default types: interned, unnamed, without attributes.
#define QX_NUMERIC_KIND(Name, code, Comp, cplx, Attr, getter, debugName) const TDR& getter();
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND

// The "Event Type" enum type, built on first use.
const TDR& GetEventTypeEnumTD();

// --- Handles -------------------------------------------------------------

class TDRUnits;
class TDWUnits;

// Queries that the read-only and the writable numeric handle share; a null
// handle answers 0 (FXP zero for the ranges).
#define QX_NUMERIC_HANDLE_QUERIES                                                       \
  TDNumericImp* NumImp() const { return static_cast<TDNumericImp*>(m_imp.get()); }      \
  uint32_t WordLength() const { return m_imp ? NumImp()->WordLength() : 0; }            \
  uint32_t RealPartWordLength() const { return m_imp ? NumImp()->RealPartWordLength() : 0; } \
  int16_t IntegerWordLength() const { return m_imp ? NumImp()->IntegerWordLength() : 0; } \
  int16_t MinBitPos() const { return m_imp ? NumImp()->MinBitPos() : 0; }               \
  int16_t MaxBitPos() const { return m_imp ? NumImp()->MaxBitPos() : 0; }               \
  int32_t IsSigned() const { return m_imp ? NumImp()->IsSigned() : 0; }                 \
  typhold::FXP RangeMin() const { return m_imp ? NumImp()->RangeMin() : typhold::FXPZero_(); } \
  typhold::FXP RangeMax() const { return m_imp ? NumImp()->RangeMax() : typhold::FXPZero_(); } \
  typhold::FXP Delta() const { return m_imp ? NumImp()->Delta() : typhold::FXPZero_(); } \
  int32_t IsIntPtrT() const {                                                           \
    return m_imp && m_imp->IsBasicNumeric() ? static_cast<TDBasicNumericImp*>(m_imp.get())->IsIntPtrT() : 0; \
  }

class TDRNumeric : public TDR {
 public:
  TDRNumeric() = default;
  TDRNumeric(const TDImpPtr& imp, int32_t check) : TDR(imp, check && imp && imp->IsNumeric(), 1) {}
  TDRNumeric(const TDImpPtr& imp, int32_t kindResult, int32_t unused) : TDR(imp, kindResult, unused) {}
  // The same implementation when it is numeric, else the null handle.
  explicit TDRNumeric(const TDR& type) : TDRNumeric(type.GetImpPtr(), 1) {}

  QX_NUMERIC_HANDLE_QUERIES
  int32_t IsFractional() const { return m_imp ? NumImp()->IsFractional() : 0; }
  void RangeF64(double* min, double* max) const;
  void InitializeData(void* datum) const {
    if (m_imp) NumImp()->InitializeData(datum);
  }
  int32_t CompareData(const void* a, const void* b) const { return m_imp ? NumImp()->CompareData(a, b) : 0; }
  int32_t MSDecimalDigitPos(const void* datum) const { return m_imp ? NumImp()->MSDecimalDigitPos(datum) : 0; }
  int32_t DecimalDigitsForAutoPrecision() const { return m_imp ? NumImp()->DecimalDigitsForAutoPrecision() : 0; }

  int32_t ConvertToNumeric(const void* src, const TDRNumeric& dstType, void* dst, int32_t options) const;
  int32_t ConvertFromNumeric(const TDRNumeric& srcType, const void* src, void* dst, int32_t options) const;
  TDRUnits GetUnits() const;

  // The "Numeric Representation" enum type, interned anew on each call.
  static TDRNumeric BuildRepresentationEnum();
  // The index of this type's representation in that enum, or -1.
  int32_t GetNumericRepEnumIndex() const;
  // The type code of a representation index, 0 out of range.
  static int32_t GetTCForNumericRepEnumIndex(int32_t index);
  // Writes the representation index as a datum of outType.
  void GetRepresentationEnumValue(const TDR& outType, void* out) const;
};

class TDWNumeric : public TDW {
 public:
  TDWNumeric() = default;
  TDWNumeric(const TDImpPtr& imp, int32_t check) : TDW(imp, check && imp && imp->IsNumeric(), 1) {}
  TDWNumeric(const TDImpPtr& imp, int32_t kindResult, int32_t unused) : TDW(imp, kindResult, unused) {}

  QX_NUMERIC_HANDLE_QUERIES
  void SetIntPtrT();
  void ClearIntPtrT();
  int32_t SetNumericAttributesFromData(const ICompilerTargetInfo* target, const TD& type, const void* datum);
  int32_t CopyAttributes(const TDR& from, uint32_t what);
  TDWUnits GetUnits() const;
  ZvErr SetUnits(const TDWUnits& units);
  ZvErr RemoveUnits();
};

#undef QX_NUMERIC_HANDLE_QUERIES

class TDRBasicNumeric : public TDRNumeric {
 public:
  TDRBasicNumeric() = default;
  TDRBasicNumeric(const TDImpPtr& imp, int32_t check) : TDRNumeric(imp, check && imp && imp->IsBasicNumeric(), 1) {}
  TDRBasicNumeric(const TDImpPtr& imp, int32_t kindResult, int32_t unused) : TDRNumeric(imp, kindResult, unused) {}
  explicit TDRBasicNumeric(const TDR& type) : TDRBasicNumeric(type.GetImpPtr(), 1) {}
  // The given type in the representation of code, interned; null for a code
  // of no basic kind.
  TDRBasicNumeric(const TDRBasicNumeric& source, int16_t code);
  TDRBasicNumeric(const TDRBasicNumeric&) = default;
  TDRBasicNumeric& operator=(const TDRBasicNumeric&) = default;

  TDREnum GetEnum() const;
};

class TDWBasicNumeric : public TDWNumeric {
 public:
  TDWBasicNumeric() = default;
  TDWBasicNumeric(const TDImpPtr& imp, int32_t check) : TDWNumeric(imp, check && imp && imp->IsBasicNumeric(), 1) {}
  TDWBasicNumeric(const TDImpPtr& imp, int32_t kindResult, int32_t unused) : TDWNumeric(imp, kindResult, unused) {}
  // The given type in the representation of code, private.
  TDWBasicNumeric(const TDWBasicNumeric& source, int16_t code);
  TDWBasicNumeric(const TDWBasicNumeric&) = default;
  TDWBasicNumeric& operator=(const TDWBasicNumeric&) = default;

  TDWEnum GetEnum() const;
  ZvErr SetEnum(const TDWEnum& enumAttr);
  ZvErr RemoveEnum();
};

// The per-kind handles. Every kind has the default, name and implementation
// forms; the attribute forms follow the kind (A is the prefix of the attribute
// handles a form takes: TDR or TDW).
#define QX_NUMERIC_CAT_(a, b) a##b
#define QX_NUMERIC_CAT(a, b) QX_NUMERIC_CAT_(a, b)
#define QX_NUMERIC_ATTR_FORMS_None(Self, A)
#define QX_NUMERIC_ATTR_FORMS_Enum(Self, A)                       \
  Self(QX_NUMERIC_CAT(A, Enum) enumAttr, const unsigned char* name); \
  Self(QX_NUMERIC_CAT(A, Enum) enumAttr, const unsigned char* name, QX_NUMERIC_CAT(A, Typedef) typedefAttr);
#define QX_NUMERIC_ATTR_FORMS_Units(Self, A)                        \
  Self(QX_NUMERIC_CAT(A, Units) units, const unsigned char* name); \
  Self(QX_NUMERIC_CAT(A, Units) units, const unsigned char* name, QX_NUMERIC_CAT(A, Typedef) typedefAttr);
// The (typedef, name) form of Int16, UInt16 and UInt32.
#define QX_NUMERIC_TYPEDEF_FORM(Self, A) Self(QX_NUMERIC_CAT(A, Typedef) typedefAttr, const unsigned char* name);
#define QX_NUMERIC_EXTRA_FORMS_Int8(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_Int16(Self, A) QX_NUMERIC_TYPEDEF_FORM(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_Int32(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_Int64(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_UInt8(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_UInt16(Self, A) QX_NUMERIC_TYPEDEF_FORM(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_UInt32(Self, A) QX_NUMERIC_TYPEDEF_FORM(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_UInt64(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_Float32(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_Float64(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_FloatExt(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_Complex64(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_Complex128(Self, A)
#define QX_NUMERIC_EXTRA_FORMS_ComplexExt(Self, A)
// The attribute handles of the writable forms: writable ones for these kinds,
// read-only ones for the others.
#define QX_NUMERIC_W_ATTR_Int8 TDR
#define QX_NUMERIC_W_ATTR_Int16 TDW
#define QX_NUMERIC_W_ATTR_Int32 TDR
#define QX_NUMERIC_W_ATTR_Int64 TDR
#define QX_NUMERIC_W_ATTR_UInt8 TDW
#define QX_NUMERIC_W_ATTR_UInt16 TDW
#define QX_NUMERIC_W_ATTR_UInt32 TDW
#define QX_NUMERIC_W_ATTR_UInt64 TDR
#define QX_NUMERIC_W_ATTR_Float32 TDW
#define QX_NUMERIC_W_ATTR_Float64 TDR
#define QX_NUMERIC_W_ATTR_FloatExt TDR
#define QX_NUMERIC_W_ATTR_Complex64 TDR
#define QX_NUMERIC_W_ATTR_Complex128 TDR
#define QX_NUMERIC_W_ATTR_ComplexExt TDR

#define QX_NUMERIC_KIND(Name, code, Comp, cplx, Attr, getter, debugName)              \
  class TDW##Name;                                                                    \
  class TDR##Name : public TDRBasicNumeric {                                          \
   public:                                                                            \
    TDR##Name(const TDImpPtr& imp, int32_t check);                                    \
    TDR##Name();                                                                      \
    explicit TDR##Name(const unsigned char* name);                                    \
    TDR##Name(const TDR##Name&) = default;                                            \
    TDR##Name& operator=(const TDR##Name&) = default;                                 \
    QX_NUMERIC_ATTR_FORMS_##Attr(TDR##Name, TDR) QX_NUMERIC_EXTRA_FORMS_##Name(TDR##Name, TDR) \
    TDW##Name CheckOut() const;                                                       \
    static int32_t KindTest(const TDImp* imp);                                        \
  };                                                                                  \
  class TDW##Name : public TDWBasicNumeric {                                          \
   public:                                                                            \
    TDW##Name(const TDImpPtr& imp, int32_t check);                                    \
    TDW##Name();                                                                      \
    explicit TDW##Name(const unsigned char* name);                                    \
    TDW##Name(const TDW##Name&) = default;                                            \
    TDW##Name& operator=(const TDW##Name&) = default;                                 \
    QX_NUMERIC_ATTR_FORMS_##Attr(TDW##Name, QX_NUMERIC_W_ATTR_##Name)                 \
    QX_NUMERIC_EXTRA_FORMS_##Name(TDW##Name, QX_NUMERIC_W_ATTR_##Name)                \
    TDR##Name CheckIn() const;                                                        \
    TDW##Name Clone() const;                                                          \
  };
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND
