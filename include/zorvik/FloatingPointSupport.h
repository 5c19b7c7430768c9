// x87 floating-point support: unit state, rounding, exponentials and
// logarithms, trigonometry, hyperbolics, complex arithmetic, integer and
// packed-decimal conversions, and narrowing stores.
//
// Most routines have three entry points, for a float, a double and an
// extended argument in memory; each gives the full-precision result as an
// extended value, as the register stack would hold it.
#pragma once

#include <cstdint>

#include "zorvik/Extended80.h"

// --- Unit state -----------------------------------------------------------------

// The 108-byte image that fnsave writes and frstor reads.
struct FPUState {
  uint8_t bytes[108];
};
// Saves the whole state (which also reinitialises the unit, as fnsave does).
void FPSaveState(FPUState* state);
void FPRestoreState(const FPUState* state);
// True when the saved tag word says every register is empty (0xffff).
bool FPStateIsEmpty(const FPUState* state);
// fninit, then the control word 0x037f (all exceptions masked, extended
// precision, round to nearest).
void FPResetUnit();

// --- One-argument functions --------------------------------------------------------

// Every routine of one argument, as X(name).
#define QX_FP_UNARY_FUNCTIONS(X)                                                                        \
  X(FPFloor) X(FPCeil)                                                                                  \
  X(FPExp2) X(FPExp) X(FPExp10) X(FPExpM1) X(FPLog2) X(FPLn) X(FPLog10)                                 \
  X(FPSin) X(FPCos) X(FPTan) X(FPArcTan) X(FPArcSin) X(FPArcCos)                                        \
  X(FPSinh) X(FPCosh) X(FPTanh) X(FPArcSinh) X(FPArcCosh) X(FPArcTanh)

#define QX_FP_DECLARE_UNARY(name) \
  Extended80 name(const float* x); \
  Extended80 name(const double* x); \
  Extended80 name(const Extended80* x);
QX_FP_UNARY_FUNCTIONS(QX_FP_DECLARE_UNARY)
#undef QX_FP_DECLARE_UNARY

// The logarithm of x to base y, and x to the power y (exact repeated
// multiplication when y is an integer of at most 31 bits).
Extended80 FPLogBase(const float* x, const float* y);
Extended80 FPLogBase(const double* x, const double* y);
Extended80 FPLogBase(const Extended80* x, const Extended80* y);
Extended80 FPPower(const float* x, const float* y);
Extended80 FPPower(const double* x, const double* y);
Extended80 FPPower(const Extended80* x, const Extended80* y);

// --- Complex arithmetic --------------------------------------------------------------
// A complex argument is a pair in memory: the real part, then the imaginary.

struct ComplexExt80 {
  Extended80 re;
  Extended80 im;
};

#define QX_FP_COMPLEX_UNARY_FUNCTIONS(X)                                                               \
  X(FPComplexExp) X(FPComplexLn) X(FPComplexLog10) X(FPComplexSqrt)                                    \
  X(FPComplexSin) X(FPComplexCos) X(FPComplexTan) X(FPComplexArcSin) X(FPComplexArcCos)                \
  X(FPComplexArcTan) X(FPComplexSinh) X(FPComplexCosh) X(FPComplexTanh) X(FPComplexArcSinh)            \
  X(FPComplexArcCosh) X(FPComplexArcTanh)

#define QX_FP_DECLARE_COMPLEX_UNARY(name) \
  ComplexExt80 name(const float* z);      \
  ComplexExt80 name(const double* z);     \
  ComplexExt80 name(const Extended80* z);
QX_FP_COMPLEX_UNARY_FUNCTIONS(QX_FP_DECLARE_COMPLEX_UNARY)
#undef QX_FP_DECLARE_COMPLEX_UNARY

#define QX_FP_COMPLEX_BINARY_FUNCTIONS(X) X(FPComplexMultiply) X(FPComplexDivide) X(FPComplexPower)

#define QX_FP_DECLARE_COMPLEX_BINARY(name)                \
  ComplexExt80 name(const float* a, const float* b);      \
  ComplexExt80 name(const double* a, const double* b);    \
  ComplexExt80 name(const Extended80* a, const Extended80* b);
QX_FP_COMPLEX_BINARY_FUNCTIONS(QX_FP_DECLARE_COMPLEX_BINARY)
#undef QX_FP_DECLARE_COMPLEX_BINARY

// --- Conversions ------------------------------------------------------------------------

// Rounded to nearest (ties to even). False, with *out untouched, when the
// value is a NaN or its rounded value does not fit.
bool FPRoundToInt16(const Extended80* x, int16_t* out);
bool FPRoundToInt32(const Extended80* x, int32_t* out);
bool FPRoundToInt64(const Extended80* x, int64_t* out);

// The x87 packed decimal: 18 BCD digits, two a byte with the lowest first
// (low nibble the less significant digit), then a sign byte (bit 7).
struct PackedDecimal80 {
  uint8_t bytes[10];
};
// Rounds to an integer and packs it; false, with *out untouched, for a NaN,
// an infinity or a magnitude that needs more than 18 digits.
bool FPToPackedDecimal(const Extended80* x, PackedDecimal80* out);
// False, with *out untouched, when a nibble is not a decimal digit.
bool FPFromPackedDecimal(const PackedDecimal80* p, Extended80* out);

// --- Narrowing stores ---------------------------------------------------------------------
// An infinity is stored as the matching constant of FloatingPointConstants,
// so it keeps its sign and its exact form.

void FPStoreFloat(const Extended80* x, float* out);
void FPStoreDouble(const Extended80* x, double* out);
