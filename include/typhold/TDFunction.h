// The function type: the connector pane of a callable unit. Its elements are
// the parameter types; beside them it keeps one parameter-table entry per
// parameter, the NG positions, the thrall map (the inputs each output is tied
// to), the pattern, the function flags, the subsystem time stamps and an
// optional recursive type. It has no data.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "typhold/TDContainer.h"
#include "typhold/TDKindFactory.h"

using TDThrallSources = std::vector<uint16_t, TDElementAllocator<uint16_t>>;
using TDThrallMap = std::map<uint16_t, TDThrallSources, std::less<uint16_t>,
                             TDElementAllocator<std::pair<const uint16_t, TDThrallSources>>>;
using TDPTabList = std::vector<uint32_t, TDElementAllocator<uint32_t>>;
using TDNGPosList = std::vector<int16_t, TDElementAllocator<int16_t>>;

// Function flags.
inline constexpr int16_t kFunctionAsync = 0x0100;
inline constexpr int16_t kFunctionNonFunctional = 0x0200;
inline constexpr int16_t kFunctionSubroutine = 0x0400;
inline constexpr int16_t kFunctionSubSystem = 0x0800;
inline constexpr int16_t kFunctionReentrantStaticAppEvent = 0x1000;
inline constexpr int16_t kFunctionRecursive = static_cast<int16_t>(0x8000);

// Parameter-table entry bits.
inline constexpr uint32_t kPTabOutput = 0x100;
inline constexpr uint32_t kPTabStomp = 0x200;
inline constexpr uint32_t kPTabInplace = 0x400;
inline constexpr uint32_t kPTabRecommended = 0x800;
inline constexpr uint32_t kPTabRequired = 0x1000;
inline constexpr uint32_t kPTabDynamicDispatch = 0x8000;
inline constexpr uint32_t kPTabResize = 0x10000;
inline constexpr uint32_t kPTabPassSlice = 0x20000;

class TDRFunction;
class TDWFunction;
struct TDTextFormFunction;

class TDFunctionImp : public TDMultiContainerImp {
 public:
  TDFunctionImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);
  ~TDFunctionImp() override;

  int32_t ComputeHashValue() const override;
  // The pattern, flags, time stamps, connector table and thralls.
  void AddTableHashContent(ZVKeyedHasher& hasher) const override;
  int16_t GetTypeCode() const override { return kTDFunctionCode; }
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  int32_t IsSameAs(const TDImp& other) const override;
  TDImpPtr MakeEmptyImp() const override;
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override;
  void MemberCheckIn(TDImpPtr& copy) const override;
  ZvErr FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  ZvErr ConstructTD(TDDataReader* reader) override;
  int32_t ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* cursor) override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 0; }
  int32_t GetAlignment(ITargetPlatformAlignment* alignment) const override;
  int32_t DefinedType(int32_t a) const override;
  ZvErr InflateDefData(void* data, int32_t f1, int32_t f2, int32_t f3) const override;
  ZvErr DeflateData(void*, void*, int32_t, const HandleAllocationInterface&) const override;
  ZvErr ShrinkData(void*, void*, int32_t, const HandleAllocationInterface&) const override;
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  ZvErr ResetToDefaultData(void* data) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsFunction() const override { return 1; }
  int32_t IsSemiGeneric() const override;
  int32_t IsRecursiveType() const override;

  // --- Members, for the handles ---
  const TDPTabList* PTab() const { return m_ptab; }
  TDPTabList* PTab() { return m_ptab; }
  const TDNGPosList* NGPos() const { return m_ngpos; }
  TDNGPosList* NGPos() { return m_ngpos; }
  const TDThrallMap& Thralls() const { return m_thralls; }
  TDThrallMap& Thralls() { return m_thralls; }
  uint32_t PTabEntry(uint32_t i) const { return m_ptab && i < m_ptab->size() ? (*m_ptab)[i] : 0; }
  int16_t GetFunctionFlags() const { return m_fnFlags; }
  int16_t GetPattern() const { return m_pattern; }
  void SetFunctionFlags(int16_t flags) { ClearHashValue(); m_fnFlags = flags; }
  void SetPattern(int16_t pattern) { ClearHashValue(); m_pattern = pattern; }
  void SetFunctionFlag(int16_t bit, bool on);
  uint32_t Seconds() const { return m_seconds; }
  uint32_t Milliseconds() const { return m_milliseconds; }
  void SetTimeStamps(uint32_t s, uint32_t ms) { ClearHashValue(); m_seconds = s; m_milliseconds = ms; }
  const TDImpPtr& RecursiveType() const { return m_recursive; }
  // 53 while recursive types are switched off.
  ZvErr SetRecursiveType(const TDImpPtr& type);
  // 0 (also for a source already listed), 2 without memory.
  ZvErr AddSourceForThrall(uint16_t output, uint16_t source);
  int16_t FindDynamicDispatchInputTerminal() const;

 private:
  // False when memory ran out before every member was copied.
  bool CopyMembersInto(TDFunctionImp* target, const TDImpPtr& recursiveCopy) const;
  // 0, or the refusal (116, level-2 report) of a record that the writer's
  // version would not read back as this function.
  ZvErr RefusedRecord(const TDDataWriter* writer) const;

  TDThrallMap m_thralls;
  TDPTabList* m_ptab;
  TDNGPosList* m_ngpos;
  int16_t m_pattern;
  int16_t m_fnFlags;
  uint32_t m_seconds;
  uint32_t m_milliseconds;
  mutable int16_t m_dynamicDispatch;
  TDImpPtr m_recursive;
};

