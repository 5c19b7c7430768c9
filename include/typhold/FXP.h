// Fixed-point numbers of any word length up to 64 bits, computed exactly.
//
// An FXP is a two's-complement (or unsigned) word that carries its own
// format: word length, integer word length (the binary point may lie far
// outside the word) and signedness. The type library uses it for the limits,
// deltas and default values of fixed-point types and to convert data between
// formats; the text forms serve the text form of types.
//
// Operations never throw on arithmetic and never return status codes: where
// bits may be lost they say so through an optional flag, and inconsistencies
// are reported only through the assertion callback (when one is installed).
//
// Limits of the text readers (texts may be untrusted):
//   * A decimal text whose leading significant digit lies at 10^9864 or above
//     (its value needs more than FXPMetaMaxIWL() integer bits) reads as the
//     infinity of its sign, exactly as "inf" / "-inf" do; one whose leading
//     digit lies below 10^-9884 (below half the lowest bit a format has,
//     2^-32832) reads as zero. Exponent digits beyond nine are
//     consumed but saturate. So "1E999999999" answers at once.
//   * A binary, octal or hexadecimal literal whose integer word length
//     (digits plus "x2^" exponent, less leading digits that only repeat its
//     sign) would lie above FXPMetaMaxIWL() reads as the infinity of its sign;
//     one whose integer word length would lie below FXPMetaMinIWL() reads as
//     zero. Every value a writer prints reads back.
//   * Fraction bits beyond the 64 that any result can hold are not produced;
//     the digits they stand for still decide the rounding exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace typhold {

// Reports a failed consistency check: source file, line, condition, message.
using FXPAssertFunction = void (*)(const char* file, uint32_t line, const char* condition,
                                   const char* message);

class FXP;
class FXPMeta;

// The largest and smallest integer word length of a format. 32767 is also the
// integer word length of a value made from an infinity.
int32_t FXPMetaMaxIWL();
int32_t FXPMetaMinIWL();

// A decimal digit string: value = (negative ? -1 : 1) * sum(digits[i] * 10^(exponent + i)).
struct UnpackedDecimal {
  bool negative = false;
  int32_t exponent = 0;          // power of ten of digits[0]
  std::vector<uint8_t> digits;   // 0..9, least significant first

  void appendDigit(uint8_t d) { digits.push_back(d); }
  void reverse();
  // Removes zero digits at the top (keeping one); with bottomToo also at the
  // bottom, moving the exponent. An all-zero string becomes "0" at 10^0.
  void trim(bool bottomToo);
  // Index of the tenths digit, or of the top digit when position -1 lies above it.
  size_t tenthsIndex() const;
  // Doubles every digit with decimal carries; a carry out of the top is a fault.
  void doubleDigits();
  int32_t topPosition() const { return exponent + int32_t(digits.size()); }
  int digitAt(int32_t pos) const;
  void addAt(int32_t pos, int value);
  void dropBelow(int32_t pos);
  // Keeps positions pos and above, rounding half to even.
  void roundAt(int32_t pos);
};

#pragma pack(push, 1)

class FXP {
 public:
  enum OverflowMode : int32_t { kShouldntOverflow = 0, kWrap = 1, kSaturate = 2 };
  enum QuantizationMode : int32_t {
    kShouldntQuantize = 0,
    kTruncate = 1,
    kRoundHalfUp = 2,
    kConvergent = 3,
    kRoundTowardZero = 4,
    kRoundTowardNegInf = 5,
    kRoundTowardPosInf = 6
  };
  enum DecimalFormat : int32_t {
    kDecimalPlain = 0,
    kDecimalScientific = 1,
    kDecimalEngineering = 2,
    kDecimalSI = 3
  };
  static constexpr int kMaxWordLength = 64;

  // Written by every operation that reports lost precision when the caller
  // passes no flag pointer.
  static bool nullPrecisionLost;

