// The byte strings of the tests written as hex text, apart from the rest of
// the support so that programs without GoogleTest (the fuzz corpus writer)
// share them.
#include <cstdio>
#include <stdexcept>

#include "TestSupport.h"

namespace qxtest {

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  int nibbles = 0;
  unsigned value = 0;
  for (char c : hex) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c == ' ' || c == '\n' || c == '\t') continue;
    else throw std::invalid_argument("not a hex digit in Bytes()");
    value = value * 16 + static_cast<unsigned>(d);
    if (++nibbles == 2) {
      out.push_back(static_cast<uint8_t>(value));
      nibbles = 0;
      value = 0;
    }
  }
  if (nibbles) throw std::invalid_argument("odd number of hex digits in Bytes()");
  return out;
}

std::string Hex(const void* data, size_t size) {
  std::string out;
  const auto* p = static_cast<const uint8_t*>(data);
  char buf[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    if (i) out += ' ';
    out += buf;
  }
  return out;
}

}  // namespace qxtest
