// The text form of types ("interpreted string"): a compact notation for
// diagnostics, configuration and host tools.
//
// The printer writes a short summary (no names, typedefs, enum values,
// fixed-point parameters or refnum details); the parser accepts a richer
// notation with names, typedefs, fixed array sizes, enums with their values,
// fixed-point formats, refnum details, function types and types that only
// the caller's linker can supply. The two are therefore not inverses: only
// the summary forms survive a print and a parse unchanged.
//
// Parsed text is untrusted. The parser never reads past the text, allocates
// at most in proportion to it, and nests types at most
// kInterpretedStringMaxDepth deep; deeper text fails like any other bad text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "typhold/TD.h"
#include "zorvik/ZvErr.h"

class TDRCluster;
class TDROMId;

// --- Printer -------------------------------------------------------------

// The text form of a type; only running out of memory can make it fail.
std::string TypeToInterpretedString(const TDR& type);

// The host's cluster of a class instance's data; while none is installed,
// class instances print as "C". Set by the host before use, read unlocked.
using GetUDClassClusterTDRProc = TDRCluster (*)(const TDR& classInstance);
void SetGetUDClassClusterTDRProc(GetUDClassClusterTDRProc proc);

// --- Parser --------------------------------------------------------------

// The caller's supplier of the types that only its linker knows. Each
// operation delivers the type through the out argument that comes first;
// leaving it null makes the parse fail.
class IVILinkMediator {
 public:
  virtual ~IVILinkMediator() = default;
  // A refnum type of the given refnum kind named by two strings.
  virtual void GetRefnumType(TDR* out, int32_t refnumKind, const std::string& a, const std::string& b) = 0;
  // The class type of a class name.
  virtual void GetClassType(TDR* out, const std::string& className) = 0;
  // The type for a one-character code.
  virtual void GetTypeForCode(TDR* out, const char* code) = 0;
};

// The deepest nesting of types the parser accepts: composite forms, names
// and typedefs each count one level.
inline constexpr int32_t kInterpretedStringMaxDepth = 128;

// Parses the whole text into an interned type; any failure gives the null
// type (as does the text "N").
TDR InterpretedStringToType(const std::string& text);
TDR InterpretedStringToType(const std::string& text, IVILinkMediator* linker);

// The same parse with its outcome, for diagnostics and tests. status is
// kNoError on success, kBadArgument for bad text (and for text that names a
// refnum kind without a refnum factory, with a report), kOutOfRange for text
// nested deeper than kInterpretedStringMaxDepth. failure is the parser's
// message, null on success.
struct InterpretedStringParse {
  TDR type;
  ZvErr status = kNoError;
  const char* failure = nullptr;
};
InterpretedStringParse ParseInterpretedString(const std::string& text, IVILinkMediator* linker);

// The host's object identifier type of a library's class, used by refnum
// kind 7; set by the host before use, read unlocked.
using GetTDROMIdFromLibraryAndTypeClsidProc = const TDROMId& (*)(const std::string& library, int32_t a, int32_t b,
                                                                 const std::string& type, const std::string& clsid);
void SetGetTDROMIdFromLibraryAndTypeClsidProc(GetTDROMIdFromLibraryAndTypeClsidProc proc);

// --- What the parser hands the kinds' makers -------------------------------
//
// The makers (TDTextFormMakeArray, TDTextFormMakeFunction,
// TDTextFormMakeRefnum ...) are declared with their kinds. The parser hands
// them numbers just as the text spells them: a maker checks them (a dimension
// count, a word length, a parameter index) before it allocates in proportion
// to them, and any status it answers makes the parse fail.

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
