// Data plans: what an interned cluster computes once about its data, so that
// writing, reading and comparing a datum runs a flat list of steps instead of
// asking every element virtual questions for every datum.
//
// A plan is built on the first data operation of a checked-in cluster and is
// kept by it (the type never changes once checked in). It holds the host
// layout of the elements, nested clusters laid into it: runs of numbers and
// Booleans merged into copies with a byte-swap width, long strings as steps of
// their own, and every other element as a unit that goes through its kind.
// The steps do exactly what the kinds' operations do, so bytes, statuses and
// reports are those of the element walk; where a step cannot be sure of that
// before it acts (a stream that has failed, input that is short, a damaged
// string, an output that cannot grow) it walks its elements through their
// kinds instead. A kind joins the plans by answering a step from
// TDImp::DataStep; the kinds that answer kWalk need nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "typhold/TD.h"
#include "typhold/TDDictionary.h"
#include "typhold/TypeManager.h"
#include "zorvik/Endianizer.h"
#include "zorvik/ZVMemory.h"

class MemInputBuf;
class TDClusterImp;

class TDDataPlan : public ZVHeapObject {
 public:
  // A run of values of one width that lie back to back in memory and in the
  // stream: at `offset` in the datum and `stream` bytes into its step.
  struct Run {
    uint32_t offset;
    uint32_t stream;
    uint32_t count;
  };
  enum class Op : uint8_t { kFields, kLStr, kUnit };
  // An element the walk would hand to its kind: a leaf, or (when writing) a
  // nested cluster that writes itself as one block.
  struct Unit {
    const TDImp* type;
    uint32_t offset;
  };
  struct Step {
    Op op;
    uint32_t offset;                // kLStr, kUnit: of the element
    uint32_t bytes;                 // kFields: in the stream
    uint32_t runs[5];               // kFields: its runs of 1-, 2-, 4- and 8-byte values
    uint32_t units, unitsEnd;       // the units this step stands for
    uint32_t segmentEnd;            // writing: the end of the steps reserved together
    uint32_t segmentBytes;          // writing: the fixed bytes of those steps
  };
  // Writing a datum of numbers, Booleans and long strings: a value and where
  // it goes, and a piece of values up to a string.
  struct Pair {
    uint32_t from;  // in the datum
    uint32_t to;    // in the stream, from the start of its piece
  };
  struct Piece {
    uint32_t pairs[5];  // its pairs of 1-, 2-, 4- and 8-byte values
    uint32_t bytes;     // of its values
    uint32_t string;    // the offset of the string after it, or kNoString
    uint32_t lane;      // its lane, or kNoLane
  };
  // On processors that permute the bytes of a 64-byte register, a piece of
  // at most 64 bytes whose values lie within 64 bytes of the datum from
  // `window`. Writing, stream byte j of the piece is window byte asStored[j],
  // or reversed[j] when the stream reverses the values' bytes; the
  // permutation stores 64 bytes, so it is taken only where the datum's
  // reserved bytes from the piece on are that many: every byte past the piece
  // is written again by the rest of the datum. Reading, window byte j is
  // stream byte asStored[j] (or reversed[j]), and only the values' bytes of
  // the window are stored.
  struct Lane {
    uint8_t asStored[64];
    uint8_t reversed[64];
    uint64_t windowBytes;  // the window's bytes that are values' bytes
    uint64_t streamBytes;  // the piece's bytes of the stream
    uint32_t window;
  };
  // One element of the comparison, in order.
  struct Check {
    TDStepKind kind;  // kNumber, kBoolean, kLStr, or kWalk for the element's own rule
    TDStepOrder order;
    uint8_t width;
    uint32_t size;
    uint32_t offset;
    const TDImp* type;
  };

  // A new plan for the checked-in cluster; the shared unusable plan when the
  // layout cannot be planned, null without memory.
  static TDDataPlan* Build(const TDClusterImp& cluster);
  // The plan of layouts that cannot be planned; never destroyed.
  static TDDataPlan* Unplannable();

  // True when the plan describes the host layout of now.
  bool Usable() const;
  // Of a plan usable now: each does nothing and answers false when the plan
  // does not apply to the call (the caller then walks the elements); else it
  // does the operation for `count` data and stores what the walk would
  // return.
  bool Write(QXDataWriter* writer, const void* data, int32_t count, int32_t* error, int32_t* written) const;
  bool Read(QXDataReader* reader, void* data, int32_t count, int32_t* error, int32_t* consumed) const;
  // The cluster's own write and read through its plan, usable now and taking
  // the data: what the plan does, or the cluster's general road when the
  // plan does not apply to the call. Neither keeps a frame of its own.
  int32_t WriteFor(const TDClusterImp& cluster, QXDataWriter* writer, const void* data, int32_t count,
                   int32_t* error) const;
  int32_t ReadFor(const TDClusterImp& cluster, QXDataReader* reader, void* data, int32_t count,
                  int32_t* error) const;
  // The cluster's BlockCopyableSize, which a checked-in cluster keeps.
  int32_t BlockSize() const { return m_blockSize; }
  // True when the cluster hands its data to the plan as they come: it is
  // neither one element's datum under another name nor (writing) one block.
  bool TakesReads() const { return m_takesData; }
  bool TakesWrites() const { return m_takesData && m_blockSize <= 0; }

