// The small leaf kinds: the 8-bit Boolean (0x21) and the old 16-bit Boolean
// (0x20, value in bit 15), void (0x00), the untyped pointer (0x80), the
// pointer to a typed target (0x83), and the pointers to a NUL-terminated
// (0x34) and a Pascal (0x35) string, with their handles and the null handles.
//
// A pointer datum in memory is one pointer of the build (or of the target
// when one is given); in a flattened stream it always takes 4 bytes.
#pragma once

#include <cstdint>

#include "typhold/TDContainer.h"
#include "typhold/TDKindFactory.h"
#include "typhold/TypeManager.h"

class TDBooleanImp : public TDImp {
 public:
  using TDImp::TDImp;
  int16_t GetTypeCode() const override { return kTDBooleanCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 1; }
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t IsFlatDataFixedSize() const override { return 1; }
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  ZvErr MutateBooleanTD(TDImpPtr* out, int32_t direction) override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsBool() const override { return 1; }
  TDDataStep DataStep() const override;
};

class TDBooleanU16Imp : public TDImp {
 public:
  using TDImp::TDImp;
  int16_t GetTypeCode() const override { return kTDBooleanU16Code; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 2; }
  int32_t IsFlatDataFixedSize() const override { return 1; }
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  ZvErr MutateBooleanTD(TDImpPtr* out, int32_t direction) override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsBoolU16() const override { return 1; }
};

class TDVoidImp : public TDImp {
 public:
  using TDImp::TDImp;
  int16_t GetTypeCode() const override { return kTDVoidCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 0; }
  int32_t DefinedType(int32_t) const override { return 0; }
  int32_t IsFlatDataFixedSize() const override { return 1; }
  ZvErr CopyData(const void*, void*, int32_t, const QXContext*) const override { return kNoError; }
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsVoid() const override { return 1; }
  bool ComputeHasNoData() const override { return true; }
};

// The pointer-sized kinds share their layout and their stream form.
class TDPointerDatumImp : public TDImp {
 public:
  using TDImp::TDImp;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override { return DataSizeCore(target); }
  uint32_t FlatDataSize(QXDataWriter*, const void*) const override { return 4; }
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
};

class TDPtrImp : public TDPointerDatumImp {
 public:
  using TDPointerDatumImp::TDPointerDatumImp;
  int16_t GetTypeCode() const override { return kTDPtrCode; }
  TDImpPtr MakeEmptyImp() const override;
  // What WriteData writes: 4 bytes before the release that stopped writing
  // the pointer, nothing from it on.
  uint32_t FlatDataSize(QXDataWriter* writer, const void* data) const override;
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyDataConvertCore(const TDImp* destination, const void* src, void* dst, int32_t flags) const override;
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsPtr() const override { return 1; }
};

class TDCStrImp : public TDPointerDatumImp {
 public:
  using TDPointerDatumImp::TDPointerDatumImp;
  int16_t GetTypeCode() const override { return kTDCStrCode; }
  TDImpPtr MakeEmptyImp() const override;
  DataShapes DataShape(int32_t) const override { return static_cast<DataShapes>(2); }
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsCStr() const override { return 1; }
};

class TDPStrImp : public TDPointerDatumImp {
 public:
  using TDPointerDatumImp::TDPointerDatumImp;
  int16_t GetTypeCode() const override { return kTDPStrCode; }
  TDImpPtr MakeEmptyImp() const override;
  DataShapes DataShape(int32_t) const override { return static_cast<DataShapes>(2); }
  void Accept(ITDVisitor* visitor) override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsPStr() const override { return 1; }
};

class TDPtrToImp : public TDSingleContainerImp {
 public:
  using TDSingleContainerImp::TDSingleContainerImp;
  int16_t GetTypeCode() const override { return kTDPtrToCode; }
  TDImpPtr MakeEmptyImp() const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* target) const override;
  uint32_t FlatDataSize(QXDataWriter*, const void*) const override { return 4; }
  int32_t ReadData(QXDataReader* reader, void* data, int32_t count, int32_t* error) const override;
  int32_t WriteData(QXDataWriter* writer, const void* data, int32_t count, int32_t* error) const override;
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override;
  void PrintDebugStr(const unsigned char* prefix) const override;
  int32_t IsPtrTo() const override { return 1; }
};

