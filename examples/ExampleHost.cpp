// The example host: walks one typed value through the type library the way a
// host application does. It starts the core library and the type manager,
// builds a cluster of a 32-bit integer and a string from the shared default
// types, checks it in, flattens the type and the value {5, "abc"}, prints
// both as big-endian hex, reads both back and compares the values by type.
// Then it puts the value into a variant with the attributes "b" = "x" and
// "a" = 1.5, flattens the variant, prints it, reads it back and compares,
// and stops everything again. Any handle still allocated when the memory
// manager stops makes the run fail.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDCluster.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDUtilityCompare.h"
#include "typhold/TMTypeList.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/BinDataWriter.h"
#include "zorvik/DataBuffers.h"
#include "zorvik/DebugStream.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/SharedStrings.h"
#include "zorvik/ZVApp.h"
#include "zorvik/ZVCoreSHPatchApp.h"

namespace {

class ExampleHostApp : public ZVCoreSHPatchAppInterface {
 public:
  const char* GetAppName() override { return "Qexon example host"; }
};

int gLeakedHandles = 0;
std::string gRecovered;

// Errors and fatal reports go to stderr as the core writes them; the memory
// manager's leak lines are counted.
void HostOutput(const char* file, int32_t line, int32_t level, uint32_t id, const char* text, int32_t) {
  std::string t = text ? text : "";
  if (t.rfind("handle ", 0) == 0 && t.find(" still allocated.") != std::string::npos) ++gLeakedHandles;
  if (t.rfind("Recovered ", 0) == 0) gRecovered = t;
  if (level >= kDbgError) std::fprintf(stderr, "ERR %x: %s(%d): %s\n", id, file ? file : "", line, t.c_str());
}

void PrintHex(const char* label, const uint8_t* bytes, uint32_t size) {
  std::printf("%s (%u bytes):", label, size);
  for (uint32_t i = 0; i < size; ++i) std::printf(" %02X", bytes[i]);
  std::printf("\n");
}

int Fail(const char* what, ZvErr err) {
  std::fprintf(stderr, "example host: %s failed with %d\n", what, static_cast<int>(err));
  return 1;
}

// The value in a variant with two attributes, flattened, read back and
// compared, through the variant's plain functions.
int WalkAVariant(const TDR& type, void* value, uint32_t version) {
  QxVariant* variant = nullptr;
  QxVariant* back = nullptr;
  UHandle flat = nullptr;
  int status = 0;
  LStrHandle x = StringUtils::ToLStrHandle("x");
  if (ZvErr err = QxVariantSetContents(&variant, value, &type)) status = Fail("storing the value in a variant", err);
  if (status == 0) {
    if (ZvErr err = QxVariantCStrSetStringAttr(&variant, "b", x)) status = Fail("setting attribute b", err);
  }
  if (status == 0) {
    if (ZvErr err = QxVariantCStrSetDoubleAttr(&variant, "a", 1.5)) status = Fail("setting attribute a", err);
  }
  DSDisposeHandle(reinterpret_cast<UHandle>(x));

  HandleOutputBuf out(64);
  uint32_t flatSize = 0;
  if (status == 0) {
    QXDataWriter writer(&out, version, BigEndianizer(), 0);
    flatSize = QxVariantFlatten(variant, &writer);
    if (ZvErr err = writer.GetError()) status = Fail("flattening the variant", err);
    flat = out.GetHandle(1);
    if (status == 0 && !flat) status = Fail("taking the flattened variant", kOutOfMemory);
  }
  if (status == 0) {
    PrintHex("variant (attributes a, b)", *flat, flatSize);
    MemInputBuf in(*flat, flatSize);
    QXDataReader reader(&in, version, nullptr, BigEndianizer(), 0);
    if (ZvErr err = QxVariantUnFlatten(&reader, &back, 0)) {
      status = Fail("reading the variant", err);
    } else {
      const int32_t order = QxVariantCompare(variant, back);
      const int32_t same = QxVariantIsSameAs(variant, back);
      std::printf("variant read back: QxVariantCompare = %d, QxVariantIsSameAs = %d, %d attributes\n",
                  static_cast<int>(order), static_cast<int>(same), static_cast<int>(QxVariantGetAttributeCount(back)));
      if (order != 0 || same != 1) status = Fail("comparing the variants", kGenericFailure);
    }
  }
  QxVariantDestroy(variant);
  QxVariantDestroy(back);
  DSDisposeHandle(flat);
  return status;
}

// Everything the type library is used for, between the start and the stop.
int WalkTheValue() {
  const uint32_t version = ZVApp()->GetAppVersion();

  // 1. Build a writable cluster from the shared default types and check it in.
  TDWCluster writable(reinterpret_cast<const unsigned char*>(""));
  if (ZvErr err = writable.AppendEltTD(GetiL())) return Fail("appending the integer", err);
  if (ZvErr err = writable.AppendEltTD(GetStringTD())) return Fail("appending the string", err);
  TDRCluster cluster = writable.CheckIn();
  if (cluster.IsNull()) return Fail("checking in", kGenericFailure);
  std::printf("type: cluster of %u elements, %d bytes of data on this host\n", cluster.GetNumElts(),
              cluster.DataSizeCore(nullptr));

  // 2. Flatten the type.
  PersistTDData typeContext(version, nullptr);
  UHandle typeRecord = nullptr;
  if (ZvErr err = FlattenOneType(&typeContext, cluster, &typeRecord, BigEndianizer())) return Fail("FlattenOneType", err);
  PrintHex("type record", *typeRecord, DSGetHandleSize(typeRecord));

  // 3. Lay out the value {5, "abc"} and flatten it.
  const int32_t size = cluster.DataSizeCore(nullptr);
  std::vector<uint8_t> value(static_cast<size_t>(size)), back(static_cast<size_t>(size));
  if (ZvErr err = cluster.InflateDefData(value.data(), 0, 1, 0)) return Fail("default data", err);
  if (ZvErr err = cluster.InflateDefData(back.data(), 0, 1, 0)) return Fail("default data", err);
  int32_t five = 5;
  std::memcpy(cluster.GetEltPtr(0, static_cast<void*>(value.data())), &five, sizeof five);
  auto* text = static_cast<LStrHandle*>(cluster.GetEltPtr(1, static_cast<void*>(value.data())));
  DSDisposeHandle(reinterpret_cast<UHandle>(*text));  // the default datum, when it holds one
  *text = StringUtils::ToLStrHandle("abc");

  HandleOutputBuf out(16);
  int status = 0;
  {
    QXDataWriter writer(&out, version, static_cast<StringDataConversionOptions>(0), BigEndianizer(), 0);
    if (ZvErr err = writer.WriteData(cluster, value.data(), 1)) status = Fail("writing the value", err);
  }
  const uint32_t valueSize = out.GetPosition();
  UHandle flatValue = out.GetHandle(1);
  if (!flatValue) status = Fail("taking the flattened value", kOutOfMemory);
  if (status == 0) PrintHex("value", *flatValue, valueSize);

  // 4. Read both back: the type is the same interned object, the value equal.
  if (status == 0) {
    PersistTDData readContext(version, nullptr);
    TDR readType;
    if (ZvErr err = UnFlattenOneType(&readContext, typeRecord, &readType, BigEndianizer())) {
      status = Fail("UnFlattenOneType", err);
    } else if (readType.GetImp() != cluster.GetImp()) {
      status = Fail("reading the type back to the interned object", kGenericFailure);
    } else {
      MemInputBuf in(*flatValue, valueSize);
      QXDataReader reader(&in, version, nullptr, static_cast<StringDataConversionOptions>(0), BigEndianizer(), 0);
      if (ZvErr readErr = reader.ReadData(readType, back.data(), 1)) {
        status = Fail("reading the value", readErr);
      } else {
        int32_t order = CompareDataTDR(readType, value.data(), back.data(), 0, 0);
        std::printf("read back: the same interned type; CompareDataTDR of the values = %d\n",
                    static_cast<int>(order));
        if (order != 0) status = Fail("comparing the values", kGenericFailure);
      }
    }
  }

  if (status == 0) status = WalkAVariant(cluster, value.data(), version);

  cluster.DeflateData(value.data(), value.data() + size, 1);
  cluster.DeflateData(back.data(), back.data() + size, 1);
  DSDisposeHandle(flatValue);
  DSDisposeHandle(typeRecord);
  return status;
}

}  // namespace

