// Data plans of clusters: the builder, and the writer and reader that run a
// plan over the flattened-data streams. The comparison runs the plan's checks
// itself (TDUtilityCompare.cpp).
//
// Every step keeps to the element walk it replaces: it first makes sure, with
// nothing done yet, that it can finish as the elements' kinds would (the
// stream has not failed, the input holds the bytes, the strings are sound,
// the output gives the room); when it cannot, the step's units go through
// their kinds, one by one, as the walk sends them.
#include "typhold/TDDataPlan.h"

#include <immintrin.h>

#include <cstring>
#include <new>
#include <typeinfo>

#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TDCluster.h"
#include "typhold/TypeManager.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/SharedStrings.h"

namespace {

// Enum and units codes are compared under their base code.
int16_t BaseCode(int16_t code) {
  const int32_t low = code & 0xFF;
  return (low >= 1 && low <= 30) ? static_cast<int16_t>(code & ~0x10) : code;
}

// The alignment AlignDatumCore applies to an element for the host.
uint32_t HostAlignment(const TDImp& type, int32_t dsAlign) {
  if (dsAlign <= 1) return 1;
  int32_t a = dsAlign;
  const int32_t g = type.GetAlignment(nullptr);
  if (g <= a) a = g ? g : 1;
  return a <= 1 ? 1u : static_cast<uint32_t>(a);
}

bool PowerOfTwo(uint32_t n) { return n && !(n & (n - 1)); }

uint32_t Swap32(uint32_t v, bool reverse) { return reverse ? __builtin_bswap32(v) : v; }

uint32_t LoadWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

LStrHandle HandleAt(const uint8_t* p) {
  LStrHandle h;
  std::memcpy(&h, p, sizeof h);
  return h;
}

// Adds the text of the string at `slot` to the bytes a write needs; false
// when the string is not sound as the writer checks it (a negative count, or
// one its handle does not hold), and the kinds must write it.
__attribute__((always_inline)) inline bool AddStringText(const uint8_t* slot, uint64_t* bytes) {
  const LStrHandle h = HandleAt(slot);
  const int32_t cnt = h && *h ? (*h)->cnt : 0;
  if (cnt < 0) return false;
  if (cnt == 0) return true;
  const uint32_t room = DSGetHandleSize(reinterpret_cast<UHandle>(h));
  *bytes += static_cast<uint32_t>(cnt);
  return room >= sizeof(int32_t) && room - sizeof(int32_t) >= static_cast<uint32_t>(cnt);
}

// Reserves the bytes of a write; false when the output cannot give them. An
// output that only counts gives no room, and then `*out` stays null.
__attribute__((always_inline)) inline bool ReserveRoom(OutputBuf* buffer, uint64_t bytes, uint8_t** out) {
  if (bytes > 0x7FFFFFFF) return false;
  ZvErr status = kNoError;
  *out = buffer->Reserve(static_cast<uint32_t>(bytes), &status);
  return *out || (status == kNoError && buffer->OnlyCounts());
}

// The runs of a fields step, grouped by width so that each group moves its
// values with one fixed-size load and store (and a byte swap when the stream
// reverses them), whatever order their fields have in the stream: from the
// datum into the stream (kOut), or back.
template <size_t kWidth, bool kReverse, bool kOut>
void MoveGroup(const TDDataPlan::Run* run, const TDDataPlan::Run* end, const uint8_t* from, uint8_t* to) {
  for (; run != end; ++run) {
    const uint8_t* s = from + (kOut ? run->offset : run->stream);
    uint8_t* d = to + (kOut ? run->stream : run->offset);
    if (run->count == 1) {
      // Most runs of a record are one field: one load and one store.
      if constexpr (kWidth == 1 || !kReverse) {
        std::memcpy(d, s, kWidth);
      } else {
        CopyEachReversed(s, d, 1, kWidth);
      }
    } else if constexpr (kWidth == 1 || !kReverse) {
      std::memcpy(d, s, kWidth * run->count);
    } else {
      CopyEachReversed(s, d, run->count, kWidth);
    }
  }
}
template <bool kReverse, bool kOut>
void MoveFields(const TDDataPlan::Step& step, const TDDataPlan::Run* runs, const uint8_t* from, uint8_t* to) {
  MoveGroup<1, kReverse, kOut>(runs + step.runs[0], runs + step.runs[1], from, to);
  MoveGroup<2, kReverse, kOut>(runs + step.runs[1], runs + step.runs[2], from, to);
  MoveGroup<4, kReverse, kOut>(runs + step.runs[2], runs + step.runs[3], from, to);
  MoveGroup<8, kReverse, kOut>(runs + step.runs[3], runs + step.runs[4], from, to);
}

template <class T, bool kReverse>
inline void MoveOne(const uint8_t* s, uint8_t* d) {
  T v;
  std::memcpy(&v, s, sizeof v);
  if constexpr (kReverse && sizeof(T) == 2) v = __builtin_bswap16(v);
  if constexpr (kReverse && sizeof(T) == 4) v = __builtin_bswap32(v);
  if constexpr (kReverse && sizeof(T) == 8) v = __builtin_bswap64(v);
  std::memcpy(d, &v, sizeof v);
}

// Values of one width, one by one.
template <class T, bool kReverse>
inline void MovePairs(const TDDataPlan::Pair* pair, const TDDataPlan::Pair* end, const uint8_t* from, uint8_t* to) {
  for (; pair != end; ++pair) MoveOne<T, kReverse>(from + pair->from, to + pair->to);
}

// Values of one width, one by one, from the stream into the datum.
template <class T, bool kReverse>
inline void MovePairsIn(const TDDataPlan::Pair* pair, const TDDataPlan::Pair* end, const uint8_t* from, uint8_t* to) {
  for (; pair != end; ++pair) MoveOne<T, kReverse>(from + pair->to, to + pair->from);
}

// A lane's values from the datum into the stream: the values' bytes of the
// window (only those are read), permuted, stored as 64 bytes.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void LaneOut(const TDDataPlan::Lane& lane, bool reverse,
                                                                    const uint8_t* datum, uint8_t* out) {
  const __m512i order = _mm512_loadu_si512(reverse ? lane.reversed : lane.asStored);
  const __m512i window = _mm512_maskz_loadu_epi8(lane.windowBytes, datum + lane.window);
  _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, window));
}

// A lane's values from the stream into the datum: the piece's bytes (only
// those are read), permuted, stored into the values' bytes of the window.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void LaneIn(const TDDataPlan::Lane& lane, bool reverse,
                                                                   const uint8_t* from, uint8_t* datum) {
  const __m512i order = _mm512_loadu_si512(reverse ? lane.reversed : lane.asStored);
  const __m512i values = _mm512_maskz_loadu_epi8(lane.streamBytes, from);
  _mm512_mask_storeu_epi8(datum + lane.window, lane.windowBytes,
                          _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, values));
}

