// The registry calls of the platform layer, over an SQLite database named by
// QX_REGISTRY. Two tables: keys (a tree by parent id, the roots having parent
// 0) and values (by key id). Each name is stored twice, as given and folded to
// lower case; the folded form is the one compared and kept unique, which
// makes lookups case-insensitive while enumeration shows the original case.
//
// An open handle is a heap object with its own connection, its key's row id
// and its access rights; the live handles are kept in a set so that a closed
// or invented handle is refused instead of being followed. A call on a root
// key opens a connection for that call only.
//
// Each call is its own transaction, but a program's work through its handles
// ("count the values, then add one under a free name") must not interleave
// with another program's. So a process holds an exclusive lock on a file
// beside the database ("<file>-lock") from the moment it opens its first key
// handle until it has closed its last: concurrent programs wait for each
// other instead of overwriting what the other just wrote. The kernel drops
// the lock of a process that dies, so a killed holder never blocks the
// others; a live holder that keeps its keys open beyond the wait gives the
// opener ERROR_LOCK_VIOLATION instead of a silent race.
#include "zorvik/PlatformRegistry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "zorvik/PlatformCodePage.h"
#include "zorvik/PlatformLastError.h"

namespace qxplatform {

struct HKEY__ {
  sqlite3* db;
  int64_t key;
  uint32_t access;
};

namespace {

constexpr uint32_t kMaxKeyNameLength = 255;
constexpr uint32_t kMaxValueNameLength = 16383;

std::mutex g_handlesLock;
std::unordered_set<HKEY> g_handles;

// How long an opener waits for another process's handles, as long as
// SQLite's own busy timeout.
constexpr std::chrono::milliseconds kSessionWait{10000};

// The process's hold on the lock file, counted by the open key handles of
// all its threads.
class SessionLock {
 public:
  // Called before a handle is made; ERROR_LOCK_VIOLATION when another process
  // kept the lock for the whole wait.
  LSTATUS Enter() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_handles == 0) {
      const char* file = std::getenv("QX_REGISTRY");
      // Without a registry file the open fails by itself. A lock file that
      // cannot be made (a read-only folder, where no program can write the
      // registry either) leaves the process unlocked.
      if (file && *file) m_fd = open((std::string(file) + "-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      const Lock lock = m_fd >= 0 ? LockWithin(m_fd, kSessionWait) : Lock::kUnavailable;
      if (lock != Lock::kHeld && m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
      }
      if (lock == Lock::kBusy) return static_cast<LSTATUS>(ERROR_LOCK_VIOLATION);
    }
    ++m_handles;
    return ERROR_SUCCESS;
  }

  // Called when a handle is closed, or when an open that entered made none.
  void Leave() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_handles == 0 || --m_handles != 0 || m_fd < 0) return;
    flock(m_fd, LOCK_UN);
    close(m_fd);
    m_fd = -1;
  }

 private:
  // kUnavailable: the file system cannot lock the file, which counts as
  // having no lock file.
  enum class Lock { kHeld, kBusy, kUnavailable };
  static Lock LockWithin(int fd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::kHeld;
      if (errno != EWOULDBLOCK && errno != EINTR) return Lock::kUnavailable;
      if (std::chrono::steady_clock::now() >= deadline) return Lock::kBusy;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::mutex m_lock;
  int m_fd = -1;
  uint32_t m_handles = 0;
};

SessionLock g_session;

// One open's share of the session: given back unless a handle took it over.
class SessionEntry {
 public:
  SessionEntry() : m_status(g_session.Enter()) {}
  ~SessionEntry() {
    if (m_status == ERROR_SUCCESS && !m_kept) g_session.Leave();
  }
  SessionEntry(const SessionEntry&) = delete;
  SessionEntry& operator=(const SessionEntry&) = delete;
  LSTATUS Status() const { return m_status; }
  void Keep() { m_kept = true; }

