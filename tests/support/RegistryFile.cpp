// Registry files made, damaged and read with SQLite itself (RegistryFile.h).
#include "RegistryFile.h"

#include <sqlite3.h>

namespace qxtest {

// Two tables, each with a UNIQUE pair that gives SQLite its own index (for keys,
// sqlite_autoindex_regkeys_1, which InsertKeysBesideTheirIndex hides); IF NOT EXISTS lets the text
// run over a file that already has them.
const char* const kEarlierRegistrySchema =
    "CREATE TABLE IF NOT EXISTS regkeys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS regvalues(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));";

namespace {

// One connection, closed when it goes.
class Connection {
 public:
  // On a failed open the message is kept, and each later Exec or Rows returns it without running;
  // the 10-second busy timeout makes a locked file wait, as while a HeldWrite holds its write,
  // instead of failing at once.
  explicit Connection(const std::string& file) {
    if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) m_error = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    if (m_db) sqlite3_busy_timeout(m_db, 10000);
  }
  // After Release m_db is null, and closing a null connection does nothing.
  ~Connection() { sqlite3_close(m_db); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The caller takes the open connection and must close it; HeldWrite uses this so its transaction
  // outlives this object.
  sqlite3* Release() {
    sqlite3* db = m_db;
    m_db = nullptr;
    return db;
  }
  // Empty on success, else SQLite's message.
  std::string Exec(const std::string& sql) {
    if (!m_error.empty()) return m_error;
    return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? std::string()
                                                                                   : sqlite3_errmsg(m_db);
  }
  std::vector<std::string> Rows(const std::string& sql) {
    if (!m_error.empty()) return {m_error};
    std::vector<std::string> rows;
    // Columns are joined with '|' and SQL NULL written as "NULL": a row (3, NULL) gives "3|NULL";
    // returning 0 lets sqlite3_exec go on to the next row.
    auto collect = [](void* out, int columns, char** texts, char**) {
      std::string row;
      for (int i = 0; i < columns; ++i) row += std::string(i ? "|" : "") + (texts[i] ? texts[i] : "NULL");
      static_cast<std::vector<std::string>*>(out)->push_back(row);
      return 0;
    };
    // On failure the result is one row holding the message.
    if (sqlite3_exec(m_db, sql.c_str(), collect, &rows, nullptr) != SQLITE_OK) return {sqlite3_errmsg(m_db)};
    return rows;
  }

 private:
  sqlite3* m_db = nullptr;
  std::string m_error;
};

// A text as an SQL literal.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // Each quote is doubled: it's becomes 'it''s'.
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string RunSql(const std::string& file, const std::string& sql) { return Connection(file).Exec(sql); }

std::vector<std::string> SqlRows(const std::string& file, const std::string& sql) { return Connection(file).Rows(sql); }

std::string InsertKeysBesideTheirIndex(const std::string& file, const std::string& sql) {
  // Each step in a connection of its own: a connection reads the schema
  // table's rows when it starts, so the hidden index stays hidden for the
  // insert and is back for every later reader.
  const std::vector<std::string> table = SqlRows(file, "SELECT sql FROM sqlite_master WHERE name = 'regkeys'");
  const std::vector<std::string> index =
      SqlRows(file, "SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_regkeys_1'");
  const std::string unique = ", UNIQUE(parent, fold)";
  // The table's SQL must hold the unique clause in exactly this text, or the file is left
  // untouched.
  if (table.size() != 1 || index.size() != 1 || table[0].find(unique) == std::string::npos)
    return "no key table with its unique index";
  std::string plain = table[0];
  plain.erase(plain.find(unique), unique.size());
  // Hiding drops the clause and the index's schema row, so the insert writes only the table;
  // showing puts both back with the index's old root page, so the index lacks the new rows.
  const std::string hide = "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = " + Quoted(plain) +
                           " WHERE name = 'regkeys';"
                           " DELETE FROM sqlite_master WHERE name = 'sqlite_autoindex_regkeys_1';";
  const std::string show = "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = " + Quoted(table[0]) +
                           " WHERE name = 'regkeys'; INSERT INTO sqlite_master VALUES('index',"
                           " 'sqlite_autoindex_regkeys_1', 'regkeys', " + index[0] + ", NULL);";
  std::string error = RunSql(file, hide);
  if (error.empty()) error = RunSql(file, sql);
  // The schema is put back even when a step failed; the first error wins.
  const std::string restored = RunSql(file, show);
  return error.empty() ? restored : error;
}

// BEGIN IMMEDIATE takes the write lock at once; only if it and the SQL succeed is the connection
// kept open, else Connection closes it.
HeldWrite::HeldWrite(const std::string& file, const std::string& sql) {
  Connection connection(file);
  m_error = connection.Exec("BEGIN IMMEDIATE;" + sql);
  if (m_error.empty()) m_db = connection.Release();
}

// A write never committed is rolled back.
HeldWrite::~HeldWrite() {
  if (m_db) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(m_db);
}

// The connection is closed either way, so a second Commit answers "no write held".
std::string HeldWrite::Commit() {
  if (!m_db) return m_error.empty() ? "no write held" : m_error;
  std::string error = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? "" : sqlite3_errmsg(m_db);
  sqlite3_close(m_db);
  m_db = nullptr;
  return error;
}

}  // namespace qxtest
