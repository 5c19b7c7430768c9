// Free functions around type descriptors: the string hashes behind every
// name's, typedef's and enum's hash value, questions about a type, conversions
// between handles, the Boolean-kind mutation, packing of old-style Boolean
// arrays and short text forms of types and values for diagnostics.
#pragma once

#include <cstdint>
#include <string>

#include "typhold/TD.h"

inline uint32_t RotateLeft32(uint32_t x, uint32_t n) {
  n &= 31;
  return n ? (x << n) | (x >> (32 - n)) : x;
}

// 0 for null; h = RotateLeft32(h + s[i], i + 1) over the bytes up to the NUL.
int32_t GetCStrHashValue(const unsigned char* s);
// The same over a Pascal string's bytes, stopping early at a 0 byte.
int32_t GetPStrHashValue(const unsigned char* p);
// GetCStrHashValue of the characters (up to an embedded 0).
int32_t GetNarrowStrHashValue(const std::string& s);

// --- Questions, conversions and text forms around type descriptors ---------

class QXContext;

// 1 unless the type (measurement data seen as its element cluster) is an
// array kind, a cluster or a repeated block.
int32_t IsScalarType(const TDR& type);
// 1 for a recursive-type placeholder, or a strict VI refnum whose referenced
// type has a typedef and is a function; 0 while recursive types are off.
int32_t IsReferenceToType(const TDR& type);
// 1 for the analog waveform flavors of measurement data (1, 2, 3, 5, 10 to 20).
int32_t IsMDTAnalogWaveformFlavor(int16_t flavor);
// The dimensions of an array type in one word: -1 when one is variable, else
// the element count (0x80000000 when too large), with bit 31 set when every
// dimension is fixed. A handle that is no array ends the process.
int32_t BoundedOrFixedArrayType(const TDR& arrayType);
// 1 when the array's data can be written as one block.
int32_t OptimizeArrayWrite(const TDR& arrayType, const void* data);
// Fixed-size numerics other than the extended ones, and clusters of them
// without padding.
int32_t IsBlockCopyableType(const TDR& type);
// The data size of a plain cluster of block-copyable elements without
// padding, else 0.
int32_t BlockCopyableClusterSize(const TDR& cluster);
// The first context in the type tree that is neither null nor all bits set.
const QXContext* TDRGetContextIfAvailable(const TDR& type);
bool TDRShouldRecurse_Never(const TDR&);

// Measurement data as its element cluster; any other type as itself.
TDR IgnoreMDTWrapper(const TDR& type);
// A sub-array as its array type, a sub-string as its string type.
TDR TDRFromSubType(const TDR& type);
TDR MakeTDRFromTDImp(const TDImp* imp);
// The shared default type of a type code (enum and units codes give their
// base); the null type with a report for a code without one.
TDR MakeDefaultTDRForTypeCode(int32_t code);
// A writable copy of that type; the null type for an unsupported code.
TDW MakeDefaultTDWForTypeCode(int32_t code);

// The registered cluster "error IO" of Boolean "status", 32-bit integer
// "code" and variable string "source", built on first use.
const TDR& GetErrorIOCTD();

// The Boolean-kind mutation of a writable implementation (0 with a report
// for a checked-in one); it may replace *imp.
int32_t MutateBooleanTD(TDImpPtr* imp, int32_t arg);
// The same on the handle's implementation; true when it mutated, and the
// handle then holds the mutated implementation.
bool MutateBooleanTD(TDW* type, int32_t arg);

// Converts count Booleans between one byte each (code 0x21 unpacks words into
// bytes) and 16-bit words filled from bit 15 down (code 0x20 packs), each row
// of rowLength elements starting in a new word. 1 with a report for another
// code, else 0.
int32_t ConvertBoolArrayElts(uint16_t* words, uint8_t* bytes, int32_t count, int32_t rowLength, int32_t typeCode);

// Short text forms for diagnostics.
std::string ToString(const TDR& type);
std::string ValueToString(const TDR& type, const void* value);
std::string FixedPointValueToString(const TDR& type, const void* datum);
