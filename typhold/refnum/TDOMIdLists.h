// What the OMIds whose identity is an ordered list of counted records share
// (the event infos of event-registration OMIds, the subtypes of IVI OMIds):
// the list's hash and table hash, equality, order, the removal of an element and the debug
// lines of the elements. An element may be empty; two empty elements are
// equal, and an empty one sorts first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "typhold/TDContainer.h"
#include "zorvik/DebugStream.h"
#include "zorvik/ZvErr.h"

namespace tdomidlists {

inline uint32_t RotateLeft(uint32_t v, uint32_t n) {
  n &= 31u;
  return n ? (v << n) | (v >> (32u - n)) : v;
}

// hash = rotate-left(hash + element's hash, i mod 32) for i from 1.
template <class List>
uint32_t Hash(uint32_t hash, const List& list) {
  uint32_t i = 1;
  for (const auto& element : list) {
    hash = RotateLeft(hash + (element ? static_cast<uint32_t>(element->GetHashValue()) : 0u), i % 32);
    ++i;
  }
  return hash;
}

// The count, then each element by its table hash (an empty one by a word no
// table hash can be).
template <class List>
void AddTableHash(const List& list, ZVKeyedHasher& hasher) {
  hasher.AddWord(list.size());
  for (const auto& element : list) hasher.AddWord(element ? uint64_t{element->GetTableHash()} : uint64_t{1} << 32);
}

template <class List>
bool Same(const List& a, const List& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i] || !b[i]) {
      if (a[i] || b[i]) return false;
    } else if (!a[i]->IsSameAs(*b[i])) {
      return false;
    }
  }
  return true;
}

// The shorter list first, then the first elements that differ.
template <class List>
int32_t Compare(const List& a, const List& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i] || !b[i]) {
      if (const int32_t c = (a[i] ? 1 : 0) - (b[i] ? 1 : 0)) return c;
    } else if (const int32_t c = a[i]->CompareForSorting(*b[i])) {
      return c;
    }
  }
  return 0;
}

// 1 for an index out of range.
template <class List>
ZvErr Remove(List& list, uint32_t i) {
  if (i >= list.size()) return kBadArgument;
  list.erase(list.begin() + static_cast<ptrdiff_t>(i));
  return kNoError;
}

// "number of elements = n", then for each element "\telement i = {", its
// own lines one tab further in (or "\tNULL"), and "\t\t}"; each behind the
// prefix, as level-0 reports of the given id.
template <class List>
void PrintDebugLines(const unsigned char* prefix, const List& list, uint32_t id) {
  const char* text = prefix ? reinterpret_cast<const char*>(prefix) : "";
  unsigned char inner[256];
  TDExtendDebugPrefix(prefix, inner);
  {
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, id);
    ds << text << "number of elements = " << static_cast<uint32_t>(list.size());
    ds.Process();
  }
  for (size_t i = 0; i < list.size(); ++i) {
    {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo, id);
      ds << text << "\telement " << static_cast<int32_t>(i) << " = {";
      ds.Process();
    }
    if (list[i]) {
      list[i]->PrintDebugStr(inner);
    } else {
      DebugStream ds(__FILE__, __LINE__, kDbgInfo, id);
      ds << text << "\tNULL";
      ds.Process();
    }
    DebugStream ds(__FILE__, __LINE__, kDbgInfo, id);
    ds << text << "\t\t}";
    ds.Process();
  }
}

}  // namespace tdomidlists
