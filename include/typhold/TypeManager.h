// The shared default types, the null descriptor, and what the host installs:
// hooks (plain procedures) and run-time switches.
//
// Hooks and switches are plain process-wide variables: the host sets them
// before it uses the library and does not change them while other threads
// use it. A hook that the library must call and that the host has not
// installed is answered with a failure status and a debug report.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "typhold/TD.h"
#include "zorvik/ZVStrings.h"

class GDataDispatchTable;
struct GDataDispatchGenProcs;

// --- Shared default types ---

// A static entry of one default type getter; zero-initialised.
struct GlobalTypeEntry {
  TDR m_type;
  GlobalTypeEntry* m_next;
};

// Registers type in entry unless the entry already holds one (the first
// registration wins).
void TDRegisterType(GlobalTypeEntry* entry, const TDR& type);
// The shared null descriptor.
const TDR& GNullTD();
// The type manager's start and stop: "RegisterMutex" exists between them.
// Releasing empties every entry and the list, then destroys the mutex.
ZvErr TDCreateRegisterMutex();
void TDReleaseRegisteredTypes();
// The number of registered entries (for diagnostics).
int32_t TDRegisteredTypeCount();

// --- Hooks ---

using GarbageCollectingListenerProc = void (*)(bool);
using TDSanityCheckProc = int32_t (*)(const TD&);
using TDRaveProc = void (*)(void*, void*, int32_t&, int32_t);
using CompleteDataSizeProc = void (*)(const void* data, int32_t, const TDR& type, uint32_t* count,
                                      uint32_t* bytes);
using GDataDispatchTableFactoryProc = GDataDispatchTable* (*)(std::string key, const TDR&,
                                                              const GDataDispatchGenProcs*);
using TypeToShortStringProc = std::string (*)(const TDR&, bool, bool*);
using HResultToZvErrProc = int32_t (*)(int32_t);
using ZvErrToHResultProc = int32_t (*)(int32_t);
using OleVariantUnFlattenDataProc = int32_t (*)(QXDataReader*, void*);
using EventToEventTypeEnumProc = void (*)(uint32_t, uint32_t*);
using FindRefObjTDRProc = int32_t (*)(LStr*, void*, const TDR&);
using DestroyTDListenerProc = void (*)(const void*);
using GetSpecialClusterRulesProc = int32_t (*)(int32_t);

void SetDSAlign(int32_t alignment);
void SetGarbageCollectingListener(GarbageCollectingListenerProc proc);
void SetTDSanityCheckProc(TDSanityCheckProc proc);
void SetTDRaveProc(TDRaveProc proc);
TDRaveProc GetTDRaveProc();
void SetCompleteDataSizeProc(CompleteDataSizeProc proc);
void SetGDataDispatchTableFactoryProc(GDataDispatchTableFactoryProc proc);
void SetTypeToShortStringProc(TypeToShortStringProc proc);
void SetHResultToZvErrProc(HResultToZvErrProc proc);
void SetZvErrToHResultProc(ZvErrToHResultProc proc);
void SetOleVariantUnFlattenDataProc(OleVariantUnFlattenDataProc proc);
void SetEventToEventTypeEnumProc(EventToEventTypeEnumProc proc);
void SetFindRefObjTDRProc(FindRefObjTDRProc proc);
void SetDestroyTDListener(DestroyTDListenerProc proc);
void SetGetSpecialClusterRulesProc(GetSpecialClusterRulesProc proc);

// --- Switches ---

void TDEnableFlatTypeCache(bool on);
void TDEnablePreAllocation(bool on);
void TDEnableRecursiveTypes(bool on);
void TDCoerceFromQxVariant(bool on);

// --- What the library's own code reads ---

// The data alignment set by SetDSAlign. Every planned datum compares it with
// the alignment its plan was laid out for, so it is read without a call.
extern std::atomic<int32_t> gTDDSAlign;
inline int32_t TDGetDSAlign() { return gTDDSAlign.load(std::memory_order_relaxed); }
GarbageCollectingListenerProc TDGetGarbageCollectingListener();
TDSanityCheckProc TDGetSanityCheckProc();
CompleteDataSizeProc TDGetCompleteDataSizeProc();
GDataDispatchTableFactoryProc TDGetGDataDispatchTableFactoryProc();
TypeToShortStringProc TDGetTypeToShortStringProc();
bool TDFlatTypeCacheEnabled();
bool TDPreAllocationEnabled();
bool TDRecursiveTypesEnabled();
bool TDCoercingFromQxVariant();

// Callers of the hooks the library needs. While a hook is unset each reports
// and answers as stated.
// Records one verification error bit; unset: the bit is set in `word`.
void TDCallRaveProc(void* a, void* b, int32_t& word, int32_t bit);
// Unset: 42.
ZvErr TDCallHResultToZvErr(int32_t hresult);
// Unset: the generic failure result 0x80004005.
int32_t TDCallZvErrToHResult(ZvErr err);
// Unset: 53.
ZvErr TDCallOleVariantUnFlattenData(QXDataReader* reader, void* data);
// Unset: 53 and *value = 0.
ZvErr TDCallEventToEventTypeEnum(uint32_t event, uint32_t* value);
// Unset: 53, the counts unchanged.
ZvErr TDCallCompleteDataSize(const void* data, int32_t kind, const TDR& type, uint32_t* count, uint32_t* bytes);
// Unset: 53.
ZvErr TDCallFindRefObjTDR(LStr* name, void* object, const TDR& type);

inline constexpr int32_t kHResultFail = static_cast<int32_t>(0x80004005u);