  const std::vector<Check, ZVAllocator<Check>>& Checks() const { return m_checks; }
  // The type codes whose registered comparison would replace a check.
  const std::vector<int16_t, ZVAllocator<int16_t>>& CheckedCodes() const { return m_checkedCodes; }
  // The comparison keeps here whether its registry left the checks valid.
  std::atomic<uint32_t>& CompareValidity() const { return m_compareValidity; }

 private:
  struct Program {
    std::vector<Step, ZVAllocator<Step>> steps;
    std::vector<Run, ZVAllocator<Run>> runs;
    std::vector<Unit, ZVAllocator<Unit>> units;
  };
  class Builder;

  TDDataPlan() = default;
  bool Applies(const void* data, int32_t count) const;
  // The byte order the plan moves numbers in through the stream, or kOwn
  // when the plan does not apply to this call (with kKnown, also when the
  // stream cannot tell its order without a call).
  template <class Stream, bool kKnown = false>
  NumberByteOrder OrderFor(const Stream* stream, const void* data, int32_t count) const;
  int32_t WriteOrWalk(const TDClusterImp& cluster, QXDataWriter* writer, const void* data, int32_t count,
                      int32_t* error) const;
  int32_t ReadOrWalk(const TDClusterImp& cluster, QXDataReader* reader, void* data, int32_t count,
                     int32_t* error) const;
  int32_t WriteUnits(const Program& p, uint32_t first, uint32_t end, QXDataWriter* writer, const uint8_t* datum,
                     int32_t* error) const;
  template <bool kReverse, bool kLanes>
  int32_t WriteRecords(QXDataWriter* writer, const uint8_t* datum, int32_t count, int32_t* error) const;
  // WriteRecords for processors with the lanes' instructions, which it then
  // has inline.
  template <bool kReverse>
  int32_t WriteRecordsByLanes(QXDataWriter* writer, const uint8_t* datum, int32_t count, int32_t* error) const;
  int32_t ReadUnits(const Program& p, uint32_t first, uint32_t end, QXDataReader* reader, uint8_t* datum,
                    int32_t* error) const;
  template <bool kReverse>
  bool ReadWhole(MemInputBuf* input, uint8_t* datum, int32_t* error, uint32_t* consumed) const;
  template <bool kReverse, bool kLanes>
  bool ReadRecord(MemInputBuf* input, uint8_t* datum, int32_t* error, uint32_t* consumed) const;
  // One datum read as a record where the input allows, else the general way.
  template <bool kReverse, bool kLanes>
  int32_t ReadRecordOrInGeneral(QXDataReader* reader, uint8_t* datum, int32_t count, int32_t* error) const;
  template <bool kReverse>
  int32_t ReadOneByLanes(QXDataReader* reader, uint8_t* datum, int32_t* error) const;
  // Write and Read once the plan applies, the numbers moved in the stream's
  // byte order or reversed: by the lanes where they serve, else by the lists.
  int32_t WriteInOrder(QXDataWriter* writer, const uint8_t* datum, int32_t count, bool reverse,
                       int32_t* error) const;
  int32_t ReadInOrder(QXDataReader* reader, uint8_t* datum, int32_t count, bool reverse, int32_t* error) const;
  int32_t WriteByLists(QXDataWriter* writer, const uint8_t* datum, int32_t count, bool reverse,
                       int32_t* error) const;
  int32_t ReadByLists(QXDataReader* reader, uint8_t* datum, int32_t count, bool reverse, int32_t* error) const;
  int32_t WriteSegments(QXDataWriter* writer, const uint8_t* datum, int32_t count, bool reverse,
                        int32_t* error) const;
  int32_t ReadInGeneral(QXDataReader* reader, uint8_t* datum, int32_t count, bool reverse, int32_t* error) const;
  uint32_t ReadSteps(QXDataReader* reader, uint8_t* datum, int32_t count, bool reverse, int32_t* error,
                     uint32_t total) const;

