// Stand-ins for the host's managers in the tests of the reference kinds:
// every operation answers "nothing known" unless a test overrides it, and
// each stand-in installs itself for its lifetime.
#pragma once

#include <cstdint>

#include "typhold/TDOMId.h"
#include "typhold/TDRefnum.h"

namespace qxtest {

class StubObjectManager : public IObjectManagerForTyphold {
 public:
  int32_t FlattenRefnumObject(const TDRRefnum&, const void*, int32_t, void*, QXDataWriter*, int32_t,
                              int32_t) override {
    return 0;
  }
  bool TryFlattenRefnum(const TDRRefnum&, const void*, void*, QXDataWriter*, int32_t) override { return false; }
  ZvErr ConvertNumberToRefnum(int32_t, const void*, void*, const TDR&, int32_t, int32_t) override {
    return kGenericFailure;
  }
  ZvErr ConvertRefnumToNumber(const void*, uint32_t*, uint32_t*) override { return kGenericFailure; }
  bool IsHostKnownOMId(const TDROMId&) override { return false; }
  bool IsOMIdCompatible(const TDROMId&, const TDROMId&) override { return false; }
  int GetOMIdCompareRule(const TDROMId&) override { return 0; }
  bool AreOMIdsRelated(const TDROMId&, const TDROMId&) override { return false; }
  void GetComparableOMId(const TDROMId& omId, TDROMId* out) override { *out = omId; }
  bool IsIVIClassCompatible(const TDR&, const TDR&) override { return false; }
  bool RejectsOMId(const TDROMId&) override { return false; }
  void UnflattenRefnumObject(const TDRUserDefinedTagFlattenRefnum&, void*, QXDataReader*) override {}
};

// The host's object classes: class 2 (VI) and its descendants, the control
// classes and the classes that existed in older releases are fields a test
// fills in.
class FakeQXObjectManager : public IQXObjectManagerForTyphold {
 public:
  FakeQXObjectManager() { SetQXObjectManager(this); }
  ~FakeQXObjectManager() override { SetQXObjectManager(nullptr); }
  FakeQXObjectManager(const FakeQXObjectManager&) = delete;
  FakeQXObjectManager& operator=(const FakeQXObjectManager&) = delete;

  int32_t ClassExistsInVersion(uint32_t version, uint16_t classId) override {
    lastVersion = version;
    return classId == missingClass ? 0 : 1;
  }
  int32_t IsTypedClass(uint16_t classId) override { return classId != untypedClass; }
  int32_t IsClassKindOf(uint16_t classId, int32_t base) override {
    ++kindOfAsked;
    return classId == base || (base == 2 && classId == viSubclass) ? 1 : 0;
  }
  int32_t IsControlOrExternalClass(uint16_t classId) override { return classId == controlClass ? 1 : 0; }
  int32_t IsControlClass(uint16_t classId) override { return classId == controlClass ? 1 : 0; }

  uint16_t missingClass = 0xFFFF;
  uint16_t untypedClass = 0xFFFF;
  uint16_t viSubclass = 0xFFFF;
  uint16_t controlClass = 0xFFFF;
  uint32_t lastVersion = 0;
  int kindOfAsked = 0;
};

}  // namespace qxtest
