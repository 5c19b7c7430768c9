// Resources: typed, numbered blocks of data kept in resource files that are
// reached through reference numbers. The type library keeps lists of types
// this way: it adds a flattened list as a resource and fetches it back.
//
// The files here live in memory: a file is made with RNewFile and holds its
// resources until RCloseFile or the resource manager's stop. A reference
// number that names no open file (0 among them) is the null resource file,
// whose every operation answers 13.
#pragma once

#include <cstdint>

#include "zorvik/CookieManager.h"
#include "zorvik/MemoryManager.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/ZVStrings.h"
#include "zorvik/ZvErr.h"

struct ThMutex;

// A resource type: four characters, the first in the high byte ('TDsc' is
// 0x54447363).
using _ResourceType = uint32_t;

// The reference number that never names an open file.
inline constexpr int32_t kNullResFileRefNum = 0;

// Opens a new, empty resource file and stores its reference number (1 and
// up) in *file. 1 for a null out-pointer, 2 when memory runs out, 42 while
// the resource manager is not running (reported).
ZvErr RNewFile(int32_t* file);
// Closes a file and disposes every resource it holds; 13 when `file` names
// no open file.
ZvErr RCloseFile(int32_t file);

// Adds `handle` to `file` as the resource of that type and id. On success the
// file owns the handle (it is disposed when the file closes); on any failure
// the caller keeps it. 13 for the null resource file; 1 for a null handle or
// flags other than 0 (none are defined); 3 when `handle` is no live handle;
// 10 when the file holds a resource of that type and id already, or the
// handle is a resource already; 2 when memory runs out.
ZvErr RAdd(UHandle handle, uint32_t id, _ResourceType type, int32_t file, int32_t flags);

// Stores in *handle the handle of the resource of that type and id: the
// file's own handle, which the caller reads and never disposes, valid until
// the file closes. 1 for a null out-pointer, 13 for the null resource file,
// 7 when the file holds no such resource; *handle is null after a failure.
ZvErr RGet(uint32_t id, _ResourceType type, int32_t file, UHandle* handle);

// --- Resource files and resources as objects ---------------------------------
// The operations every resource file, chain of files and resource offers. The
// null objects below answer each of them with a fixed status and change
// nothing; RNewFile's in-memory files are reached through the functions above.

// A chain of resource files searched one after another.
class ResChain {
 public:
  virtual ~ResChain() = default;
  virtual ZvErr CountTypes(int32_t* count) = 0;
  virtual ZvErr CountResources(_ResourceType type, int32_t* count) = 0;
  virtual ZvErr GetNextInChain(ResChain** next) = 0;
  virtual ZvErr FindResource(_ResourceType type, uint32_t id, UHandle* handle) = 0;
  virtual ZvErr CountResourcesInChain(_ResourceType type, int32_t* count) = 0;
  virtual ZvErr CountTypesInChain(int32_t* count) = 0;
  virtual ZvErr FindNamedResource(_ResourceType type, ConstPStr name, UHandle* handle) = 0;
  virtual ZvErr GetFileRefNum(int32_t* file) = 0;
  virtual ZvErr GetAttributes(int32_t* attributes) = 0;
  virtual ZvErr SetAttributes(int32_t attributes) = 0;
  virtual ZvErr SetVersion(uint32_t version) = 0;
  virtual ZvErr SetCreator(uint32_t creator) = 0;
};

// One resource file.
class ResFile {
 public:
  virtual ~ResFile() = default;
  virtual ZvErr Close() = 0;
  virtual ZvErr GetResource(_ResourceType type, uint32_t id, UHandle* handle) = 0;
  virtual ZvErr GetNamedResource(_ResourceType type, ConstPStr name, UHandle* handle) = 0;
  virtual ZvErr GetIndexedResource(_ResourceType type, int32_t index, UHandle* handle) = 0;
  virtual ZvErr ReleaseResource(_ResourceType type, uint32_t id, UHandle handle) = 0;
  virtual ZvErr AddResource(UHandle handle, _ResourceType type, uint32_t id, int32_t flags) = 0;
  virtual ZvErr DetachResource(_ResourceType type, uint32_t id) = 0;
  virtual ZvErr Flush() = 0;
  virtual ZvErr SetResourceInfo(_ResourceType type, uint32_t id, uint32_t newId, ConstPStr name,
                                int32_t attributes) = 0;
  virtual ZvErr GetResourceInfo(_ResourceType type, uint32_t id, PStr name, int32_t* attributes) = 0;
  virtual ZvErr ChangeResourceId(_ResourceType type, uint32_t id, _ResourceType newType, uint32_t newId) = 0;
  virtual ZvErr GetResourceSize(_ResourceType type, uint32_t id, uint32_t* size) = 0;
};