// A string's text: most are short, and are copied without a call.
inline void CopyText(uint8_t* d, const uint8_t* s, size_t n) {
  if (n <= 16) {
    if (n >= 8) {
      MoveOne<uint64_t, false>(s, d);
      MoveOne<uint64_t, false>(s + n - 8, d + n - 8);
    } else if (n >= 4) {
      MoveOne<uint32_t, false>(s, d);
      MoveOne<uint32_t, false>(s + n - 4, d + n - 4);
    } else {
      for (size_t i = 0; i < n; ++i) d[i] = s[i];
    }
  } else if (n <= 32) {
    uint8_t head[16], tail[16];
    std::memcpy(head, s, 16);
    std::memcpy(tail, s + n - 16, 16);
    std::memcpy(d, head, 16);
    std::memcpy(d + n - 16, tail, 16);
  } else {
    std::memcpy(d, s, n);
  }
}

// Stores a string read whole from memory: `cnt` bytes of text at `text` into
// the handle `h` found at `slot`, which is made or resized for them (a missing
// handle stays missing for an empty string). False, with the error set, when
// the handle could not be.
inline bool StoreWholeString(uint8_t* slot, LStrHandle h, const uint8_t* text, int32_t cnt, int32_t* error) {
  if (cnt == 0 && !h) return true;
  UHandle resized = reinterpret_cast<UHandle>(h);
  const ZvErr err = DSSetHandleSizeOrNewHandle(&resized, static_cast<uint32_t>(cnt) + sizeof(int32_t));
  if (err != kNoError) {
    *error = err == kOutOfMemory ? kStringDataNoMemory : err;
    return false;
  }
  h = reinterpret_cast<LStrHandle>(resized);
  std::memcpy(slot, &h, sizeof h);
  if (cnt) CopyText((*h)->str, text, static_cast<size_t>(cnt));
  (*h)->cnt = cnt;
  return true;
}

}  // namespace

std::atomic<bool> TDDataPlan::s_plansEnabled{true};

void TDSetDataPlansEnabled(bool on) { TDDataPlan::s_plansEnabled.store(on, std::memory_order_relaxed); }
bool TDDataPlansEnabled() { return TDDataPlan::s_plansEnabled.load(std::memory_order_relaxed); }

namespace {

// The lanes' instructions: byte permutations and byte masks of 64-byte
// registers, and the system's saving of those registers.
bool PermutesBytes() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

}  // namespace

std::atomic<bool> TDDataPlan::s_lanes{PermutesBytes()};

void TDSetDataPlanLanesEnabled(bool on) { TDDataPlan::s_lanes.store(on && PermutesBytes(), std::memory_order_relaxed); }

// --- Building -------------------------------------------------------------------

// Lays the elements of a cluster, nested clusters included, into the three
// programs: first as drafts (one per unit of the walk, with the fields it
// holds), then grouped into steps.
class TDDataPlan::Builder {
 public:
  explicit Builder(TDDataPlan& plan) : m_plan(plan), m_dsAlign(TDGetDSAlign()) {}

  bool Lay(const TDClusterImp& cluster, uint32_t start);
  bool Finish(const TDClusterImp& cluster);

 private:
  struct Field {
    uint32_t offset;
    uint32_t width;
    uint32_t count;
  };
  struct Draft {
    Unit unit;
    Op op;
    uint32_t fields, fieldsEnd;
  };
  struct Drafts {
    std::vector<Draft, ZVAllocator<Draft>> units;
    std::vector<Field, ZVAllocator<Field>> fields;
  };

  bool Element(const TDImp& type, uint32_t at);
  void Leaf(Drafts& d, const TDImp& type, uint32_t at, Op op, uint32_t width, uint32_t count);
  void Group(const Drafts& d, Program& p, bool segments);
  void AddCode(int16_t code);
  bool Pieces(const Program& p, std::vector<Pair, ZVAllocator<Pair>>& pairs,
              std::vector<Piece, ZVAllocator<Piece>>& pieces, std::vector<uint32_t, ZVAllocator<uint32_t>>* strings);
  void Record();
  void Lanes(bool reading);

  TDDataPlan& m_plan;
  const int32_t m_dsAlign;
  Drafts m_write;
  Drafts m_read;
  // While the elements of a nested cluster that writes itself as one block
  // are laid in, the draft of that block collects their fields.
  Draft* m_writeBlock = nullptr;
};

// The walk aligns each element's address; with the data at a multiple of
// every alignment in the plan, that is the element's offset aligned the same
// way, at every level. Layouts where that does not hold are not planned.
bool TDDataPlan::Builder::Lay(const TDClusterImp& cluster, uint32_t start) {
  uint32_t relative = 0;
  for (uint32_t i = 0; i < cluster.GetNumElts(); ++i) {
    const TDImp* type = cluster.GetEltTDNoCopy(i).get();
    if (!type) return false;
    const uint32_t alignment = HostAlignment(*type, m_dsAlign);
    if (!PowerOfTwo(alignment)) return false;
    if (alignment > m_plan.m_baseAlign) m_plan.m_baseAlign = alignment;
    const int aligned = type->AlignDatumCore(static_cast<int>(relative), nullptr);
    const int32_t size = type->DataSizeCore(nullptr);
    if (aligned < 0 || size < 0) return false;
    const uint32_t at = start + static_cast<uint32_t>(aligned);
    if (type->AlignDatumCore(static_cast<int>(start + relative), nullptr) != static_cast<int>(at)) return false;
    if (type->HasNoData()) {
      // Nothing to lay in, whatever the element expands to. A comparison
      // registered for a kind such types are made of would still be asked
      // about it, and then takes the place of the checks.
      for (int16_t code : {kTDClusterCode, kTDVoidCode, kTDVoidBlockCode, kTDRepeatedBlockCode}) AddCode(code);
    } else if (!Element(*type, at)) {
      return false;
    }
    relative = static_cast<uint32_t>(aligned) + static_cast<uint32_t>(size);
  }
  return true;
}

