// The shared default types with their "RegisterMutex", the null descriptor,
// the hooks and switches that the host installs, and the service object that
// starts and stops the library.
#include "typhold/TypeManager.h"

#include <new>

#include "TDKindRegistry.h"
#include "typhold/FXP.h"
#include "typhold/FlattenedTypeCache.h"
#include "typhold/GDataDispatchTable.h"
#include "typhold/TDGarbageCollection.h"
#include "typhold/TDOMId.h"
#include "typhold/TDRefnum.h"
#include "typhold/TDTypeFactory.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/PathManager.h"
#include "zorvik/ProtectedAtomicOperations.h"
#include "zorvik/DebugStream.h"
#include "zorvik/ThMutex.h"
#include "zorvik/ZVMemory.h"

// --- Shared default types ----------------------------------------------------

namespace {

GlobalTypeEntry* g_entryHead = nullptr;
ThMutex* g_registerMutex = nullptr;

}  // namespace

// Links the entry at the head of the list under the register lock, so the newest registration
// comes first. A null entry is ignored. An entry that already holds a type is left as it is, so
// registering it again neither replaces its type nor links it a second time, which would loop the
// list.
void TDRegisterType(GlobalTypeEntry* entry, const TDR& type) {
  if (!entry) return;
  ThMutexLocker lock(&g_registerMutex);
  if (!entry->m_type.IsNull()) return;  // the first registration wins
  entry->m_type = type;
  entry->m_next = g_entryHead;
  g_entryHead = entry;
}

namespace {
// Destroyed through the core's placement deletors when its memory manager
// stops and built again by the next use; two threads that meet at the first
// use build it once.
ZVPlacementHolder<TDR> g_nullTD;
}  // namespace

// Returns the holder's descriptor, which is built by the first call after each stop of the memory
// manager.
const TDR& GNullTD() { return g_nullTD.Get(); }

// Creates the lock only once: a second call while the lock exists returns kNoError. Acquire calls
// it while no other thread uses the library.
ZvErr TDCreateRegisterMutex() {
  if (g_registerMutex) return kNoError;
  return ThMutexCreate(&g_registerMutex, "RegisterMutex");
}

// Unlinks every registered entry and then destroys the register lock. A later
// TDCreateRegisterMutex is needed before types can be registered again.
void TDReleaseRegisteredTypes() {
  {
    ThMutexLocker lock(&g_registerMutex);
    GlobalTypeEntry* entry = g_entryHead;
    while (entry) {
      GlobalTypeEntry* next = entry->m_next;
      // Setting the null descriptor lets TDRegisterType accept this entry again after a restart,
      // because its IsNull check then passes.
      entry->m_type = GNullTD();
      entry->m_next = nullptr;
      entry = next;
    }
    g_entryHead = nullptr;
  }
  // The lock is destroyed only after the locker's scope has ended, so it is never destroyed while
  // held.
  if (g_registerMutex) ThMutexDestroy(g_registerMutex);
  g_registerMutex = nullptr;
}

// Counts by walking the whole list under the lock, so the cost grows with the number of entries.
int32_t TDRegisteredTypeCount() {
  ThMutexLocker lock(&g_registerMutex);
  int32_t n = 0;
  for (GlobalTypeEntry* e = g_entryHead; e; e = e->m_next) ++n;
  return n;
}

// --- Hooks and switches --------------------------------------------------------

namespace {

// Each hook stays null until the host installs it. The setters below store without a lock, so they
// are meant to run before other threads call the hooks.
GarbageCollectingListenerProc g_gcListener = nullptr;
TDSanityCheckProc g_sanityCheck = nullptr;
TDRaveProc g_rave = nullptr;
CompleteDataSizeProc g_completeDataSize = nullptr;
GDataDispatchTableFactoryProc g_dispatchFactory = nullptr;
TypeToShortStringProc g_typeToShortString = nullptr;
HResultToZvErrProc g_hresultToZvErr = nullptr;
ZvErrToHResultProc g_zvErrToHResult = nullptr;
OleVariantUnFlattenDataProc g_oleVariantUnFlatten = nullptr;
EventToEventTypeEnumProc g_eventToEnum = nullptr;
FindRefObjTDRProc g_findRefObj = nullptr;
DestroyTDListenerProc g_destroyListener = nullptr;
GetSpecialClusterRulesProc g_specialClusterRules = nullptr;
// All four switches are off until the host turns them on.
bool g_flatTypeCache = false;
bool g_preAllocation = false;
bool g_recursiveTypes = false;
bool g_coerceFromVariant = false;

// Logs an error that names the setter the host did not call, at the caller's line. The caller goes
// on with its own fallback result.
void ReportMissingHook(const char* name, int32_t line) {
  DebugStream ds(__FILE__, line, kDbgError, 0x7d4a0106);
  ds << "no host procedure installed: " << name;
  ds.Process();
}

}  // namespace

