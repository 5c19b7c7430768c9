// The fixed-point type kinds: binary fixed-point numbers of 1 to 64 stored
// bits (type code 0x5F) and complex numbers made of two such parts (0x5E).
//
// A type carries a signedness, a word length (WL, the stored bits), an
// integer word length (IWL, where the binary point lies counted from the top
// stored bit; it may be negative or exceed WL), a desired range and delta as
// exact `FXP` values, and a 16-bit configuration word. A datum is the 64-bit
// bit pattern of the value (sign- or zero-extended from WL bits), optionally
// followed by one overflow status byte.
//
// The host builds and inspects them through `TDRFixedPoint`/`TDWFixedPoint`
// (and the complex handles, which accept either kind); `SetFixedPointConfig`
// sets the format every new type starts with.
#pragma once

#include <cstdint>

#include "typhold/FXP.h"
#include "typhold/TDKindFactory.h"
#include "typhold/TDNumeric.h"

// The compiler target of the length checks; only its first operation, the
// largest fixed-point word length the target supports, is used.
class ICompilerTargetInfo {
 public:
  virtual int32_t GetMaxFixedPointWordLength() const = 0;
  virtual ~ICompilerTargetInfo() = default;
};

// The configuration word of a fixed-point type.
inline constexpr uint16_t kFXPFlagVersionMask = 0x000F;
inline constexpr uint16_t kFXPFlagRangeFormatMask = 0x0030;
inline constexpr uint16_t kFXPFlagRangeFormatFXP = 0x0010;
inline constexpr uint16_t kFXPFlagSigned = 0x0040;
inline constexpr uint16_t kFXPFlagEndianness = 0x0080;
inline constexpr uint16_t kFXPFlagDataUnitMask = 0x0700;
inline constexpr uint16_t kFXPFlagOverflowStatus = 0x0800;
// The bits that type comparison and hashing take into account; bits 12-15
// are kept as read but tell no types apart.
inline constexpr uint16_t kFXPFlagsCompared = 0x0FFF;
// Version 1, range held as FXP values, 64-bit data unit.
inline constexpr uint16_t kFXPDefaultFlags = 0x0311;

// Writers of this version and later keep the overflow status in records and
// data; older ones (back to the fixed point's own type code) write the bit
// pattern only, and those before that a double.
inline constexpr uint32_t kVersionFixedPointOverflowStatus = 0x08508003;

// Option bit of CopyAttributes: take over the numeric format as well.
inline constexpr uint32_t kCopyAttrNumericFormat = 0x4;
// Option bit of the conversions: do not report saturation in the status.
inline constexpr int32_t kFXPConvertNoOverflowStatus = 0x8;

// Option bits of SetRangeAndDelta.
inline constexpr int32_t kFXPRangeTighten = 0x1;
inline constexpr int32_t kFXPRangeRefineDelta = 0x2;
inline constexpr int32_t kFXPRangeSnapToGrid = 0x4;

uint16_t FXPMinWordLength();
uint16_t FXPMaxWordLength();
uint16_t FXPInvalidWordLength();
int16_t FXPMinIntegerWordLength();
int16_t FXPMaxIntegerWordLength();
int16_t FXPMinFractionalWordLength();
int16_t FXPMaxFractionalWordLength();
// -32768: an integer or fractional word length that is not given.
int16_t FXPInvalidPartLength();

// The format every new fixed-point type starts with (word length 1, integer
// word length 0, unsigned until the host says otherwise).
void SetFixedPointConfig(uint32_t wordLength, int32_t integerWordLength, int32_t isSigned);