 private:
  LSTATUS m_status;
  bool m_kept = false;
};

const char* RootName(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

std::string Fold(const char* text, size_t length) {
  std::string folded(text, length);
  if (length) CharLowerBuffA(folded.data(), static_cast<uint32_t>(length));
  return folded;
}
std::string Fold(const std::string& text) { return Fold(text.data(), text.size()); }

// One prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return m_ok; }
  Statement& Bind(int i, int64_t v) {
    m_ok = m_ok && sqlite3_bind_int64(m_stmt, i, v) == SQLITE_OK;
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    m_ok = m_ok && sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Statement& BindBlob(int i, const uint8_t* data, uint32_t size) {
    // A zero-length blob is stored as an empty blob, not as NULL.
    static const uint8_t kEmpty = 0;
    m_ok = m_ok && sqlite3_bind_blob(m_stmt, i, size ? data : &kEmpty, static_cast<int>(size), SQLITE_TRANSIENT) ==
                       SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return m_ok ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
  int64_t Int(int col) const { return sqlite3_column_int64(m_stmt, col); }
  std::string Text(int col) const {
    const unsigned char* text = sqlite3_column_text(m_stmt, col);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)))
                : std::string();
  }
  std::vector<uint8_t> Blob(int col) const {
    const uint8_t* data = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, col));
    size_t size = static_cast<size_t>(sqlite3_column_bytes(m_stmt, col));
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* m_stmt = nullptr;
  bool m_ok;
};

// The registry's callers see only ERROR_CANTOPEN; the user is told once, on
// stderr, which file could not be opened and why.
LSTATUS CantOpen(const char* file, const char* why) {
  static std::atomic<bool> s_told{false};
  if (!s_told.exchange(true)) {
    if (file && *file)
      std::fprintf(stderr, "registry: cannot open the registry file \"%s\" (QX_REGISTRY): %s\n", file, why);
    else
      std::fprintf(stderr, "registry: %s\n", why);
  }
  return kRegErrorCantOpen;
}

LSTATUS OpenDatabase(sqlite3** out) {
  *out = nullptr;
  const char* file = std::getenv("QX_REGISTRY");
  if (!file || !*file) return CantOpen(file, "QX_REGISTRY names no registry file");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return CantOpen(file, why.c_str());
  }
  sqlite3_busy_timeout(db, 10000);
  const char* schema =
      "CREATE TABLE IF NOT EXISTS regkeys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
      " fold TEXT NOT NULL, UNIQUE(parent, fold));"
      "CREATE TABLE IF NOT EXISTS regvalues(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
      " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));";
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string why = sqlite3_errmsg(db);
    sqlite3_close(db);
    return CantOpen(file, why.c_str());
  }
  *out = db;
  return ERROR_SUCCESS;
}

// The child of `parent` with the folded name, created when `create` is set;
// 0 when missing. -1 on a database failure.
int64_t FindChild(sqlite3* db, int64_t parent, const std::string& name, bool create, bool* created) {
  std::string folded = Fold(name);
  {
    Statement find(db, "SELECT id FROM regkeys WHERE parent = ? AND fold = ?");
    find.Bind(1, parent).Bind(2, folded);
    int rc = find.Step();
    if (rc == SQLITE_ROW) return find.Int(0);
    if (rc != SQLITE_DONE) return -1;
  }
  if (!create) return 0;
  Statement insert(db, "INSERT INTO regkeys(parent, name, fold) VALUES(?, ?, ?)");
  insert.Bind(1, parent).Bind(2, name).Bind(3, folded);
  if (insert.Step() != SQLITE_DONE) return -1;
  if (created) *created = true;
  return sqlite3_last_insert_rowid(db);
}

bool KeyExists(sqlite3* db, int64_t key) {
  Statement find(db, "SELECT 1 FROM regkeys WHERE id = ?");
  find.Bind(1, key);
  return find.Step() == SQLITE_ROW;
}