// --- Handles ----------------------------------------------------------------

class TDRFunction : public TDRMultiContainer {
 public:
  // A new empty function type, checked in.
  TDRFunction();
  TDRFunction(const TDImpPtr& imp, int32_t check);
  TDWFunction CheckOut() const;

  int16_t GetFlags() const;
  int16_t GetPattern() const;
  uint32_t GetNumPTabElts() const;
  uint32_t GetPTabElt(uint32_t i) const;
  uint32_t GetAllPTabElts(uint32_t* dst, uint32_t max) const;
  int16_t GetNGPosTabElt(uint32_t i) const;
  bool IsParameterAnInput(uint32_t i) const;
  bool IsParameterAnOutput(uint32_t i) const;
  bool DoesParameterStomp(uint32_t i) const;
  bool IsParameterInplace(uint32_t i) const;
  bool IsParameterRecommended(uint32_t i) const;
  bool IsParameterRequired(uint32_t i) const;
  bool IsDynamicDispatchParameter(uint32_t i) const;
  bool DoesParameterResize(uint32_t i) const;
  bool ShouldPassSlice(uint32_t i) const;
  bool IsParameterReferencing(uint32_t i) const;
  uint32_t GetParameterInplaceIndex(uint32_t i) const;
  uint32_t GetParameterReferencedIndex(uint32_t i) const;
  int16_t FindDynamicDispatchInputTerminal() const;
  void GetTimeStamps(uint32_t* seconds, uint32_t* milliseconds) const;
  TDR GetRecursiveType() const;
  int32_t IsRecursiveType() const;
  bool IsSane() const;
  int16_t IsAsyncFunc() const;
  int16_t IsNonFunctionalFunc() const;
  int16_t IsSubroutine() const;
  int16_t IsSubSystem() const;
  int16_t IsReentrantWithStaticAppEvent() const;
  uint32_t ThrallMapNumOutputTerms() const;
  void GetThrallTerms(uint16_t* dst, uint32_t max) const;
  void GetSourcesForNthOutputTerm(uint16_t output, const uint16_t** first, const uint16_t** end) const;
  bool IsThralledToAndOnlyThralledTo(uint32_t output, uint32_t source) const;
  void PrintThrallMap(unsigned char* text) const;

 protected:
  TDFunctionImp* Fn() const { return static_cast<TDFunctionImp*>(m_imp.get()); }
};