class TDFixedPointImp : public TDNumericImp {
 public:
  TDFixedPointImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);

  int32_t ComputeHashValue() const override;
  // Each compared field, the range by its normal form.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  int16_t GetTypeCode() const override { return kTDFixedPointCode; }
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  TDImpPtr MakeEmptyImp() const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t GetAlignment(ITargetPlatformAlignment*) const override { return 8; }
  int32_t DefinedType(int32_t) const override;
  ZvErr InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsInteger() const override { return m_iwl >= static_cast<int32_t>(m_wl) ? 1 : 0; }
  int32_t IsComplex() const override { return 0; }
  int32_t IsFixedPoint() const override { return 1; }

  int32_t IsFractional() const override { return m_iwl < static_cast<int32_t>(m_wl) ? 1 : 0; }
  int32_t IsSigned() const override { return (m_flags & kFXPFlagSigned) ? 1 : 0; }
  uint32_t WordLength() const override { return m_wl; }
  int16_t IntegerWordLength() const override { return static_cast<int16_t>(m_iwl); }
  double RangeMinF64() const override { return m_min.to_float64(); }
  double RangeMaxF64() const override { return m_max.to_float64(); }
  typhold::FXP RangeMin() const override { return m_min; }
  typhold::FXP RangeMax() const override { return m_max; }
  typhold::FXP Delta() const override { return m_delta; }
  int16_t MinBitPos() const override { return static_cast<int16_t>(m_iwl - static_cast<int32_t>(m_wl)); }
  int16_t MaxBitPos() const override { return static_cast<int16_t>(m_iwl - 1); }
  void InitializeData(void* datum) const override;
  int32_t CopyAttributes(const TDImp* from, uint32_t what) override;
  int32_t SetNumericAttributesFromData(const ICompilerTargetInfo* target, const TDImp* type,
                                       const void* datum) override;
  int32_t ConvertToNumeric(const void* src, const TDImp* dstType, void* dst, int32_t options) const override;
  int32_t ConvertFromNumeric(const TDImp* srcType, const void* src, void* dst, int32_t options) const override;
  int32_t CompareData(const void* a, const void* b) const override;
  int32_t MSDecimalDigitPos(const void* datum) const override;
  int32_t DecimalDigitsForAutoPrecision() const override;

  // A private copy of the same kind (not checked in).
  virtual TDImpPtr CloneFixedPointImp() const;
  // Makes the type the format of one value; 1.
  virtual int32_t SetNumericAttributesFromFXP(const ICompilerTargetInfo* target, const typhold::FXP& value);

  uint16_t GetFlags() const { return m_flags; }
  void SetFlags(uint16_t flags);
  int32_t OverflowStatusAllocated() const { return (m_flags & kFXPFlagOverflowStatus) ? 1 : 0; }
  int32_t AllocatesOverflowStatus() const override { return OverflowStatusAllocated(); }
  // Word length 0xFFFF: WL = iwl + fwl; integer word length -32768:
  // IWL = wl - fwl; else both as given. Range and delta become the format's.
  void SetSignAndLengths(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl);
  // false (nothing changed) when delta is not positive; options kFXPRange*.
  bool SetRangeAndDelta(const typhold::FXP& min, const typhold::FXP& max, const typhold::FXP& delta,
                        const ICompilerTargetInfo* target, int32_t options);
  void ConfigureLengths(uint16_t wl, int32_t iwl, double min, double max, double delta);

  // The format's own limits, whatever the stored range.
  typhold::FXP FormatValue() const;
  // The value of a bit pattern in this type's format, reduced to WL bits.
  typhold::FXP ValueOfBits(uint64_t bits) const;
  // Bytes of one part: 8, or 9 with the status byte.
  int32_t PartSize() const { return OverflowStatusAllocated() ? 9 : 8; }
  // Brings one part's bits into the format and the stored range.
  void FitDatum(void* part) const;

 protected:
  uint16_t m_flags;
  uint16_t m_wl;
  int32_t m_iwl;
  typhold::FXP m_min;
  typhold::FXP m_max;
  typhold::FXP m_delta;
};

class TDComplexFixedPointImp final : public TDFixedPointImp {
 public:
  using TDFixedPointImp::TDFixedPointImp;

  int16_t GetTypeCode() const override { return kTDComplexFixedPointCode; }
  // Writers up to 0x08208002 know no fixed point, and no form of theirs holds
  // a complex one: its record and its data are refused for them (116, with a
  // level-2 report), before anything is written.
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  TDImpPtr MakeEmptyImp() const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t GetAlignment(ITargetPlatformAlignment*) const override { return 16; }
  ZvErr InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsComplex() const override { return 1; }

  void InitializeData(void* datum) const override;
  int32_t ConvertToNumeric(const void*, const TDImp*, void*, int32_t) const override { return 0; }
  int32_t ConvertFromNumeric(const TDImp*, const void*, void*, int32_t) const override { return 0; }
  int32_t CompareData(const void* a, const void* b) const override;

  // Offset of the imaginary part in a datum without a target.
  int32_t ImaginaryOffset(ITargetPlatformAlignment* target) const { return AlignDatumCore(PartSize(), target); }
};

QX_DECLARE_KIND_FACTORY(FixedPoint)
QX_DECLARE_KIND_FACTORY(ComplexFixedPoint)

// --- Handles -------------------------------------------------------------------

class TDWFixedPoint;

class TDRFixedPoint : public TDRNumeric {
 public:
  // The process-wide default format, checked in.
  TDRFixedPoint();
  explicit TDRFixedPoint(const unsigned char* name);
  TDRFixedPoint(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl);
  TDRFixedPoint(const typhold::FXP& min, const typhold::FXP& max, const typhold::FXP& delta);
  TDRFixedPoint(const TDImpPtr& imp, int32_t check);
  explicit TDRFixedPoint(const TDR& type) : TDRFixedPoint(type.GetImpPtr(), 1) {}
  TDRFixedPoint(const TDRFixedPoint&) = default;
  TDRFixedPoint& operator=(const TDRFixedPoint&) = default;

  TDFixedPointImp* FxpImp() const { return static_cast<TDFixedPointImp*>(m_imp.get()); }
  uint16_t GetFlags() const { return m_imp ? FxpImp()->GetFlags() : 0; }
  int32_t GetVersion() const { return GetFlags() & kFXPFlagVersionMask; }
  int32_t GetDataEndianness() const { return (GetFlags() & kFXPFlagEndianness) ? 1 : 0; }
  // The data unit in bits, 8 to 1024.
  int32_t GetDataUnit() const;
  int32_t OverflowStatusAllocated() const { return m_imp ? FxpImp()->OverflowStatusAllocated() : 0; }
  int16_t FractionalWordLength() const;
  typhold::FXP ActualRangeMin() const;
  typhold::FXP ActualRangeMax() const;
  typhold::FXP ActualDelta() const;
  typhold::FXP ActualScale() const;
  int32_t RangeAndDeltaAreDefault() const;

