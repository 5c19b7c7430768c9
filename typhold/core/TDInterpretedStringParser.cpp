// The parser of the text form of types: recursive descent over the text with
// one shared position. Every failure throws a ParseException inside the
// parser and ends as the null type, so the plain entry points show callers no
// error text; ParseInterpretedString also hands out the message and a status.
//
// The text is untrusted: each read checks the end of the text, nesting is
// bounded by kInterpretedStringMaxDepth, and every list the parser builds
// grows only with what the text actually spells.
#include <exception>
#include <string>
#include <vector>

#include "typhold/QualifiedName.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDFunction.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDRefnum.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDVariant.h"
#include "zorvik/DebugStream.h"

namespace {

// These are the messages handed out as ParseInterpretedString's failure text. They are static
// arrays, so the pointer stays valid after the parser is gone.
const char kEndOfString[] = "expected valid char, got end of string";
const char kWrongChar[] = "expected specific char, got something else";
const char kNoStopChar[] = "Could not find stop character in string";
const char kInvalidClusterToken[] = "invalid cluster token";
const char kInvalidType[] = "invalid type";
const char kNeedsLinker[] = "type requires non-null linker";
const char kNotAllRead[] = "entire string not read";
const char kTooDeep[] = "type nested too deeply";

// Carries one of those messages and a status. The status is kBadArgument unless a site passes
// another, as the depth guard does with kOutOfRange.
class ParseException : public std::exception {
 public:
  explicit ParseException(const char* message, ZvErr status = kBadArgument) : m_message(message), m_status(status) {}
  const char* what() const noexcept override { return m_message; }
  ZvErr Status() const { return m_status; }

 private:
  const char* m_message;
  ZvErr m_status;
};

// Set by SetGetTDROMIdFromLibraryAndTypeClsidProc; refnum kind 7 parses only while it is set.
GetTDROMIdFromLibraryAndTypeClsidProc gOMIdProc = nullptr;

// The shared default numeric types by type code 0x01 to 0x0E.
const TDR& NumericTypeForCode(int16_t code) {
  using Getter = const TDR& (*)();
  // Filled in code order from NumericKinds.def and indexed by code - 1. Its only caller passes
  // codes 1 to 14.
  static const Getter kGetters[] = {
#define QX_NUMERIC_KIND(Name, code, Comp, cplx, Attr, getter, debugName) &getter,
#include "typhold/NumericKinds.def"
#undef QX_NUMERIC_KIND
  };
  return kGetters[code - 1]();
}

class Parser {
 public:
  // Keeps a reference to text, so the text must outlive the parser. ParseInterpretedString builds
  // and uses the parser within one expression.
  Parser(const std::string& text, IVILinkMediator* linker) : m_text(text), m_linker(linker) {}

  TDR ParseWhole() {
    TDR type = ParseType();
    // Nothing may follow the type, not even white space, because ParseType skips white space only
    // before what it reads. For example, "iL " fails here with kNotAllRead.
    if (m_pos != m_text.size()) throw ParseException(kNotAllRead);
    return type;
  }