// Zero until SetDSAlign stores a value. Relaxed ordering keeps only the value itself atomic and
// orders no other memory.
std::atomic<int32_t> gTDDSAlign{0};

void SetDSAlign(int32_t alignment) { gTDDSAlign.store(alignment, std::memory_order_relaxed); }
void SetGarbageCollectingListener(GarbageCollectingListenerProc proc) { g_gcListener = proc; }
void SetTDSanityCheckProc(TDSanityCheckProc proc) { g_sanityCheck = proc; }
void SetTDRaveProc(TDRaveProc proc) { g_rave = proc; }
TDRaveProc GetTDRaveProc() { return g_rave; }
void SetCompleteDataSizeProc(CompleteDataSizeProc proc) { g_completeDataSize = proc; }
void SetGDataDispatchTableFactoryProc(GDataDispatchTableFactoryProc proc) { g_dispatchFactory = proc; }
void SetTypeToShortStringProc(TypeToShortStringProc proc) { g_typeToShortString = proc; }
void SetHResultToZvErrProc(HResultToZvErrProc proc) { g_hresultToZvErr = proc; }
void SetZvErrToHResultProc(ZvErrToHResultProc proc) { g_zvErrToHResult = proc; }
void SetOleVariantUnFlattenDataProc(OleVariantUnFlattenDataProc proc) { g_oleVariantUnFlatten = proc; }
void SetEventToEventTypeEnumProc(EventToEventTypeEnumProc proc) { g_eventToEnum = proc; }
void SetFindRefObjTDRProc(FindRefObjTDRProc proc) { g_findRefObj = proc; }
void SetDestroyTDListener(DestroyTDListenerProc proc) { g_destroyListener = proc; }
void SetGetSpecialClusterRulesProc(GetSpecialClusterRulesProc proc) { g_specialClusterRules = proc; }

void TDEnableFlatTypeCache(bool on) { g_flatTypeCache = on; }
void TDEnablePreAllocation(bool on) { g_preAllocation = on; }
void TDEnableRecursiveTypes(bool on) { g_recursiveTypes = on; }
void TDCoerceFromQxVariant(bool on) { g_coerceFromVariant = on; }

GarbageCollectingListenerProc TDGetGarbageCollectingListener() { return g_gcListener; }
TDSanityCheckProc TDGetSanityCheckProc() { return g_sanityCheck; }
CompleteDataSizeProc TDGetCompleteDataSizeProc() { return g_completeDataSize; }
GDataDispatchTableFactoryProc TDGetGDataDispatchTableFactoryProc() { return g_dispatchFactory; }
TypeToShortStringProc TDGetTypeToShortStringProc() { return g_typeToShortString; }
bool TDFlatTypeCacheEnabled() { return g_flatTypeCache; }
bool TDPreAllocationEnabled() { return g_preAllocation; }
bool TDRecursiveTypesEnabled() { return g_recursiveTypes; }
bool TDCoercingFromQxVariant() { return g_coerceFromVariant; }

// Without a host procedure, the bit is ORed into word. For example, word 0x1 with bit 0x4 becomes
// 0x5.
void TDCallRaveProc(void* a, void* b, int32_t& word, int32_t bit) {
  if (g_rave) {
    g_rave(a, b, word, bit);
    return;
  }
  // Without a recorder the error bit still reaches the verifier's result.
  ReportMissingHook("SetTDRaveProc", __LINE__);
  word |= bit;
}

// Without a hook, each TDCall wrapper reports the missing setter and returns a fixed failure:
// kGenericFailure here, kHResultFail for the reverse mapping, and kNotSupported for the others.
ZvErr TDCallHResultToZvErr(int32_t hresult) {
  if (g_hresultToZvErr) return g_hresultToZvErr(hresult);
  ReportMissingHook("SetHResultToZvErrProc", __LINE__);
  return kGenericFailure;
}

