// Cookie jars: small numeric cookies that stand for values of one fixed size.
//
// A jar hands out a cookie for each value put into it and takes it back when
// the holder is done; the resource manager keeps one jar whose cookies name
// the class storage of the open resource files, so that its stop can tell
// whether files were left open. A cookie is the jar's 12-bit tag above a
// 20-bit slot number, so a cookie of another jar, or one already returned, is
// recognised and refused. The slots live in a radix tree of four levels
// (4, 5, 5 and 6 bits): three levels of pointer arrays above "pouches" of 64
// entries each.
#pragma once

#include <cstdint>

#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

struct ThMutex;

// One level of the radix tree: the bits of the slot number it takes.
struct MCRadixLevel {
  uint32_t mask;
  uint8_t bits;
  uint8_t shift;
};

// The tree of one jar.
struct MCRadixTree {
  MCRadixLevel levels[4];
  int32_t entrySize;
  void* root;  // the top-level array; null while the jar never held a cookie
  uint32_t reserved;
  uint8_t valid;  // the level bits add up to the 20 bits of a slot number
};

// The jar record, held in a cleared relocatable handle.
struct MCJarRecord {
  ThMutex* lock;  // "JarRights": taken by every cookie operation
  int32_t tag;    // 1 to 0xFFF
  MCRadixTree* tree;
  int32_t cookieSize;  // bytes of the value kept per cookie
  int32_t entrySize;   // bytes of one pouch entry
  uint32_t reserved;
  int32_t cookieCount;  // handed out and not yet returned
  uint32_t alignFlag;
  int32_t highWater;  // the largest cookie count seen
};
using MCJar = MCJarRecord**;

// The largest value a cookie can keep: a pouch of 64 entries must stay
// within a 32-bit block size.
inline constexpr int32_t kMCMaxCookieSize = 0x03FFFF00;

// A new, empty jar for values of `cookieSize` bytes; a non-zero `alignFlag`
// rounds the entries up to 64 bytes. Null when memory runs out, or (reported)
// for a size below 0 or above kMCMaxCookieSize.
MCJar MCNewJar(int32_t cookieSize, int32_t alignFlag);
// Reports the cookies still out and the jar's statistics, then frees the
// jar. Null does nothing. Always 0.
ZvErr MCDisposeJar(MCJar jar);
// The number of cookies handed out and not returned. 1 when the jar or
// `count` is null.
ZvErr GetJarCookieCount(MCJar jar, int32_t* count);

// Keeps cookieSize bytes from `value` (zeros for null) and stores their
// cookie in *cookie. 1 for a null jar or cookie; 2 when memory runs out or
// all 2^20 slots are taken.
ZvErr MCNewCookie(MCJar jar, const void* value, int32_t* cookie);
// Returns a cookie, copying its value to `value` first when that is not
// null. 1 for a null jar; 7 (reported) for a cookie this jar does not hold.
ZvErr MCDisposeCookie(MCJar jar, int32_t cookie, void* value);

// The owner of one jar, which it disposes when it ends. The jar is null when
// it could not be made.
class BaseCookieJar : public ZVHeapObject {
 public:
  BaseCookieJar(int32_t cookieSize, int32_t alignFlag);
  virtual ~BaseCookieJar();
  BaseCookieJar(const BaseCookieJar&) = delete;
  BaseCookieJar& operator=(const BaseCookieJar&) = delete;

  MCJar Jar() const { return m_jar; }

 private:
  MCJar m_jar;
};

// A jar of values of type T.
template <class T>
class CookieJar : public BaseCookieJar {
 public:
  CookieJar() : BaseCookieJar(static_cast<int32_t>(sizeof(T)), 0) {}
  ZvErr NewCookie(const T& value, int32_t* cookie) { return MCNewCookie(Jar(), &value, cookie); }
  ZvErr DisposeCookie(int32_t cookie, T* value) { return MCDisposeCookie(Jar(), cookie, value); }
};