bool TDDataPlan::Builder::Element(const TDImp& type, uint32_t at) {
  const TDDataStep step = type.DataStep();
  const uint32_t size = static_cast<uint32_t>(type.DataSizeCore(nullptr));
  const int16_t code = BaseCode(type.GetTypeCode());
  Check check{TDStepKind::kWalk, step.order, step.width, size, at, &type};
  switch (step.kind) {
    case TDStepKind::kInline: {
      const auto& nested = static_cast<const TDClusterImp&>(type);
      AddCode(code);
      // Writing, a nested cluster of plain numbers without padding writes
      // itself as one block under a converter that keeps the stored order,
      // so it stays one unit; a cluster of one element hands its datum to
      // that element, and is never such a block.
      const bool delegates = nested.GetNumElts() == 1 && nested.GetEltTDNoCopy(0) &&
                             nested.GetEltTDNoCopy(0)->DataSizeCore(nullptr) == static_cast<int32_t>(size);
      Draft* outer = m_writeBlock;
      if (!outer && !delegates && nested.BlockCopyableSize() > 0) {
        m_write.units.push_back(
            Draft{Unit{&type, at}, Op::kFields, static_cast<uint32_t>(m_write.fields.size()), 0});
        m_writeBlock = &m_write.units.back();
      }
      const bool laid = Lay(nested, at);
      if (m_writeBlock && !outer) {
        m_writeBlock->fieldsEnd = static_cast<uint32_t>(m_write.fields.size());
        m_writeBlock = nullptr;
      }
      return laid;
    }
    case TDStepKind::kNumber:
      if ((step.width == 1 || step.width == 2 || step.width == 4 || step.width == 8) && step.components &&
          size == static_cast<uint32_t>(step.width) * step.components) {
        Leaf(m_write, type, at, Op::kFields, step.width, step.components);
        if (step.readAsStored) {
          Leaf(m_read, type, at, Op::kFields, step.width, step.components);
        } else {
          Leaf(m_read, type, at, Op::kUnit, 0, 0);
        }
        check.kind = TDStepKind::kNumber;
        AddCode(code);
        break;
      }
      Leaf(m_write, type, at, Op::kUnit, 0, 0);
      Leaf(m_read, type, at, Op::kUnit, 0, 0);
      break;
    case TDStepKind::kBoolean:
      if (size == 1) {
        Leaf(m_write, type, at, Op::kFields, 1, 1);
        Leaf(m_read, type, at, Op::kFields, 1, 1);
        check.kind = TDStepKind::kBoolean;
        AddCode(code);
        if (step.fromVersion > m_plan.m_fromVersion) m_plan.m_fromVersion = step.fromVersion;
        break;
      }
      Leaf(m_write, type, at, Op::kUnit, 0, 0);
      Leaf(m_read, type, at, Op::kUnit, 0, 0);
      break;
    case TDStepKind::kLStr:
      if (size == sizeof(LStrHandle)) {
        Leaf(m_write, type, at, Op::kLStr, 0, 0);
        Leaf(m_read, type, at, Op::kLStr, 0, 0);
        check.kind = TDStepKind::kLStr;
        AddCode(code);
        m_plan.m_hasLStr = true;
        break;
      }
      Leaf(m_write, type, at, Op::kUnit, 0, 0);
      Leaf(m_read, type, at, Op::kUnit, 0, 0);
      break;
    default:
      Leaf(m_write, type, at, Op::kUnit, 0, 0);
      Leaf(m_read, type, at, Op::kUnit, 0, 0);
      break;
  }
  m_plan.m_checks.push_back(check);
  return true;
}

void TDDataPlan::Builder::Leaf(Drafts& d, const TDImp& type, uint32_t at, Op op, uint32_t width, uint32_t count) {
  if (&d == &m_write && m_writeBlock) {
    // Inside a block: its fields, or (for an element it cannot move itself)
    // the block goes through its kind.
    if (op == Op::kFields) {
      d.fields.push_back(Field{at, width, count});
    } else {
      m_writeBlock->op = Op::kUnit;
    }
    return;
  }
  const uint32_t first = static_cast<uint32_t>(d.fields.size());
  if (op == Op::kFields) d.fields.push_back(Field{at, width, count});
  d.units.push_back(Draft{Unit{&type, at}, op, first, static_cast<uint32_t>(d.fields.size())});
}

void TDDataPlan::Builder::AddCode(int16_t code) {
  for (int16_t c : m_plan.m_checkedCodes) {
    if (c == code) return;
  }
  m_plan.m_checkedCodes.push_back(code);
}

void TDDataPlan::Builder::Group(const Drafts& d, Program& p, bool segments) {
  for (const Draft& draft : d.units) p.units.push_back(draft.unit);
  const uint32_t n = static_cast<uint32_t>(d.units.size());
  for (uint32_t i = 0; i < n;) {
    Step step{};
    step.op = d.units[i].op;
    step.offset = d.units[i].unit.offset;
    step.units = i;
    uint32_t end = i + 1;
    if (step.op == Op::kFields) {
      while (end < n && d.units[end].op == Op::kFields) ++end;
      // Stream positions in field order; runs of one width merge values that
      // follow one another in memory and in the stream.
      std::vector<Run, ZVAllocator<Run>> byWidth[4];
      for (uint32_t u = i; u < end; ++u) {
        for (uint32_t f = d.units[u].fields; f < d.units[u].fieldsEnd; ++f) {
          const Field& field = d.fields[f];
          const uint32_t group = field.width == 1 ? 0 : field.width == 2 ? 1 : field.width == 4 ? 2 : 3;
          std::vector<Run, ZVAllocator<Run>>& runs = byWidth[group];
          Run* last = runs.empty() ? nullptr : &runs.back();
          if (last && last->offset + last->count * field.width == field.offset &&
              last->stream + last->count * field.width == step.bytes) {
            last->count += field.count;
          } else {
            runs.push_back(Run{field.offset, step.bytes, field.count});
          }
          step.bytes += field.width * field.count;
        }
      }
      step.runs[0] = static_cast<uint32_t>(p.runs.size());
      for (uint32_t g = 0; g < 4; ++g) {
        p.runs.insert(p.runs.end(), byWidth[g].begin(), byWidth[g].end());
        step.runs[g + 1] = static_cast<uint32_t>(p.runs.size());
      }
    }
    step.unitsEnd = end;
    p.steps.push_back(step);
    i = end;
  }
  // Writing reserves the room of consecutive fields and strings at once.
  const uint32_t steps = static_cast<uint32_t>(p.steps.size());
  for (uint32_t i = 0; i < steps; ++i) {
    Step& step = p.steps[i];
    step.segmentEnd = i + 1;
    if (!segments || step.op == Op::kUnit) continue;
    if (i > 0 && p.steps[i - 1].op != Op::kUnit) {
      step.segmentEnd = p.steps[i - 1].segmentEnd;
      step.segmentBytes = p.steps[i - 1].segmentBytes;
      continue;
    }
    uint32_t end = i;
    uint32_t bytes = 0;
    for (; end < steps && p.steps[end].op != Op::kUnit; ++end) {
      bytes += p.steps[end].op == Op::kLStr ? static_cast<uint32_t>(sizeof(int32_t)) : p.steps[end].bytes;
    }
    step.segmentEnd = end;
    step.segmentBytes = bytes;
  }
}

