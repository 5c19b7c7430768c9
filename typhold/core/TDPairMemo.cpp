// The memo of the walks over two types side by side (TDPairMemo.h): an open
// table of pairs, placed by their addresses, that grows as it fills.
#include "TDPairMemo.h"

#include <cstring>
#include <new>

#include "zorvik/ZVMemory.h"

__thread TDPairMemo* tdPairMemo __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

// Slots of a new table: the distinct pairs of a few dozen levels of shared
// sub-types without growing.
constexpr size_t kFirstSlots = 64;

// Gives back a reference the memo took.
void Drop(const TDImp* type) {
  TDImpPtr held;
  held.adopt(const_cast<TDImp*>(type));
}

// Takes a reference for the memo.
const TDImp* Hold(const TDImp* type) {
  TDImpPtr held(const_cast<TDImp*>(type));
  held.release();
  return type;
}

}  // namespace

TDPairMemo::~TDPairMemo() {
  tdPairMemo = nullptr;
  if (!m_slots) return;
  for (size_t i = 0; i <= m_mask; ++i) {
    if (!m_slots[i].a) continue;
    Drop(m_slots[i].a);
    Drop(m_slots[i].b);
  }
  ZVOperatorDelete(m_slots);
}

size_t TDPairMemo::SlotOf(const TDImp* a, const TDImp* b, uint64_t key) const {
  // Each part multiplied by its own odd constant, then the top bits of the
  // product of the sum (Fibonacci hashing) pick the slot: addresses that
  // differ only in a few middle bits still spread.
  const uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a)) * 0xD6E8FEB86659FD93ull +
                         static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b)) * 0xA0761D6478BD642Full +
                         key * 0xE7037ED1A0B428DBull;
  return static_cast<size_t>(((mixed ^ (mixed >> 29)) * 0x9E3779B97F4A7C15ull) >> m_shift);
}

bool TDPairMemo::Find(const TDImp* a, const TDImp* b, uint64_t key, int32_t* answer) const {
  if (!m_slots) return false;
  for (size_t i = SlotOf(a, b, key);; i = (i + 1) & m_mask) {
    const Slot& s = m_slots[i];
    if (!s.a) return false;
    if (s.a == a && s.b == b && s.key == key) {
      *answer = s.answer;
      return true;
    }
  }
}

bool TDPairMemo::Grow() {
  const size_t slots = m_slots ? 2 * (m_mask + 1) : kFirstSlots;
  Slot* block = static_cast<Slot*>(ZVOperatorNew(slots * sizeof(Slot), std::nothrow));
  if (!block) return false;
  std::memset(static_cast<void*>(block), 0, slots * sizeof(Slot));
  Slot* old = m_slots;
  const size_t oldSlots = old ? m_mask + 1 : 0;
  m_slots = block;
  m_mask = slots - 1;
  m_shift = 64;
  for (size_t n = slots; n > 1; n >>= 1) --m_shift;
  for (size_t i = 0; i < oldSlots; ++i) {
    if (!old[i].a) continue;
    size_t j = SlotOf(old[i].a, old[i].b, old[i].key);
    while (m_slots[j].a) j = (j + 1) & m_mask;
    m_slots[j] = old[i];
  }
  ZVOperatorDelete(old);
  return true;
}

void TDPairMemo::Insert(const TDImp* a, const TDImp* b, uint64_t key, int32_t answer) {
  // At most half the slots taken, so that a probe ends soon at a free one.
  if ((!m_slots || 2 * (m_count + 1) > m_mask + 1) && !Grow()) return;
  size_t i = SlotOf(a, b, key);
  while (m_slots[i].a) {
    // A pair already there: a walk of the pair inside itself answered first.
    if (m_slots[i].a == a && m_slots[i].b == b && m_slots[i].key == key) return;
    i = (i + 1) & m_mask;
  }
  m_slots[i] = Slot{Hold(a), Hold(b), key, answer};
  ++m_count;
}
