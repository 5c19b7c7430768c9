// The alignment marker (type code 0x65): a zero-size element that pads a
// cluster to the alignment of another type (its source) on the 64-bit Windows
// target, and nowhere else. A derived data cluster ends with one to keep the
// layout of its parent there.
//
// Every marker carries the no-select flag, which travels in its type record.
// Writers of the old releases (version 0x08601fff and below) cannot hold a
// marker: its record is refused with 42.
#pragma once

#include <cstdint>

#include "typhold/TDCluster.h"
#include "typhold/TDContainer.h"
#include "typhold/TDKindFactory.h"

class TDAlignmentMarkerImp : public TDSingleContainerImp {
 public:
  // Sets the no-select flag.
  TDAlignmentMarkerImp(const TDImpPtr& source, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefAttr);

  int16_t GetTypeCode() const override { return kTDAlignmentMarkerCode; }
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override;
  TDImpPtr MakeEmptyImp() const override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 0; }
  int32_t GetAlignment(ITargetPlatformAlignment* target) const override;
  ZvErr CopyData(const void*, void*, int32_t, const QXContext*) const override { return kNoError; }
  ZvErr CopyDataConvertCore(const TDImp*, const void*, void*, int32_t) const override { return kNoError; }
  void Accept(ITDVisitor* visitor) override;
  int32_t CmpTD(const TDImp* other, int32_t options, int32_t resultSoFar) const override;
  int32_t IsAlignmentMarker() const override { return 1; }
};

// The last release whose writers cannot hold a marker.
inline constexpr uint32_t kTDLastVersionWithoutAlignmentMarker = 0x08601fff;
// The platform code of the 64-bit Windows target: "wx64" in memory order.
inline constexpr uint32_t kTDPlatformCodeWin64 = 0x34367877;

QX_DECLARE_KIND_FACTORY(AlignmentMarker)

class TDWAlignmentMarker;

class TDRAlignmentMarker : public TDRSingleContainer {
 public:
  // A marker without a source.
  TDRAlignmentMarker();
  // Holds the checked-in equal of imp.
  TDRAlignmentMarker(const TDImpPtr& imp, int32_t check);
  TDWAlignmentMarker CheckOut() const;
  // The source, or the shared null type.
  TDR GetAlignmentSource() const;
};

class TDWAlignmentMarker : public TDWSingleContainer {
 public:
  TDWAlignmentMarker();
  // A marker whose source is set from source; a null source leaves none.
  explicit TDWAlignmentMarker(const TDW& source);
  TDWAlignmentMarker(const TDImpPtr& imp, int32_t check);
  TDRAlignmentMarker CheckIn() const;
  TDWAlignmentMarker Clone() const;
  // A new writable copy of the source; null without one.
  TDW GetAlignmentSource() const;
  // 0, 1 for a null type, 2 when the copy fails, 42 on a null handle.
  ZvErr SetAlignmentSource(const TDW& source) const;
  ZvErr RemoveAlignmentSource() const;
};

// A writable copy of parent with one element appended: a marker whose source
// is a copy of parent, so whatever follows keeps the parent's alignment.
TDWCluster InheritTDWFromParentTDR(const TDRCluster& parent);