bool TDDataPlan::Builder::Finish(const TDClusterImp& cluster) {
  const uint32_t alignment = HostAlignment(cluster, m_dsAlign);
  if (!PowerOfTwo(alignment)) return false;
  if (alignment > m_plan.m_baseAlign) m_plan.m_baseAlign = alignment;
  // After its elements, the walk aligns the address for the next datum.
  uint32_t end = 0;
  for (uint32_t i = 0; i < cluster.GetNumElts(); ++i) {
    const TDImp* type = cluster.GetEltTDNoCopy(i).get();
    end = static_cast<uint32_t>(type->AlignDatumCore(static_cast<int>(end), nullptr) + type->DataSizeCore(nullptr));
  }
  const int stride = cluster.AlignDatumCore(static_cast<int>(end), nullptr);
  // A datum without storage consumes nothing the walk could count on; its
  // repeats are left to the walk.
  if (stride <= 0 || cluster.DataSizeCore(nullptr) == 0) return false;
  m_plan.m_stride = static_cast<uint32_t>(stride);
  Group(m_write, m_plan.m_write, true);
  Group(m_read, m_plan.m_read, false);
  m_plan.m_blockSize = cluster.BlockCopyableSize();
  uint64_t fixed = 0;
  for (const Step& step : m_plan.m_read.steps) {
    if (step.op == Op::kUnit) {
      fixed = 0;
      break;
    }
    fixed += step.op == Op::kLStr ? sizeof(int32_t) : step.bytes;
  }
  m_plan.m_readFixed = fixed <= 0xFFFFFFFF ? static_cast<uint32_t>(fixed) : 0;
  Record();
  // A cluster of one element that fills it hands its data to that element.
  const TDImp* only = cluster.GetNumElts() == 1 ? cluster.GetEltTDNoCopy(0).get() : nullptr;
  m_plan.m_takesData = !(only && only->DataSizeCore(nullptr) == cluster.DataSizeCore(nullptr));
  m_plan.m_dsAlign = m_dsAlign;
  m_plan.m_usable = true;
  return true;
}

// A program of fields and strings only is one segment: its values go into
// flat lists, one piece up to each string. Long runs of values (arrays in a
// cluster) keep to the segment loop, which moves each run at once. False,
// with nothing laid out, for any other program.
bool TDDataPlan::Builder::Pieces(const Program& p, std::vector<Pair, ZVAllocator<Pair>>& pairs,
                                 std::vector<Piece, ZVAllocator<Piece>>& pieces,
                                 std::vector<uint32_t, ZVAllocator<uint32_t>>* strings) {
  constexpr uint32_t kMostPairs = 256;
  if (p.steps.empty()) return false;
  uint32_t values = 0;
  for (const Step& step : p.steps) {
    if (step.op == Op::kUnit) return false;
    if (step.op == Op::kFields) {
      for (uint32_t r = step.runs[0]; r < step.runs[4]; ++r) values += p.runs[r].count;
    }
  }
  if (values > kMostPairs) return false;
  // The values of each width of the pieces before the current one are laid
  // out; the current piece collects its own by width until its string.
  std::vector<Pair, ZVAllocator<Pair>> byWidth[4];
  uint32_t at = 0;
  auto close = [&](uint32_t string) {
    Piece piece{};
    for (uint32_t g = 0; g < 4; ++g) {
      piece.pairs[g] = static_cast<uint32_t>(pairs.size());
      pairs.insert(pairs.end(), byWidth[g].begin(), byWidth[g].end());
      byWidth[g].clear();
    }
    piece.pairs[4] = static_cast<uint32_t>(pairs.size());
    piece.bytes = at;
    piece.string = string;
    piece.lane = kNoLane;
    pieces.push_back(piece);
    at = 0;
  };
  for (const Step& step : p.steps) {
    if (step.op == Op::kLStr) {
      close(step.offset);
      if (strings) strings->push_back(step.offset);
      continue;
    }
    for (uint32_t g = 0; g < 4; ++g) {
      const uint32_t width = 1u << g;
      for (uint32_t r = step.runs[g]; r < step.runs[g + 1]; ++r) {
        const Run& run = p.runs[r];
        for (uint32_t v = 0; v < run.count; ++v) {
          byWidth[g].push_back(Pair{run.offset + v * width, at + run.stream + v * width});
        }
      }
    }
    at += step.bytes;
  }
  if (at || pieces.empty()) close(kNoString);
  return true;
}

void TDDataPlan::Builder::Record() {
  if (Pieces(m_plan.m_write, m_plan.m_pairs, m_plan.m_pieces, &m_plan.m_stringOffsets)) {
    m_plan.m_recordBytes = m_plan.m_write.steps[0].segmentBytes;
    m_plan.m_record = true;
    Lanes(false);
    m_plan.m_writeByLanes = !m_plan.m_lanes.empty();
  }
  if (m_plan.m_readFixed && Pieces(m_plan.m_read, m_plan.m_readPairs, m_plan.m_readPieces, nullptr)) {
    m_plan.m_readRecord = true;
    Lanes(true);
    m_plan.m_readByLanes = !m_plan.m_readLanes.empty();
  }
}

// A lane for each piece of the record's write, and of its read, of two values
// or more that one permutation moves. Writing, stream byte j of the piece is
// window byte order[j]; reading, window byte j is stream byte order[j]. A read
// stores into the datum with a mask over the values' bytes, and its string's
// handle is taken before that store; a later string whose handle lies under
// the 64 bytes the store spans would be loaded from a masked store that the
// processor cannot forward, so such a piece keeps its lists.
void TDDataPlan::Builder::Lanes(bool reading) {
  const std::vector<Pair, ZVAllocator<Pair>>& pairs = reading ? m_plan.m_readPairs : m_plan.m_pairs;
  std::vector<Piece, ZVAllocator<Piece>>& pieces = reading ? m_plan.m_readPieces : m_plan.m_pieces;
  std::vector<Lane, ZVAllocator<Lane>>& lanes = reading ? m_plan.m_readLanes : m_plan.m_lanes;
  for (size_t p = 0; p < pieces.size(); ++p) {
    Piece& piece = pieces[p];
    if (piece.pairs[4] - piece.pairs[0] < 2 || piece.bytes > 64) continue;
    uint32_t low = 0xFFFFFFFFu, high = 0;
    for (uint32_t g = 0; g < 4; ++g) {
      for (uint32_t i = piece.pairs[g]; i < piece.pairs[g + 1]; ++i) {
        if (pairs[i].from < low) low = pairs[i].from;
        if (pairs[i].from + (1u << g) > high) high = pairs[i].from + (1u << g);
      }
    }
    if (high - low > 64) continue;
    bool covers = false;
    for (size_t later = p + 1; reading && later < pieces.size(); ++later) {
      const uint32_t slot = pieces[later].string;
      if (slot != kNoString && slot + sizeof(LStrHandle) > low && slot < low + 64) covers = true;
    }
    if (covers) continue;
    Lane lane{};
    lane.window = low;
    lane.streamBytes = piece.bytes == 64 ? ~uint64_t{0} : (uint64_t{1} << piece.bytes) - 1;
    for (uint32_t g = 0; g < 4; ++g) {
      const uint32_t width = 1u << g;
      for (uint32_t i = piece.pairs[g]; i < piece.pairs[g + 1]; ++i) {
        const uint32_t at = pairs[i].from - low;
        for (uint32_t k = 0; k < width; ++k) {
          const uint32_t stream = pairs[i].to + k, reversed = pairs[i].to + width - 1 - k;
          if (reading) {
            lane.asStored[at + k] = static_cast<uint8_t>(stream);
            lane.reversed[at + k] = static_cast<uint8_t>(reversed);
          } else {
            lane.asStored[stream] = static_cast<uint8_t>(at + k);
            lane.reversed[stream] = static_cast<uint8_t>(at + width - 1 - k);
          }
          lane.windowBytes |= uint64_t(1) << (at + k);
        }
      }
    }
    piece.lane = static_cast<uint32_t>(lanes.size());
    lanes.push_back(lane);
  }
}

