// What the run-time sets and maps share: their ordered trees (Boost's
// red-black tree, one node per element from the core heap), the cursor cell,
// the memory figures they count, the check of a flattened count against the
// input, and the status of an exception caught inside an operation.
#pragma once

#include <cstdint>

#include <boost/container/map.hpp>
#include <boost/container/options.hpp>
#include <boost/container/set.hpp>

#include "typhold/GDataDispatchTable.h"
#include "typhold/QXDataReader.h"
#include "typhold/TDContainer.h"
#include "typhold/TDDataManager.h"
#include "typhold/TDStringBase.h"
#include "zorvik/QXExcept.h"
#include "zorvik/ZVMemory.h"

namespace gcollection {

// The colour of a node lives in its parent pointer: three pointers a node.
using TreeOptions = boost::container::tree_assoc_options<boost::container::optimize_size<true>>::type;

template <class T, class Less>
using OrderedSet = boost::container::set<T, Less, TDElementAllocator<T>, TreeOptions>;

template <class K, class V, class Less>
using OrderedMap = boost::container::map<K, V, Less, TDElementAllocator<std::pair<const K, V>>, TreeOptions>;

// A cursor: the position of one element (or the end) in one container.
template <class Iterator>
struct Cursor : ZVHeapObject {
  Cursor() = default;
  explicit Cursor(Iterator at) : it(at) {}
  Iterator it;
};

// The figures MemoryStats counts, in pointer-sized words as the containers'
// layouts take them (on the 32-bit build: 8 bytes an entry, an integer set 16
// bytes, a string set 20, a generic set 24, a string-keyed map 28, a generic
// map 32).
inline constexpr int32_t kWord = static_cast<int32_t>(sizeof(void*));
inline constexpr int32_t kEntryBytes = 2 * kWord;
inline constexpr int32_t kIntegerSetBytes = 4 * kWord;
inline constexpr int32_t kStringSetBytes = 5 * kWord;
inline constexpr int32_t kGenericSetBytes = 6 * kWord;
inline constexpr int32_t kStringMapBytes = 7 * kWord;
inline constexpr int32_t kGenericMapBytes = 8 * kWord;

// The one comparator of string elements and keys.
inline const LStrHandleTriStateCompareFunctor& StringComparator() {
  static const LStrHandleTriStateCompareFunctor functor;
  return functor;
}

// One string datum's size, the same for every string type.
inline int32_t StringDataSize() {
  static const int32_t size = GetStringTD().DataSizeCore(nullptr);
  return size;
}

}  // namespace gcollection

// The status of the exception being handled (2 for out of memory); use only
// inside a catch block.
#define QX_GCOLLECTION_CAUGHT_STATUS() GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError()
