// What the variant's source files share: reading and writing a variant
// pointer in a datum (data laid out for a target may hold it at any 4-byte
// boundary), the sanity reports, the size a variant object counts for, the
// type comparisons that decide whether a value can be stored or read, and
// the stack rules of the operations that recurse through nested variants.
#pragma once

#include <cstdint>
#include <cstring>

#include "typhold/QxVariant.h"
#include "zorvik/DebugStream.h"
#include "zorvik/StackOverflowFilter.h"

namespace qxvariant {

// Size reports count a variant object as the reference build lays it out.
inline constexpr int32_t kObjectSize = 25;

// CmpTD options: directional (can the second be stored as the first), and
// with a variant on either side accepting any value.
inline constexpr int32_t kCmpDirectional = 0x2000;
inline constexpr int32_t kCmpDirectionalCoercing = 0x6000;
// CmpTD result bits: typedefs differ, representations differ (a numeric
// conversion bridges it), class data to be compared through the data, and
// the differences that no conversion bridges.
inline constexpr int32_t kCmpTypedef = 0x1;
inline constexpr int32_t kCmpRepresentation = 0x10;
inline constexpr int32_t kCmpClassData = 0x40;
inline constexpr int32_t kCmpUnbridgeable = 0x7FC0;

inline QxVariant* LoadPtr(const void* datum) {
  QxVariant* v;
  std::memcpy(&v, datum, sizeof v);
  return v;
}
inline void StorePtr(void* datum, QxVariant* v) { std::memcpy(datum, &v, sizeof v); }

// "Insane QxVariant" at level 3: an operation found a data block without a
// type at entry and refuses with 1.
void ReportInsane(const char* file, int32_t line);
// "Insane QxVariant_ must abort" at level 4: a mutation left a data block
// without a type, which nothing survives.
void ReportMustAbort(const char* file, int32_t line);

// --- Stack rules of nested variants ---
//
// A variant can hold a variant, as its value (also inside a cluster or an
// array) or as an attribute's value, to any depth that memory allows. Every
// operation that follows the nesting does so by recursion, one level of it
// for each variant, and a thread's stack may be short (a worker thread's is).

// Each level of reading, writing, copying, checking or comparing variants
// (and of reading a value out through nested variants) first asks the stack
// guard whether the stack has room for one more (ZVCheckStackStatus); when it
// has not, nothing of the level runs and the answer is 125 with the guard's
// report. The levels above get 125 as a status and undo what they hold as
// for any other failure: nothing unwinds through them.

// Releasing a variant releases the variants nested in it, each with its own
// release. A release in progress on the thread (a variant's destructor or
// DeflateData) is a scope; beyond a few dozen nested scopes, or with the
// stack running low, a nested variant is not released at once but waits on
// the thread's list, which the outermost scope empties when it ends, one
// variant at a time. A release never fails, and a nesting of any depth is
// released within a bounded part of the stack.
class ReleaseScope {
 public:
  ReleaseScope() : m_open(true) { ++t_releaseDepth; }
  ~ReleaseScope() { End(); }
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;
  // Ends the scope once. The outermost releases the variants that wait and
  // answers the bytes they released (as DeflateData counts them); any other
  // answers 0.
  int32_t End() {
    if (!m_open) return 0;
    m_open = false;
    if (--t_releaseDepth > 0 || !t_waiting) return 0;
    return ReleaseWaiting();
  }

  // The release scopes open on this thread, and the first variant whose
  // release waits.
  static thread_local int32_t t_releaseDepth __attribute__((tls_model("initial-exec")));
  static thread_local QxVariant* t_waiting __attribute__((tls_model("initial-exec")));

 private:
  static int32_t ReleaseWaiting();

  bool m_open;
};

// True inside a release scope that must not go deeper: a nested variant's
// release is to wait.
bool ReleaseMustWait();
// Releases a variant nested in one being released (deletes it, or puts it
// on the thread's list when ReleaseMustWait).
void ReleaseNested(QxVariant* variant);

}  // namespace qxvariant