TDDataPlan* TDDataPlan::Unplannable() {
  // Static storage, not the core heap: the marker outlives any stop of the
  // core and holds nothing.
  static TDDataPlan none;
  return &none;
}

TDDataPlan* TDDataPlan::Build(const TDClusterImp& cluster) {
  TDDataPlan* plan = new (std::nothrow) TDDataPlan();
  if (!plan) return nullptr;
  try {
    Builder builder(*plan);
    if (builder.Lay(cluster, 0) && builder.Finish(cluster)) {
      plan->PrepareComparison();
      return plan;
    }
  } catch (...) {
    delete plan;
    return nullptr;
  }
  delete plan;
  return Unplannable();
}

void TDDataPlan::PrepareComparison() {
  m_compareSteps.reserve(m_checks.size());
  for (const Check& c : m_checks) {
    CompareOp op = CompareOp::kWalk;
    if (c.kind == TDStepKind::kBoolean) {
      op = CompareOp::kBoolean;
    } else if (c.kind == TDStepKind::kLStr) {
      op = CompareOp::kLStr;
    } else if (c.kind == TDStepKind::kNumber) {
      const uint32_t w = c.width == 1 ? 0 : c.width == 2 ? 1 : c.width == 4 ? 2 : 3;
      switch (c.order) {
        case TDStepOrder::kSigned:
          op = static_cast<CompareOp>(static_cast<uint32_t>(CompareOp::kInt8) + w);
          break;
        case TDStepOrder::kUnsigned:
          op = static_cast<CompareOp>(static_cast<uint32_t>(CompareOp::kUInt8) + w);
          break;
        case TDStepOrder::kFloat:
          op = c.width == 4 ? CompareOp::kFloat32 : CompareOp::kFloat64;
          break;
        default:
          op = CompareOp::kBytes;
          break;
      }
    }
    m_compareSteps.push_back(CompareStep{op, c.size, c.offset, c.type});
  }
  PrepareRecordForm();
}

// The words of the record form: each next byte of a number or Boolean not yet
// covered starts a word (moved back to end with the elements when it would
// pass their end), which covers the numbers' and Booleans' bytes among its
// eight. Only the elements' bytes are read, padding included; the mask leaves
// the padding out.
void TDDataPlan::PrepareRecordForm() {
  if (!m_usable) return;
  RecordForm form;
  uint32_t end = 0;
  for (const CompareStep& c : m_compareSteps) {
    if (c.op == CompareOp::kWalk) return;
    const uint32_t size = c.op == CompareOp::kLStr ? static_cast<uint32_t>(sizeof(LStrHandle)) : c.size;
    if (c.offset + size > end) end = c.offset + size;
  }
  std::vector<bool, ZVAllocator<bool>> fixed(end, false);
  for (const CompareStep& c : m_compareSteps) {
    if (c.op == CompareOp::kLStr) {
      if (form.strings == kMostRecordStrings) return;
      form.stringAt[form.strings++] = c.offset;
      continue;
    }
    for (uint32_t i = 0; i < c.size; ++i) fixed[c.offset + i] = true;
  }
  for (uint32_t at = 0; at < end; ++at) {
    if (!fixed[at]) continue;
    if (end < 8 || form.words == kMostRecordWords) return;
    const uint32_t start = at + 8 <= end ? at : end - 8;
    uint8_t bytes[8] = {};
    for (uint32_t i = 0; i < 8; ++i) {
      if (start + i >= at && fixed[start + i]) bytes[i] = 0xFF;
    }
    uint64_t mask;
    std::memcpy(&mask, bytes, sizeof mask);
    form.word[form.words++] = RecordWord{start, mask};
    at = start + 7;
  }
  form.present = true;
  m_recordForm = form;
}

bool TDDataPlan::Usable() const {
  return m_usable && s_plansEnabled.load(std::memory_order_relaxed) && TDGetDSAlign() == m_dsAlign;
}

inline bool TDDataPlan::Applies(const void* data, int32_t count) const {
  if (!data) return false;
  if (reinterpret_cast<uintptr_t>(data) & (m_baseAlign - 1)) return false;
  // Each datum after the first must lie as well aligned as the first.
  return count <= 1 || m_stride % m_baseAlign == 0;
}

// --- Writing ----------------------------------------------------------------------

int32_t TDDataPlan::WriteUnits(const Program& p, uint32_t first, uint32_t end, QXDataWriter* writer,
                               const uint8_t* datum, int32_t* error) const {
  int32_t written = 0;
  for (uint32_t u = first; u < end && *error == 0; ++u) {
    written += p.units[u].type->WriteData(writer, datum + p.units[u].offset, 1, error);
  }
  return written;
}

template <class Stream, bool kKnown>
__attribute__((always_inline)) inline NumberByteOrder TDDataPlan::OrderFor(const Stream* stream, const void* data,
                                                                    int32_t count) const {
  if (!stream || !Applies(data, count)) return NumberByteOrder::kOwn;
  const NumberByteOrder order = kKnown ? stream->KnownPlannedByteOrder() : stream->PlannedByteOrder();
  if (order == NumberByteOrder::kOwn) return order;
  // Only the library's own stream classes get here; they keep the getters of
  // the stream class, which are therefore called directly.
  if (!stream->Stream::GetBuffer()) return NumberByteOrder::kOwn;
  if (m_fromVersion && stream->Stream::GetVersion() < m_fromVersion) return NumberByteOrder::kOwn;
  if (m_hasLStr && stream->GetStringDataConversionOptions() != kStringDataAsStored) return NumberByteOrder::kOwn;
  return order;
}

