// What the kinds' data and record operations need of the flattened-data
// streams and of the type-record readers and writers, in one place.
//
// The streams are used directly; the load and save tables of the type-record
// readers and writers are reached through procedures that their component
// installs. Until then the table accessors give the neutral answer noted at
// each one, and the kinds' record operations refuse with 53 and a report.
#pragma once

#include <cstdint>

#include "typhold/TD.h"
#include "zorvik/ZvErr.h"

class BinDataReader;
class BinDataWriter;

struct TDStreamAccessProcs {
  // The load-table entry named by the next variable-size index (null for an
  // invalid index).
  TDImpPtr (*retrieveFromLoadTable)(TDDataReader* reader);
  // The type's save-table index, or -1.
  int32_t (*getSaveTableIndex)(TDDataWriter* writer, const TDImp* type);
  // Appends type with the next index.
  void (*appendToSaveTable)(TDDataWriter* writer, TDImpPtr& type, uint32_t* index);
};

void TDInstallStreamAccessProcs(const TDStreamAccessProcs& procs);
const TDStreamAccessProcs& TDGetStreamAccessProcs();

// The binary reader and writer under a stream (null for a null stream).
BinDataReader* TDReaderBase(QXDataReader* reader);
BinDataWriter* TDWriterBase(QXDataWriter* writer);
// The version read, and a writer's target version (0 for a null stream).
uint32_t TDReaderVersion(QXDataReader* reader);
uint32_t TDWriterVersion(QXDataWriter* writer);
// StringDataConversionOptions (0 for a null stream).
int32_t TDReaderStringOptions(QXDataReader* reader);
int32_t TDWriterStringOptions(QXDataWriter* writer);
// True when data of `version` must take the form older than `threshold`.
bool TDVersionShouldMutate(uint32_t version, uint32_t threshold);
// The data streams of the type-record readers and writers.
QXDataReader* TDRecordReaderData(TDDataReader* reader);
QXDataWriter* TDRecordWriterData(TDDataWriter* writer);
// Null until installed.
TDImpPtr TDRetrieveFromLoadTable(TDDataReader* reader);
// -1 until installed.
int32_t TDGetSaveTableIndex(TDDataWriter* writer, const TDImp* type);
// False until installed.
bool TDAppendToSaveTable(TDDataWriter* writer, TDImpPtr& type, uint32_t* index);

// A variable-size field: 16 bits below 0x8000, else 32 bits with the top bit
// set. Reading sets the reader's sticky error on a short input.
uint32_t TDReadVariableSizeField(BinDataReader* reader);
uint32_t TDWriteVariableSizeField(BinDataWriter* writer, uint32_t value);
inline int32_t TDSizeOfVariableSizeField(uint32_t value) { return value < 0x8000 ? 2 : 4; }