  // ---- construction -------------------------------------------------------
  // Integers become 64-bit integer formats (signed or unsigned by their type).
  FXP();
  FXP(int v);
  FXP(long v);
  FXP(long long v);
  FXP(unsigned int v);
  FXP(unsigned long v);
  FXP(unsigned long long v);
  // Raw bits; the caller supplies bits that fit the format.
  FXP(int64_t bits, int wl, int iwl);
  FXP(uint64_t bits, int wl, int iwl, bool isSigned);
  // The exact value of a double (NaN gives zero, infinities iwl 32767).
  FXP(double x);
  FXP(const FXP& that);
  FXP& operator=(const FXP& that);
  // Converts that into (wl, iwl, isSigned). min/max replace the format's
  // limits for saturation; overflowed tells whether the value was clamped or
  // wrapped.
  FXP(const FXP& that, int wl, int iwl, bool isSigned, OverflowMode oMode, QuantizationMode qMode,
      const FXP* min = nullptr, const FXP* max = nullptr, bool* overflowed = nullptr);
  // value in the smallest format holding [min, max] at resolution delta (word
  // length limited to 64).
  FXP(const FXP& value, const FXP& min, const FXP& max, const FXP& delta, OverflowMode oMode,
      QuantizationMode qMode);
  // value in the format of a range text ("<s,16,8>", "[0,10]:0.5").
  FXP(const FXP& value, const char* spec, OverflowMode oMode, QuantizationMode qMode);
  // Raw bits in the format derived from the range, clamped into [min, max].
  FXP(uint64_t bits, const FXP& min, const FXP& max, const FXP& delta, OverflowMode oMode,
      QuantizationMode qMode, bool* overflowed);

  static void registerAssertFunction(FXPAssertFunction f);

  // ---- queries --------------------------------------------------------------
  int wl() const { return m_wl; }
  int iwl() const { return m_iwl; }
  bool isSigned() const { return m_signed; }
  int fwl() const { return int(int64_t(m_wl) - m_iwl); }
  int minBitPos() const { return int(int64_t(m_iwl) - m_wl); }
  int maxBitPos() const { return int(int64_t(m_iwl) - 1); }
  uint64_t bits() const { return m_bits.u; }
  // The bit of the two's-complement value at position pos (weight 2^pos).
  bool bit(int pos) const;
  FXP minValue() const;
  FXP maxValue() const;
  FXP deltaValue() const;
  FXP scaleValue() const;
  double to_float64() const;
  void check_invariant() const;

  // ---- word helpers ---------------------------------------------------------
  static int64_t smax(int wl);
  static int64_t smin(int wl);
  static uint64_t umax(int wl);
  static uint64_t umin() { return 0; }
  static uint64_t umin(int) { return 0; }
  static int64_t smax() { return INT64_MAX; }
  static int64_t smin() { return INT64_MIN; }
  static uint64_t umax() { return UINT64_MAX; }
  static int64_t asr(int64_t v, int n);
  static uint64_t asr(uint64_t v, int n);

  // ---- arithmetic (exact, then rounded to at most 64 significant bits) -----
  FXP add(const FXP& that, QuantizationMode q, bool* precisionLost = nullptr) const;
  FXP sub(const FXP& that, QuantizationMode q, bool* precisionLost = nullptr) const;
  FXP mul(const FXP& that, QuantizationMode q, bool* precisionLost = nullptr) const;
  FXP operator-() const;
  FXP abs() const;
  friend bool operator==(const FXP& a, const FXP& b) { return compare(a, b) == 0; }
  friend bool operator!=(const FXP& a, const FXP& b) { return compare(a, b) != 0; }
  friend bool operator<(const FXP& a, const FXP& b) { return compare(a, b) < 0; }
  friend bool operator<=(const FXP& a, const FXP& b) { return compare(a, b) <= 0; }
  friend bool operator>(const FXP& a, const FXP& b) { return compare(a, b) > 0; }
  friend bool operator>=(const FXP& a, const FXP& b) { return compare(a, b) >= 0; }
  FXP normalize() const;
  // Drops every bit at positions pos and below (toward minus infinity); the
  // dropped bits come back left-aligned in *remainder (bit 63 = the half bit).
  FXP truncate(int pos, uint64_t* remainder) const;
  FXP convergentRound(int pos) const;
  FXP roundToNearest(int pos) const;
  FXP addDelta() const;
  FXP fracValue() const;

