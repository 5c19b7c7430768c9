// What the kinds' data and record operations need of the flattened-data
// streams and the type-record readers and writers, reached through procedures
// that those components install when they load.
//
// The kinds are compiled before the streams exist; this table is the whole of
// their dependency on them. Until a procedure is installed the accessors give
// the neutral answer noted at each one, and the kinds' operations that need a
// stream refuse with 53 and a report.
#pragma once

#include <cstdint>

#include "typhold/TD.h"
#include "zorvik/ZvErr.h"

class BinDataReader;
class BinDataWriter;

struct TDStreamAccessProcs {
  // The binary reader and writer under a data stream.
  BinDataReader* (*readerBase)(QXDataReader* reader);
  BinDataWriter* (*writerBase)(QXDataWriter* writer);
  // The version word of the data read, and the target version of a writer.
  uint32_t (*readerVersion)(QXDataReader* reader);
  uint32_t (*writerVersion)(QXDataWriter* writer);
  // StringDataConversionOptions: 0 as stored, 1 UTF-8 to the system code
  // page, 2 the system code page to UTF-8.
  int32_t (*readerStringOptions)(QXDataReader* reader);
  int32_t (*writerStringOptions)(QXDataWriter* writer);
  // True when data of `version` must take the form older than `threshold`.
  bool (*versionShouldMutate)(uint32_t version, uint32_t threshold);

  // Type records.
  QXDataReader* (*recordReaderData)(TDDataReader* reader);
  QXDataWriter* (*recordWriterData)(TDDataWriter* writer);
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

// Null until installed.
BinDataReader* TDReaderBase(QXDataReader* reader);
BinDataWriter* TDWriterBase(QXDataWriter* writer);
// 0 until installed.
uint32_t TDReaderVersion(QXDataReader* reader);
uint32_t TDWriterVersion(QXDataWriter* writer);
int32_t TDReaderStringOptions(QXDataReader* reader);
int32_t TDWriterStringOptions(QXDataWriter* writer);
// The plain comparison version < threshold until installed.
bool TDVersionShouldMutate(uint32_t version, uint32_t threshold);
// Null until installed.
QXDataReader* TDRecordReaderData(TDDataReader* reader);
QXDataWriter* TDRecordWriterData(TDDataWriter* writer);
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