  Program m_write;
  Program m_read;
  // Writing, when every element of the datum is a number, a Boolean or a
  // long string (one reservation per datum): the values of a datum one by
  // one, in pieces that each end before a string (or at the datum's end),
  // every value at its place in its piece, grouped by width.
  static constexpr uint32_t kNoString = 0xFFFFFFFFu;
  static constexpr uint32_t kNoLane = 0xFFFFFFFFu;
  std::vector<Pair, ZVAllocator<Pair>> m_pairs;
  std::vector<Piece, ZVAllocator<Piece>> m_pieces;
  std::vector<Lane, ZVAllocator<Lane>> m_lanes;
  std::vector<uint32_t, ZVAllocator<uint32_t>> m_stringOffsets;
  uint32_t m_recordBytes = 0;  // the fixed bytes of a datum, string counts included
  bool m_record = false;       // the pieces stand for the whole write program
  bool m_writeByLanes = false;  // a piece of the record's write has a lane
  // Reading, the same of the read program (`to` is then where the value lies
  // in the stream): a datum whose values are all read as stored.
  std::vector<Pair, ZVAllocator<Pair>> m_readPairs;
  std::vector<Piece, ZVAllocator<Piece>> m_readPieces;
  std::vector<Lane, ZVAllocator<Lane>> m_readLanes;
  bool m_readRecord = false;
  bool m_readByLanes = false;  // a piece of the record's read has a lane
  bool m_takesData = false;
  int32_t m_blockSize = 0;
  std::vector<Check, ZVAllocator<Check>> m_checks;
  std::vector<int16_t, ZVAllocator<int16_t>> m_checkedCodes;
  bool m_usable = false;
  bool m_hasLStr = false;
  int32_t m_dsAlign = 0;
  uint32_t m_baseAlign = 1;  // the data must lie at a multiple of it
  uint32_t m_stride = 0;     // from one datum to the next
  uint32_t m_fromVersion = 0;
  // Reading: the stream bytes of a datum without its strings' text, when
  // every element of it is read by the plan's own steps (else 0).
  uint32_t m_readFixed = 0;
  mutable std::atomic<uint32_t> m_compareValidity{0};

 public:
  // The checks as the comparison runs them: each element's rule (for a
  // number: its width and how its values order) decided when the plan is
  // built, so that comparing a datum is one branch per element.
  enum class CompareOp : uint8_t {
    kInt8, kInt16, kInt32, kInt64,
    kUInt8, kUInt16, kUInt32, kUInt64,
    kFloat32, kFloat64,
    kBytes,    // a number that compares as its `size` bytes
    kBoolean,
    kLStr,
    kWalk,     // the element's own rule, through its kind
  };
  struct CompareStep {
    CompareOp op;
    uint32_t size;    // a number's bytes, compared as such under option z
    uint32_t offset;
    const TDImp* type;
  };
  const CompareStep* CompareBegin() const { return m_compareSteps.data(); }
  const CompareStep* CompareEnd() const { return m_compareSteps.data() + m_compareSteps.size(); }
  // A record of numbers, Booleans and long strings whose numbers and Booleans
  // lie in a few words of the datum. Equal bytes are equal values, so when
  // those words agree every number and Boolean compares equal and only the
  // strings decide, in order; when they differ, the checks run as listed.
  struct RecordWord {
    uint32_t offset;  // of eight bytes within the datum
    uint64_t mask;    // the bytes of numbers and Booleans among them, in memory order
  };
  static constexpr uint32_t kMostRecordWords = 6;
  static constexpr uint32_t kMostRecordStrings = 4;
  struct RecordForm {
    uint8_t words = 0;
    uint8_t strings = 0;
    bool present = false;
    uint32_t stringAt[kMostRecordStrings] = {};
    RecordWord word[kMostRecordWords] = {};
  };
  // Present only in a plan usable under the host alignment it was made for.
  const RecordForm& RecordComparison() const { return m_recordForm; }
  int32_t DSAlign() const { return m_dsAlign; }
  // Usable(), written out for the callers on a hot path.
  inline bool UsableNow() const;
  // The switch of TDSetDataPlansEnabled.
  static std::atomic<bool> s_plansEnabled;
  // True while the processor permutes bytes so and TDSetDataPlanLanesEnabled
  // has not turned the lanes off.
  static std::atomic<bool> s_lanes;

 private:
  void PrepareComparison();
  void PrepareRecordForm();

  std::vector<CompareStep, ZVAllocator<CompareStep>> m_compareSteps;
  RecordForm m_recordForm;
};

// Off, every data operation walks the elements through their kinds as if no
// plan existed (the differential tests compare the two). On by default.
void TDSetDataPlansEnabled(bool on);
bool TDDataPlansEnabled();
// Off, plans move each value of a record by itself, as on processors that
// cannot permute bytes at once (the tests compare the two); on by default
// where the processor can.
void TDSetDataPlanLanesEnabled(bool on);

inline bool TDDataPlan::UsableNow() const {
  return m_usable && s_plansEnabled.load(std::memory_order_relaxed) && TDGetDSAlign() == m_dsAlign;
}
