// Writes the seed corpus of the fuzz targets from real types of every built
// kind, made through the library's public interface (the catalogue of the
// allocation-failure test): their type records, records followed by a value,
// their text forms and the richer notation the parser reads, and fixed-point
// values as each of their writers prints them. Run it from the top of the
// tree after a kind is added:
//   ./build/fuzz/fuzz_seeds fuzz/corpus
// Each target's seeds go to the folder of its name; a file is named after
// what it holds, so a second run rewrites the same files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "KindCatalogue.h"
#include "TestSupport.h"
#include "typhold/FXP.h"
#include "typhold/PersistTDData.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TMTypeList.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DebugStream.h"

namespace {

using qxtest::KindSample;
using typhold::FXP;

bool gFailed = false;

void Write(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string path = folder + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
    gFailed = true;
  }
}

std::vector<uint8_t> TextBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> TypeRecord(const TDR& type) {
  PersistTDData context(GetRunningVersion(), nullptr);
  UHandle h = nullptr;
  std::vector<uint8_t> bytes;
  if (FlattenOneType(&context, type, &h, BigEndianizer()) == kNoError && h) bytes.assign(*h, *h + DSGetHandleSize(h));
  DSDisposeHandle(h);
  return bytes;
}

// The record of the sample's type followed by its value, as flattened data
// embeds a type; empty when the value cannot be made.
std::vector<uint8_t> RecordAndValue(const KindSample& sample) {
  std::vector<uint8_t> bytes = TypeRecord(sample.type);
  qxtest::SampleDatum value(sample.type);
  ZvErr err = sample.data ? qxtest::ReadDatum(sample.type, qxtest::Bytes(sample.data), BigEndianizer(), &value)
                          : value.Made();
  std::vector<uint8_t> flat;
  if (err == kNoError) err = qxtest::WriteDatum(sample.type, value.Data(), BigEndianizer(), &flat);
  if (err != kNoError) return {};
  bytes.insert(bytes.end(), flat.begin(), flat.end());
  return bytes;
}

// The texts of the parser's richer notation: names, typedefs, fixed sizes,
// enums, fixed-point formats, refnums, tags, function tails and the forms
// that ask the linker.
const char* const kNotation[] = {
    "\"count\":uL",
    "{iL,\"s\":S,}",
    "\"rec\":{\"a\":{}, \"b\":&fD}",
    "(\"Lib.qxlib:Count.qxt\":iL)",
    "\"flags\":( \"F\" : {B} )",
    "<<eB:\"Colour\",\"red\",\"green\">>",
    "<<eW:\"E\" \"a\" \"b\",>>",
    "[2#,3,4,fD]",
    "\"grid\":[2,fD]",
    "<2,S>",
    "@[2,iL]",
    "@<1,S>",
    "@v",
    "fxo-16;8",
    "fx_+24;-4",
    "cfo+32;-4",
    "{WuQ,WcS}",
    "Sc",
    "Sp",
    "iP",
    "uP",
    "N",
    "T5:\"MyTag\"",
    "#0",
    "#16",
    "#17:iL",
    "#18:{B,S}",
    "#25",
    "#25:fD",
    "#32:1:iW",
    "#33:S",
    "#8x3",
    "#23:{1,iL;2,{B}}",
    "#8x0:a:b:0,c:7,d:9}e:[{f:\"x\"g:iL,h:1,i:2},{f:\"y\"g:S,h:0,i:1}]}",
    "#8x0:a:b:2,c:0,d:0}e:[{f:\"p\"g:fD,h:1,i:5}]}",
    "#7:\"lib\":1.2:\"t\":\"c\"",
    "#15:\"a\":\"b\":iL",
    "#24:\"a\":\"b\"",
    "C\"Klass\"",
    "x:q",
};

// The values whose texts seed the fixed-point readers: both signs, words of
// every length class, points inside, above and below the word, and the
// limits of the integer word length.
std::vector<FXP> FixedPointValues() {
  return {
      FXP(int64_t(0), 1, 1),
      FXP(int64_t(-1), 8, 4),
      FXP(int64_t(0x1234), 16, 8),
      FXP(uint64_t(0xABCD), 16, -4, false),
      FXP(int64_t(-12345), 20, 40),
      FXP(uint64_t(0xFFFFFFFFFFFFFFFFull), 64, 64, false),
      FXP(int64_t(INT64_MIN), 64, 1),
      FXP(uint64_t(5), 3, typhold::FXPMetaMaxIWL(), false),
      FXP(uint64_t(5), 4, typhold::FXPMetaMinIWL(), false),
      FXP(3.25),
      FXP(-0.1),
  };
}