// A datum of numbers, Booleans and strings: the room for all of it, then
// its moves. What the segment loop below does, without its bookkeeping.
template <bool kReverse, bool kLanes>
__attribute__((always_inline)) inline int32_t TDDataPlan::WriteRecords(QXDataWriter* writer, const uint8_t* datum,
                                                                       int32_t count, int32_t* error) const {
  OutputBuf* buffer = writer->QXDataWriter::GetBuffer();
  const Pair* const pairs = m_pairs.data();
  const Piece* const pieces = m_pieces.data();
  const Piece* const piecesEnd = pieces + m_pieces.size();
  const uint32_t* const strings = m_stringOffsets.data();
  const uint32_t stringCount = static_cast<uint32_t>(m_stringOffsets.size());
  int32_t total = 0;
  for (int32_t n = 0; n < count && *error == 0; ++n, datum += m_stride) {
    bool sound = writer->QXDataWriter::GetError() == kNoError;
    uint64_t bytes = m_recordBytes;
    for (uint32_t s = 0; sound && s < stringCount; ++s) sound = AddStringText(datum + strings[s], &bytes);
    uint8_t* out = nullptr;
    sound = sound && ReserveRoom(buffer, bytes, &out);
    if (!sound) {
      total += WriteUnits(m_write, 0, static_cast<uint32_t>(m_write.units.size()), writer, datum, error);
      continue;
    }
    total += static_cast<int32_t>(bytes);
    if (!out) continue;
    const uint8_t* const end = out + bytes;
    for (const Piece* piece = pieces; piece != piecesEnd; ++piece) {
      if (kLanes && piece->lane != kNoLane && end - out >= 64) {
        LaneOut(m_lanes[piece->lane], kReverse, datum, out);
      } else {
        MovePairs<uint8_t, false>(pairs + piece->pairs[0], pairs + piece->pairs[1], datum, out);
        MovePairs<uint16_t, kReverse>(pairs + piece->pairs[1], pairs + piece->pairs[2], datum, out);
        MovePairs<uint32_t, kReverse>(pairs + piece->pairs[2], pairs + piece->pairs[3], datum, out);
        MovePairs<uint64_t, kReverse>(pairs + piece->pairs[3], pairs + piece->pairs[4], datum, out);
      }
      out += piece->bytes;
      if (piece->string == kNoString) continue;
      const LStrHandle h = HandleAt(datum + piece->string);
      const int32_t cnt = h && *h ? (*h)->cnt : 0;
      const uint32_t word = Swap32(static_cast<uint32_t>(cnt), kReverse);
      std::memcpy(out, &word, sizeof word);
      out += sizeof word;
      if (cnt > 0) {
        CopyText(out, (*h)->str, static_cast<size_t>(cnt));
        out += cnt;
      }
    }
  }
  return total;
}

template <bool kReverse>
__attribute__((target("avx512f,avx512bw,avx512vbmi"), noinline)) int32_t TDDataPlan::WriteRecordsByLanes(
    QXDataWriter* writer, const uint8_t* datum, int32_t count, int32_t* error) const {
  return WriteRecords<kReverse, true>(writer, datum, count, error);
}

// The one choice of how the numbers move once the plan applies: by the copy
// of the record's write compiled for the lanes where it has lanes and the
// processor takes them (straight to it, without another frame), else by the
// lists.
inline int32_t TDDataPlan::WriteInOrder(QXDataWriter* writer, const uint8_t* datum, int32_t count, bool reverse,
                                        int32_t* error) const {
  if (m_writeByLanes && s_lanes.load(std::memory_order_relaxed)) {
    return reverse ? WriteRecordsByLanes<true>(writer, datum, count, error)
                   : WriteRecordsByLanes<false>(writer, datum, count, error);
  }
  return WriteByLists(writer, datum, count, reverse, error);
}

bool TDDataPlan::Write(QXDataWriter* writer, const void* data, int32_t count, int32_t* error,
                       int32_t* written) const {
  const NumberByteOrder order = OrderFor(writer, data, count);
  if (order == NumberByteOrder::kOwn) return false;
  *written = WriteInOrder(writer, static_cast<const uint8_t*>(data), count, order == NumberByteOrder::kReversed, error);
  return true;
}

// What the stream's order needs no call for is decided here; anything else,
// a stream's first use included, goes the whole way apart, so that this
// entry keeps no frame.
int32_t TDDataPlan::WriteFor(const TDClusterImp& cluster, QXDataWriter* writer, const void* data, int32_t count,
                             int32_t* error) const {
  const NumberByteOrder order = OrderFor<QXDataWriter, true>(writer, data, count);
  if (order == NumberByteOrder::kOwn) return WriteOrWalk(cluster, writer, data, count, error);
  return WriteInOrder(writer, static_cast<const uint8_t*>(data), count, order == NumberByteOrder::kReversed, error);
}

__attribute__((noinline)) int32_t TDDataPlan::WriteOrWalk(const TDClusterImp& cluster, QXDataWriter* writer,
                                                          const void* data, int32_t count, int32_t* error) const {
  int32_t written = 0;
  if (Write(writer, data, count, error, &written)) return written;
  return cluster.WriteDataInGeneral(true, writer, data, count, error);
}

__attribute__((noinline)) int32_t TDDataPlan::WriteByLists(QXDataWriter* writer, const uint8_t* datum, int32_t count,
                                                           bool reverse, int32_t* error) const {
  if (m_record) {
    return reverse ? WriteRecords<true, false>(writer, datum, count, error)
                   : WriteRecords<false, false>(writer, datum, count, error);
  }
  return WriteSegments(writer, datum, count, reverse, error);
}

// Any other datum: step by step, the room of consecutive fields and strings
// reserved at once.
__attribute__((noinline)) int32_t TDDataPlan::WriteSegments(QXDataWriter* writer, const uint8_t* datum, int32_t count,
                                                            bool reverse, int32_t* error) const {
  OutputBuf* buffer = writer->QXDataWriter::GetBuffer();
  const Program& p = m_write;
  const uint32_t steps = static_cast<uint32_t>(p.steps.size());
  int32_t total = 0;
  for (int32_t n = 0; n < count && *error == 0; ++n, datum += m_stride) {
    for (uint32_t i = 0; i < steps && *error == 0;) {
      const Step& step = p.steps[i];
      if (step.op == Op::kUnit) {
        total += p.units[step.units].type->WriteData(writer, datum + step.offset, 1, error);
        ++i;
        continue;
      }
      const uint32_t end = step.segmentEnd;
      const uint32_t firstUnit = step.units;
      const uint32_t endUnit = p.steps[end - 1].unitsEnd;
      // The room of the whole segment: the fixed bytes and the strings' text,
      // each string checked as the writer checks it.
      bool sound = writer->QXDataWriter::GetError() == kNoError;
      uint64_t bytes = step.segmentBytes;
      for (uint32_t s = i; sound && s < end; ++s) {
        if (p.steps[s].op == Op::kLStr) sound = AddStringText(datum + p.steps[s].offset, &bytes);
      }
      uint8_t* out = nullptr;
      sound = sound && ReserveRoom(buffer, bytes, &out);
      if (!sound) {
        // As the walk goes: each unit through its kind, which meets whatever
        // made the plan step back at the same place the walk would.
        total += WriteUnits(p, firstUnit, endUnit, writer, datum, error);
        i = end;
        continue;
      }
      if (out) {
        for (uint32_t s = i; s < end; ++s) {
          const Step& part = p.steps[s];
          if (part.op == Op::kFields) {
            if (reverse) {
              MoveFields<true, true>(part, p.runs.data(), datum, out);
            } else {
              MoveFields<false, true>(part, p.runs.data(), datum, out);
            }
            out += part.bytes;
            continue;
          }
          const LStrHandle h = HandleAt(datum + part.offset);
          const int32_t cnt = h && *h ? (*h)->cnt : 0;
          const uint32_t word = Swap32(static_cast<uint32_t>(cnt), reverse);
          std::memcpy(out, &word, sizeof word);
          out += sizeof word;
          if (cnt > 0) {
            std::memcpy(out, (*h)->str, static_cast<size_t>(cnt));
            out += cnt;
          }
        }
      }
      total += static_cast<int32_t>(bytes);
      i = end;
    }
  }
  return total;
}

