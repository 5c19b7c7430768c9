// Version mutation: whether data of one version predates a format change, and
// the mapping of versions of an older release line onto the running line.
//
// Called by every reader and writer that gates a format change on the version
// of its data. The table below is the one place that knows which release of
// a newer line contains the changes of a fix release of the line it branched
// from; a new release line needs a new row.
#include "typhold/QXCMutate.h"

#include "zorvik/DebugStream.h"
#include "zorvik/ZVApp.h"

namespace {

struct BranchVersionPair {
  uint32_t from;    // a version of the older line ...
  uint32_t branch;  // ... whose changes the newer line holds from this version on
};

struct BranchVersionRow {
  VersionLine fromLine;
  VersionLine branchLine;
  // Searched in the order given (not sorted); ends at the first pair with a
  // zero field.
  BranchVersionPair pairs[13];
};

// Searched from the top; the first matching row is used.
const BranchVersionRow kBranchVersionTable[] = {
    {{20, 0}, {21, 0}, {{0x20008000, 0x21002000}}},
    {{19, 0}, {20, 0}, {{0x19008000, 0x20002000}}},
    {{18, 0}, {19, 0}, {{0x18008000, 0x19002000}}},
    {{17, 0}, {18, 0}, {{0x17008000, 0x18002000}}},
    {{16, 0}, {17, 0}, {{0x16008000, 0x17002000}}},
    {{15, 0},
     {16, 0},
     {{0x15008000, 0x16002006}, {0x15006071, 0x16002004}, {0x15006063, 0x16002001}, {0x15006011, 0x16002000}}},
    {{14, 0}, {15, 0}, {{0x14006084, 0x15002000}, {0x14006127, 0x15002010}, {0x14008000, 0x15002030}}},
    {{13, 0},
     {14, 0},
     {{0x13006012, 0x14002000},
      {0x13006055, 0x14002003},
      {0x13006067, 0x14002004},
      {0x13006096, 0x14002005},
      {0x13008000, 0x14002020},
      {0x13008027, 0x14002055},
      {0x13008096, 0x14004012}}},
    {{12, 0},
     {13, 0},
     {{0x12006014, 0x13002000},
      {0x12006072, 0x13002002},
      {0x12006081, 0x13002005},
      {0x12006116, 0x13002010},
      {0x12006134, 0x13002020},
      {0x12006140, 0x13002025},
      {0x12008004, 0x13002030},
      {0x12012017, 0x13002165}}},
    {{11, 0}, {12, 0}, {{0x11006112, 0x12002000}, {0x11006116, 0x12002001}, {0x11008012, 0x12002012}}},
    {{10, 5}, {11, 0}, {{0x10502001, 0x11002237}}},
    {{10, 0},
     {11, 0},
     {{0x10006022, 0x11002000},
      {0x10006062, 0x11002005},
      {0x10006080, 0x11002006},
      {0x10006086, 0x11002010},
      {0x10006109, 0x11002020},
      {0x10006120, 0x11002022},
      {0x10008000, 0x11002026},
      {0x10008009, 0x11002030},
      {0x10008023, 0x11002055},
      {0x10008029, 0x11002068},
      {0x10008033, 0x11002075}}},
    {{9, 0},
     {10, 0},
     {{0x09006068, 0x10002010},
      {0x09006049, 0x10002000},
      {0x09006128, 0x10002044},
      {0x09008002, 0x10002071},
      {0x09008011, 0x10002081},
      {0x09008019, 0x10002094},
      {0x09008023, 0x10002105}}},
    {{8, 6},
     {9, 0},
     {{0x08602021, 0x09002000},
      {0x08602027, 0x09002002},
      {0x08602034, 0x09002003},
      {0x08604001, 0x09002005},
      {0x08604013, 0x09002006},
      {0x08604020, 0x09002008},
      {0x08606000, 0x09002009},
      {0x08606004, 0x09002010},
      {0x08606012, 0x09002012},
      {0x08608000, 0x09002014},
      {0x08608001, 0x09002016},
      {0x08608002, 0x09002162}}},
};

constexpr uint32_t kIdMutateTableMissing = 0x6d7c2a11;
constexpr uint32_t kIdBranchTableMissing = 0x6d7c2a12;

// The branch version of the first pair whose from version is at or above
// `version`, or false when no pair decides.
bool FirstDecidingPair(const BranchVersionRow& row, uint32_t version, uint32_t* branch) {
  for (const BranchVersionPair& pair : row.pairs) {
    if (pair.from == 0 || pair.branch == 0) break;
    if (version <= pair.from) {
      *branch = pair.branch;
      return true;
    }
  }
  return false;
}

void ReportMissingLine(uint32_t id, const char* text, uint32_t version) {
  DebugStream ds(__FILE__, __LINE__, kDbgError, id);
  ds << text << version;
  ds.Process();
}

}  // namespace

VersionLine GetVersionLine(uint32_t version) {
  uint32_t tens = (version >> 28) & 0xF;
  uint32_t units = (version >> 24) & 0xF;
  return VersionLine{tens * 10 + units, (version >> 20) & 0xF};
}

bool VersionShouldMutate(uint32_t data, uint32_t change, uint32_t reference) {
  if (data == reference) return false;
  VersionLine referenceLine = GetVersionLine(reference);
  bool known = false;
  for (const BranchVersionRow& row : kBranchVersionTable) {
    if (row.branchLine == referenceLine) {
      known = true;
      break;
    }
  }
  if (!known) {
    ReportMissingLine(kIdMutateTableMissing,
                      "Version tables need to be updated for VersionShouldMutate for this branch: ", reference);
    return data < change;
  }
  VersionLine changeLine = GetVersionLine(change);
  VersionLine dataLine = GetVersionLine(data);
  for (const BranchVersionRow& row : kBranchVersionTable) {
    if (row.fromLine != changeLine || row.branchLine != dataLine) continue;
    uint32_t branch;
    if (FirstDecidingPair(row, change, &branch)) return data < branch;
    // A change later than every pair of the row reached the newer line only
    // with the running release. (Written as <= so that it cannot wrap.)
    return data <= GetRunningVersion();
  }
  return data < change;
}

bool VersionShouldMutate(uint32_t data, uint32_t change) {
  return VersionShouldMutate(data, change, GetRunningVersion());
}

uint32_t GetBranchCompatibleVersion(uint32_t version) {
  uint32_t running = GetRunningVersion();
  VersionLine runningLine = GetVersionLine(running);
  for (const BranchVersionRow& row : kBranchVersionTable) {
    if (row.branchLine != runningLine) continue;
    if (GetVersionLine(version) != row.fromLine) return version;
    uint32_t branch;
    if (FirstDecidingPair(row, version, &branch)) return branch;
    return running + 1;
  }
  ReportMissingLine(kIdBranchTableMissing,
                    "Version tables need to be updated for GetBranchCompatibleVersion for this branch: ", running);
  return version;
}