// The connection and key of a call: the handle's own, or a connection of this
// call only for a root key.
class KeyContext {
 public:
  explicit KeyContext(HKEY key) {
    if (const char* root = RootName(key)) {
      m_status = OpenDatabase(&m_db);
      if (m_status != ERROR_SUCCESS) return;
      m_ownsDb = true;
      m_access = KEY_ALL_ACCESS;
      m_key = FindChild(m_db, 0, root, true, nullptr);
      if (m_key <= 0) m_status = kRegErrorIOFailed;
      return;
    }
    {
      std::lock_guard<std::mutex> hold(g_handlesLock);
      if (!key || g_handles.count(key) == 0) {
        m_status = ERROR_INVALID_HANDLE;
        return;
      }
    }
    m_db = key->db;
    m_key = key->key;
    m_access = key->access;
    if (!KeyExists(m_db, m_key)) m_status = kRegErrorKeyDeleted;
  }
  ~KeyContext() {
    if (m_ownsDb) sqlite3_close(m_db);
  }
  KeyContext(const KeyContext&) = delete;
  KeyContext& operator=(const KeyContext&) = delete;

  LSTATUS Status() const { return m_status; }
  LSTATUS Need(uint32_t rights) const {
    if (m_status != ERROR_SUCCESS) return m_status;
    return (m_access & rights) == rights ? ERROR_SUCCESS : static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  }
  sqlite3* Db() const { return m_db; }
  int64_t Key() const { return m_key; }

 private:
  sqlite3* m_db = nullptr;
  bool m_ownsDb = false;
  int64_t m_key = 0;
  uint32_t m_access = 0;
  LSTATUS m_status = ERROR_SUCCESS;
};

// Splits a key path at its backslashes. A trailing backslash is allowed; an
// empty component elsewhere, or one too long, is not.
LSTATUS SplitPath(const char* path, std::vector<std::string>& parts) {
  parts.clear();
  if (!path) return ERROR_SUCCESS;
  const char* p = path;
  while (*p) {
    const char* end = std::strchr(p, '\\');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length == 0) return kRegErrorBadPathName;
    if (length > kMaxKeyNameLength) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    parts.emplace_back(p, length);
    if (!end) break;
    p = end + 1;
  }
  return ERROR_SUCCESS;
}

LSTATUS CheckAccessMask(uint32_t desired) {
  if ((desired & KEY_WOW64_32KEY) && (desired & KEY_WOW64_64KEY)) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return ERROR_SUCCESS;
}

LSTATUS MakeHandle(int64_t key, uint32_t desired, HKEY* result) {
  sqlite3* db = nullptr;
  LSTATUS status = OpenDatabase(&db);
  if (status != ERROR_SUCCESS) return status;
  HKEY handle = new (std::nothrow) HKEY__{db, key, desired};
  if (!handle) {
    sqlite3_close(db);
    return kRegErrorOutOfMemory;
  }
  try {
    std::lock_guard<std::mutex> hold(g_handlesLock);
    g_handles.insert(handle);
  } catch (const std::bad_alloc&) {
    sqlite3_close(db);
    delete handle;
    return kRegErrorOutOfMemory;
  }
  *result = handle;
  return ERROR_SUCCESS;
}

