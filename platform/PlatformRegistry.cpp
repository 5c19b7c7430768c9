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
// A process's first open of a file checks it before anything is written: a
// damaged index makes look-ups miss rows that exist while inserts pass the
// unique check beside them, and a key cut off from the roots is a branch the
// calls would build a second time, so such a file is refused and left as it is.
//
// Enumeration goes by index, and a handle remembers the row its last call of
// each kind reached: asking for that index again or for the next one starts
// from that row through an index that serves the order, so a whole
// enumeration reads each row once.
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
#include <cstdint>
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

// What a remembered enumeration position depends on: the file's data version,
// which commits of other connections move, and the count of this connection's
// own changes.
struct FileStamp {
  int64_t dataVersion = 0;
  int64_t ownChanges = 0;
  bool operator==(const FileStamp& other) const {
    return dataVersion == other.dataVersion && ownChanges == other.ownChanges;
  }
};

// Where a handle's last enumeration call of one kind stood: the index asked
// for and the row found there (a value's id, a subkey's folded name), good
// while the file is as its stamp says.
struct EnumPosition {
  bool valid = false;
  uint32_t index = 0;
  int64_t id = 0;
  std::string fold;
  FileStamp stamp;
};

struct HKEY__ {
  HKEY__(sqlite3* database, int64_t keyId, uint32_t rights) : db(database), key(keyId), access(rights) {}
  sqlite3* db;
  int64_t key;
  uint32_t access;
  // Threads may share a handle: its calls run one at a time, so that a
  // call's transaction and the remembered positions are the call's own.
  std::mutex callLock;
  EnumPosition values;
  EnumPosition subKeys;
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

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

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

// The tables, and the index that serves the values' order (a key's values by
// id), so that enumerating them needs no sort. A file of an earlier build has
// the tables without the index and gets it the first time it is opened here;
// SQLite keeps the index up to date when such a build writes the file again.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS regkeys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS regvalues(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
    "CREATE INDEX IF NOT EXISTS regvalues_order ON regvalues(key, id);";

bool HasTable(sqlite3* db, const char* name) {
  Statement find(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  find.Bind(1, std::string(name));
  return find.Step() == SQLITE_ROW;
}

// Why the open file cannot serve as the registry, or an empty text; reads only.
// Beside SQLite's own check of the file (the full one: the quick check does
// not compare an index with its table, and a missing index entry is the
// damage that makes look-ups miss), the key tree must hang from its roots:
// every key reached from a root through existing parents, hence no key that
// is its own ancestor, and every value belonging to an existing key.
std::string Refusal(sqlite3* db) {
  {
    Statement check(db, "PRAGMA integrity_check(1)");
    if (check.Step() != SQLITE_ROW) return sqlite3_errmsg(db);
    const std::string verdict = check.Text(0);
    if (verdict != "ok") return "damaged, left as it is: " + verdict;
  }
  const bool keys = HasTable(db, "regkeys");
  const bool values = HasTable(db, "regvalues");
  // Every statement the calls run must fit the tables the file has.
  struct Probe {
    bool table;
    const char* sql;
  } probes[] = {
      {keys, "SELECT id, parent, name, fold FROM regkeys"},
      {keys, "INSERT INTO regkeys(parent, name, fold) VALUES(0, '', '') ON CONFLICT(parent, fold) DO NOTHING"},
      {values, "SELECT id, key, name, fold, type, data FROM regvalues"},
      {values,
       "INSERT INTO regvalues(key, name, fold, type, data) VALUES(0, '', '', 0, x'')"
       " ON CONFLICT(key, fold) DO NOTHING"},
  };
  for (const Probe& probe : probes) {
    if (!probe.table) continue;
    Statement fits(db, probe.sql);
    if (!fits.Ok()) return std::string("not a registry of this system: ") + sqlite3_errmsg(db);
  }
  if (!keys) return std::string();
  {
    Statement cutOff(db,
                     "WITH RECURSIVE reached(id) AS (SELECT id FROM regkeys WHERE parent = 0 AND id > 0"
                     " UNION SELECT k.id FROM regkeys k JOIN reached r ON k.parent = r.id)"
                     " SELECT id FROM regkeys WHERE id NOT IN (SELECT id FROM reached) ORDER BY id LIMIT 1");
    int rc = cutOff.Step();
    if (rc == SQLITE_ROW)
      return "damaged, left as it is: key " + std::to_string(cutOff.Int(0)) +
             " is cut off from the roots (a parent missing, or a loop of parents)";
    if (rc != SQLITE_DONE) return sqlite3_errmsg(db);
  }
  if (!values) return std::string();
  Statement lost(db, "SELECT key FROM regvalues WHERE key NOT IN (SELECT id FROM regkeys) ORDER BY key LIMIT 1");
  int rc = lost.Step();
  if (rc == SQLITE_ROW) return "damaged, left as it is: values of the missing key " + std::to_string(lost.Int(0));
  if (rc != SQLITE_DONE) return sqlite3_errmsg(db);
  return std::string();
}

// The files this process found sound: each is checked on its first open only.
std::mutex g_checkedLock;
std::unordered_set<std::string> g_checked;

std::string FirstOpenRefusal(sqlite3* db, const char* file) {
  std::lock_guard<std::mutex> hold(g_checkedLock);
  if (g_checked.count(file)) return std::string();
  std::string why = Refusal(db);
  if (why.empty()) g_checked.insert(file);
  return why;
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
  std::string why = FirstOpenRefusal(db, file);
  if (why.empty() && !Exec(db, kSchema)) why = sqlite3_errmsg(db);
  if (!why.empty()) {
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
  // Another connection may have made the key since the look-up (threads whose
  // first calls on a fresh file meet at a root's row, which is made outside a
  // transaction): the insert then gives way, and the row that stands is taken.
  {
    Statement insert(db,
                     "INSERT INTO regkeys(parent, name, fold) VALUES(?, ?, ?) ON CONFLICT(parent, fold) DO NOTHING"
                     " RETURNING id");
    insert.Bind(1, parent).Bind(2, name).Bind(3, folded);
    int rc = insert.Step();
    if (rc == SQLITE_ROW) {
      if (created) *created = true;
      return insert.Int(0);
    }
    if (rc != SQLITE_DONE) return -1;
  }
  return FindChild(db, parent, name, false, nullptr);
}

bool KeyExists(sqlite3* db, int64_t key) {
  Statement find(db, "SELECT 1 FROM regkeys WHERE id = ?");
  find.Bind(1, key);
  return find.Step() == SQLITE_ROW;
}

// The connection and key of a call: the handle's own, or a connection of this
// call only for a root key. A call that only reads asks for `kReading`: its
// statements then share one read transaction, which takes the file's lock
// and checks the file once instead of once a statement.
class KeyContext {
 public:
  enum Use { kAny, kReading };
  explicit KeyContext(HKEY key, Use use = kAny) {
    if (const char* root = RootName(key)) {
      m_status = OpenDatabase(&m_db);
      if (m_status != ERROR_SUCCESS) return;
      m_ownsDb = true;
      m_access = KEY_ALL_ACCESS;
      m_key = FindChild(m_db, 0, root, true, nullptr);
      if (m_key <= 0) m_status = kRegErrorIOFailed;
      if (m_status == ERROR_SUCCESS && use == kReading) m_reading = Exec(m_db, "BEGIN");
      return;
    }
    {
      std::lock_guard<std::mutex> hold(g_handlesLock);
      if (!key || g_handles.count(key) == 0) {
        m_status = ERROR_INVALID_HANDLE;
        return;
      }
    }
    m_handle = key;
    m_hold = std::unique_lock<std::mutex>(key->callLock);
    m_db = key->db;
    m_key = key->key;
    m_access = key->access;
    if (use == kReading) m_reading = Exec(m_db, "BEGIN");
    if (!KeyExists(m_db, m_key)) m_status = kRegErrorKeyDeleted;
  }
  ~KeyContext() {
    if (m_reading) Exec(m_db, "COMMIT");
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
  // Null for a root key.
  HKEY Handle() const { return m_handle; }

 private:
  HKEY m_handle = nullptr;
  std::unique_lock<std::mutex> m_hold;
  sqlite3* m_db = nullptr;
  bool m_ownsDb = false;
  bool m_reading = false;
  int64_t m_key = 0;
  uint32_t m_access = 0;
  LSTATUS m_status = ERROR_SUCCESS;
};

// A handle's remembered position of one kind, for the call that asks for
// `index`. A root key has no handle and remembers nothing.
class HandlePosition {
 public:
  HandlePosition(const KeyContext& at, EnumPosition HKEY__::*kind, uint32_t index)
      : m_position(at.Handle() ? &(at.Handle()->*kind) : nullptr), m_index(index) {
    if (!m_position) return;
    Statement version(at.Db(), "PRAGMA data_version");
    m_failed = version.Step() != SQLITE_ROW;
    m_now = {version.Int(0), sqlite3_total_changes64(at.Db())};
  }
  bool Failed() const { return m_failed; }
  // The position to go on from: one at or before the index, taken on the file
  // as it is now. Null: count from the first row.
  const EnumPosition* From() const {
    if (!m_position || !m_position->valid || !(m_position->stamp == m_now) || m_position->index > m_index)
      return nullptr;
    return m_position;
  }
  // How many rows lie between From() (or the first row) and the index.
  int64_t Offset() const {
    const EnumPosition* from = From();
    return static_cast<int64_t>(m_index) - (from ? static_cast<int64_t>(from->index) : 0);
  }
  void Reached(int64_t id, const std::string& fold) {
    if (!m_position) return;
    m_position->valid = true;
    m_position->index = m_index;
    m_position->id = id;
    m_position->fold = fold;
    m_position->stamp = m_now;
  }
  void Forget() {
    if (m_position) m_position->valid = false;
  }

 private:
  EnumPosition* m_position;
  uint32_t m_index;
  FileStamp m_now;
  bool m_failed = false;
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
  HKEY handle = new (std::nothrow) HKEY__(db, key, desired);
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
  KeyContext at(key, KeyContext::kReading);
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
  KeyContext at(key, KeyContext::kReading);
  LSTATUS status = at.Need(KEY_ENUMERATE_SUB_KEYS);
  if (status != ERROR_SUCCESS) return status;
  HandlePosition position(at, &HKEY__::subKeys, index);
  if (position.Failed()) return kRegErrorIOFailed;
  const EnumPosition* from = position.From();
  // Every folded name sorts at or after the empty text.
  Statement find(at.Db(),
                 "SELECT name, fold FROM regkeys WHERE parent = ? AND fold >= ? ORDER BY fold LIMIT 1 OFFSET ?");
  find.Bind(1, at.Key()).Bind(2, from ? from->fold : std::string()).Bind(3, position.Offset());
  int rc = find.Step();
  if (rc != SQLITE_ROW) {
    position.Forget();
    return rc == SQLITE_DONE ? kRegErrorNoMoreItems : kRegErrorIOFailed;
  }
  position.Reached(0, find.Text(1));
  if (keyClass && classLength && *classLength) keyClass[0] = 0;
  if (classLength) *classLength = 0;
  if (lastWriteTime) std::memset(lastWriteTime, 0, 8);
  return CopyName(find.Text(0), name, nameLength);
}

LSTATUS RegEnumValueA(HKEY key, uint32_t index, char* valueName, uint32_t* valueNameLength, uint32_t* /*reserved*/,
                      uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  if (!valueNameLength) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  KeyContext at(key, KeyContext::kReading);
  LSTATUS status = at.Need(KEY_QUERY_VALUE);
  if (status != ERROR_SUCCESS) return status;
  HandlePosition position(at, &HKEY__::values, index);
  if (position.Failed()) return kRegErrorIOFailed;
  const EnumPosition* from = position.From();
  Statement find(at.Db(),
                 "SELECT id, name, type, data FROM regvalues WHERE key = ? AND id >= ? ORDER BY id LIMIT 1 OFFSET ?");
  find.Bind(1, at.Key()).Bind(2, from ? from->id : INT64_MIN).Bind(3, position.Offset());
  int rc = find.Step();
  if (rc != SQLITE_ROW) {
    position.Forget();
    return rc == SQLITE_DONE ? kRegErrorNoMoreItems : kRegErrorIOFailed;
  }
  position.Reached(find.Int(0), std::string());
  status = CopyName(find.Text(1), valueName, valueNameLength);
  if (status != ERROR_SUCCESS) return status;
  return CopyData(static_cast<uint32_t>(find.Int(2)), find.Blob(3), type, data, dataSize);
}

LSTATUS RegQueryValueExA(HKEY key, const char* valueName, uint32_t* /*reserved*/, uint32_t* type, uint8_t* data,
                         uint32_t* dataSize) {
  KeyContext at(key, KeyContext::kReading);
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