// --- Reading ----------------------------------------------------------------------

int32_t TDDataPlan::ReadUnits(const Program& p, uint32_t first, uint32_t end, QXDataReader* reader, uint8_t* datum,
                              int32_t* error) const {
  int32_t consumed = 0;
  for (uint32_t u = first; u < end && *error == 0; ++u) {
    consumed += p.units[u].type->ReadData(reader, datum + p.units[u].offset, 1, error);
  }
  return consumed;
}

// A datum whose bytes the memory input holds whole: the string counts are
// checked first, with nothing done yet, and the datum is then read in one pass
// that asks the input for nothing. False, having done nothing, when the input
// does not hold the whole datum or a count is negative: the steps then meet
// that where the walk does. A string whose handle cannot be sized stops the
// datum as its kind does, after its count word.
template <bool kReverse>
__attribute__((flatten, always_inline)) inline bool TDDataPlan::ReadWhole(MemInputBuf* input, uint8_t* datum, int32_t* error, uint32_t* consumed) const {
  const uint32_t available = input->Available();
  if (available < m_readFixed) return false;
  const uint8_t* const in = input->Next();
  const Step* const first = m_read.steps.data();
  const Step* const last = first + m_read.steps.size();
  const Run* const runs = m_read.runs.data();
  if (m_hasLStr) {
    uint32_t at = 0;
    uint32_t whole = m_readFixed;
    for (const Step* step = first; step != last; ++step) {
      if (step->op == Op::kFields) {
        at += step->bytes;
        continue;
      }
      // The count word lies within the fixed bytes and the text before it,
      // which `whole` already holds.
      const int32_t cnt = static_cast<int32_t>(Swap32(LoadWord(in + at), kReverse));
      if (cnt < 0 || static_cast<uint32_t>(cnt) > available - whole) return false;
      whole += static_cast<uint32_t>(cnt);
      at += static_cast<uint32_t>(sizeof(int32_t)) + static_cast<uint32_t>(cnt);
    }
  }
  uint32_t at = 0;
  for (const Step* step = first; step != last; ++step) {
    if (step->op == Op::kFields) {
      MoveFields<kReverse, false>(*step, runs, in + at, datum);
      at += step->bytes;
      continue;
    }
    const int32_t cnt = static_cast<int32_t>(Swap32(LoadWord(in + at), kReverse));
    at += static_cast<uint32_t>(sizeof(int32_t));
    if (!StoreWholeString(datum + step->offset, HandleAt(datum + step->offset), in + at, cnt, error)) {
      input->Advance(at);
      *consumed += at;
      return true;
    }
    at += static_cast<uint32_t>(cnt);
  }
  input->Advance(at);
  *consumed += at;
  return true;
}

// ReadWhole for a datum laid out in pieces: the same checks first, then the
// values of each piece, by its lane or one by one, and its string.
template <bool kReverse, bool kLanes>
__attribute__((always_inline)) inline bool TDDataPlan::ReadRecord(MemInputBuf* input, uint8_t* datum, int32_t* error,
                                                                  uint32_t* consumed) const {
  const uint32_t available = input->Available();
  if (available < m_readFixed) return false;
  const uint8_t* const in = input->Next();
  const Pair* const pairs = m_readPairs.data();
  const Piece* const first = m_readPieces.data();
  const Piece* const last = first + m_readPieces.size();
  if (m_hasLStr) {
    uint32_t at = 0;
    uint32_t whole = m_readFixed;
    for (const Piece* piece = first; piece != last; ++piece) {
      at += piece->bytes;
      if (piece->string == kNoString) continue;
      // The count word lies within the fixed bytes and the text before it,
      // which `whole` already holds.
      const int32_t cnt = static_cast<int32_t>(Swap32(LoadWord(in + at), kReverse));
      if (cnt < 0 || static_cast<uint32_t>(cnt) > available - whole) return false;
      whole += static_cast<uint32_t>(cnt);
      at += static_cast<uint32_t>(sizeof(int32_t)) + static_cast<uint32_t>(cnt);
    }
  }
  uint32_t at = 0;
  for (const Piece* piece = first; piece != last; ++piece) {
    const uint8_t* const from = in + at;
    // Taken before the lane's store, which spans the handle without writing it.
    const LStrHandle h = piece->string == kNoString ? nullptr : HandleAt(datum + piece->string);
    if (kLanes && piece->lane != kNoLane) {
      LaneIn(m_readLanes[piece->lane], kReverse, from, datum);
    } else {
      MovePairsIn<uint8_t, false>(pairs + piece->pairs[0], pairs + piece->pairs[1], from, datum);
      MovePairsIn<uint16_t, kReverse>(pairs + piece->pairs[1], pairs + piece->pairs[2], from, datum);
      MovePairsIn<uint32_t, kReverse>(pairs + piece->pairs[2], pairs + piece->pairs[3], from, datum);
      MovePairsIn<uint64_t, kReverse>(pairs + piece->pairs[3], pairs + piece->pairs[4], from, datum);
    }
    at += piece->bytes;
    if (piece->string == kNoString) continue;
    const int32_t cnt = static_cast<int32_t>(Swap32(LoadWord(in + at), kReverse));
    at += static_cast<uint32_t>(sizeof(int32_t));
    if (!StoreWholeString(datum + piece->string, h, in + at, cnt, error)) {
      input->Advance(at);
      *consumed += at;
      return true;
    }
    at += static_cast<uint32_t>(cnt);
  }
  input->Advance(at);
  *consumed += at;
  return true;
}

// The usual read: one record from memory of the core's own class, which
// holds what remains in one piece. Its class is told by the address of its
// type record alone: where the records were not merged, the steps still read
// it. Any other read goes the general way.
template <bool kReverse, bool kLanes>
__attribute__((always_inline)) inline int32_t TDDataPlan::ReadRecordOrInGeneral(QXDataReader* reader,
                                                                                uint8_t* datum, int32_t count,
                                                                                int32_t* error) const {
  InputBuf* buffer = reader->QXDataReader::GetBuffer();
  if (m_readRecord && count == 1 && *error == 0 && &typeid(*buffer) == &typeid(MemInputBuf) &&
      reader->QXDataReader::GetError() == kNoError) {
    uint32_t total = 0;
    if (ReadRecord<kReverse, kLanes>(static_cast<MemInputBuf*>(buffer), datum, error, &total)) {
      return static_cast<int32_t>(total);
    }
    // Input that does not hold the record whole is met by the steps where
    // the walk meets it.
    return static_cast<int32_t>(ReadSteps(reader, datum, 1, kReverse, error, 0));
  }
  return ReadInGeneral(reader, datum, count, kReverse, error);
}