void WriteFixedPointSeeds(const std::string& folder) {
  // The first byte picks the reader (and bit 3 the sign), the second the
  // decimal reader's fraction bits (0xFF: derived from the text).
  const auto seed = [](uint8_t reader, bool isSigned, const std::string& text) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(reader | (isSigned ? 8 : 0)), 0xFF};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
  };
  int i = 0;
  for (const FXP& v : FixedPointValues()) {
    const std::string n = std::to_string(i++);
    Write(folder, "decimal_" + n, seed(0, v.isSigned(), v.toDecimalString(-1, FXP::kDecimalPlain, '.')));
    Write(folder, "scientific_" + n, seed(0, v.isSigned(), v.toDecimalString(6, FXP::kDecimalScientific, '.')));
    std::vector<char> buf(static_cast<size_t>(v.toBinaryString(0, nullptr, '.', true)) + 1);
    v.toBinaryString(static_cast<int>(buf.size()), buf.data(), '.', true);
    Write(folder, "binary_" + n, seed(1, v.isSigned(), buf.data()));
    buf.assign(static_cast<size_t>(v.toOctalString(0, nullptr)) + 1, 0);
    v.toOctalString(static_cast<int>(buf.size()), buf.data());
    Write(folder, "octal_" + n, seed(2, v.isSigned(), buf.data()));
    buf.assign(static_cast<size_t>(v.toHexadecimalString(0, nullptr)) + 1, 0);
    v.toHexadecimalString(static_cast<int>(buf.size()), buf.data());
    Write(folder, "hexadecimal_" + n, seed(3, v.isSigned(), buf.data()));
  }
  const char* const named[] = {"1.5E3", "-2.5m", "7k", "nan", "-inf", "0.000001", "1E-9999"};
  i = 0;
  for (const char* text : named) Write(folder, "decimal_named_" + std::to_string(i++), seed(0, true, text));
  const char* const ranges[] = {"<s,16,8>", "<u,24,-4>", "[0,10]:0.5", "[-1,1]:0.001", "(0,255]:1"};
  i = 0;
  for (const char* text : ranges) Write(folder, "range_" + std::to_string(i++), seed(4, false, text));
}

void Quiet(const char*, int32_t, int32_t, uint32_t, const char*, int32_t) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  const std::string corpus = argv[1];
  SetDebugOutputProc(Quiet);
  {
    qxtest::KindHost host;
    if (!host.Started()) {
      std::fprintf(stderr, "fuzz_seeds: the type manager does not start\n");
      return 1;
    }
    std::set<std::string> texts;
    for (const KindSample& sample : qxtest::BuiltKindSamples()) {
      const std::vector<uint8_t> record = TypeRecord(sample.type);
      if (record.empty()) {
        std::fprintf(stderr, "fuzz_seeds: %s has no type record\n", sample.name.c_str());
        gFailed = true;
        continue;
      }
      Write(corpus + "/typelist", sample.name, record);
      if (sample.valueFlattens) {
        const std::vector<uint8_t> both = RecordAndValue(sample);
        if (both.empty()) {
          std::fprintf(stderr, "fuzz_seeds: %s has no value\n", sample.name.c_str());
          gFailed = true;
        } else {
          Write(corpus + "/typedata", sample.name, both);
        }
      }
      // Kinds that print no summary of their own ("?") seed nothing here.
      const std::string text = TypeToInterpretedString(sample.type);
      if (text.find('?') == std::string::npos && texts.insert(text).second)
        Write(corpus + "/textform", sample.name, TextBytes(text));
    }
    int i = 0;
    for (const char* text : kNotation) Write(corpus + "/textform", "notation_" + std::to_string(i++), TextBytes(text));
    // A type whose records name one record twice a level: {int32, D_26}, D_0
    // the empty cluster and D_k = {D_k-1, D_k-1}, 2^27 + 1 element types in
    // 28 records, which readers refuse; its value is the int32 alone.
    TDR shared = TDWCluster(nullptr).CheckIn();
    for (int32_t level = 0; level < 26; ++level) {
      TDWCluster twice(nullptr);
      twice << shared << shared;
      shared = twice.CheckIn();
    }
    TDWCluster top(nullptr);
    top << GetiL() << shared;
    std::vector<uint8_t> record = TypeRecord(top.CheckIn());
    Write(corpus + "/typelist", "shared_subtypes", record);
    record.insert(record.end(), 4, 0);
    Write(corpus + "/typedata", "shared_subtypes", record);
  }
  WriteFixedPointSeeds(corpus + "/fxptext");
  // Variants, sets, maps and flex data seed their targets here once their
  // kinds are built.
  return gFailed ? 1 : 0;
}
