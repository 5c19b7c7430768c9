// The table of interning dictionaries, garbage collection over it, and the
// recursive-types table.
//
// Interned objects stay alive while their dictionary holds them, so nothing
// leaves a dictionary by itself: a collection erases every entry that only
// its dictionary holds, pass after pass, since a collected parent releases
// members that may now be held only by theirs. The type manager runs one at
// its stop; the host may run one at any time, but never two at once.
//
// The recursive-types table indexes the recursive function types that the
// reader of lists of types registers by the hash of their typedef; a
// collection empties it, since it only caches what the types still hold.
#pragma once

#include <cstdint>

#include "typhold/TD.h"
#include "zorvik/ZvErr.h"

class ITDDictionary;

// --- The dictionary table -------------------------------------------------

// The type manager's start enters the library's dictionaries in the order a
// collection walks them: types, names, typedefs, enums, units, the event
// infos of event-registration OMIds, the IVI subtypes, the OMIds. Types come
// first, so that attributes released by collected types are found in the
// same pass.

inline constexpr int32_t kMaxTDDictionaries = 10;

// Enters a dictionary in the table; an eleventh ends the process.
void RegisterTDDictionary(ITDDictionary* dictionary);
uint32_t GetNumDictionaries();
ITDDictionary* const* GetTDDictionaries();
// Empties every registered dictionary in table order, then forgets them all.
void EmptyTDDictionaries();
// Places the entries of every registered dictionary by their table hashes of
// the current generation (TDRefCounted.h).
void TDRekeyDictionaries();

// --- Garbage collection ----------------------------------------------------

// One complete collection: the flattened-type cache, then the dictionary
// passes, with the host's listener told before (true) and after (false); the
// cache is collected again after each pass that removed something. When the
// configuration's Bool "typhold.garbageCollection.logging", read at the first
// collection of the process, is on, each collection ends with a summary line.
void GarbageCollectDictionaries();

// --- The recursive-types table ----------------------------------------------

// Made by the type manager's start (2 without memory) and destroyed by its
// stop; operations without a table find nothing.
ZvErr TDCreateRecursiveTypesTable();
void TDDestroyRecursiveTypesTable();
bool TDRecursiveTypesTableExists();
int32_t TDRecursiveTypesTableSize();

// Tables the recursive type of a recursive refnum (that of the function type
// it refers to, RecursiveTypeOfSubType) under its typedef: 1 for a null or
// non-recursive refnum or a recursive type without typedef, 2 without
// memory, else 0 (also when the same type is tabled already).
ZvErr InsertRecursiveTypeIntoTable(const TDR& refnum);
// The tabled type whose typedef is the same as `typedefAttr`; the null
// descriptor when there is none.
TDR FindRecursiveTypeByTypedef(const TDRTypedef& typedefAttr);
// The full type behind a recursive refnum or a reference to a type (a strict
// VI refnum whose function type has a typedef: the tabled type of that
// typedef); other types, and every type while recursive types are switched
// off, as given.
TDR InflateRecursiveType(const TDR& type);
