// The named feature flag constants, their names and the derivation of the
// SIMD flags from the CPU flags and the operating system's saved-state mask.
#include "zorvik/CPUFeatureFlagSet.h"

namespace {

// The constant with the single bit `bit` (0 to 63).
constexpr CPUFeatureFlagSet Bit(uint32_t bit) {
  // Bits 0 to 31 go to the first word and bits 32 to 63 to the second; for example, Bit(35) yields
  // CPUFeatureFlagSet(0, 1u << 3).
  return bit < 32 ? CPUFeatureFlagSet(1u << bit, 0) : CPUFeatureFlagSet(0, 1u << (bit - 32));
}

}  // namespace

// Built from the same definition list as the CPUFeature accessors below, so each name sits in the
// order its entry appears in CPUFeatures.def.
const char* const CPUFeatureNames[kNumCPUFeatures] = {
#define QX_CPU_FEATURE(bit, suffix, name) name,
#include "zorvik/CPUFeatures.def"
#undef QX_CPU_FEATURE
};

// Function-local statics are built on first call with thread-safe initialization, so code in other
// files' static initializers also gets a constructed value.
const CPUFeatureFlagSet& CPUFeatureNone() {
  static const CPUFeatureFlagSet none;
  return none;
}

// Each entry of CPUFeatures.def expands into an accessor CPUFeature<suffix>() that returns a
// lazily built constant holding Bit(bit).
#define QX_CPU_FEATURE(bit, suffix, name)            \
  const CPUFeatureFlagSet& CPUFeature##suffix() {    \
    static const CPUFeatureFlagSet flag = Bit(bit);  \
    return flag;                                     \
  }
#include "zorvik/CPUFeatures.def"
#undef QX_CPU_FEATURE

// Position i is the SIMD index: it matches entry i of kBySIMDIndex and bit i of the derived SIMD
// set; for example, "SSE" is 4, "AVX" is 16 and "AVX512F" is 24.
const char* const CPUSIMDFeatureNames[kNumCPUSIMDFeatures] = {
    "MMX",     "MMXX",     "6x86MX",   "FXSR",     "SSE",      "SSE2",     "SSE3",    "SSSE3",
    "SSE4.1",  "SSE4.2",   "SSE4A",    "XOP",      "MA_SSE",   "3DNow",    "3DNowExt", "3DNowPF",
    "AVX",     "XSAVE",    "OSXSAVE",  "FMA",      "FMA3",     "FMA4",     "AVX2",    "AVX512",
    "AVX512F", "AVX512CD", "AVX512ER", "AVX512PF", "AVX512VL", "AVX512DQ", "AVX512BW"};

const CPUFeatureFlagSet& CPUSIMDFeatureNone() {
  static const CPUFeatureFlagSet none;
  return none;
}

// DeriveSIMDFeatureFlags shifts this single bit 0 left by the SIMD index to form each result bit.
const CPUFeatureFlagSet& CPUSIMDFeatureOne() {
  static const CPUFeatureFlagSet one(1, 0);
  return one;
}

#define QX_SIMD_SUBFEATURE(suffix, index)          \
  const CPUFeatureFlagSet& CPUSIMDFeature##suffix() { \
    static const CPUFeatureFlagSet flag = Bit(index); \
    return flag;                                      \
  }
// The AVX512 subfeatures take SIMD bits 24 to 30 directly, matching the last seven names; they
// have no entry in kBySIMDIndex.
QX_SIMD_SUBFEATURE(AVX512F, 24)
QX_SIMD_SUBFEATURE(AVX512CD, 25)
QX_SIMD_SUBFEATURE(AVX512ER, 26)
QX_SIMD_SUBFEATURE(AVX512PF, 27)
QX_SIMD_SUBFEATURE(AVX512VL, 28)
QX_SIMD_SUBFEATURE(AVX512DQ, 29)
QX_SIMD_SUBFEATURE(AVX512BW, 30)
#undef QX_SIMD_SUBFEATURE

const CPUFeatureFlagSet& SIMDIndexToCPUFeature(uint32_t i) {
  using Accessor = const CPUFeatureFlagSet& (*)();
  // Holds the 24 accessors shown, in the order of CPUSIMDFeatureNames, so that index i names the
  // CPU flag behind SIMD feature i.
  static const Accessor kBySIMDIndex[kFirstAVX512SubFeature] = {
      CPUFeatureMMX,   CPUFeatureMMXX,    CPUFeature6x86MX, CPUFeatureFXSR,   CPUFeatureSSE,
      CPUFeatureSSE2,  CPUFeatureSSE3,    CPUFeatureSSSE3,  CPUFeatureSSE4_1, CPUFeatureSSE4_2,
      CPUFeatureSSE4A, CPUFeatureXOP,     CPUFeatureMA_SSE, CPUFeature3DNow,  CPUFeature3DNowExt,
      CPUFeature3DNowPF, CPUFeatureAVX,   CPUFeatureXSAVE,  CPUFeatureOSXSAVE, CPUFeatureFMA,
      CPUFeatureFMA3,  CPUFeatureFMA4,    CPUFeatureAVX2,   CPUFeatureAVX512};
  // An index from kFirstAVX512SubFeature on yields the empty set.
  return i < kFirstAVX512SubFeature ? kBySIMDIndex[i]() : CPUFeatureNone();
}

CPUFeatureFlagSet DeriveSIMDFeatureFlags(const CPUFeatureFlagSet& cpuFlags, uint64_t xcr0) {
  // Without OSXSAVE the operating system has not enabled XSAVE, so xcr0 carries no saved-state
  // information.
  const bool hasOSXSAVE = !(cpuFlags & CPUFeatureOSXSAVE()).IsEmpty();
  // Bit 1 of XCR0 is the SSE register state.
  const bool sseStateOn = (xcr0 & 0x2) != 0;
  // Requires both bit 1 (SSE) and bit 2 (AVX) of XCR0, together with the XSAVE, OSXSAVE and AVX
  // CPU flags.
  const bool avxStateOn = (xcr0 & 0x6) == 0x6 && !(cpuFlags & CPUFeatureXSAVE()).IsEmpty() &&
                          hasOSXSAVE && !(cpuFlags & CPUFeatureAVX()).IsEmpty();
  CPUFeatureFlagSet result;
  for (uint32_t i = 0; i < kNumCPUSIMDFeatures; ++i) {
    // Each SIMD index whose CPU flag is absent stays clear; this also holds for indices from
    // kFirstAVX512SubFeature on, where the mapped flag is empty.
    if ((cpuFlags & SIMDIndexToCPUFeature(i)).IsEmpty()) continue;
    bool keep;
    // For example, with SSE2 and OSXSAVE set and xcr0 = 0x1, SSE2 is dropped; with OSXSAVE clear,
    // the same xcr0 keeps it, because xcr0 is not consulted.
    if (i >= 4 && i <= 10) {
      keep = !hasOSXSAVE || sseStateOn;  // SSE to SSE4A need the SSE state saved
    } else if (i == 16 || (i >= 19 && i <= 23)) {
      keep = avxStateOn;  // AVX, FMA, FMA3, FMA4, AVX2, AVX512 need the AVX state too
    } else {
      keep = true;
    }
    // For example, SSE2 at index 5 sets bit 5 of the result.
    if (keep) result |= CPUSIMDFeatureOne() << i;
  }
  return result;
}
