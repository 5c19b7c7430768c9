// Reads arbitrary text as a fixed-point value or a range. The first byte picks
// the reader (its low three bits: decimal, binary, octal, hexadecimal, range
// text) and, for the base-2 readers, the signedness (bit 3); the second byte,
// read as a signed number, is the decimal reader's fraction bits (negative:
// derived from the text); the rest is the text, without a NUL. Whatever the
// text, reading stops inside it and never crashes, hangs or trips a sanitizer;
// and a value that was read is printed by its own writer (exact decimal
// digits, or the word's digits with their binary exponent) and that text reads
// back as the same value. A range text that is accepted names a format that
// exists.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "typhold/FXP.h"

namespace {

using typhold::FXP;

[[noreturn]] void OracleFailed(const char* what, const std::string& printed) {
  std::fprintf(stderr, "oracle failed: %s (printed \"%s\")\n", what, printed.c_str());
  std::abort();
}

enum Reader : uint8_t { kDecimal, kBinary, kOctal, kHexadecimal, kRange };

FXP ReadBase2(Reader reader, int len, const char* text, const char** end, bool isSigned) {
  switch (reader) {
    case kBinary: return FXP::fromBinaryString(len, text, end, isSigned);
    case kOctal: return FXP::fromOctalString(len, text, end, isSigned);
    default: return FXP::fromHexadecimalString(len, text, end, isSigned);
  }
}

std::string PrintBase2(Reader reader, const FXP& v) {
  std::vector<char> buf;
  if (reader == kBinary) {
    // The binary writer prints the bits with the radix character, no exponent.
    buf.resize(static_cast<size_t>(v.toBinaryString(0, nullptr, '.', true)) + 1);
    v.toBinaryString(static_cast<int>(buf.size()), buf.data(), '.', true);
  } else if (reader == kOctal) {
    buf.resize(static_cast<size_t>(v.toOctalString(0, nullptr)) + 1);
    v.toOctalString(static_cast<int>(buf.size()), buf.data());
  } else {
    buf.resize(static_cast<size_t>(v.toHexadecimalString(0, nullptr)) + 1);
    v.toHexadecimalString(static_cast<int>(buf.size()), buf.data());
  }
  return std::string(buf.data());
}

void CheckStop(const char* end, const char* text, size_t len) {
  if (end < text || end > text + len) OracleFailed("the reader stopped outside the text", "");
}

// What a reader answers has a format that exists.
void CheckFormat(const FXP& v) {
  v.check_invariant();
  if (v.wl() < 1 || v.wl() > FXP::kMaxWordLength || v.iwl() < typhold::FXPMetaMinIWL() ||
      v.iwl() > typhold::FXPMetaMaxIWL())
    OracleFailed("a value read has no format", "");
}


// The format's own consistency checks are oracles too.
void AssertFailed(const char* file, uint32_t line, const char* condition, const char* message) {
  std::fprintf(stderr, "fixed-point check failed: %s:%u %s (%s)\n", file, line, condition, message);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool checked = (FXP::registerAssertFunction(&AssertFailed), true);
  (void)checked;
  if (size < 2 || size > 4096) return 0;
  const Reader reader = static_cast<Reader>(data[0] & 7);
  const bool isSigned = (data[0] & 8) != 0;
  const int fracBits = static_cast<int8_t>(data[1]) < 0 ? -1 : static_cast<int8_t>(data[1]);
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const int len = static_cast<int>(text.size());
  const char* end = nullptr;

  if (reader == kDecimal) {
    const FXP v = FXP::fromDecimalString(len, text.data(), &end, fracBits);
    CheckStop(end, text.data(), text.size());
    CheckFormat(v);
    // Every digit, exactly: up to 9,865 above the point and 32,832 below it.
    std::vector<char> buf(48 * 1024);
    v.toDecimalString(static_cast<int>(buf.size()), buf.data(), -1, FXP::kDecimalPlain, '.');
    const std::string printed(buf.data());
    const FXP back = FXP::fromDecimalString(static_cast<int>(printed.size()), printed.c_str(), &end, -1);
    if (end != printed.c_str() + printed.size()) OracleFailed("the exact decimal text is not read whole", printed);
    if (back != v) OracleFailed("the exact decimal text reads as another value", printed);
  } else if (reader <= kHexadecimal) {
    const FXP v = ReadBase2(reader, len, text.data(), &end, isSigned);
    CheckStop(end, text.data(), text.size());
    CheckFormat(v);
    const std::string printed = PrintBase2(reader, v);
    const FXP back = ReadBase2(reader, static_cast<int>(printed.size()), printed.c_str(), &end, v.isSigned());
    if (end != printed.c_str() + printed.size()) OracleFailed("the printed digits are not read whole", printed);
    if (back != v) OracleFailed("the printed digits read as another value", printed);
  } else if (reader == kRange) {
    bool rangeSigned = false;
    int wl = 0, iwl = 0;
    if (FXP::signAndLengthsForRangeSpec(text.c_str(), &rangeSigned, &wl, &iwl)) {
      if (wl < 1 || wl > FXP::kMaxWordLength || iwl < typhold::FXPMetaMinIWL() || iwl > typhold::FXPMetaMaxIWL())
        OracleFailed("an accepted range names no format", text);
      const FXP inRange(FXP(1.5), text.c_str(), FXP::kSaturate, FXP::kRoundHalfUp);
      inRange.check_invariant();
    }
  }
  return 0;
}
