// The table through which the kinds reach the flattened-data streams and the
// type-record readers and writers; those components fill it when they load.

#include "typhold/TDStreamAccess.h"

#include "zorvik/BinDataReader.h"
#include "zorvik/BinDataWriter.h"

namespace {
TDStreamAccessProcs gProcs = {};
}  // namespace

void TDInstallStreamAccessProcs(const TDStreamAccessProcs& procs) { gProcs = procs; }
const TDStreamAccessProcs& TDGetStreamAccessProcs() { return gProcs; }

BinDataReader* TDReaderBase(QXDataReader* reader) {
  return (gProcs.readerBase && reader) ? gProcs.readerBase(reader) : nullptr;
}
BinDataWriter* TDWriterBase(QXDataWriter* writer) {
  return (gProcs.writerBase && writer) ? gProcs.writerBase(writer) : nullptr;
}
uint32_t TDReaderVersion(QXDataReader* reader) {
  return (gProcs.readerVersion && reader) ? gProcs.readerVersion(reader) : 0;
}
uint32_t TDWriterVersion(QXDataWriter* writer) {
  return (gProcs.writerVersion && writer) ? gProcs.writerVersion(writer) : 0;
}
int32_t TDReaderStringOptions(QXDataReader* reader) {
  return (gProcs.readerStringOptions && reader) ? gProcs.readerStringOptions(reader) : 0;
}
int32_t TDWriterStringOptions(QXDataWriter* writer) {
  return (gProcs.writerStringOptions && writer) ? gProcs.writerStringOptions(writer) : 0;
}
bool TDVersionShouldMutate(uint32_t version, uint32_t threshold) {
  return gProcs.versionShouldMutate ? gProcs.versionShouldMutate(version, threshold) : version < threshold;
}
QXDataReader* TDRecordReaderData(TDDataReader* reader) {
  return (gProcs.recordReaderData && reader) ? gProcs.recordReaderData(reader) : nullptr;
}
QXDataWriter* TDRecordWriterData(TDDataWriter* writer) {
  return (gProcs.recordWriterData && writer) ? gProcs.recordWriterData(writer) : nullptr;
}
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
