// Where the text form of types reaches kinds that arrive with later parts of
// the library (arrays, fixed point, waveforms, variants, refnums, functions,
// tags ...). Each of those kinds installs its procedures here at load, by
// reading the current set, filling in its own members and storing it back.
// Until a procedure is installed, the printer writes "?" for its kind and the
// parser fails with status 53 (kNotSupported); both report which kind is
// missing.
//
// Every maker answers kNoError with an interned type in *out, or a status;
// any status makes the parse fail. The parser hands the makers numbers just
// as the text spells them: a maker checks them (a dimension count, a word
// length, a parameter index) before it allocates in proportion to them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "typhold/TD.h"
#include "zorvik/ZvErr.h"

class TDROMId;

// The kinds the parser makes without further details.
enum class TDTextFormKind : int32_t { kVariant, kTimestamp, kDigitalTable, kDigitalWaveform };

// One parameter of a function type: its type (already named), and the
// numbers of its text form (index for a function with a parameter count,
// position for one without).
struct TDTextFormParam {
  TDR type;
  uint32_t index = 0;
  uint32_t flags = 0;
  uint32_t position = 0;
};

// A function type: with count above 0, count void elements and parameter
// entries of 0 that the parameters then replace by index; with count 0 the
// parameters are appended in order.
struct TDTextFormFunction {
  uint32_t count = 0;
  uint32_t flags = 0;
  uint32_t pattern = 0;
  std::vector<TDTextFormParam> params;
};

// A refnum type as the parser read it; which members matter depends on kind.
struct TDTextFormRefnum {
  uint32_t kind = 0;
  uint32_t classKind = 0;          // 8: the object class kind
  TDR function;                    // 8: the function type of a function tail
  TDR element;                     // 17, 18, 25, 32, 33: the element type;
                                   // 15, 20, 21: the user data type
  TDR linkerRefnum;                // 15, 20, 21: the linker's refnum
  uint32_t external = 0;           // 32
  const TDROMId* omId = nullptr;   // 7: the host's object identifier
  bool hasEvents = false;          // 23: the text listed events
  std::vector<std::pair<uint32_t, TDR>> events;  // 23: (event code, type)
};

struct TDTextFormKindProcs {
  // --- printer ---
  // The dimension count and element type of an array or sub-array.
  ZvErr (*arrayParts)(const TDR& array, int32_t* dims, TDR* element) = nullptr;
  // The type an analog waveform prints after its "W": its samples, the
  // element type of its "Y" array.
  ZvErr (*waveformYArray)(const TDR& waveform, TDR* yArray) = nullptr;
  // The refnum kind number of a refnum.
  ZvErr (*refnumKind)(const TDR& refnum, int32_t* kind) = nullptr;

  // --- parser ---
  // An array of dims dimensions; fixedSizes is null or holds dims size words
  // (bit 31 set: fixed size).
  ZvErr (*makeArray)(uint32_t dims, const int32_t* fixedSizes, const TDR& element, TDR* out) = nullptr;
  ZvErr (*makeSubArray)(uint32_t dims, const TDR& element, TDR* out) = nullptr;
  ZvErr (*makeArrayDataPtr)(int32_t dims, const TDR& element, TDR* out) = nullptr;
  // Fixed point (complex when isComplex) of the word lengths, the fractional
  // word length derived; overflowStatus asks for the allocated overflow status.
  ZvErr (*makeFixedPoint)(bool isComplex, bool isSigned, uint32_t wordLength, int32_t integerWordLength,
                          bool overflowStatus, TDR* out) = nullptr;
  ZvErr (*makeKind)(TDTextFormKind kind, TDR* out) = nullptr;
  // The analog waveform of a numeric element code 0x01 to 0x0E.
  ZvErr (*makeAnalogWaveform)(int16_t elementCode, TDR* out) = nullptr;
  ZvErr (*makeUserDefinedTag)(const std::string& tagClass, TDR* out) = nullptr;
  ZvErr (*makeFunction)(const TDTextFormFunction& function, TDR* out) = nullptr;
  ZvErr (*makeRefnum)(const TDTextFormRefnum& refnum, TDR* out) = nullptr;
};

// The installed set (a copy) and its replacement; installed at load, before
// use, and read without a lock.
TDTextFormKindProcs TDGetTextFormKindProcs();
void TDSetTextFormKindProcs(const TDTextFormKindProcs& procs);