class TDWFunction : public TDWMultiContainer {
 public:
  // A new empty writable function type.
  TDWFunction();
  TDWFunction(const TDImpPtr& imp, int32_t check);
  TDRFunction CheckIn() const;
  TDWFunction Clone() const;

  // The read operations, through a read-only view of the same object.
  TDRFunction View() const { return TDRFunction(m_imp, 1); }
  int16_t GetFlags() const { return View().GetFlags(); }
  int16_t GetPattern() const { return View().GetPattern(); }
  uint32_t GetNumPTabElts() const { return View().GetNumPTabElts(); }
  uint32_t GetPTabElt(uint32_t i) const { return View().GetPTabElt(i); }
  int16_t GetNGPosTabElt(uint32_t i) const { return View().GetNGPosTabElt(i); }
  uint32_t ThrallMapNumOutputTerms() const { return View().ThrallMapNumOutputTerms(); }
  bool IsThralledToAndOnlyThralledTo(uint32_t o, uint32_t s) const { return View().IsThralledToAndOnlyThralledTo(o, s); }
  bool IsSane() const { return View().IsSane(); }
  int32_t IsRecursiveType() const { return View().IsRecursiveType(); }
  // A writable view of the recursive type itself (no copy).
  TDW GetRecursiveType() const;
  // Leaves the buffer untouched for a null handle.
  void PrintThrallMap(unsigned char* text) const;

  ZvErr AppendPTabElt(uint32_t entry) const;
  ZvErr InsertPTabEltAt(uint32_t entry, uint32_t i) const;
  ZvErr ReplacePTabEltAt(uint32_t entry, uint32_t i) const;
  ZvErr RemovePTabElt(uint32_t i) const;
  ZvErr RemoveAllPTabElts() const;
  ZvErr ReservePTabCount(int32_t n) const;
  ZvErr AppendNGPosTabElt(int16_t value) const;
  ZvErr ReplaceNGPosTabEltAt(int16_t value, uint32_t i) const;
  ZvErr AddSourceForThrall(uint16_t output, uint16_t source) const;
  void ClearAllThralls() const;
  ZvErr SetThrallMap(const TDRFunction& other) const;
  void SetTimeStamps(uint32_t seconds, uint32_t milliseconds) const;
  void SetFlags(int16_t flags) const;
  void SetPattern(int16_t pattern) const;
  void SetAsyncFunc(int32_t on) const;
  void SetNonFunctionalFunc(int32_t on) const;
  void SetSubroutine(int32_t on) const;
  void SetSubSystem(int32_t on) const;
  void SetReentrantWithStaticAppEvent(int32_t on) const;
  ZvErr SetRecursiveType(const TDW& type) const;

 protected:
  TDFunctionImp* Fn() const { return static_cast<TDFunctionImp*>(m_imp.get()); }
};

// The mask that a record keeps of a parameter-table entry for a version.
uint32_t ValidateParameterTableElement(uint32_t entry, uint32_t version);
// Keeps output, required and dynamic dispatch, and recommended unless asked.
uint32_t RemoveCompilerOnlyParameterTableFlags(uint32_t entry, bool removeRecommended);
TDRFunction MakeTDRFunctionFromTDImp(const TDImp* imp);
// The function type of a connector description (a function type, or a
// cluster whose element 1 is one).
TDRFunction GetConnectorPaneTypeMap(const TDR& td);
// The shared empty function type.
const TDR& GetFctnTD();
bool IsTDRAcceptableForThrallMap(const TDR& td);
// The function type of the text form's parser, interned in *out: with a
// count above 0, count void parameters that the parsed ones then replace by
// index; with a count of 0 the parsed ones in order. An index at or beyond the
// count, or a number beyond the 16 bits a record carries, is refused with
// 116.
ZvErr TDTextFormMakeFunction(const TDTextFormFunction& function, TDR* out);
// The recursive type behind a type: a function type's own, or that of the
// function type a refnum refers to (its sub type); the null descriptor when
// there is none.
TDR RecursiveTypeOfSubType(const TDR& type);

QX_DECLARE_KIND_FACTORY(Function)
