// Where the implementation base reaches code that arrives with later parts of
// the library: the writer of type records and the raw byte transfer of the
// flattened-data streams. Those components install their procedures here at
// load; until then the base answers 53 with a report.
#pragma once

#include <cstdint>

#include "zorvik/ZvErr.h"

class TDImp;
class TDDataWriter;
class QXDataReader;
class QXDataWriter;

struct TDTypeRecordProcs {
  // Sizes the generic parts of a type record (size field, typedef prefix,
  // header word, name) plus the kind's payload.
  ZvErr (*getFlatSizeForSaving)(const TDImp& imp, int32_t* size, TDDataWriter* writer, int32_t* index);
  // Writes the record: generic parts, then FlattenTDPartsForSaving.
  ZvErr (*flattenTDForSaving)(const TDImp& imp, TDDataWriter* writer, int32_t* index);
};

struct TDRawDataProcs {
  // Reads `bytes` raw bytes; answers the bytes consumed.
  int32_t (*readBytes)(QXDataReader* reader, void* data, int32_t bytes);
  // Writes `bytes` raw bytes, stores the writer's sticky error in *error;
  // answers the bytes written.
  int32_t (*writeBytes)(QXDataWriter* writer, const void* data, int32_t bytes, int32_t* error);
};

void TDInstallTypeRecordProcs(const TDTypeRecordProcs& procs);
void TDInstallRawDataProcs(const TDRawDataProcs& procs);
