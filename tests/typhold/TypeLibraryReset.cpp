// After each test of this program, the type library is put back as a host's
// stop of the type manager leaves it, so that every test finds it as loaded.
//
// Many tests use types without starting the type manager (the kinds work
// without it). What they intern stays in the dictionaries, and the shared
// default types they make stay registered, until some later stop; a later
// test's check-in then finds them: a test kind under a library type code
// answers for the library's kind, a type comes back with the data plan of
// another host alignment, an interned type that nobody uses still holds its
// elements. So once a test has ended with the type manager stopped, one start
// and stop run here: the stop releases the shared default types, collects
// and empties every dictionary, empties the flattened-type cache and clears
// the type-code factories. A test that leaves the type manager running is
// left as it is; the next start would then enter the dictionaries twice.
#include <gtest/gtest.h>

#include "typhold/TDGarbageCollection.h"
#include "typhold/TypeManagerService.h"

namespace {

class TypeLibraryReset : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (GetNumDictionaries() != 0) return;
    // A start that failed may have entered the dictionaries: the stop
    // follows either way.
    TypeManagerService()->Acquire();
    TypeManagerService()->Release();
  }
};

// Appended while the program loads, before any test runs; the listener
// list owns it.
const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TypeLibraryReset);
  return true;
}();

}  // namespace
