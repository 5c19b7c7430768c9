// What the kinds' data operations need of the flattened-data streams, in one
// place: null-safe answers for the stream's base reader and writer, its
// version and its string conversion option.
//
// The kinds' type-record payloads use the type-record readers and writers
// (TDDataReader, TDDataWriter) and their load and save tables directly.
#pragma once

#include <cstdint>

#include "typhold/TD.h"
#include "zorvik/ZvErr.h"

class BinDataReader;
class BinDataWriter;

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
