// Length-byte strings: copying, conversion to NUL-terminated text, replacing,
// and the size of concatenated length-byte strings.
#include <cstring>

#include "zorvik/DebugStream.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZVStrings.h"

PStr PStrCpy(PStr dest, ConstPStr src) {
  // The length byte is copied with the text, so dest needs src[0] + 1 bytes.
  MoveBlock(src, dest, static_cast<size_t>(src[0]) + 1);
  return dest;
}

// buf needs n + 1 bytes for the text and its terminating NUL.
int32_t PToCStr(ConstPStr src, CStr buf) {
  int32_t n = src[0];
  MoveBlock(src + 1, buf, static_cast<size_t>(n));
  buf[n] = 0;
  return n;
}

bool PStrReplaceAll(PStr out, ConstPStr in, ConstCStr search, ConstCStr replacement) {
  if (!out || !in || !search || !*search || !replacement) {
    // An empty search text would match everywhere and never end.
    DbgReport(__FILE__, __LINE__, kDbgError, 0x5d1e7a20, "PStrReplaceAll: null argument or empty search text");
    // Even on bad arguments, out receives an unchanged copy of in when both exist.
    if (out && in) PStrCpy(out, in);
    return false;
  }
  const size_t searchLen = std::strlen(search);
  const size_t replLen = std::strlen(replacement);
  const size_t inLen = in[0];
  const uint8_t* text = in + 1;
  // Built aside so that `out` may be `in`.
  uint8_t result[256];
  size_t outLen = 0;
  bool replaced = false;
  for (size_t i = 0; i < inLen;) {
    // Matches never overlap: scanning resumes after each one, so "aaa" with search "aa" and
    // replacement "b" gives "ba".
    if (i + searchLen <= inLen && std::memcmp(text + i, search, searchLen) == 0) {
      // A result longer than 255 bytes leaves out empty and returns false.
      if (outLen + replLen > 255) {
        out[0] = 0;
        return false;
      }
      std::memcpy(result + 1 + outLen, replacement, replLen);
      outLen += replLen;
      i += searchLen;
      replaced = true;
    } else {
      if (outLen + 1 > 255) {
        out[0] = 0;
        return false;
      }
      result[1 + outLen++] = text[i++];
    }
  }
  result[0] = static_cast<uint8_t>(outLen);
  std::memcpy(out, result, outLen + 1);
  // The result is true only when at least one match was replaced.
  return replaced;
}

int32_t CPStrSize(const CPStr* s) {
  // The size is 4 plus each string's length byte and text: "ab" and "c" give 4 + 3 + 2 = 9.
  int32_t size = 4;
  const uint8_t* p = s->str;
  for (int32_t i = 0; i < s->cnt; ++i) {
    size += p[0] + 1;
    p += p[0] + 1;
  }
  return size;
}
