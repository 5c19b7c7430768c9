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
// Adds a datum to a keyed hash as the built-in rules compare it, so that data
// that compare equal (CompareDataTDR answers 0, whatever its options) add the
// same words: numbers by value (floats with -0 as 0 and every NaN alike),
// Booleans, strings and raw blocks by their bytes, arrays by their element
// count, then dimensions and elements, clusters element by element (not
// their padding), sets and maps by their size, and a nested variant by what
// QxVariant::Compare always compares (its data only for the scalar kinds
// whose variants it holds equal just when their data are). A datum of a code
// that a registered procedure may compare, and a kind compared by other
// rules (extended floats, paths), adds nothing.
void AddComparedDataToHash(const TDR& type, const void* data, ZVKeyedHasher& hasher);
// Stores (predicate, proc) under code, replacing an earlier pair; a null proc
// is refused with 1 and a report. The registry is read without a lock: fill it
// before comparisons run on other threads. The first procedure for a code
// whose values table hashes have taken in starts a new generation of table
// hashes and places the dictionaries anew (TDRefCounted.h), so that a type
// the procedure holds equal to an interned one still finds it.
ZvErr RegisterCompareDataFunctionForTypeCode(int16_t code, CompareDataPredicate predicate, CompareDataProc proc);