  bool GetOverflowStatus(const void* datum) const;
  uint8_t* PtrToStatus(void* datum) const;
  const uint8_t* PtrToStatus(const void* datum) const;
  void SetOverflowStatus(void* datum, bool on) const;
  bool ToggleOverflowStatus(void* datum) const;

  TDWFixedPoint CheckOut() const;

  static TDRFixedPoint MakeEquivalent(const TDRBasicNumeric& source);
  static TDRNumeric MakeNextLargestInteger(const TDRFixedPoint& source);
};

class TDWFixedPoint : public TDWNumeric {
 public:
  TDWFixedPoint();
  explicit TDWFixedPoint(const unsigned char* name);
  TDWFixedPoint(const TDImpPtr& imp, int32_t check);
  TDWFixedPoint(const TDWFixedPoint&) = default;
  TDWFixedPoint& operator=(const TDWFixedPoint&) = default;

  TDFixedPointImp* FxpImp() const { return static_cast<TDFixedPointImp*>(m_imp.get()); }
  uint16_t GetFlags() const { return m_imp ? FxpImp()->GetFlags() : 0; }
  int32_t GetVersion() const { return GetFlags() & kFXPFlagVersionMask; }
  // The writable view does not report these.
  int32_t GetDataEndianness() const { return 0; }
  int32_t GetDataUnit() const { return 0; }
  int32_t OverflowStatusAllocated() const { return m_imp ? FxpImp()->OverflowStatusAllocated() : 0; }
  int16_t FractionalWordLength() const;
  int16_t IntegerWordLength() const { return m_imp ? FxpImp()->IntegerWordLength() : 0; }
  typhold::FXP ActualDelta() const;

  void SetSignAndLengths(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl);
  bool SetRangeAndDelta(const typhold::FXP& min, const typhold::FXP& max, const typhold::FXP& delta,
                        const ICompilerTargetInfo* target, bool tighten, bool refineDelta, bool snapToGrid);
  void ConfigureLengths(uint16_t wl, int32_t iwl, double min, double max, double delta);
  void SetVersion(int32_t version);
  void SetRangeFormat(int32_t format);
  // From a bit count: 8 gives 0 ... 64 gives 3 ... 1024 gives 7.
  void SetDataUnit(int32_t bits);
  void SetAllocateOverflowStatus(int32_t on);
  void SetFlags(uint16_t flags);
  int32_t SetNumericAttributesFromFXP(const ICompilerTargetInfo* target, const typhold::FXP& value);

  TDRFixedPoint CheckIn() const;
  TDWFixedPoint Clone() const;

  // Brings a word length into [1, target maximum (64 without a target)] and
  // an integer word length into [-2048, 2047]; true when anything changed.
  static bool ValidateAndTightenLengths(const ICompilerTargetInfo* target, uint16_t* wl, int16_t* iwl);
  // As above; when something changed, the given range pointers receive the
  // full range and resolution of the tightened format.
  static bool ValidateAndTightenLengths(const ICompilerTargetInfo* target, int32_t isSigned, uint16_t* wl,
                                        int16_t* iwl, typhold::FXP* min, typhold::FXP* max, typhold::FXP* delta);
};

class TDWComplexFixedPoint;

class TDRComplexFixedPoint : public TDRFixedPoint {
 public:
  // A real default type, as TDRFixedPoint().
  TDRComplexFixedPoint() = default;
  TDRComplexFixedPoint(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl);
  TDRComplexFixedPoint(const TDImpPtr& imp, int32_t check) : TDRFixedPoint(imp, check) {}

  int32_t GetOffsetOfImaginaryData() const;
  void* GetOffsetOfImaginaryData(const void* datum) const;
  // A nonzero part selects the real part's status, 0 the imaginary one's.
  uint8_t* GetPtrToOverflow(int32_t realPart, void* datum) const;
  TDWComplexFixedPoint CheckOut() const;
};

class TDWComplexFixedPoint : public TDWFixedPoint {
 public:
  // A real default type, as TDWFixedPoint().
  TDWComplexFixedPoint() = default;
  TDWComplexFixedPoint(const TDImpPtr& imp, int32_t check) : TDWFixedPoint(imp, check) {}

  TDRComplexFixedPoint CheckIn() const;
};

// The shared default fixed-point type, built on first use.
const TDR& GetFixedPointTD();

// The fixed-point type (complex when isComplex) of the text form's parser,
// interned in *out: the word lengths as the text spells them, the fractional
// word length derived, an overflow status byte when asked. Lengths no
// fixed-point format can have are refused with 1.
ZvErr TDTextFormMakeFixedPoint(bool isComplex, bool isSigned, uint32_t wordLength, int32_t integerWordLength,
                               bool overflowStatus, TDR* out);
