// The kind registry: the one place where the core names every kind and
// dictionary of the library, so that the type manager's start can enter
// them all.
#pragma once

// Enters the library's dictionaries in the dictionary table, in the order a
// collection walks them, and the factory of every kind in the type-code
// factory table. Called by the type manager's start on the tables its stop
// left empty. (The refnum and OMId factories of the library's kinds need no
// start: TDLibraryRefnumFactory and TDLibraryOMIdFactory answer them.)
void TDRegisterLibraryKinds();