int main() {
  ExampleHostApp app;
  ZVSetApp(&app);
  SetDebugOutputProc(&HostOutput);

  ZvErr err = ZVCoreInitServices();
  std::printf("core services: start returned %d\n", static_cast<int>(err));
  if (err != kNoError) return 1;
  ZVCoreInitSecondStage();

  IServiceObject* typeLibrary[] = {TypeManagerService(), nullptr};
  IServiceRegistry* hostRegistry = ServiceRegistryCreate(typeLibrary);
  err = hostRegistry ? hostRegistry->StartServices() : kOutOfMemory;
  std::printf("type manager: start returned %d\n", static_cast<int>(err));

  // The host lays its data out with natural alignment, so that the handles in
  // a cluster's data sit where the processor expects pointers.
  SetDSAlign(static_cast<int32_t>(alignof(void*)));
  if (err == kNoError) err = InitQxVariantSupport();
  int status = err == kNoError ? WalkTheValue() : 1;

  if (hostRegistry) {
    hostRegistry->StopServices();
    hostRegistry->Destroy();
  }
  ZVCoreUninitSecondStage();
  ZVCoreUninitServices();
  std::printf("core services: stopped; memory manager: %s\n", gRecovered.c_str());
  if (gLeakedHandles != 0) {
    std::fprintf(stderr, "example host: %d handles were still allocated\n", gLeakedHandles);
    status = 1;
  }
  ZVSetApp(nullptr);
  return status;
}
