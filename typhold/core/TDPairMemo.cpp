// The memo of the walks over two types side by side (TDPairMemo.h): its
// entries in the order remembered, searched one by one while they are few and
// through an open table of entry numbers, placed by the pair's addresses,
// beyond.
#include "TDPairMemo.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "zorvik/ZVMemory.h"

__thread TDPairMemo* tdPairMemo __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

// Takes a reference for the memo.
const TDImp* Hold(const TDImp* type) {
  TDImpPtr held(const_cast<TDImp*>(type));
  held.release();
  return type;
}

// Gives back a reference the memo took.
void Drop(const TDImp* type) {
  TDImpPtr held;
  held.adopt(const_cast<TDImp*>(type));
}

}  // namespace

TDPairMemo::~TDPairMemo() {
  tdPairMemo = nullptr;
  for (uint32_t i = 0; i < m_count; ++i) {
    Drop(m_entries[i].a);
    Drop(m_entries[i].b);
  }
  if (m_entries != m_few) ZVOperatorDelete(m_entries);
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
  const Entry* found = nullptr;
  if (!m_slots) {
    for (uint32_t i = 0; i < m_count && !found; ++i) {
      const Entry& e = m_entries[i];
      if (e.a == a && e.b == b && e.key == key) found = &e;
    }
  } else {
    for (size_t i = SlotOf(a, b, key); m_slots[i] && !found; i = (i + 1) & m_mask) {
      const Entry& e = m_entries[m_slots[i] - 1];
      if (e.a == a && e.b == b && e.key == key) found = &e;
    }
  }
  if (found) *answer = found->answer;
  return found != nullptr;
}

void TDPairMemo::Place(uint32_t entry) {
  const Entry& e = m_entries[entry];
  size_t i = SlotOf(e.a, e.b, e.key);
  while (m_slots[i]) i = (i + 1) & m_mask;
  m_slots[i] = entry + 1;
}

// Room for twice the entries, and the table of their numbers at two slots
// an entry.
bool TDPairMemo::Grow() {
  // At most 2^25 entries, whose sizes the 32-bit target can still count.
  if (m_capacity > (uint32_t{1} << 24)) return false;
  const uint32_t capacity = 2 * m_capacity;
  const size_t slots = 2 * static_cast<size_t>(capacity);
  Entry* entries = static_cast<Entry*>(ZVOperatorNew(capacity * sizeof(Entry), std::nothrow));
  uint32_t* table = static_cast<uint32_t*>(ZVOperatorNew(slots * sizeof(uint32_t), std::nothrow));
  if (!entries || !table) {
    ZVOperatorDelete(entries);
    ZVOperatorDelete(table);
    return false;
  }
  std::memcpy(static_cast<void*>(entries), m_entries, m_count * sizeof(Entry));
  std::memset(table, 0, slots * sizeof(uint32_t));
  if (m_entries != m_few) ZVOperatorDelete(m_entries);
  ZVOperatorDelete(m_slots);
  m_entries = entries;
  m_capacity = capacity;
  m_slots = table;
  m_mask = slots - 1;
  m_shift = 64;
  for (size_t n = slots; n > 1; n >>= 1) --m_shift;
  for (uint32_t i = 0; i < m_count; ++i) Place(i);
  return true;
}

void TDPairMemo::Insert(const TDImp* a, const TDImp* b, uint64_t key, int32_t answer) {
  if (m_count == m_capacity && !Grow()) return;
  m_entries[m_count] = Entry{Hold(a), Hold(b), key, answer};
  if (m_slots) Place(m_count);
  ++m_count;
}
