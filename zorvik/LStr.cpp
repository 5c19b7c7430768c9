// Long strings in handles: the count of an array of LStr handles.
#include "zorvik/DebugStream.h"
#include "zorvik/ZVStrings.h"

ZvErr LStrArraySetCount(LStrArrayHandle* array, int32_t count) {
  if (!array || count < 0) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x5d1e7a21);
    ds << "LStrArraySetCount: " << (array ? "negative count " : "null array address ") << count;
    ds.Process();
    return kBadArgument;
  }
  int32_t old = *array ? (**array)->dimSize : 0;
  for (int32_t i = old - 1; i >= count; --i) {
    LStrHandle& entry = (**array)->elt[i];
    DSDisposeHandle(reinterpret_cast<UHandle>(entry));
    entry = nullptr;
  }
  if (count == 0) {
    if (*array) DSDisposeHandle(reinterpret_cast<UHandle>(*array));
    *array = nullptr;
    return kNoError;
  }
  if (static_cast<size_t>(count) > (UINT32_MAX - kLStrArrayHeaderSize) / sizeof(LStrHandle)) return kOutOfMemory;
  const auto size = static_cast<uint32_t>(kLStrArrayHeaderSize + sizeof(LStrHandle) * static_cast<size_t>(count));
  UHandle h = reinterpret_cast<UHandle>(*array);
  ZvErr err = DSSetHSzOrNewHClr(&h, size);
  *array = reinterpret_cast<LStrArrayHandle>(h);
  // A failed growth leaves the old count, which the handle still covers; a
  // failed shrink still gives the smaller count (its entries are gone).
  if (*array && (err == kNoError || count < old)) (**array)->dimSize = count;
  return err;
}