// Walks (and with `create`, makes) the path below the context's key.
LSTATUS WalkPath(const KeyContext& at, const char* subKey, bool create, int64_t* found, bool* created) {
  std::vector<std::string> parts;
  LSTATUS status = SplitPath(subKey, parts);
  if (status != ERROR_SUCCESS) return status;
  int64_t key = at.Key();
  for (const std::string& part : parts) {
    key = FindChild(at.Db(), key, part, create, created);
    if (key < 0) return kRegErrorIOFailed;
    if (key == 0) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  }
  *found = key;
  return ERROR_SUCCESS;
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Runs `work` in one write transaction: every change of a call lands whole.
template <class Work>
LSTATUS InTransaction(sqlite3* db, Work work) {
  if (!Exec(db, "BEGIN IMMEDIATE")) return kRegErrorIOFailed;
  LSTATUS status = work();
  if (status == ERROR_SUCCESS) {
    if (!Exec(db, "COMMIT")) {
      Exec(db, "ROLLBACK");
      return kRegErrorIOFailed;
    }
  } else {
    Exec(db, "ROLLBACK");
  }
  return status;
}

// Copies a name into a caller's buffer of `*length` characters (with NUL).
LSTATUS CopyName(const std::string& name, char* buffer, uint32_t* length) {
  uint32_t room = *length;
  *length = static_cast<uint32_t>(name.size());
  if (!buffer) return ERROR_SUCCESS;
  if (name.size() + 1 > room) return kRegErrorMoreData;
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = 0;
  return ERROR_SUCCESS;
}

LSTATUS CopyData(uint32_t valueType, const std::vector<uint8_t>& bytes, uint32_t* type, uint8_t* data,
                 uint32_t* dataSize) {
  if (type) *type = valueType;
  if (!dataSize) return data ? static_cast<LSTATUS>(ERROR_INVALID_PARAMETER) : ERROR_SUCCESS;
  uint32_t room = *dataSize;
  *dataSize = static_cast<uint32_t>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (bytes.size() > room) return kRegErrorMoreData;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

LSTATUS SetValue(sqlite3* db, int64_t key, const char* valueName, uint32_t type, const uint8_t* data,
                 uint32_t size) {
  std::string name = valueName ? valueName : "";
  if (name.size() > kMaxValueNameLength) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  Statement upsert(db,
                   "INSERT INTO regvalues(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
                   " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  upsert.Bind(1, key).Bind(2, name).Bind(3, Fold(name)).Bind(4, static_cast<int64_t>(type)).BindBlob(5, data, size);
  return upsert.Step() == SQLITE_DONE ? ERROR_SUCCESS : kRegErrorIOFailed;
}

LSTATUS DeleteKey(HKEY key, const char* subKey, uint32_t view) {
  if (!subKey) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  if (CheckAccessMask(view) != ERROR_SUCCESS) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  KeyContext at(key);
  if (at.Status() != ERROR_SUCCESS) return at.Status();
  return InTransaction(at.Db(), [&]() -> LSTATUS {
    int64_t target = 0;
    LSTATUS status = WalkPath(at, subKey, false, &target, nullptr);
    if (status != ERROR_SUCCESS) return status;
    if (target == at.Key()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    {
      Statement children(at.Db(), "SELECT 1 FROM regkeys WHERE parent = ? LIMIT 1");
      children.Bind(1, target);
      int rc = children.Step();
      if (rc == SQLITE_ROW) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
      if (rc != SQLITE_DONE) return kRegErrorIOFailed;
    }
    Statement values(at.Db(), "DELETE FROM regvalues WHERE key = ?");
    values.Bind(1, target);
    Statement keyRow(at.Db(), "DELETE FROM regkeys WHERE id = ?");
    keyRow.Bind(1, target);
    if (values.Step() != SQLITE_DONE || keyRow.Step() != SQLITE_DONE) return kRegErrorIOFailed;
    return ERROR_SUCCESS;
  });
}

}  // namespace

LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, uint32_t /*reserved*/, char* /*keyClass*/,
                        uint32_t /*options*/, uint32_t desired, void* /*security*/, HKEY* result,
                        uint32_t* disposition) {
  if (!result) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  if (CheckAccessMask(desired) != ERROR_SUCCESS) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  SessionEntry session;
  if (session.Status() != ERROR_SUCCESS) return session.Status();
  KeyContext at(key);
  if (at.Status() != ERROR_SUCCESS) return at.Status();
  int64_t found = 0;
  bool created = false;
  LSTATUS status = InTransaction(at.Db(), [&]() -> LSTATUS {
    // As on Windows, the rights of the handle a key is created under do not
    // matter: the handle only names where the path starts.
    return WalkPath(at, subKey, true, &found, &created);
  });
  if (status != ERROR_SUCCESS) return status;
  status = MakeHandle(found, desired, result);
  if (status != ERROR_SUCCESS) return status;
  session.Keep();
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return status;
}

LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, uint32_t /*options*/, uint32_t desired, HKEY* result) {
  if (!result) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  if (CheckAccessMask(desired) != ERROR_SUCCESS) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  SessionEntry session;
  if (session.Status() != ERROR_SUCCESS) return session.Status();
  KeyContext at(key);
  if (at.Status() != ERROR_SUCCESS) return at.Status();
  int64_t found = 0;
  LSTATUS status = WalkPath(at, subKey, false, &found, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = MakeHandle(found, desired, result);
  if (status == ERROR_SUCCESS) session.Keep();
  return status;
}

LSTATUS RegCloseKey(HKEY key) {
  if (RootName(key)) return ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> hold(g_handlesLock);
    if (!key || g_handles.erase(key) == 0) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  }
  sqlite3_close(key->db);
  delete key;
  g_session.Leave();
  return ERROR_SUCCESS;
}

LSTATUS RegFlushKey(HKEY key) {
  KeyContext at(key);
  return at.Status();
}

LSTATUS RegQueryInfoKeyA(HKEY key, char* keyClass, uint32_t* classLength, uint32_t* /*reserved*/,
                         uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* maxClassLength,
                         uint32_t* values, uint32_t* maxValueNameLength, uint32_t* maxValueLength,
                         uint32_t* securityDescriptorSize, void* lastWriteTime) {
  KeyContext at(key);
  LSTATUS status = at.Need(KEY_QUERY_VALUE);
  if (status != ERROR_SUCCESS) return status;
  Statement keys(at.Db(), "SELECT COUNT(*), IFNULL(MAX(LENGTH(CAST(name AS BLOB))), 0) FROM regkeys WHERE parent = ?");
  keys.Bind(1, at.Key());
  Statement vals(at.Db(),
                 "SELECT COUNT(*), IFNULL(MAX(LENGTH(CAST(name AS BLOB))), 0), IFNULL(MAX(LENGTH(data)), 0)"
                 " FROM regvalues WHERE key = ?");
  vals.Bind(1, at.Key());
  if (keys.Step() != SQLITE_ROW || vals.Step() != SQLITE_ROW) return kRegErrorIOFailed;
  if (keyClass && classLength && *classLength) keyClass[0] = 0;
  if (classLength) *classLength = 0;
  if (subKeys) *subKeys = static_cast<uint32_t>(keys.Int(0));
  if (maxSubKeyLength) *maxSubKeyLength = static_cast<uint32_t>(keys.Int(1));
  if (maxClassLength) *maxClassLength = 0;
  if (values) *values = static_cast<uint32_t>(vals.Int(0));
  if (maxValueNameLength) *maxValueNameLength = static_cast<uint32_t>(vals.Int(1));
  if (maxValueLength) *maxValueLength = static_cast<uint32_t>(vals.Int(2));
  if (securityDescriptorSize) *securityDescriptorSize = 0;
  if (lastWriteTime) std::memset(lastWriteTime, 0, 8);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExA(HKEY key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* /*reserved*/,
                      char* keyClass, uint32_t* classLength, void* lastWriteTime) {
  if (!name || !nameLength) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  KeyContext at(key);
  LSTATUS status = at.Need(KEY_ENUMERATE_SUB_KEYS);
  if (status != ERROR_SUCCESS) return status;
  Statement find(at.Db(), "SELECT name FROM regkeys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
  find.Bind(1, at.Key()).Bind(2, static_cast<int64_t>(index));
  int rc = find.Step();
  if (rc == SQLITE_DONE) return kRegErrorNoMoreItems;
  if (rc != SQLITE_ROW) return kRegErrorIOFailed;
  if (keyClass && classLength && *classLength) keyClass[0] = 0;
  if (classLength) *classLength = 0;
  if (lastWriteTime) std::memset(lastWriteTime, 0, 8);
  return CopyName(find.Text(0), name, nameLength);
}

LSTATUS RegEnumValueA(HKEY key, uint32_t index, char* valueName, uint32_t* valueNameLength, uint32_t* /*reserved*/,
                      uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  if (!valueNameLength) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  KeyContext at(key);
  LSTATUS status = at.Need(KEY_QUERY_VALUE);
  if (status != ERROR_SUCCESS) return status;
  Statement find(at.Db(), "SELECT name, type, data FROM regvalues WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
  find.Bind(1, at.Key()).Bind(2, static_cast<int64_t>(index));
  int rc = find.Step();
  if (rc == SQLITE_DONE) return kRegErrorNoMoreItems;
  if (rc != SQLITE_ROW) return kRegErrorIOFailed;
  status = CopyName(find.Text(0), valueName, valueNameLength);
  if (status != ERROR_SUCCESS) return status;
  return CopyData(static_cast<uint32_t>(find.Int(1)), find.Blob(2), type, data, dataSize);
}

LSTATUS RegQueryValueExA(HKEY key, const char* valueName, uint32_t* /*reserved*/, uint32_t* type, uint8_t* data,
                         uint32_t* dataSize) {
  KeyContext at(key);
  LSTATUS status = at.Need(KEY_QUERY_VALUE);
  if (status != ERROR_SUCCESS) return status;
  std::string name = valueName ? valueName : "";
  Statement find(at.Db(), "SELECT type, data FROM regvalues WHERE key = ? AND fold = ?");
  find.Bind(1, at.Key()).Bind(2, Fold(name));
  int rc = find.Step();
  if (rc == SQLITE_DONE) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  if (rc != SQLITE_ROW) return kRegErrorIOFailed;
  return CopyData(static_cast<uint32_t>(find.Int(0)), find.Blob(1), type, data, dataSize);
}

LSTATUS RegSetValueExA(HKEY key, const char* valueName, uint32_t /*reserved*/, uint32_t type, const uint8_t* data,
                       uint32_t size) {
  if (!data && size) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  KeyContext at(key);
  LSTATUS status = at.Need(KEY_SET_VALUE);
  if (status != ERROR_SUCCESS) return status;
  return SetValue(at.Db(), at.Key(), valueName, type, data, size);
}

LSTATUS RegSetValueA(HKEY key, const char* subKey, uint32_t type, const char* data, uint32_t size) {
  if (type != REG_SZ || (!data && size)) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  KeyContext at(key);
  if (at.Status() != ERROR_SUCCESS) return at.Status();
  return InTransaction(at.Db(), [&]() -> LSTATUS {
    int64_t target = 0;
    bool created = false;
    LSTATUS walked = WalkPath(at, subKey, false, &target, nullptr);
    if (walked == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) walked = WalkPath(at, subKey, true, &target, &created);
    if (walked != ERROR_SUCCESS) return walked;
    if (target == at.Key() && at.Need(KEY_SET_VALUE) != ERROR_SUCCESS) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    return SetValue(at.Db(), target, "", REG_SZ, reinterpret_cast<const uint8_t*>(data), size);
  });
}

LSTATUS RegDeleteValueA(HKEY key, const char* valueName) {
  KeyContext at(key);
  LSTATUS status = at.Need(KEY_SET_VALUE);
  if (status != ERROR_SUCCESS) return status;
  std::string name = valueName ? valueName : "";
  Statement erase(at.Db(), "DELETE FROM regvalues WHERE key = ? AND fold = ?");
  erase.Bind(1, at.Key()).Bind(2, Fold(name));
  if (erase.Step() != SQLITE_DONE) return kRegErrorIOFailed;
  return sqlite3_changes(at.Db()) ? ERROR_SUCCESS : static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
}

LSTATUS RegDeleteKeyA(HKEY key, const char* subKey) { return DeleteKey(key, subKey, 0); }

LSTATUS RegDeleteKeyExA(HKEY key, const char* subKey, uint32_t view, uint32_t /*reserved*/) {
  return DeleteKey(key, subKey, view);
}

uint32_t ExpandEnvironmentStringsA(const char* source, char* destination, uint32_t size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  try {
    const char* p = source;
    while (*p) {
      const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
      if (close && close > p + 1) {
        std::string name(p + 1, static_cast<size_t>(close - p - 1));
        if (const char* value = std::getenv(name.c_str())) {
          out += value;
          p = close + 1;
          continue;
        }
        // An unset name stays as written; its closing '%' may open the next.
        out.append(p, static_cast<size_t>(close - p));
        p = close;
        continue;
      }
      out += *p++;
    }
  } catch (const std::bad_alloc&) {
    SetLastError(kRegErrorOutOfMemory);
    return 0;
  }
  uint32_t needed = static_cast<uint32_t>(out.size() + 1);
  if (destination && needed <= size) std::memcpy(destination, out.c_str(), needed);
  return needed;
}

}  // namespace qxplatform
