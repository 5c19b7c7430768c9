// Version words and the gating of format changes by version.
//
// Every flattened form is written for, or read under, a version word: the
// release of the application that wrote it. A format change is applied to data
// older than the release that made the change. Releases come in parallel
// lines, so "older" is judged through a table of corresponding versions
// between each line and the line that branched from it.
//
// A version word reads like the release in hexadecimal: 0x21002000 is major
// 21 (two digits of four bits each), minor 0, fix 0, stage 2, build 0. Words
// order as plain unsigned numbers.
#pragma once

#include <cstdint>

#include "zorvik/ZVApp.h"

// Versions at which the formats of the type library changed.
inline constexpr uint32_t kVersionOneByteBoolean = 0x04502004;
inline constexpr uint32_t kVersionEmbeddedTypesInLibrary = 0x08002184;
inline constexpr uint32_t kVersionTypedefQualifiedName = 0x08006016;
inline constexpr uint32_t kVersionFixedPointOwnCode = 0x08208003;
inline constexpr uint32_t kVersionConsolidatedTypes = 0x08602039;
inline constexpr uint32_t kVersionSuppressedConsolidatedTypes = 0x08604005;
inline constexpr uint32_t kVersionTypedefSizeMeasured = 0x08608002;
inline constexpr uint32_t kVersionGenericFlagInHeader = 0x09002000;

// The release line of a version word: the major version from the two top
// digits (tens * 10 + units) and the minor version from the third; fix, stage
// and build play no part.
struct VersionLine {
  uint32_t major;
  uint32_t minor;
  bool operator==(const VersionLine& o) const { return major == o.major && minor == o.minor; }
  bool operator!=(const VersionLine& o) const { return !(*this == o); }
};
VersionLine GetVersionLine(uint32_t version);

// The running version: the application object's version word, 0 while no
// application object is installed (every line lookup then fails and is
// reported, and the plain comparison decides).
inline uint32_t GetRunningVersion() { return ZVAppVersion(); }

// True when data of version `data` predates the format change made at
// version `change`, judged for the line of `reference`.
bool VersionShouldMutate(uint32_t data, uint32_t change, uint32_t reference);
// The same, judged for the running version.
bool VersionShouldMutate(uint32_t data, uint32_t change);

// The version of the running line that corresponds to `version` when
// `version` belongs to the line the running line branched from; otherwise
// `version` unchanged.
uint32_t GetBranchCompatibleVersion(uint32_t version);