// --- Factories ------------------------------------------------------------------

// One constant factory a kind, registered for the kind's type code. The
// Boolean, void and pointer-to factories answer their shared default type as
// unflatten handler; the others none.
QX_DECLARE_KIND_FACTORY(Boolean)
QX_DECLARE_KIND_FACTORY(BooleanU16)
QX_DECLARE_KIND_FACTORY(Void)
QX_DECLARE_KIND_FACTORY(Ptr)
QX_DECLARE_KIND_FACTORY(PtrTo)
QX_DECLARE_KIND_FACTORY(CStr)
QX_DECLARE_KIND_FACTORY(PStr)

// --- Handles ------------------------------------------------------------------

// The read-only and writable handles of one plain kind: made from an
// implementation (held when check is non-zero and Pred holds; the writable one
// also refuses a checked-in implementation) or new from a NUL-terminated name.
#define QX_DECLARE_KIND_HANDLES(Kind, Pred, RExtra, WExtra)          \
  class TDW##Kind;                                                 \
  class TDR##Kind : public TDR {                                   \
   public:                                                         \
    TDR##Kind(const TDImpPtr& imp, int32_t check)                  \
        : TDR(imp, (check && imp && imp->Pred()) ? 1 : 0, 1) {}    \
    explicit TDR##Kind(const unsigned char* name = nullptr);       \
    TDW##Kind CheckOut() const;                                    \
    RExtra                                                         \
  };                                                               \
  class TDW##Kind : public TDW {                                   \
   public:                                                         \
    TDW##Kind(const TDImpPtr& imp, int32_t check)                  \
        : TDW(imp, (check && imp && imp->Pred()) ? 1 : 0, 1) {}    \
    explicit TDW##Kind(const unsigned char* name = nullptr);       \
    TDR##Kind CheckIn() const;                                     \
    TDW##Kind Clone() const;                                       \
    WExtra                                                         \
  };

QX_DECLARE_KIND_HANDLES(Boolean, IsBool,
                        int32_t IsEventDiscardTD() const;,
                        int32_t IsEventDiscardTD() const; ZvErr SetEventDiscardMask(int32_t discard) const;)
QX_DECLARE_KIND_HANDLES(BooleanU16, IsBoolU16, , )
QX_DECLARE_KIND_HANDLES(Void, IsVoid, , )
QX_DECLARE_KIND_HANDLES(Ptr, IsPtr, , )
QX_DECLARE_KIND_HANDLES(CStr, IsCStr, , )
QX_DECLARE_KIND_HANDLES(PStr, IsPStr, , )

class TDWPtrTo;

class TDRPtrTo : public TDRSingleContainer {
 public:
  TDRPtrTo(const TDImpPtr& imp, int32_t check)
      : TDRSingleContainer(imp, (check && imp && imp->IsPtrTo()) ? 1 : 0, 1) {}
  // Without element.
  explicit TDRPtrTo(const unsigned char* name = nullptr);
  // Pointing at target (a null target: without element).
  TDRPtrTo(const TDR& target, const unsigned char* name);
  TDWPtrTo CheckOut() const;
};

class TDWPtrTo : public TDWSingleContainer {
 public:
  TDWPtrTo(const TDImpPtr& imp, int32_t check)
      : TDWSingleContainer(imp, (check && imp && imp->IsPtrTo()) ? 1 : 0, 1) {}
  explicit TDWPtrTo(const unsigned char* name = nullptr);
  TDWPtrTo(const TDW& target, const unsigned char* name);
  TDRPtrTo CheckIn() const;
  TDWPtrTo Clone() const;
};

// Handles that hold no implementation; a TDWNull copied from anything is null.
class TDRNull : public TDR {
 public:
  TDRNull() = default;
};

class TDWNull : public TDW {
 public:
  TDWNull() = default;
  TDWNull(const TDWNull&) : TDW() {}
  TDWNull& operator=(const TDWNull&) { return *this; }
};

// The shared unnamed Boolean, void, and pointer-to without element.
const TDR& GetBoolTD();
const TDR& GetVoidTD();
const TDR& GetPtrToTD();