 private:
  // --- Lexical rules ---
  bool AtEnd() const { return m_pos >= m_text.size(); }
  void SkipWhite() {
    while (!AtEnd()) {
      const char c = m_text[m_pos];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
      ++m_pos;
    }
  }
  // Every read that needs a character goes through Peek, so running off the end throws
  // kEndOfString instead of reading past the text.
  char Peek() const {
    if (AtEnd()) throw ParseException(kEndOfString);
    return m_text[m_pos];
  }
  char Take() {
    const char c = Peek();
    ++m_pos;
    return c;
  }
  // White space is allowed before each expected punctuation mark.
  void Expect(char wanted) {
    SkipWhite();
    if (Take() != wanted) throw ParseException(kWrongChar);
  }
  // The second letter of a numeric code: a code cut short by the end of the
  // text names no type (so a lone "Q" is an invalid type, not a short text).
  char TakeOrNone() { return AtEnd() ? '\0' : m_text[m_pos++]; }
  // The next character without white space skipped, or 0 at the end.
  char Next() const { return AtEnd() ? '\0' : m_text[m_pos]; }
  // Reads zero or more digits. No digits gives 0 without an error, so a missing number reads as 0.
  uint32_t Unsigned() {
    uint32_t n = 0;  // wraps like the 32-bit word it stands for
    while (!AtEnd() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') n = n * 10u + uint32_t(m_text[m_pos++] - '0');
    return n;
  }
  int32_t Signed() {
    // Peek throws at the end. The '-' negates in unsigned arithmetic, so "-5" gives -5 and a lone
    // "-" gives 0.
    const bool negative = Peek() == '-';
    if (negative) ++m_pos;
    const uint32_t n = Unsigned();
    return static_cast<int32_t>(negative ? 0u - n : n);
  }
  std::string Quoted() {
    Expect('"');
    std::string out;
    for (;;) {
      char c = Take();
      if (c == '"') return out;
      if (c == '\\') {
        c = Take();  // an escaped quote or backslash stands for itself; other escapes are dropped
      }
      out += c;
    }
  }
  // A label: the text up to ':' (consumed); only an escaped quote is unescaped.
  std::string Label() {
    // Whether the text has any ':' is worked out once. Without one, every label fails at once
    // instead of scanning to the end.
    if (m_colonAnywhere < 0) m_colonAnywhere = m_text.find(':') != std::string::npos ? 1 : 0;
    if (!m_colonAnywhere) throw ParseException(kNoStopChar);
    std::string out;
    for (;;) {
      char c = Take();
      if (c == ':') return out;
      // Only a backslash before a quote is dropped; any other backslash stays in the label.
      if (c == '\\' && Next() == '"') c = Take();
      out += c;
    }
  }
  // Two letters of a numeric code; 0 for a pair that names none.
  static int16_t NumericCode(char family, char size) {
    struct Code {
      char family, size;
      int16_t code;
    };
    static const Code kCodes[] = {{'i', 'B', 0x01}, {'i', 'W', 0x02}, {'i', 'L', 0x03}, {'i', 'Q', 0x04},
                                  {'u', 'B', 0x05}, {'u', 'W', 0x06}, {'u', 'L', 0x07}, {'u', 'Q', 0x08},
                                  {'f', 'S', 0x09}, {'f', 'D', 0x0A}, {'f', 'X', 0x0B}, {'c', 'S', 0x0C},
                                  {'c', 'D', 0x0D}, {'c', 'X', 0x0E}, {'e', 'B', 0x15}, {'e', 'W', 0x16},
                                  {'e', 'L', 0x17}};
    for (const Code& c : kCodes)
      if (c.family == family && c.size == size) return c.code;
    return 0;
  }

  // --- Helpers ---
  IVILinkMediator* Linker() const {
    // Kinds that need the host's linker fail with kNeedsLinker when none was given.
    if (!m_linker) throw ParseException(kNeedsLinker);
    return m_linker;
  }
  // A maker's answer: any status makes the parse fail.
  static TDR Check(ZvErr err, const TDR& out) {
    // Whatever status a maker returns, the parse fails with kInvalidType and the default
    // kBadArgument status.
    if (err != kNoError) throw ParseException(kInvalidType);
    return out;
  }
  // A kind the text names by its letters alone; 2 when it cannot be made.
  static TDR Made(const TDR& made) { return Check(made.IsNull() ? kOutOfMemory : kNoError, made); }
  // Names a type by checking it out, setting the name and checking it back in.
  static TDR Named(const TDR& type, const std::string& name) {
    TDW w = type.CheckOut();
    if (w.IsNull() || w.SetName(name) != kNoError) throw ParseException(kInvalidType);
    return w.CheckIn();
  }

  // --- Types ---
  class DepthGuard {
   public:
    // The count rises on entry and falls in the destructor, so it stays correct when a
    // ParseException unwinds through nested calls. Going past kInterpretedStringMaxDepth throws
    // with kOutOfRange.
    explicit DepthGuard(int32_t& depth) : m_depth(depth) {
      if (++m_depth > kInterpretedStringMaxDepth) {
        DbgReport(__FILE__, __LINE__, kDbgInfo1, 0x5e3a0c73, "InterpretedStringToType: type nested too deeply");
        throw ParseException(kTooDeep, kOutOfRange);
      }
    }
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    int32_t& m_depth;
  };

  TDR ParseType() {
    // Every type, nested or not, passes through here, so this guard bounds all recursion.
    DepthGuard guard(m_depth);
    SkipWhite();
    char c = Take();
    std::string name;
    bool named = false;
    if (c == '"') {
      // Steps back so that Quoted sees the opening quote it expects; the named form is
      // "name":type.
      --m_pos;
      name = Quoted();
      named = true;
      Expect(':');
      c = Take();
    }
    bool atOnce = false;
    TDR type = ParseForm(c, &atOnce);
    // Forms that set atOnce are returned as they are, with no null check and no name. So a name
    // before N is dropped, and the result is the null type with no error.
    if (atOnce) return type;
    // Any other form that came back null is an invalid type.
    if (type.IsNull()) throw ParseException(kInvalidType);
    return named ? Named(type, name) : type;
  }

  TDR ParseForm(char c, bool* atOnce) {
    switch (c) {
      case '(': return ParseTypedef();
      case '#': return ParseRefnum();
      case 'T': return ParseTag();
      case '@': return ParseArrayDataPtr(atOnce);
      case '<':
        // A second '<' opens an enum; a single '<' opens a subarray.
        if (Next() == '<') {
          ++m_pos;
          return ParseEnum();
        }
        return ParseSubArray();
      case '[': return ParseArray();
      case '{': return ParseCluster();
      case '&': {
        // A pointer-to's record names its target by the target's own record,
        // and the null type has none: such a pointer-to could be made but
        // never stored.
        const TDR target = ParseType();
        if (target.IsNull()) throw ParseException(kInvalidType);
        return TDRPtrTo(target, nullptr);
      }
      case 's': return TDRSubString();
      case 'S':
        // "Sc" and "Sp" are taken whole and returned without a name.
        if (Next() == 'c' || Next() == 'p') {
          *atOnce = true;
          return Take() == 'c' ? TDR(TDRCStr()) : TDR(TDRPStr());
        }
        return TDRString();
      case 'P': return TDRPath();
      case 'B': return TDRBoolean();
      case 'b': return TDRBooleanU16();
      case 'N': *atOnce = true; return TDR();
      case 'V': return Made(GetQxVariantTD());
      case 'v': return TDRVoid();
      case '*': return TDRPtr();
      case 'M': {
        const char second = Take();
        if (second == 'T') return Made(TDRTimestamp());
        if (second == 'D') return Made(TDRDigitalTable());
        // Any other second letter gives null, which ParseType turns into kInvalidType.
        return TDR();
      }
      case 'W': return ParseWaveform(atOnce);
      case 'C': {
        IVILinkMediator* linker = Linker();
        const std::string className = Quoted();
        TDR out;
        linker->GetClassType(&out, className);
        return out;
      }
      case 'x': {
        IVILinkMediator* linker = Linker();
        Expect(':');
        const char code = Take();
        TDR out;
        linker->GetTypeForCode(&out, &code);
        return out;
      }
      default: break;
    }
    // The two-letter forms are tried before the plain numerics: "iP" and "uP" are pointer-sized
    // integers, and "fx" and "cf" are fixed point.
    if ((c == 'i' || c == 'u') && Next() == 'P') {
      ++m_pos;
      return PointerSizedInteger(c == 'i');
    }
    if ((c == 'f' && Next() == 'x') || (c == 'c' && Next() == 'f')) {
      ++m_pos;
      return ParseFixedPoint(c == 'c');
    }
    const int16_t code = NumericCode(c, TakeOrNone());
    // For example, "fD" gives 0x0A and its shared type. An enum code or an unknown pair gives null
    // and then kInvalidType.
    return (code >= 0x01 && code <= 0x0E) ? NumericTypeForCode(code) : TDR();
  }

  static TDR PointerSizedInteger(bool isSigned) {
    TDW w = isSigned ? TDW(TDWInt64()) : TDW(TDWUInt64());
    if (w.IsNull()) throw ParseException(kInvalidType);
    // A 64-bit integer is marked as pointer-sized through the numeric writer.
    TDWNumeric(w.GetImpPtr(), 1).SetIntPtrT();
    return w.CheckIn();
  }

  // Reads ("name":type) and attaches the name to the inner type as a typedef.
  TDR ParseTypedef() {
    const std::string text = Quoted();
    Expect(':');
    const TDR type = ParseType();
    Expect(')');
    // A stored qualified name marks its extra information with a NUL in
    // front of its last element: a file name that begins with one would read
    // back as another name (and another type). No file is named so.
    if (!text.empty() && text[0] == '\0') throw ParseException(kInvalidType);
    TDW w = type.CheckOut();
    const TDWTypedef typedefAttr(QualifiedName(text), 0);
    if (w.IsNull() || !typedefAttr || w.SetTypedef(typedefAttr) != kNoError) throw ParseException(kInvalidType);
    return w.CheckIn();
  }

  // Reads T, a number, one separator character and a quoted class. The class is read before the
  // number is checked, and only 5 makes a tag.
  TDR ParseTag() {
    const uint32_t n = Unsigned();
    Take();
    const std::string tagClass = Quoted();
    if (n != 5) return TDR();
    TDR out;
    return Check(TDTextFormMakeUserDefinedTag(tagClass, &out), out);
  }

  // An array gives its dimensions and element, and void gives one dimension of void. Any other
  // type ends with the null type and no error, as "@iL" does.
  TDR ParseArrayDataPtr(bool* atOnce) {
    const TDR type = ParseType();
    int32_t dims = 1;
    TDR element = GetVoidTD();
    if (type.IsArray()) {
      const TDRArrayBase array(type.GetImpPtr(), 1);
      if (array.IsNull()) throw ParseException(kInvalidType);
      dims = static_cast<int32_t>(array.GetNumDims());
      element = array.GetEltTD();
    } else if (!type.IsVoid()) {
      *atOnce = true;
      return TDR();
    }
    TDR out;
    return Check(TDTextFormMakeArrayDataPtr(dims, element, &out), out);
  }

  // After "<<" it skips one character, takes the size letter and skips one more. It then reads the
  // quoted name, an optional comma, and quoted values with optional commas up to ">>". Size B, W
  // or L picks an 8-, 16- or 32-bit unsigned base; any other letter yields kInvalidType.
  TDR ParseEnum() {
    Take();
    const char size = Take();
    Take();
    const std::string name = Quoted();
    SkipWhite();
    if (Peek() == ',') ++m_pos;
    std::vector<std::string> values;
    for (;;) {
      SkipWhite();
      // Peek throws at the end, so an unterminated value list fails.
      if (Peek() == '>') break;
      values.push_back(Quoted());
      SkipWhite();
      if (Peek() == ',') ++m_pos;
    }
    Expect('>');
    Expect('>');
    TDWBasicNumeric w;
    if (size == 'B') w = TDWUInt8();
    else if (size == 'W') w = TDWUInt16();
    else if (size == 'L') w = TDWUInt32();
    else return TDR();
    TDWEnum enumAttr;
    if (w.IsNull() || !enumAttr || w.SetName(name) != kNoError) throw ParseException(kInvalidType);
    for (const std::string& value : values)
      if (enumAttr.AppendString(value.data(), static_cast<int32_t>(value.size())) != kNoError)
        throw ParseException(kInvalidType);
    if (w.SetEnum(enumAttr) != kNoError) throw ParseException(kInvalidType);
    return w.CheckIn();
  }

  TDR ParseSubArray() {
    // The form is <dims,element>.
    const uint32_t dims = Unsigned();
    Expect(',');
    const TDR element = ParseType();
    Expect('>');
    TDR out;
    return Check(TDTextFormMakeSubArray(dims, element, &out), out);
  }

  TDR ParseArray() {
    const uint32_t dims = Unsigned();
    std::vector<int32_t> sizes;  // grows by what the text spells, never by dims alone
    // With '#' after the count, one comma-separated size follows per dimension before the element.
    // Each size is passed with bit 31 set.
    const bool fixed = Next() == '#';
    if (fixed) {
      ++m_pos;
      for (uint32_t i = 0; i < dims; ++i) {
        Expect(',');
        sizes.push_back(static_cast<int32_t>(Unsigned() | 0x80000000u));
      }
    }
    Expect(',');
    const TDR element = ParseType();
    Expect(']');
    TDR out;
    return Check(TDTextFormMakeArray(dims, fixed ? sizes.data() : nullptr, element, &out), out);
  }

  // Accepts {} and elements separated by commas, with one trailing comma allowed, as in {iL,fD,}.
  // A null element or any other separator fails.
  TDR ParseCluster() {
    TDWCluster cluster(static_cast<const unsigned char*>(nullptr));
    if (cluster.IsNull()) throw ParseException(kInvalidType);
    SkipWhite();
    if (Peek() == '}') {
      ++m_pos;
      return cluster.CheckIn();
    }
    for (;;) {
      const TDR element = ParseType();
      if (element.IsNull() || cluster.AppendEltTD(element) != kNoError) throw ParseException(kInvalidType);
      SkipWhite();
      const char c = Take();
      if (c == '}') break;
      if (c != ',') throw ParseException(kInvalidClusterToken);
      SkipWhite();
      if (Peek() == '}') {
        ++m_pos;
        break;
      }
    }
    return cluster.CheckIn();
  }

  // "WD" is the digital waveform. Otherwise the next two letters name a numeric code from 1 to 14
  // for the analog samples, as in "WfD".
  TDR ParseWaveform(bool* atOnce) {
    const char second = Take();
    if (second == 'D') {
      *atOnce = true;
      return Made(TDRDigitalWaveform());
    }
    const int16_t code = NumericCode(second, TakeOrNone());
    if (code < 0x01 || code > 0x0E) return TDR();
    TDR out;
    return Check(TDTextFormMakeAnalogWaveform(code, &out), out);
  }

  // Reads an overflow letter, a sign letter, the word length, ';' and the signed integer word
  // length. A '-' or an 'o' turns the matching flag on, as in "fxo-16;4".
  TDR ParseFixedPoint(bool isComplex) {
    const char overflow = Take();
    const char sign = Take();
    const uint32_t wordLength = Unsigned();
    Expect(';');
    const int32_t integerWordLength = Signed();
    TDR out;
    return Check(TDTextFormMakeFixedPoint(isComplex, sign == '-', wordLength, integerWordLength, overflow == 'o', &out),
                 out);
  }

  // --- Refnums ---
  TDR ParseRefnum() {
    TDTextFormRefnum refnum;
    // The kind number decides what follows; kinds not listed give null and then kInvalidType.
    refnum.kind = Unsigned();
    switch (refnum.kind) {
      // These kinds need nothing after the number.
      case 0: case 2: case 4: case 5: case 16: case 27: case 34: case 35:
        break;
      case 7: {
        GetTDROMIdFromLibraryAndTypeClsidProc proc = gOMIdProc;
        // Without the host callback, kind 7 cannot resolve its id and gives null.
        if (!proc) return TDR();
        Expect(':');
        const std::string library = Quoted();
        Expect(':');
        const int32_t a = Signed();
        Expect('.');
        const int32_t b = Signed();
        Expect(':');
        const std::string type = Quoted();
        Expect(':');
        const std::string clsid = Quoted();
        refnum.omId = &proc(library, a, b, type, clsid);
        break;
      }
      case 8:
        Take();
        refnum.classKind = Unsigned();
        if (Next() == ':') {
          // A ':' after the class number means a function tail follows, and the class kind is then
          // forced to 2.
          refnum.classKind = 2;
          refnum.function = ParseFunction();
        }
        break;
      case 15: case 20: case 21: {
        IVILinkMediator* linker = Linker();
        Expect(':');
        const std::string a = Quoted();
        Take();
        const std::string b = Quoted();
        TDR userData;
        // Any number of types, each after a ':', may follow; only the first non-null one is kept
        // as user data.
        while (Next() == ':') {
          ++m_pos;
          const TDR type = ParseType();
          if (userData.IsNull()) userData = type;
        }
        TDR out;
        linker->GetRefnumType(&out, static_cast<int32_t>(refnum.kind), a, b);
        // When the linker gives null, or there is no user data, the linker's type is the result as
        // it stands.
        if (out.IsNull() || userData.IsNull()) return out;
        refnum.linkerRefnum = out;
        refnum.element = userData;
        break;
      }
      case 17: case 18: case 33:
        Expect(':');
        refnum.element = ParseType();
        break;
      case 23:
        // An optional ':{code,type;code,type...}' list of events follows, and the list must hold
        // at least one event.
        if (Next() == ':') {
          ++m_pos;
          Expect('{');
          refnum.hasEvents = true;
          for (;;) {
            SkipWhite();
            const uint32_t code = Unsigned();
            Expect(',');
            refnum.events.emplace_back(code, ParseType());
            SkipWhite();
            const char c = Take();
            if (c == '}') break;
            if (c != ';') throw ParseException(kInvalidClusterToken);
          }
        }
        break;
      case 24: {
        IVILinkMediator* linker = Linker();
        Expect(':');
        const std::string a = Quoted();
        Expect(':');
        const std::string b = Quoted();
        TDR out;
        linker->GetRefnumType(&out, 24, a, b);
        return out;
      }
      case 25:
        if (Next() == ':') {
          ++m_pos;
          refnum.element = ParseType();
          // An unnamed element is named "User Event"; with no element at all, the element is the
          // string type.
          if (!refnum.element.IsNull() && !refnum.element.HasName()) refnum.element = Named(refnum.element, "User Event");
        } else {
          refnum.element = GetStringTD();
        }
        break;
      case 32:
        Expect(':');
        refnum.external = Unsigned();
        Expect(':');
        refnum.element = ParseType();
        break;
      default:
        return TDR();
    }
    TDR out;
    return Check(TDTextFormMakeRefnum(refnum, &out), out);
  }

  // The function tail of an object refnum; labels are read and ignored.
  TDR ParseFunction() {
    // Labels are read up to their ':' and discarded; only numbers, names and types are kept.
    TDTextFormFunction function;
    Expect(':');
    Label();
    Label();
    function.count = Unsigned();
    // Each parameter spells at least its braces, so a count beyond the text's
    // length is not a function this text can describe.
    if (function.count > m_text.size()) throw ParseException(kInvalidType);
    Expect(',');
    Label();
    function.flags = Unsigned();
    Expect(',');
    Label();
    function.pattern = Unsigned();
    Expect('}');
    Label();
    Expect('[');
    for (;;) {
      SkipWhite();
      if (Peek() == ']') break;
      TDTextFormParam param;
      Expect('{');
      Label();
      const std::string name = Quoted();
      Label();
      const TDR type = ParseType();
      param.type = type.IsNull() ? type : Named(type, name);
      // A nonzero count gives every parameter an index field; a zero count gives each one a
      // position field instead.
      if (function.count > 0) {
        Expect(',');
        Label();
        param.index = Unsigned();
      }
      Expect(',');
      Label();
      param.flags = Unsigned();
      if (function.count == 0) {
        Expect(',');
        Label();
        param.position = Unsigned();
      }
      Expect('}');
      SkipWhite();
      // Commas between parameters are optional.
      if (Next() == ',') ++m_pos;
      function.params.push_back(param);
    }
    Expect(']');
    Expect('}');
    TDR out;
    return Check(TDTextFormMakeFunction(function, &out), out);
  }

  // m_pos is the single position that every rule reads and advances. m_colonAnywhere is -1 until
  // Label first checks the text.
  const std::string& m_text;
  IVILinkMediator* m_linker;
  size_t m_pos = 0;
  int32_t m_depth = 0;
  int m_colonAnywhere = -1;
};

}  // namespace

InterpretedStringParse ParseInterpretedString(const std::string& text, IVILinkMediator* linker) {
  InterpretedStringParse result;
  // Only ParseException is caught; any other exception leaves this function.
  try {
    result.type = Parser(text, linker).ParseWhole();
  } catch (const ParseException& e) {
    // A failed parse returns the null type with the thrown status and message. On success, status
    // and failure keep the defaults of InterpretedStringParse.
    result.type = TDR();
    result.status = e.Status();
    result.failure = e.what();
  }
  return result;
}

TDR InterpretedStringToType(const std::string& text, IVILinkMediator* linker) {
  return ParseInterpretedString(text, linker).type;
}

// Without a linker, class types, 'x' codes and refnum kinds 15, 20, 21 and 24 fail with
// kNeedsLinker.
TDR InterpretedStringToType(const std::string& text) { return InterpretedStringToType(text, nullptr); }

void SetGetTDROMIdFromLibraryAndTypeClsidProc(GetTDROMIdFromLibraryAndTypeClsidProc proc) { gOMIdProc = proc; }
