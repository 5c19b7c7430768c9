// How the kinds reach the flattened-data streams and the tables of the
// type-record readers and writers; the tables' component fills the procedures
// when it loads.

#include "typhold/TDStreamAccess.h"

#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"

namespace {
TDStreamAccessProcs gProcs = {};
}  // namespace

void TDInstallStreamAccessProcs(const TDStreamAccessProcs& procs) { gProcs = procs; }
const TDStreamAccessProcs& TDGetStreamAccessProcs() { return gProcs; }

BinDataReader* TDReaderBase(QXDataReader* reader) { return reader; }
BinDataWriter* TDWriterBase(QXDataWriter* writer) { return writer; }
uint32_t TDReaderVersion(QXDataReader* reader) { return reader ? reader->GetVersion() : 0; }
uint32_t TDWriterVersion(QXDataWriter* writer) { return writer ? writer->GetVersion() : 0; }
int32_t TDReaderStringOptions(QXDataReader* reader) {
  return reader ? static_cast<int32_t>(reader->GetStringDataConversionOptions()) : 0;
}
int32_t TDWriterStringOptions(QXDataWriter* writer) {
  return writer ? static_cast<int32_t>(writer->GetStringDataConversionOptions()) : 0;
}
bool TDVersionShouldMutate(uint32_t version, uint32_t threshold) { return VersionShouldMutate(version, threshold); }
QXDataReader* TDRecordReaderData(TDDataReader* reader) { return reader; }
QXDataWriter* TDRecordWriterData(TDDataWriter* writer) { return writer; }
TDImpPtr TDRetrieveFromLoadTable(TDDataReader* reader) {
  return (gProcs.retrieveFromLoadTable && reader) ? gProcs.retrieveFromLoadTable(reader) : TDImpPtr();
}
int32_t TDGetSaveTableIndex(TDDataWriter* writer, const TDImp* type) {
  return (gProcs.getSaveTableIndex && writer) ? gProcs.getSaveTableIndex(writer, type) : -1;
}
bool TDAppendToSaveTable(TDDataWriter* writer, TDImpPtr& type, uint32_t* index) {
  if (!gProcs.appendToSaveTable || !writer) return false;
  gProcs.appendToSaveTable(writer, type, index);
  return true;
}

uint32_t TDReadVariableSizeField(BinDataReader* reader) {
  uint16_t first = reader->ReadU16();
  if (!(first & 0x8000)) return first;
  uint16_t second = reader->ReadU16();
  return (static_cast<uint32_t>(first & 0x7FFF) << 16) | second;
}

uint32_t TDWriteVariableSizeField(BinDataWriter* writer, uint32_t value) {
  if (value < 0x8000) return writer->WriteU16(static_cast<uint16_t>(value));
  return writer->WriteU32(value | 0x80000000u);
}
