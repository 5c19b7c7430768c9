// What the walks that descend two types side by side (CmpTDCommon,
// CompareForSortingCommon, ConversionIsLosslessCommon, CompareTDForCopy, and
// the converting copy where both data are nothing) answered for each pair of
// sub-types they met, for the rest of the outermost such walk on the thread.
//
// Types share their sub-types: D_k = {D_k-1, D_k-1} is k + 1 objects that
// expand to 2^(k+1) - 1 element types, and a walk over two distinct types of
// that shape meets the same pair of sub-types once per occurrence. With the
// memo it descends into each distinct pair once and reuses that answer for
// every other occurrence, so that it costs what the distinct pairs cost.
// Every answer is a function of the pair, the walk and its options alone
// (types never change while they are compared), so a remembered answer is the
// answer the walk would have computed again, early-outs included.
//
// Only pairs of which a type keeps kTDKeptForks are remembered
// (TDImp::PairForks): where a tree's types of many element types form a
// single line, a walk meets each of them once and the rest of the tree in
// small parts, and the small common case never reaches the memo. The memo
// holds a reference to each type it remembers, so that no type it names can
// be freed and another made at its address while it lives.
#pragma once

#include <cstdint>

#include "typhold/TD.h"

class TDPairMemo;

// The memo of the outermost walk running on this thread, or null.
extern __thread TDPairMemo* tdPairMemo __attribute__((tls_model("initial-exec")));

class TDPairMemo {
 public:
  // The walks: an answer is remembered for its walk and its options.
  enum Walk : uint32_t { kCmpTD = 1, kSorting, kLossless, kForCopy, kConvert };

  // The thread's memo until this one is destroyed.
  TDPairMemo() { tdPairMemo = this; }
  ~TDPairMemo();
  TDPairMemo(const TDPairMemo&) = delete;
  TDPairMemo& operator=(const TDPairMemo&) = delete;

  // True, and the answer, when the pair was answered before for this key.
  bool Find(const TDImp* a, const TDImp* b, uint64_t key, int32_t* answer) const;
  // Remembers the answer; without memory nothing is remembered, and the pair
  // is walked again when it recurs.
  void Insert(const TDImp* a, const TDImp* b, uint64_t key, int32_t answer);

  static uint64_t Key(Walk walk, int32_t options) {
    return (static_cast<uint64_t>(walk) << 32) | static_cast<uint32_t>(options);
  }

 private:
  struct Entry {
    const TDImp* a;  // it and b each hold a reference
    const TDImp* b;
    uint64_t key;
    int32_t answer;
  };
  // The entries a walk of a few levels of shared sub-types remembers: held
  // here and searched one by one, so that such a walk allocates nothing.
  static constexpr uint32_t kFewEntries = 8;

  size_t SlotOf(const TDImp* a, const TDImp* b, uint64_t key) const;
  void Place(uint32_t entry);
  bool Grow();

  Entry m_few[kFewEntries];
  Entry* m_entries = m_few;  // in the order remembered
  uint32_t m_count = 0;
  uint32_t m_capacity = kFewEntries;
  // Beyond the few: an open table of entry numbers plus one (0: free), half
  // full at most.
  uint32_t* m_slots = nullptr;
  size_t m_mask = 0;
  uint32_t m_shift = 64;  // 64 less the bits of a slot number
};

// The walk of the first pair that opens the memo, which lives in this
// frame alone: the frames of the pairs below stay small however deep they
// nest.
template <class Walk>
__attribute__((noinline)) int32_t TDOutermostPair(const Walk& walk) {
  TDPairMemo outermost;
  return walk();
}

// The answer of `walk` (a callable giving int32_t) for the pair a, b under
// `key`, for a pair that PairForks (the callers ask that first and walk any
// other pair at once): computed once per outermost walk. The first such pair
// of a walk opens the memo and closes it when it has its answer. Without
// rememberFailures only answers of 0 are remembered. Out of line, so that
// the walks of other pairs do not pay for its frame.
template <class Walk>
__attribute__((noinline)) int32_t TDRememberedPair(const TDImp* a, const TDImp* b, uint64_t key, const Walk& walk,
                                                   bool rememberFailures = true) {
  TDPairMemo* memo = tdPairMemo;
  if (!memo) return TDOutermostPair(walk);
  int32_t answer = 0;
  if (memo->Find(a, b, key, &answer)) return answer;
  answer = walk();
  if (answer == 0 || rememberFailures) memo->Insert(a, b, key, answer);
  return answer;
}
