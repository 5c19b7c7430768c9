// Ordering two data values of one type: negative, 0 or positive, walking
// arrays and clusters element by element. The host and the kinds may register
// their own comparison for a type code, which then replaces the built-in rule.
//
// Options, handed unchanged to nested comparisons and registered procedures:
// arrayOrder (a missing array sorts after a present one and counts are not
// compared first); x for variant and collection comparisons; y makes plain
// aggregates and refnums compare as raw bytes (equal or not, without a
// meaningful order); z makes numerics compare as raw bytes.
#pragma once

#include <cstdint>

#include "typhold/TD.h"
#include "zorvik/ZvErr.h"

using CompareDataPredicate = bool (*)(const TDR& type);
using CompareDataProc = int32_t (*)(const TDR& type, bool arrayOrder, const void* a, const void* b, int32_t x,
                                    int32_t y, int32_t z);

// CompareDataTDRCore(type, false, a, b, x, y, 0).
int32_t CompareDataTDR(const TDR& type, const void* a, const void* b, int32_t x, int32_t y);
int32_t CompareDataTDRCore(const TDR& type, bool arrayOrder, const void* a, const void* b, int32_t x, int32_t y,
                           int32_t z);
// Adds a datum to a keyed hash wherever data that compare equal
// (CompareDataTDR answers 0) are equal in their bytes: integers, Booleans and
// strings that no registered procedure compares. Any other datum adds
// nothing: numbers in floating point compare by value (-0 equals 0),
// aggregates element by element, and a registered procedure may hold any
// data equal.
void AddComparedDataToHash(const TDR& type, const void* data, ZVKeyedHasher& hasher);
// Stores (predicate, proc) under code, replacing an earlier pair; a null proc
// is refused with 1 and a report. The registry is read without a lock: fill it
// before comparisons run on other threads.
ZvErr RegisterCompareDataFunctionForTypeCode(int16_t code, CompareDataPredicate predicate, CompareDataProc proc);