  // ---- formats from ranges --------------------------------------------------
  static void signAndLengthsForRangeAndDelta(const FXP& min, const FXP& max, const FXP& delta,
                                             bool* isSigned, int* wl, int* iwl, FXP* actualMin,
                                             FXP* actualMax, FXP* actualDelta);
  static FXPMeta fxpMetaFor(const FXP& min, const FXP& max, const FXP& delta);
  // Parses "<s,WL,IWL>" or "[min,max]:delta" (brackets may be open); texts that
  // complete neither form leave signed, 64, 64. Returns true when a form was
  // completed. A text naming no format -- a word length below 1 or (derived)
  // above 64, an integer word length outside FXPMetaMinIWL()..FXPMetaMaxIWL(),
  // a delta that is not positive and finite -- is refused: false, and the
  // outputs keep the defaults.
  static bool signAndLengthsForRangeSpec(const char* spec, bool* isSigned, int* wl, int* iwl);
  int maxSignificantDecimalDigits() const;

  // ---- text output ----------------------------------------------------------
  // Each writes at most bufLen - 1 characters and a NUL; a null buf or
  // bufLen < 1 only measures.
  int toBinaryString(int bufLen, char* buf, char radix, bool showRadix) const;  // length + 1
  int toOctalString(int bufLen, char* buf) const;                              // length
  int toHexadecimalString(int bufLen, char* buf) const;                        // length
  // digits < 0 prints every digit exactly.
  void toDecimalString(int bufLen, char* buf, int digits, DecimalFormat format, char radix) const;
  std::string toDecimalString(int digits, DecimalFormat format, char radix) const;
  void debugDump();

  // ---- text input -----------------------------------------------------------
  // Each reads at most len characters and sets *end after the last one used.
  static FXP fromBinaryString(int len, const char* text, const char** end, bool isSigned);
  static FXP fromOctalString(int len, const char* text, const char** end, bool isSigned);
  static FXP fromHexadecimalString(int len, const char* text, const char** end, bool isSigned);
  // fracBits < 0 derives the fraction bits from the decimal places written.
  static FXP fromDecimalString(int len, const char* text, const char** end, int fracBits);

 private:
  struct RawTag {};
  FXP(RawTag, uint64_t bits, int wl, int iwl, bool isSigned)
      : m_wl(wl), m_iwl(iwl), m_signed(isSigned) {
    m_bits.u = bits;
  }
  static FXP raw(uint64_t bits, int wl, int iwl, bool isSigned) {
    return FXP(RawTag(), bits, wl, iwl, isSigned);
  }

  static int compare(const FXP& a, const FXP& b);
  static FXP add(const FXP& a, const FXP& b, QuantizationMode q, bool* precisionLost);
  static FXP sub(const FXP& a, const FXP& b, QuantizationMode q, bool* precisionLost);
  static FXP fromBase2String(int len, const char* text, int bitsPerDigit, const char** end,
                             bool isSigned);
  void toUnpackedDecimal(UnpackedDecimal* out) const;
  void convertFrom(const FXP& that, OverflowMode oMode, QuantizationMode qMode, const FXP* min,
                   const FXP* max, bool* overflowed);

  bool isNegative() const { return m_signed && m_bits.s < 0; }
  uint64_t maxValueBits() const;
  uint64_t minValueBits() const;
  uint64_t wbm() const;
  uint64_t frac() const;

  int32_t m_wl;
  int32_t m_iwl;
  bool m_signed;
  union {
    int64_t s;
    uint64_t u;
  } m_bits;

  friend class FXPMeta;
  friend struct FXPAccess;
};

class FXPMeta {
 public:
  FXPMeta(int wl, int iwl, bool isSigned);
  FXPMeta(double min, double max, double delta);
  FXPMeta(const FXPMeta& that) = default;
  FXPMeta& operator=(const FXPMeta& that) = default;

  static void signAndLengthsForRangeAndDeltaF64(double min, double max, double delta,
                                                bool* isSigned, int* wl, int* iwl);

  int wl() const { return m_wl; }
  int iwl() const { return m_iwl; }
  bool isSigned() const { return m_signed; }
  bool isUnsigned() const { return !m_signed; }
  int fwl() const { return int(int64_t(m_wl) - m_iwl); }
  int minBitPos() const { return int(int64_t(m_iwl) - m_wl); }
  int maxBitPos() const { return int(int64_t(m_iwl) - 1); }
  double deltaF64() const;
  double scaleF64() const;
  double rangeMaxF64(int inclusive) const;
  double rangeMinF64(int inclusive) const;

 private:
  static double powerOf2(int n);

  int32_t m_wl;
  int32_t m_iwl;
  bool m_signed;
};

#pragma pack(pop)

const FXP& FXPZero_();
const FXP& FXPOne_();

}  // namespace typhold
