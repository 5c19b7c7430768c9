// The printer of the text form of types.
//
// The printer writes a summary: one code a kind, composite forms around
// their elements, no names, typedefs or parameters, and no spaces.
#include "typhold/TDInterpretedString.h"

#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDArray.h"
#include "typhold/TDCluster.h"
#include "typhold/TDOther.h"
#include "typhold/TDRefnum.h"

namespace {

GetUDClassClusterTDRProc gClassClusterProc = nullptr;

// The two- or three-letter codes of the numeric kinds by type code; null
// where a numeric code has no text.
const char* NumericCodeText(int16_t code) {
  static const char* const kTexts[0x1F] = {
      nullptr, "iB",  "iW",  "iL",  "iQ",    "uB",    "uW",    "uL",    "uQ",    "fS",    "fD",
      "fX",    "cS",  "cD",  "cX",  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "eB",
      "eW",    "eL",  nullptr, "pfS", "pfD", "pfX",   "pcS",   "pcD",   "pcX"};
  return (code >= 0 && code < 0x1F) ? kTexts[code] : nullptr;
}

void Print(const TDR& t, std::string& out);

void PrintArrayForm(const TDR& t, char open, char close, std::string& out) {
  const TDRArrayBase array(t.GetImpPtr(), 1);
  out += open;
  out += std::to_string(array.GetNumDims());
  out += ',';
  Print(array.GetEltTD(), out);
  out += close;
}

void Print(const TDR& t, std::string& out) {
  if (t.IsSubArrayOnly()) return PrintArrayForm(t, '<', '>', out);
  if (t.IsArrayOnly()) return PrintArrayForm(t, '[', ']', out);
  if (t.IsClust()) {
    const TDRCluster cluster(t.GetImpPtr(), 1);
    out += '{';
    for (uint32_t i = 0, n = cluster.GetNumElts(); i < n; ++i) {
      if (i) out += ',';
      Print(cluster.GetEltTD(i), out);
    }
    out += '}';
    return;
  }
  if (t.IsPtrTo()) {
    out += '&';
    Print(TDRPtrTo(t.GetImpPtr(), 1).GetEltTD(), out);
    return;
  }
  if (t.IsSubStringOnly()) return void(out += 's');
  if (t.IsStringOnly()) return void(out += 'S');
  if (t.IsPath()) return void(out += 'P');
  if (t.IsBool()) return void(out += 'B');
  if (t.IsBoolU16()) return void(out += 'b');
  if (t.IsNull()) return void(out += 'N');
  if (t.IsQxVariant()) return void(out += 'V');
  if (t.IsVoid()) return void(out += 'v');
  if (t.IsPtr()) return void(out += '*');
  if (t.IsTimestamp()) return void(out += "MT");
  if (t.IsDigitalTable()) return void(out += "MD");
  if (t.IsDigitalWaveform()) return void(out += "WD");
  if (t.IsAnalogWaveform()) {
    // Its samples: the element type of its "Y" array.
    out += 'W';
    return Print(TDRAnalogWaveform(t.GetImpPtr(), 1).GetYArrayType(), out);
  }
  if (t.IsUDClassInst()) {
    out += 'C';
    if (GetUDClassClusterTDRProc proc = gClassClusterProc) Print(proc(t), out);
    return;
  }
  if (t.IsFixedPoint()) return void(out += "fxp");
  if (t.IsRefnum()) {
    out += '#';
    out += std::to_string(static_cast<uint32_t>(TDRefnumKindOf(t.GetImp())));
    return;
  }
  if (t.IsNumeric()) {
    const char* text = NumericCodeText(t.GetTypeCode());
    out += text ? text : "?";
    return;
  }
  out += '?';
}

}  // namespace

std::string TypeToInterpretedString(const TDR& type) {
  std::string out;
  Print(type, out);
  return out;
}

void SetGetUDClassClusterTDRProc(GetUDClassClusterTDRProc proc) { gClassClusterProc = proc; }

