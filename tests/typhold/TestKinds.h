// Two small kinds for the tests of the type-descriptor core: a leaf of any
// type code with one content word, and a cluster of element types. Both
// persist as type records (the leaf's payload is its content word, the
// cluster's its element count and element record numbers) and have factories
// for the type-code table.
#pragma once

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "typhold/FlattenedTypeCache.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/TD.h"
#include "typhold/TDTypeFactory.h"
#include "zorvik/NumericSupport.h"
#include "zorvik/StackOverflowFilter.h"

namespace qxtest {

class TestLeafImp : public TDImp {
 public:
  explicit TestLeafImp(int16_t code, int32_t content = 0, const unsigned char* name = nullptr)
      : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_code(code), m_content(content) {
    if (name) SetName(name);
  }
  int16_t GetTypeCode() const override { return m_code; }
  int32_t ComputeHashValue() const override { return TDImp::ComputeHashValue() + m_content; }
  int32_t IsSameAs(const TDImp& other) const override {
    // A real kind may share the test kind's code: compare only with our own kind.
    const auto* o = dynamic_cast<const TestLeafImp*>(&other);
    return o && TDImp::IsSameAs(other) && o->m_content == m_content;
  }
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) TestLeafImp(m_code)); }
  void MemberCheckIn(TDImpPtr& copy) const override {
    TDImp::MemberCheckIn(copy);
    static_cast<TestLeafImp*>(copy.get())->m_content = m_content;
  }
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override {
    TDImp::MemberCloneOrCheckOut(copy);
    static_cast<TestLeafImp*>(copy.get())->m_content = m_content;
  }
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override {
    const int32_t n = NumSize(m_code);
    return n ? n : 4;
  }
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override {
    if (size && writer && writer->GetSaveTableIndex(this) < 0) *size += 4;
    return TDImp::GetFlatSizeForSaving(size, writer, index);
  }
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override {
    writer->WriteI32(m_content);
    return kNoError;
  }
  ZvErr ConstructTD(TDDataReader* reader) override {
    Reads().fetch_add(1);
    m_content = reader->ReadI32();
    return TDImp::ConstructTD(reader);
  }
  // Payloads read so far, by every test kind.
  static std::atomic<int32_t>& Reads() {
    static std::atomic<int32_t> reads{0};
    return reads;
  }
  int32_t IsNumeric() const override { return (m_code & 0xFF) >= 1 && (m_code & 0xFF) <= 0x1E; }
  int32_t IsBool() const override { return m_code == kTDBooleanCode; }
  int32_t IsQxVariant() const override { return m_code == kTDQXVariantCode; }
  int32_t IsFunction() const override { return m_code == kTDFunctionCode; }
  int32_t HasEnum() const override { return m_code == kTDEnumUInt8Code; }
  void SetContent(int32_t content) {
    ClearHashValue();
    m_content = content;
  }
  int32_t Content() const { return m_content; }

 private:
  int16_t m_code;
  int32_t m_content;
};

