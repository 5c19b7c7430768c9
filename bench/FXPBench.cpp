// Fixed-point arithmetic against its anchors: native 64-bit integer
// arithmetic (the floor) and Boost's exact rationals (what a user would pick
// for exact mixed-format arithmetic); decimal text against std::to_chars of a
// double.
#include <benchmark/benchmark.h>

#include <boost/multiprecision/cpp_int.hpp>

#include <charconv>
#include <cstdint>
#include <random>
#include <vector>

#include "typhold/FXP.h"

namespace {

using typhold::FXP;
using Rational = boost::multiprecision::cpp_rational;
using BigInt = boost::multiprecision::cpp_int;

constexpr size_t kCount = 1024;

// Holds the same kCount operand pairs as fixed-point values, raw words, exact rationals and
// doubles, so every variant of a benchmark works on identical numbers.
struct Operands {
  std::vector<FXP> a, b;          // a: <s,32,16>, b: <s,24,4>
  std::vector<int64_t> ia, ib;    // the same words
  std::vector<Rational> ra, rb;   // the same values
  std::vector<double> d;          // a as doubles
};

const Operands& operands() {
  // Built once on first use from seed 42, so each run sees the same operands.
  static const Operands ops = [] {
    Operands o;
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < kCount; ++i) {
      // The low 32 bits of the draw, taken as signed, are the word of a <s,32,16> value with 16
      // fraction bits, so wa stands for wa / 65536.
      const int64_t wa = int64_t(int32_t(rng()));
      // Draws wb in [-2^23, 2^23), a 24-bit signed word; b's format leaves 20 fraction bits, so
      // its rational below divides by 2^20.
      const int64_t wb = int64_t(rng() % (1u << 24)) - (1 << 23);
      o.a.push_back(FXP(wa, 32, 16));
      o.b.push_back(FXP(wb, 24, 4));
      o.ia.push_back(wa);
      o.ib.push_back(wb);
      o.ra.push_back(Rational(BigInt(wa), BigInt(1) << 16));
      o.rb.push_back(Rational(BigInt(wb), BigInt(1) << 20));
      // Exact as a double, since a 32-bit word fits the 53-bit significand.
      o.d.push_back(double(wa) / 65536.0);
    }
    return o;
  }();
  return ops;
}

// ---- conversion <s,32,16> -> <s,16,8>, convergent, saturating -------------

void BM_Convert_FXP(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  for (auto _ : state) {
    // The target <s,16,8> keeps 8 fraction bits, so 8 bits are dropped, ties go to even and
    // out-of-range results clamp.
    FXP r(o.a[i], 16, 8, true, FXP::kSaturate, FXP::kConvergent);
    benchmark::DoNotOptimize(r);
    // Cycles through the 1024 operands, so the working set stays small.
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Convert_FXP);

void BM_Convert_Int64(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  for (auto _ : state) {
    const int64_t w = o.ia[i];
    // q is w / 256 rounded toward negative infinity when the shift is arithmetic, and rest is the
    // 8 dropped bits.
    int64_t q = w >> 8;
    const int64_t rest = w & 0xFF;
    // Rounds up above half, or on an exact half when q is odd: w = 0x180 gives q = 1, rest = 0x80,
    // so q becomes 2; w = 0x280 stays at 2.
    if (rest > 0x80 || (rest == 0x80 && (q & 1))) ++q;
    // Clamps to the 16-bit word range, which is -128 to 32767/256 in <s,16,8> units.
    q = q < -32768 ? -32768 : (q > 32767 ? 32767 : q);
    benchmark::DoNotOptimize(q);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Convert_Int64);

void BM_Convert_Rational(benchmark::State& state) {
  const Operands& o = operands();
  // The same <s,16,8> range as exact rationals.
  const Rational lo(-128), hi(Rational(32767, 256));
  size_t i = 0;
  for (auto _ : state) {
    // Scaling by 256 counts the value in steps of 2^-8, the target's resolution.
    const Rational scaled = o.ra[i] * 256;
    const BigInt n = boost::multiprecision::numerator(scaled), d = boost::multiprecision::denominator(scaled);
    BigInt q = n / d;
    const Rational frac = scaled - Rational(q);
    if (frac > Rational(1, 2) || (frac == Rational(1, 2) && (q & 1) != 0)) ++q;
    Rational r(q, 256);
    if (r < lo) r = lo;
    if (r > hi) r = hi;
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Convert_Rational);

// ---- add, mul, compare of <s,32,16> and <s,24,4> --------------------------

void BM_Add_FXP(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  bool lost = false;
  for (auto _ : state) {
    FXP r = o.a[i].add(o.b[i], FXP::kConvergent, &lost);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Add_FXP);

void BM_Add_Int64(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  for (auto _ : state) {
    // Shifting a's word left by 4 moves its 16 fraction bits to b's 20: wa = 1 and wb = 0 give 16,
    // which is 16 / 2^20 = 1/65536.
    int64_t r = o.ia[i] * 16 + o.ib[i];  // aligned to the finer operand
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Add_Int64);

void BM_Add_Rational(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  for (auto _ : state) {
    Rational r = o.ra[i] + o.rb[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Add_Rational);

void BM_Mul_FXP(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  bool lost = false;
  for (auto _ : state) {
    FXP r = o.a[i].mul(o.b[i], FXP::kConvergent, &lost);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Mul_FXP);

void BM_Mul_Int64(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  for (auto _ : state) {
    // The product of the raw words carries 16 + 20 = 36 fraction bits and stays under 2^55 in
    // magnitude, so it fits in int64.
    int64_t r = o.ia[i] * o.ib[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Mul_Int64);

void BM_Mul_Rational(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  for (auto _ : state) {
    Rational r = o.ra[i] * o.rb[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Mul_Rational);

void BM_Compare_FXP(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  for (auto _ : state) {
    bool r = o.a[i] < o.b[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Compare_FXP);

void BM_Compare_Int64(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  for (auto _ : state) {
    // Compares at b's scale after the same four-bit shift as the add.
    bool r = o.ia[i] * 16 < o.ib[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Compare_Int64);

void BM_Compare_Rational(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  for (auto _ : state) {
    bool r = o.ra[i] < o.rb[i];
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_Compare_Rational);

// ---- decimal text -----------------------------------------------------------

void BM_DecimalText_FXP(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  char buf[64];
  for (auto _ : state) {
    o.a[i].toDecimalString(sizeof buf, buf, -1, FXP::kDecimalPlain, '.');
    benchmark::DoNotOptimize(buf);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_DecimalText_FXP);

void BM_DecimalText_ToChars(benchmark::State& state) {
  const Operands& o = operands();
  size_t i = 0;
  char buf[64];
  for (auto _ : state) {
    // Fixed notation of the double holding a's value, written into the same 64-byte buffer size as
    // the library's text.
    auto res = std::to_chars(buf, buf + sizeof buf, o.d[i], std::chars_format::fixed);
    benchmark::DoNotOptimize(res);
    benchmark::DoNotOptimize(buf);
    i = (i + 1) % kCount;
  }
}
BENCHMARK(BM_DecimalText_ToChars);

}  // namespace