__attribute__((noinline)) int32_t TDDataPlan::ReadByLists(QXDataReader* reader, uint8_t* datum, int32_t count,
                                                          bool reverse, int32_t* error) const {
  return reverse ? ReadRecordOrInGeneral<true, false>(reader, datum, count, error)
                 : ReadRecordOrInGeneral<false, false>(reader, datum, count, error);
}

// One datum, for processors with the lanes' instructions, which it then has
// inline.
template <bool kReverse>
__attribute__((target("avx512f,avx512bw,avx512vbmi"), noinline)) int32_t TDDataPlan::ReadOneByLanes(
    QXDataReader* reader, uint8_t* datum, int32_t* error) const {
  return ReadRecordOrInGeneral<kReverse, true>(reader, datum, 1, error);
}

// As WriteInOrder; the lanes read one datum at a time.
inline int32_t TDDataPlan::ReadInOrder(QXDataReader* reader, uint8_t* datum, int32_t count, bool reverse,
                                       int32_t* error) const {
  if (count == 1 && m_readByLanes && s_lanes.load(std::memory_order_relaxed)) {
    return reverse ? ReadOneByLanes<true>(reader, datum, error) : ReadOneByLanes<false>(reader, datum, error);
  }
  return ReadByLists(reader, datum, count, reverse, error);
}

bool TDDataPlan::Read(QXDataReader* reader, void* data, int32_t count, int32_t* error, int32_t* consumed) const {
  const NumberByteOrder order = OrderFor(reader, data, count);
  if (order == NumberByteOrder::kOwn) return false;
  *consumed = ReadInOrder(reader, static_cast<uint8_t*>(data), count, order == NumberByteOrder::kReversed, error);
  return true;
}

// As WriteFor.
int32_t TDDataPlan::ReadFor(const TDClusterImp& cluster, QXDataReader* reader, void* data, int32_t count,
                            int32_t* error) const {
  const NumberByteOrder order = OrderFor<QXDataReader, true>(reader, data, count);
  if (order == NumberByteOrder::kOwn) return ReadOrWalk(cluster, reader, data, count, error);
  return ReadInOrder(reader, static_cast<uint8_t*>(data), count, order == NumberByteOrder::kReversed, error);
}

__attribute__((noinline)) int32_t TDDataPlan::ReadOrWalk(const TDClusterImp& cluster, QXDataReader* reader,
                                                         void* data, int32_t count, int32_t* error) const {
  int32_t consumed = 0;
  if (Read(reader, data, count, error, &consumed)) return consumed;
  return cluster.ReadDataInGeneral(true, reader, data, count, error);
}

__attribute__((noinline, flatten)) int32_t TDDataPlan::ReadInGeneral(QXDataReader* reader, uint8_t* datum,
                                                                   int32_t count, bool reverse,
                                                                   int32_t* error) const {
  InputBuf* buffer = reader->QXDataReader::GetBuffer();
  uint32_t total = 0;
  int32_t n = 0;
  if (m_readFixed && &typeid(*buffer) == &typeid(MemInputBuf)) {
    MemInputBuf* const memory = static_cast<MemInputBuf*>(buffer);
    for (; n < count && *error == 0; ++n, datum += m_stride) {
      if (reader->QXDataReader::GetError() != kNoError) break;
      bool whole;
      if (m_readRecord) {
        whole = reverse ? ReadRecord<true, false>(memory, datum, error, &total)
                        : ReadRecord<false, false>(memory, datum, error, &total);
      } else {
        whole = reverse ? ReadWhole<true>(memory, datum, error, &total) : ReadWhole<false>(memory, datum, error, &total);
      }
      if (!whole) break;
    }
    if (n == count || *error != 0) return static_cast<int32_t>(total);
  }
  return static_cast<int32_t>(ReadSteps(reader, datum, count - n, reverse, error, total));
}

// The data from `datum` on, step by step.
__attribute__((noinline)) uint32_t TDDataPlan::ReadSteps(QXDataReader* reader, uint8_t* datum, int32_t count, bool reverse, int32_t* error,
                               uint32_t total) const {
  InputBuf* buffer = reader->QXDataReader::GetBuffer();
  const Program& p = m_read;
  const uint32_t steps = static_cast<uint32_t>(p.steps.size());
  for (int32_t n = 0; n < count && *error == 0; ++n, datum += m_stride) {
    for (uint32_t i = 0; i < steps && *error == 0; ++i) {
      const Step& step = p.steps[i];
      if (step.op == Op::kUnit) {
        total += static_cast<uint32_t>(p.units[step.units].type->ReadData(reader, datum + step.offset, 1, error));
        continue;
      }
      ZvErr status = kNoError;
      if (reader->QXDataReader::GetError() != kNoError) {
        total += static_cast<uint32_t>(ReadUnits(p, step.units, step.unitsEnd, reader, datum, error));
        continue;
      }
      if (step.op == Op::kFields) {
        // A request the input cannot meet consumes nothing.
        const uint8_t* in = buffer->GetBytes(step.bytes, &status);
        if (!in) {
          total += static_cast<uint32_t>(ReadUnits(p, step.units, step.unitsEnd, reader, datum, error));
          continue;
        }
        if (reverse) {
          MoveFields<true, false>(step, p.runs.data(), in, datum);
        } else {
          MoveFields<false, false>(step, p.runs.data(), in, datum);
        }
        total += step.bytes;
        continue;
      }
      // A string of variable length, as its kind reads it: the count is
      // believed only as far as the input holds its bytes, and the handle is
      // sized to the count.
      const uint8_t* word = buffer->GetBytes(sizeof(int32_t), &status);
      if (!word) {
        total += static_cast<uint32_t>(ReadUnits(p, step.units, step.unitsEnd, reader, datum, error));
        continue;
      }
      total += static_cast<uint32_t>(sizeof(int32_t));
      const int32_t cnt = static_cast<int32_t>(Swap32(LoadWord(word), reverse));
      const uint8_t* text = cnt < 0 ? nullptr : buffer->GetBytes(static_cast<uint32_t>(cnt), &status, true);
      if (!text) {
        *error = kOutOfRange;
        continue;
      }
      LStrHandle h = HandleAt(datum + step.offset);
      if (cnt == 0 && !h) continue;
      UHandle resized = reinterpret_cast<UHandle>(h);
      const ZvErr err = DSSetHandleSizeOrNewHandle(&resized, static_cast<uint32_t>(cnt) + sizeof(int32_t));
      if (err != kNoError) {
        *error = err == kOutOfMemory ? kStringDataNoMemory : err;
        continue;
      }
      h = reinterpret_cast<LStrHandle>(resized);
      std::memcpy(datum + step.offset, &h, sizeof h);
      text = buffer->GetBytes(static_cast<uint32_t>(cnt), &status);
      if (cnt) std::memcpy((*h)->str, text, static_cast<size_t>(cnt));
      (*h)->cnt = cnt;
      total += static_cast<uint32_t>(cnt);
    }
  }
  return total;
}
