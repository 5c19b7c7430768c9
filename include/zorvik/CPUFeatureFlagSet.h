// The 64-bit set of processor feature flags that every processor description
// carries, with one named constant per flag and the SIMD flag set derived from
// it. Shared by the CPU information code and the core library, which tests
// the first processor's flags (for example against CPUFeatureCX8()).
#pragma once

#include <cstdint>

class CPUFeatureFlagSet {
 public:
  constexpr CPUFeatureFlagSet() : m_low(0), m_high(0) {}
  constexpr CPUFeatureFlagSet(uint32_t low, uint32_t high) : m_low(low), m_high(high) {}

  void Clear() { m_low = 0; m_high = 0; }
  uint32_t Low() const { return m_low; }
  uint32_t High() const { return m_high; }
  bool IsEmpty() const { return m_low == 0 && m_high == 0; }

  CPUFeatureFlagSet operator&(const CPUFeatureFlagSet& other) const {
    return CPUFeatureFlagSet(m_low & other.m_low, m_high & other.m_high);
  }
  CPUFeatureFlagSet& operator|=(const CPUFeatureFlagSet& other) {
    m_low |= other.m_low;
    m_high |= other.m_high;
    return *this;
  }
  // The set shifted as one 64-bit value; bits moved past bit 63 are lost.
  CPUFeatureFlagSet operator<<(uint32_t n) const {
    if (n >= 64) return CPUFeatureFlagSet();
    const uint64_t v = (static_cast<uint64_t>(m_high) << 32 | m_low) << n;
    return CPUFeatureFlagSet(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
  }
  bool operator!=(const CPUFeatureFlagSet& other) const {
    return m_low != other.m_low || m_high != other.m_high;
  }
  bool operator==(const CPUFeatureFlagSet& other) const { return !(*this != other); }

 private:
  uint32_t m_low;   // bits 0 to 31
  uint32_t m_high;  // bits 32 to 63
};

// Number of named CPU feature flags and their names, indexed by bit.
inline constexpr uint32_t kNumCPUFeatures = 57;
extern const char* const CPUFeatureNames[kNumCPUFeatures];

// One accessor per flag, each returning a process-wide constant set with the
// flag's single bit; CPUFeatureNone() is the empty set.
const CPUFeatureFlagSet& CPUFeatureNone();
#define QX_CPU_FEATURE(bit, suffix, name) const CPUFeatureFlagSet& CPUFeature##suffix();
#include "zorvik/CPUFeatures.def"
#undef QX_CPU_FEATURE

// SIMD flags: a second set per processor, indexed by SIMD index (bit i is
// index i). Indices 0 to 23 mirror the CPU flag of the same name; 24 to 30 are
// the AVX-512 sub-features, which have no CPU flag.
inline constexpr uint32_t kNumCPUSIMDFeatures = 31;
inline constexpr uint32_t kFirstAVX512SubFeature = 24;
extern const char* const CPUSIMDFeatureNames[kNumCPUSIMDFeatures];

const CPUFeatureFlagSet& CPUSIMDFeatureNone();
const CPUFeatureFlagSet& CPUSIMDFeatureOne();
const CPUFeatureFlagSet& CPUSIMDFeatureAVX512F();
const CPUFeatureFlagSet& CPUSIMDFeatureAVX512CD();
const CPUFeatureFlagSet& CPUSIMDFeatureAVX512ER();
const CPUFeatureFlagSet& CPUSIMDFeatureAVX512PF();
const CPUFeatureFlagSet& CPUSIMDFeatureAVX512VL();
const CPUFeatureFlagSet& CPUSIMDFeatureAVX512DQ();
const CPUFeatureFlagSet& CPUSIMDFeatureAVX512BW();

// The CPU flag behind SIMD index i (0 to 23), else the empty set.
const CPUFeatureFlagSet& SIMDIndexToCPUFeature(uint32_t i);

// The SIMD flags that the CPU flags allow, given the operating system's saved
// state mask XCR0: SSE-class state needs XCR0 bit 1 when OSXSAVE is present,
// AVX-class state needs bits 1 and 2 together with XSAVE, OSXSAVE and AVX.
CPUFeatureFlagSet DeriveSIMDFeatureFlags(const CPUFeatureFlagSet& cpuFlags, uint64_t xcr0);