// One resource of a file.
class Resource {
 public:
  virtual ~Resource() = default;
  virtual ZvErr Release() = 0;
  virtual ZvErr Detach() = 0;
  virtual ZvErr Load() = 0;
  virtual ZvErr SetSize(uint32_t size) = 0;
  virtual ZvErr SetAttributes(int32_t attributes) = 0;
  virtual ZvErr SetInfo(_ResourceType type, uint32_t id, ConstPStr name) = 0;
  virtual ZvErr GetData(UHandle* handle) = 0;
  virtual uint32_t GetSize() = 0;
  virtual ZvErr MarkChanged() = 0;
  virtual _ResourceType GetType() = 0;
  virtual uint32_t GetId() = 0;
  virtual int32_t IsOfType(_ResourceType type) = 0;
};

// The file of a reference number that names no open file: nothing can be
// read from it (13), its resources cannot be released (15) and it cannot be
// changed (8). Outputs are left as they were.
class NULLResFile final : public ResFile, public ResChain {
 public:
  ZvErr Close() override { return kNullResourceFile; }
  ZvErr GetResource(_ResourceType, uint32_t, UHandle*) override { return kNullResourceFile; }
  ZvErr GetNamedResource(_ResourceType, ConstPStr, UHandle*) override { return kNullResourceFile; }
  ZvErr GetIndexedResource(_ResourceType, int32_t, UHandle*) override { return kNullResourceFile; }
  ZvErr ReleaseResource(_ResourceType, uint32_t, UHandle) override { return kNotAResource; }
  ZvErr AddResource(UHandle, _ResourceType, uint32_t, int32_t) override { return kNullResourceFile; }
  ZvErr DetachResource(_ResourceType, uint32_t) override { return kNotAResource; }
  ZvErr Flush() override { return kNullResourceFile; }
  ZvErr SetResourceInfo(_ResourceType, uint32_t, uint32_t, ConstPStr, int32_t) override { return kNullResourceFile; }
  ZvErr GetResourceInfo(_ResourceType, uint32_t, PStr, int32_t*) override { return kNullResourceFile; }
  ZvErr ChangeResourceId(_ResourceType, uint32_t, _ResourceType, uint32_t) override { return kNullResourceFile; }
  ZvErr GetResourceSize(_ResourceType, uint32_t, uint32_t*) override { return kNullResourceFile; }
  ZvErr CountTypes(int32_t*) override { return kNullResourceFile; }
  ZvErr CountResources(_ResourceType, int32_t*) override { return kNullResourceFile; }
  ZvErr GetNextInChain(ResChain**) override { return kNullResourceFile; }
  ZvErr FindResource(_ResourceType, uint32_t, UHandle*) override { return kNullResourceFile; }
  ZvErr CountResourcesInChain(_ResourceType, int32_t*) override { return kNullResourceFile; }
  ZvErr CountTypesInChain(int32_t*) override { return kNullResourceFile; }
  ZvErr FindNamedResource(_ResourceType, ConstPStr, UHandle*) override { return kNullResourceFile; }
  ZvErr GetFileRefNum(int32_t*) override { return kNullResourceFile; }
  ZvErr GetAttributes(int32_t*) override { return kNullResourceFile; }
  ZvErr SetAttributes(int32_t) override { return kAccessDenied; }
  ZvErr SetVersion(uint32_t) override { return kAccessDenied; }
  ZvErr SetCreator(uint32_t) override { return kAccessDenied; }
};

// A resource that is none: releasing it is reported (level 2), every other
// change answers 15, and its size, type and id are 0.
class NULLResource final : public Resource {
 public:
  ZvErr Release() override;
  ZvErr Detach() override { return kNotAResource; }
  ZvErr Load() override { return kNotAResource; }
  ZvErr SetSize(uint32_t) override { return kNotAResource; }
  ZvErr SetAttributes(int32_t) override { return kNotAResource; }
  ZvErr SetInfo(_ResourceType, uint32_t, ConstPStr) override { return kNotAResource; }
  ZvErr GetData(UHandle*) override { return kNotAResource; }
  uint32_t GetSize() override { return 0; }
  ZvErr MarkChanged() override { return kNotAResource; }
  _ResourceType GetType() override { return 0; }
  uint32_t GetId() override { return 0; }
  int32_t IsOfType(_ResourceType) override { return 0; }
};

// The process-wide null objects; they live as long as the process.
NULLResFile* TheNULLResFile();
NULLResource* TheNULLResource();

// --- The service -----------------------------------------------------------------------

// The service behind the resource files. Its start makes the class-storage
// cookie jar (one cookie per open file), the resource lock and, when
// "ShareReadOnlyResourceFiles" is true (the default), the shared-read-only
// lock, and reads that setting and "UseWeakRsrcFileValidation" (default
// false). Its stop reports the files left open, disposes the jar and closes
// the files.
class ResourceManager_Service : public RefcountedServiceObject_T<ResourceManager_Service> {
 public:
  const char* Name() const override { return "ResourceManager"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;
  ZvErr Stop() override;
};

ResourceManager_Service* ResourceManagerService();

// What the last start left for the resource functions: the class-storage jar
// and the shared-read-only lock (null while the service is stopped, and the
// lock also when the setting is false) and the two settings.
MCJar ResourceClassStorageJar();
ThMutex* SharedReadOnlyResourceLock();
bool ShareReadOnlyResourceFiles();
bool UseWeakRsrcFileValidation();
