// How the kinds' data operations reach the flattened-data streams.

#include "typhold/TDStreamAccess.h"

#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"

// These are plain upcasts: a null reader or writer stays null, which is how the kinds detect a
// missing stream.
BinDataReader* TDReaderBase(QXDataReader* reader) { return reader; }
BinDataWriter* TDWriterBase(QXDataWriter* writer) { return writer; }
// A missing stream reads as version 0, so the kinds treat it as the oldest format.
uint32_t TDReaderVersion(QXDataReader* reader) { return reader ? reader->GetVersion() : 0; }
uint32_t TDWriterVersion(QXDataWriter* writer) { return writer ? writer->GetVersion() : 0; }
// A missing stream gives option 0, meaning no string conversion.
int32_t TDReaderStringOptions(QXDataReader* reader) {
  return reader ? static_cast<int32_t>(reader->GetStringDataConversionOptions()) : 0;
}
int32_t TDWriterStringOptions(QXDataWriter* writer) {
  return writer ? static_cast<int32_t>(writer->GetStringDataConversionOptions()) : 0;
}
// Only forwards to VersionShouldMutate.
bool TDVersionShouldMutate(uint32_t version, uint32_t threshold) { return VersionShouldMutate(version, threshold); }
