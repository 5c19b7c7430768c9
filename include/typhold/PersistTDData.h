// The persistence context of one flatten or unflatten: the version the data is
// written for or read under, the host's context, and the state of
// consolidated type lists (a shared list of types that the embedded types of a
// stream refer to by index instead of carrying their records).
//
// Readers and writers of flattened data either embed their own context or use
// one their caller keeps alive.
#pragma once

#include <cstdint>
#include <deque>

#include "typhold/QXCMutate.h"
#include "zorvik/ZVMemory.h"
#include "zorvik/ZvErr.h"

class TMTypeList;
class QXContext;
class QXDataReader;
class QXDataWriter;

// A host object that is told about losses when data is saved for a previous
// version. Only its first operation is ever called.
class SaveForPrevWarningSink {
 public:
  virtual void LogSaveForPrevWarning(int32_t code) = 0;

 protected:
  ~SaveForPrevWarningSink() = default;
};

class PersistTDData : public ZVHeapObject {
 public:
  // Its bytes in memory order read "PTDD".
  static constexpr uint32_t kType = 0x44445450;

  // No shared list, every word 0; the consolidated switch is judged for the
  // running version.
  PersistTDData(uint32_t version, QXContext* context)
      : PersistTDData(nullptr, context, version, GetRunningVersion(), 0, 0) {}
  // The shared list is kept only when the version allows consolidated types
  // and types are not omitted.
  PersistTDData(TMTypeList* list, QXContext* context, uint32_t version, int32_t omitTypes, int32_t queueIndices)
      : PersistTDData(list, context, version, GetRunningVersion(), omitTypes, queueIndices) {}
  // The same, judged for `apiVersion` instead of the running version. Every
  // stream builds one, most for the running version: then the words are set
  // here in one go, and only another version consults the version tables.
  PersistTDData(TMTypeList* list, QXContext* context, uint32_t version, uint32_t apiVersion, int32_t omitTypes,
                int32_t queueIndices)
      : m_typeList(nullptr),
        m_context(context),
        m_version(version),
        m_omitTypes(omitTypes),
        m_queueIndices(queueIndices),
        m_suppress(0),
        m_warningSink(nullptr),
        m_consolidated(1),
        m_indexQueue(nullptr) {
    if (version != apiVersion) {
      Init(list, apiVersion);
    } else if (!omitTypes) {
      m_typeList = list;
    }
  }
  // Copies every field and makes its own copy of the index queue.
  PersistTDData(const PersistTDData& other);
  PersistTDData& operator=(const PersistTDData&) = delete;

  virtual uint32_t GetType() const { return kType; }
  virtual ~PersistTDData() { delete m_indexQueue; }

  // 1 when consolidated types are on for this stream: the version allows
  // them, a shared list, queued indices or omitted types are asked for, and
  // the host has not suppressed them.
  int32_t PersistingWithConsolidatedTypes() const;
  // 1 when the version predates the release that let the host suppress
  // consolidated types.
  int32_t VersionUsedSuppressedConsolidatedTypes() const;
  // Stored only while the version allows consolidated types and types are not
  // omitted.
  void SetTypeList(TMTypeList* list);
  TMTypeList* GetTypeList() const { return m_typeList; }
  // Forwards the code to the warning sink, when one is set.
  void LogSaveForPrevWarning(int32_t code) const;

  QXContext* GetContext() const { return m_context; }
  uint32_t GetVersion() const { return m_version; }
  void SetVersion(uint32_t version) { m_version = version; }
  int32_t GetOmitTypes() const { return m_omitTypes; }
  int32_t GetQueueIndices() const { return m_queueIndices; }
  int32_t GetSuppressConsolidatedTypes() const { return m_suppress; }
  void SetSuppressConsolidatedTypes(int32_t suppress) { m_suppress = suppress; }
  SaveForPrevWarningSink* GetSaveForPrevWarningSink() const { return m_warningSink; }
  void SetSaveForPrevWarningSink(SaveForPrevWarningSink* sink) { m_warningSink = sink; }
  int32_t GetConsolidatedSwitch() const { return m_consolidated; }

  // The queue of type indices read while queueing is on, taken in the order
  // they were read. Appending returns 0 or the status of the failure.
  ZvErr QueueIndex(int32_t index);
  bool PopQueuedIndex(int32_t* index);
  int32_t QueuedIndexCount() const;
  // The index `n` places behind the next one to be taken, left in the queue.
  bool PeekQueuedIndex(int32_t n, int32_t* index) const;

 private:
  friend class QXDataReader;
  friend class QXDataWriter;
  struct Idle {};
  // The unused embedded context of a stream that works on its caller's.
  explicit PersistTDData(Idle);
  void Init(TMTypeList* list, uint32_t reference);

  TMTypeList* m_typeList;
  QXContext* m_context;
  uint32_t m_version;
  int32_t m_omitTypes;
  int32_t m_queueIndices;
  int32_t m_suppress;
  SaveForPrevWarningSink* m_warningSink;
  int32_t m_consolidated;
  std::deque<int32_t>* m_indexQueue;  // made on the first queued index
};

// The context of the running version, without host context or list; made on
// first use and destroyed at process exit.
PersistTDData* GetPersistTDDataCurrentVersion();