// Elements are laid out back to back. A refnum-coded cluster stands in for a
// refnum that refers to other types.
class TestClusterImp : public TDImp {
 public:
  explicit TestClusterImp(int16_t code = kTDClusterCode) : TDImp(TDNameImpPtr(), TDTypedefImpPtr()), m_code(code) {}
  int16_t GetTypeCode() const override { return m_code; }
  int32_t ComputeHashValue() const override {
    uint32_t h = static_cast<uint32_t>(TDImp::ComputeHashValue());
    for (const TDImpPtr& e : m_elts) h = h * 31u + static_cast<uint32_t>(e->GetHashValue());
    return static_cast<int32_t>(h);
  }
  int32_t IsSameAs(const TDImp& other) const override {
    const auto* cluster = dynamic_cast<const TestClusterImp*>(&other);
    if (!cluster || !TDImp::IsSameAs(other)) return 0;
    const TestClusterImp& o = *cluster;
    if (o.m_elts.size() != m_elts.size()) return 0;
    for (size_t i = 0; i < m_elts.size(); ++i) {
      if (m_elts[i] != o.m_elts[i] && !m_elts[i]->IsSameAs(*o.m_elts[i])) return 0;
    }
    return 1;
  }
  TDImpPtr MakeEmptyImp() const override { return TDImpPtr(new (std::nothrow) TestClusterImp(m_code)); }
  uint32_t ContainerNumElts() const override { return static_cast<uint32_t>(m_elts.size()); }
  const TDImpPtr& ContainerEltTD(uint32_t i) const override { return i < m_elts.size() ? m_elts[i] : GNullImpPtr(); }
  void MemberCheckIn(TDImpPtr& copy) const override {
    TDImp::MemberCheckIn(copy);
    auto* c = static_cast<TestClusterImp*>(copy.get());
    for (const TDImpPtr& e : m_elts) c->m_elts.push_back(e->CheckIn());
  }
  void MemberCloneOrCheckOut(TDImpPtr& copy) const override {
    TDImp::MemberCloneOrCheckOut(copy);
    auto* c = static_cast<TestClusterImp*>(copy.get());
    for (const TDImpPtr& e : m_elts) c->m_elts.push_back(e->IsReadOnlyTD() ? e : e->CloneOrCheckOut());
  }
  int32_t DataSizeCore(ITargetPlatformAlignment* a) const override {
    int32_t n = 0;
    for (const TDImpPtr& e : m_elts) n += e->DataSizeCore(a);
    return n;
  }
  // Copies through a bounce buffer on the stack, so that deep nesting uses
  // the stack up quickly; the stack is checked at every level.
  ZvErr CopyData(const void* src, void* dst, int32_t flags, const QXContext* context) const override {
    ZVCheckStack();
    volatile char bounce[16384];
    bounce[0] = 0;
    int32_t offset = bounce[0];
    for (const TDImpPtr& e : m_elts) {
      ZvErr err = e->CopyData(static_cast<const char*>(src) + offset, static_cast<char*>(dst) + offset, flags,
                              context);
      if (err) return err;
      offset += e->DataSizeCore(nullptr);
    }
    return kNoError;
  }
  // Element types are saved before the cluster, which names them by number.
  ZvErr GetFlatSizeForSaving(int32_t* size, TDDataWriter* writer, int32_t* index) const override {
    if (!size || !writer) return TDImp::GetFlatSizeForSaving(size, writer, index);
    if (writer->GetSaveTableIndex(this) >= 0) return TDImp::GetFlatSizeForSaving(size, writer, index);
    *size += QXDataWriter::GetSizeOfVariableSizeField(static_cast<int32_t>(m_elts.size()));
    // The payload names the elements by the numbers found here.
    int32_t* noted = writer->NoteElementNumbers(this, static_cast<uint32_t>(m_elts.size()));
    for (const TDImpPtr& e : m_elts) {
      int32_t number = writer->GetSaveTableIndex(e.get());
      if (number < 0) {
        int32_t eltSize = 0, eltIndex = -1;
        uint32_t appended = 0;
        ZvErr err = e->GetFlatSizeForSaving(&eltSize, writer, &eltIndex);
        if (!err) err = writer->AppendTDToSaveTable(e, &appended);
        if (err) return err;
        number = static_cast<int32_t>(appended);
      }
      if (noted) *noted++ = number;
      *size += QXDataWriter::GetSizeOfVariableSizeField(number);
    }
    return TDImp::GetFlatSizeForSaving(size, writer, index);
  }
  ZvErr FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override {
    for (const TDImpPtr& e : m_elts) {
      if (!writer) continue;
      if (ZvErr err = writer->SaveTypeRecord(e)) return err;
    }
    return TDImp::FlattenTDForSaving(writer, index);
  }
  ZvErr FlattenTDPartsForSaving(TDDataWriter* writer) const override {
    writer->WriteVariableSizeField(static_cast<int32_t>(m_elts.size()));
    const int32_t* noted = writer->NotedElementNumbers(this, static_cast<uint32_t>(m_elts.size()));
    for (const TDImpPtr& e : m_elts) writer->WriteVariableSizeField(noted ? *noted++ : writer->GetSaveTableIndex(e.get()));
    return kNoError;
  }
  ZvErr ConstructTD(TDDataReader* reader) override {
    TestLeafImp::Reads().fetch_add(1);
    const int32_t n = reader->ReadVariableSizeField();
    if (!reader->CheckCountFits(n, 2)) return kOutOfRange;
    for (int32_t i = 0; i < n; ++i) {
      TDImpPtr e = reader->RetrieveTDFromLoadTable();
      if (!e) return kGenericFailure;
      m_elts.push_back(e);
    }
    return TDImp::ConstructTD(reader);
  }
  int32_t ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* cursor) override {
    const int32_t n = cursor->ReadVariableSizeField(false, nullptr, true);
    int32_t appended = 0;
    for (int32_t i = 0; i < n && !cursor->Failed(); ++i) appended += cursor->ConvertTypeIndex();
    return appended;
  }
  int32_t IsClust() const override { return m_code == kTDClusterCode; }
  int32_t IsRefnum() const override { return m_code == kTDRefnumCode; }
  int32_t IsContainer() const override { return 1; }
  int32_t IsMultiContainer() const override { return 1; }
  TDTraverseValue TraverseTD(TDVisitProc visit, void* user, TDShouldRecurseProc shouldRecurse,
                             TDImpPtr* replaceSlot) override {
    TDTraverseValue r = visit(this, user, replaceSlot);
    if (r != 0 || (replaceSlot && *replaceSlot)) return r == -1 ? 0 : r;
    if (!shouldRecurse(this, user)) return 0;
    for (TDImpPtr& e : m_elts) {
      TDImpPtr slot;
      TDImpPtr child = e;
      r = child->TraverseTD(visit, user, shouldRecurse, &slot);
      if (slot) {
        ClearHashValue();
        e = slot;
      }
      if (r != 0) return r;
    }
    return 0;
  }
  void Append(const TDImpPtr& elt) {
    ClearHashValue();
    m_elts.push_back(elt);
  }
  const std::vector<TDImpPtr>& Elements() const { return m_elts; }

 private:
  int16_t m_code;
  std::vector<TDImpPtr> m_elts;
};

