// The persistence context of one flatten or unflatten. Every reader and writer
// of flattened data holds one, its own or its caller's; the kinds ask it for
// the version and the host context, and lists of types for the consolidated
// state.
#include "typhold/PersistTDData.h"

#include <exception>
#include <new>

#include "typhold/QXCMutate.h"
#include "zorvik/DebugStream.h"
#include "zorvik/QXExcept.h"

namespace {
constexpr uint32_t kIdApiVersion = 0x3e51b7c1;
}  // namespace

PersistTDData::PersistTDData(Idle)
    : m_typeList(nullptr),
      m_context(nullptr),
      m_version(0),
      m_omitTypes(0),
      m_queueIndices(0),
      m_suppress(0),
      m_warningSink(nullptr),
      m_consolidated(0),
      m_indexQueue(nullptr) {}

void PersistTDData::Init(TMTypeList* list, uint32_t reference) {
  if (m_version > reference) {
    // Data for a release newer than the one judging it: the caller should
    // have said which release it writes for.
    DbgReport(__FILE__, __LINE__, kDbgError, kIdApiVersion, "The API version should be passed to QXDataWriter");
  }
  m_consolidated = VersionShouldMutate(m_version, kVersionConsolidatedTypes, reference) ? 0 : 1;
  m_typeList = (m_consolidated && !m_omitTypes) ? list : nullptr;
}

PersistTDData::PersistTDData(const PersistTDData& other)
    : m_typeList(other.m_typeList),
      m_context(other.m_context),
      m_version(other.m_version),
      m_omitTypes(other.m_omitTypes),
      m_queueIndices(other.m_queueIndices),
      m_suppress(other.m_suppress),
      m_warningSink(other.m_warningSink),
      m_consolidated(other.m_consolidated),
      m_indexQueue(other.m_indexQueue ? new std::deque<int32_t>(*other.m_indexQueue) : nullptr) {}


int32_t PersistTDData::PersistingWithConsolidatedTypes() const {
  return (m_consolidated && (m_typeList || m_queueIndices || m_omitTypes) && !m_suppress) ? 1 : 0;
}

int32_t PersistTDData::VersionUsedSuppressedConsolidatedTypes() const {
  return VersionShouldMutate(m_version, kVersionSuppressedConsolidatedTypes) ? 1 : 0;
}

void PersistTDData::SetTypeList(TMTypeList* list) {
  if (m_consolidated && !m_omitTypes) m_typeList = list;
}

void PersistTDData::LogSaveForPrevWarning(int32_t code) const {
  if (m_warningSink) m_warningSink->LogSaveForPrevWarning(code);
}

ZvErr PersistTDData::QueueIndex(int32_t index) {
  try {
    if (!m_indexQueue) m_indexQueue = new std::deque<int32_t>;
    m_indexQueue->push_back(index);
    return kNoError;
  } catch (const std::exception&) {
    return GetExceptionInCatch_FileAndLine(__FILE__, __LINE__).GetError();
  }
}

bool PersistTDData::PopQueuedIndex(int32_t* index) {
  if (!m_indexQueue || m_indexQueue->empty()) return false;
  if (index) *index = m_indexQueue->front();
  m_indexQueue->pop_front();
  return true;
}

bool PersistTDData::PeekQueuedIndex(int32_t n, int32_t* index) const {
  if (!m_indexQueue || n < 0 || static_cast<size_t>(n) >= m_indexQueue->size()) return false;
  if (index) *index = (*m_indexQueue)[static_cast<size_t>(n)];
  return true;
}

int32_t PersistTDData::QueuedIndexCount() const {
  return m_indexQueue ? static_cast<int32_t>(m_indexQueue->size()) : 0;
}

PersistTDData* GetPersistTDDataCurrentVersion() {
  static PersistTDData context(GetRunningVersion(), nullptr);
  return &context;
}
