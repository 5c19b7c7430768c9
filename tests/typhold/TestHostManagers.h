// Stand-ins for the host's managers in the tests of the reference kinds:
// every operation answers "nothing known" unless a test overrides it, and
// each stand-in installs itself for its lifetime.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "typhold/QXDataWriter.h"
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

// The host's reference manager: a datum's text is "#" and its cookie in
// decimal, written as one long string; reading parses it back. 4- or 8-byte
// data as the test says; the types it was handed are kept.
class FakeReferenceManager : public IReferenceManagerForTyphold {
 public:
  FakeReferenceManager() { SetReferenceManager(this); }
  ~FakeReferenceManager() override { SetReferenceManager(nullptr); }
  FakeReferenceManager(const FakeReferenceManager&) = delete;
  FakeReferenceManager& operator=(const FakeReferenceManager&) = delete;

  static std::string Text(uint64_t cookie) { return "#" + std::to_string(cookie); }
  int32_t RefnumFlatSize(const void* datum) override { return static_cast<int32_t>(Text(Cookie32(datum)).size()); }
  int32_t RefnumFlatSize64(const void* datum) override { return static_cast<int32_t>(Text(Cookie64(datum)).size()); }
  ZvErr RefnumToString(const void*, void*, int32_t) override { return kNotSupported; }
  ZvErr RefnumToString64(const void*, void*, int32_t) override { return kNotSupported; }
  ZvErr UnflattenRefnum(const LStr* text, void* datum, const TDR& type) override {
    const uint64_t v = Parse(text);
    const uint32_t narrow = static_cast<uint32_t>(v);
    std::memcpy(datum, &narrow, 4);
    types.push_back(type);
    return unflattenStatus;
  }
  ZvErr UnflattenRefnum64(const LStr* text, void* datum, const TDR& type) override {
    const uint64_t v = Parse(text);
    std::memcpy(datum, &v, 8);
    types.push_back(type);
    return unflattenStatus;
  }
  ZvErr FlattenRefnum(const void* datum, QXDataWriter* writer) override {
    writer->WriteLStrFromNarrow(Text(Cookie32(datum)));
    return kNoError;
  }
  ZvErr FlattenRefnum64(const void* datum, QXDataWriter* writer) override {
    writer->WriteLStrFromNarrow(Text(Cookie64(datum)));
    return kNoError;
  }
  int32_t UsesEightByteRefnums() override { return eightBytes ? 1 : 0; }

  bool eightBytes = false;
  ZvErr unflattenStatus = kNoError;
  std::vector<TDR> types;

 private:
  static uint32_t Cookie32(const void* datum) {
    uint32_t v;
    std::memcpy(&v, datum, 4);
    return v;
  }
  static uint64_t Cookie64(const void* datum) {
    uint64_t v;
    std::memcpy(&v, datum, 8);
    return v;
  }
  // A null text (none in the stream) is cookie 0.
  static uint64_t Parse(const LStr* text) {
    if (!text || text->cnt < 2) return 0;
    return std::stoull(std::string(reinterpret_cast<const char*>(text->str) + 1, static_cast<size_t>(text->cnt) - 1));
  }
};

}  // namespace qxtest