// Kind handles of the test cluster, built by the rule every kind handle keeps.
class TDRTestCluster : public TDR {
 public:
  TDRTestCluster(const TDImpPtr& imp, int32_t valid) : TDR(imp, TDKindResult(imp, valid, &TDImp::IsClust), 1) {}
  explicit TDRTestCluster(const TDR& type) : TDRTestCluster(type.GetImpPtr(), 1) {}
};

class TDWTestCluster : public TDW {
 public:
  TDWTestCluster(const TDImpPtr& imp, int32_t valid) : TDW(imp, TDKindResult(imp, valid, &TDImp::IsClust), 1) {}
  explicit TDWTestCluster(const TDW& type) : TDWTestCluster(type.GetImpPtr(), 1) {}
};

// The factories of the test kinds: a leaf for any code, a cluster for the
// cluster and refnum codes. Their unflatten handlers admit both to the
// flattened-type cache.
class TestLeafFactory : public TDTypeFactory {
 public:
  TDImpPtr CreateTD(TDDataReader*, int16_t code, ZvErr*) const override {
    return TDImpPtr(new (std::nothrow) TestLeafImp(code));
  }
  TDImpPtr CreateUnflattenHandler(int16_t code) const override { return CreateTD(nullptr, code, nullptr); }
};

class TestClusterFactory : public TDTypeFactory {
 public:
  TDImpPtr CreateTD(TDDataReader*, int16_t code, ZvErr*) const override {
    return TDImpPtr(new (std::nothrow) TestClusterImp(code));
  }
  TDImpPtr CreateUnflattenHandler(int16_t code) const override { return CreateTD(nullptr, code, nullptr); }
};

// Enters the test kinds in the type-code table: the leaf for the codes below
// 0x50 and a few others, the cluster for 0x50 and 0x70. The caller clears the
// table (ClearTypeFactoryTable) when done.
inline void RegisterTestFactories() {
  static const TestLeafFactory leaf;
  static const TestClusterFactory cluster;
  for (uint16_t code = 0; code < 0x50; ++code) RegisterTypeFactory(code, &leaf);
  for (uint16_t code : {0x5F, 0xF0, 0xF2}) RegisterTypeFactory(code, &leaf);
  RegisterTypeFactory(kTDClusterCode, &cluster);
  RegisterTypeFactory(kTDRefnumCode, &cluster);
}

inline TDW NewLeaf(int16_t code, int32_t content = 0, const char* name = nullptr) {
  return TDW(TDImpPtr(new TestLeafImp(code, content, reinterpret_cast<const unsigned char*>(name))), 1);
}

inline TDW NewCluster(std::initializer_list<TDW> elts, const char* name = nullptr) {
  auto* c = new TestClusterImp();
  for (const TDW& e : elts) c->Append(e.GetImpPtr());
  if (name) c->SetName(reinterpret_cast<const unsigned char*>(name));
  return TDW(TDImpPtr(c), 1);
}

inline TDW NewClusterOf(std::initializer_list<TDImpPtr> elts, int16_t code = kTDClusterCode) {
  auto* c = new TestClusterImp(code);
  for (const TDImpPtr& e : elts) c->Append(e);
  return TDW(TDImpPtr(c), 1);
}

}  // namespace qxtest
