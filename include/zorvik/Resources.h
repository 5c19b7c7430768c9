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

#include "zorvik/MemoryManager.h"
#include "zorvik/ServiceRegistry.h"
#include "zorvik/ZvErr.h"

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

// The service behind the resource files: while it runs, the resource lock
// exists and files can be opened; its stop closes every file left open.
class ResourceManager_Service : public RefcountedServiceObject_T<ResourceManager_Service> {
 public:
  const char* Name() const override { return "ResourceManager"; }
  void AddDependencies(IServiceDependencyList* list) override;
  ZvErr Start() override;
  ZvErr Stop() override;
};

ResourceManager_Service* ResourceManagerService();