int32_t TDCallZvErrToHResult(ZvErr err) {
  if (g_zvErrToHResult) return g_zvErrToHResult(err);
  ReportMissingHook("SetZvErrToHResultProc", __LINE__);
  return kHResultFail;
}

ZvErr TDCallOleVariantUnFlattenData(QXDataReader* reader, void* data) {
  if (g_oleVariantUnFlatten) return g_oleVariantUnFlatten(reader, data);
  ReportMissingHook("SetOleVariantUnFlattenDataProc", __LINE__);
  return kNotSupported;
}

// The hook's own outcome is not checked: once the hook is called, the result is always kNoError.
// Without the hook, a non-null value is set to 0.
ZvErr TDCallEventToEventTypeEnum(uint32_t event, uint32_t* value) {
  if (g_eventToEnum) {
    g_eventToEnum(event, value);
    return kNoError;
  }
  ReportMissingHook("SetEventToEventTypeEnumProc", __LINE__);
  if (value) *value = 0;
  return kNotSupported;
}

// Without the hook, count and bytes are left untouched, so callers must check the status before
// reading them.
ZvErr TDCallCompleteDataSize(const void* data, int32_t kind, const TDR& type, uint32_t* count, uint32_t* bytes) {
  if (g_completeDataSize) {
    g_completeDataSize(data, kind, type, count, bytes);
    return kNoError;
  }
  ReportMissingHook("SetCompleteDataSizeProc", __LINE__);
  return kNotSupported;
}

ZvErr TDCallFindRefObjTDR(LStr* name, void* object, const TDR& type) {
  if (g_findRefObj) return g_findRefObj(name, object, type);
  ReportMissingHook("SetFindRefObjTDRProc", __LINE__);
  return kNotSupported;
}

// --- The service ---------------------------------------------------------------------
//
// Start and stop run on the thread that drives the service registry while no
// other thread uses the library.

void TypeManagerFXPAssert(const char* file, uint32_t line, const char* condition, const char* message) {
  // The log names this function's own file and line. The failing location and text go into the
  // message, and each null string prints as empty.
  DebugStream ds(__FILE__, __LINE__, kDbgInfo2, 0x2b7f0104);
  ds << "FXP assertion failed in: " << (file ? file : "") << ":" << line << ".  Failed assertion was "
     << (condition ? condition : "") << " with message \"" << (message ? message : "") << "\"";
  ds.Process();
}

// Declares the memory, path and protected-atomic-operations services as this service's
// dependencies.
void TypeManager_Service::AddDependencies(IServiceDependencyList* list) {
  list->AddDependency(MemoryManagerService());
  list->AddDependency(PathManagerService());
  list->AddDependency(ProtectedAtomicOperationsService());
}

// The steps run in order: the dispatch-table lock, the recursive-types table, the library kinds,
// the register lock, and then the FXP assert hook. An error returns at once and leaves the steps
// already done in place.
ZvErr TypeManager_Service::Acquire() {
  // Without its lock the dispatch-table cache is used unlocked: the start
  // goes on.
  CreateGDataDispatchTableMutex();
  if (ZvErr err = TDCreateRecursiveTypesTable()) return err;
  TDRegisterLibraryKinds();
  if (ZvErr err = TDCreateRegisterMutex()) return err;
  typhold::FXP::registerAssertFunction(&TypeManagerFXPAssert);
  return kNoError;
}

// Detaches the assert hook first. It then resets the registered entries before the dictionaries
// are collected and emptied, so those entries no longer hold their types while that happens. The
// dispatch-table lock goes last. The result is always kNoError.
ZvErr TypeManager_Service::Release() {
  typhold::FXP::registerAssertFunction(nullptr);
  TDReleaseRegisteredTypes();
  GarbageCollectDictionaries();
  TDDestroyRecursiveTypesTable();
  EmptyingTypeDictionaries();
  EmptyTDDictionaries();
  ClearTypeFactoryTable();
  DestroyGDataDispatchTableMutex();
  return kNoError;
}

// A function-local static, so every call returns the same object.
IServiceObject* TypeManagerService() {
  // Thread-safe on first use; destroyed at unload.
  static TypeManager_Service service;
  return &service;
}
