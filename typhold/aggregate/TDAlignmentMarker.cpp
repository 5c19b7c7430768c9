// The alignment marker: no data, an alignment taken from its source on the
// 64-bit Windows target only, and a record that old writers cannot hold.

#include "typhold/TDAlignmentMarker.h"

#include <new>

#include "typhold/QXDataWriter.h"
#include "zorvik/DebugStream.h"

// Hands the source to the single-container base as its element, which GetAlignment and CmpTD read
// back as m_element.
TDAlignmentMarkerImp::TDAlignmentMarkerImp(const TDImpPtr& source, const TDNameImpPtr& name,
                                           const TDTypedefImpPtr& typedefAttr)
    : TDSingleContainerImp(source, name, typedefAttr) {
  SetNoSelectMask(1);
}

// Writers at or below kTDLastVersionWithoutAlignmentMarker get a debug report and kGenericFailure,
// so no record is sized for them. Without a writer, or with a newer one, the base class does the
// sizing.
ZvErr TDAlignmentMarkerImp::GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const {
  if (writer && writer->GetVersion() <= kTDLastVersionWithoutAlignmentMarker) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0x32068b2a);
    ds << "Invalid type write";
    ds.Process();
    return kGenericFailure;
  }
  return TDSingleContainerImp::GetFlatSizeForSaving(size, writer, index);
}

TDImpPtr TDAlignmentMarkerImp::MakeEmptyImp() const {
  return TDImpPtr(new (std::nothrow) TDAlignmentMarkerImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()));
}

// Only the Win64 target takes the source element's alignment, for example 8 for a source aligned
// to 8. Every other target, a null target and a marker without a source answer 1.
int32_t TDAlignmentMarkerImp::GetAlignment(ITargetPlatformAlignment* target) const {
  if (m_element && target && target->GetPlatformCode() == kTDPlatformCodeWin64) return m_element->GetAlignment(target);
  return 1;
}

QX_TD_VISIT_FALLBACK(AlignmentMarker)

void TDAlignmentMarkerImp::Accept(ITDVisitor* visitor) { TDAcceptAs<TDRAlignmentMarker, TDWAlignmentMarker>(this, visitor); }

// Another kind, or a missing source on either side, counts as differing types. The same source
// object on both sides is equal without recursing; other sources go through the common comparison.
int32_t TDAlignmentMarkerImp::CmpTD(const TDImp* other, int32_t options, int32_t) const {
  if (!other->IsAlignmentMarker()) return kCmpTDTypesDiffer;
  const TDImpPtr& mine = m_element;
  const TDImpPtr& theirs = static_cast<const TDAlignmentMarkerImp*>(other)->GetEltTDNoCopy();
  if (!mine || !theirs) return kCmpTDTypesDiffer;
  if (mine == theirs) return 0;
  return mine->CmpTDCommon(theirs.get(), options);
}

QX_DEFINE_KIND_FACTORY(AlignmentMarker,
                       new (std::nothrow) TDAlignmentMarkerImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()),
                       TDImpPtr())

// --- Handles ------------------------------------------------------------------

namespace {

// Returns null when allocation fails, because the construction uses nothrow new.
TDImpPtr NewMarker() {
  return TDImpPtr(new (std::nothrow) TDAlignmentMarkerImp(TDImpPtr(), TDNameImpPtr(), TDTypedefImpPtr()));
}

int32_t MarkerKind(const TDImpPtr& imp, int32_t check) { return TDKindResult(imp, check, &TDImp::IsAlignmentMarker); }

// Checks the implementation in only when MarkerKind accepts it. Anything else, including null,
// becomes a null handle.
TDImpPtr CheckedInMarker(const TDImpPtr& imp, int32_t check) {
  return MarkerKind(imp, check) ? imp->CheckIn() : TDImpPtr();
}

}  // namespace

// CheckedInMarker has already checked the kind, so the base gets check 1.
TDRAlignmentMarker::TDRAlignmentMarker() : TDRSingleContainer(CheckedInMarker(NewMarker(), 1), 1, 1) {}
TDRAlignmentMarker::TDRAlignmentMarker(const TDImpPtr& imp, int32_t check)
    : TDRSingleContainer(CheckedInMarker(imp, check), 1, 1) {}
TDWAlignmentMarker TDRAlignmentMarker::CheckOut() const {
  return TDWAlignmentMarker(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);
}
TDR TDRAlignmentMarker::GetAlignmentSource() const { return GetEltTD(); }

TDWAlignmentMarker::TDWAlignmentMarker() : TDWSingleContainer(NewMarker(), 1, 1) {}
TDWAlignmentMarker::TDWAlignmentMarker(const TDW& source) : TDWSingleContainer(NewMarker(), 1, 1) {
  // A null source leaves the marker without one; the refusal is not passed on.
  if (m_imp && !source.IsNull()) SetAlignmentSource(source);
}
TDWAlignmentMarker::TDWAlignmentMarker(const TDImpPtr& imp, int32_t check)
    : TDWSingleContainer(imp, MarkerKind(imp, check), 1) {}
// The read-handle constructor checks m_imp in, and passes only a marker.
TDRAlignmentMarker TDWAlignmentMarker::CheckIn() const { return TDRAlignmentMarker(m_imp, 1); }
TDWAlignmentMarker TDWAlignmentMarker::Clone() const {
  return TDWAlignmentMarker(m_imp ? m_imp->CloneOrCheckOut() : TDImpPtr(), 1);
}
TDW TDWAlignmentMarker::GetAlignmentSource() const { return GetEltTD(); }
ZvErr TDWAlignmentMarker::SetAlignmentSource(const TDW& source) const { return SetEltTD(source); }
ZvErr TDWAlignmentMarker::RemoveAlignmentSource() const { return RemoveEltTD(); }

// Checks the parent out twice. One copy becomes the child, the other the marker's source, and the
// marker is appended as the child's last element. A null first checkout is returned as it is; a
// failed marker or append gives an empty cluster.
TDWCluster InheritTDWFromParentTDR(const TDRCluster& parent) {
  TDWCluster child = parent.CheckOut();
  if (child.IsNull()) return child;
  TDWCluster source = parent.CheckOut();
  TDWAlignmentMarker marker(source);
  if (marker.IsNull() || child.AppendEltTD(marker) != kNoError) return TDWCluster();
  return child;
}
