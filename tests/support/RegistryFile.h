// Registry files made, damaged and read with SQLite itself, for the tests that
// need a file the registry calls would never write (one of an earlier build,
// damaged ones) or a second writer held in the middle of its transaction. The
// only test code that knows SQLite.
#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace qxtest {

// The registry tables as the builds before the index of the values' order
// made them, without rows.
extern const char* const kEarlierRegistrySchema;

// Runs SQL statements on a file (made when missing) through a connection of
// their own. The error text, empty on success.
std::string RunSql(const std::string& file, const std::string& sql);

// The rows of one query, each row's columns joined by '|'; the error text as
// the only row when the query fails.
std::vector<std::string> SqlRows(const std::string& file, const std::string& sql);

// Runs `sql` while the key table's unique index is hidden from SQLite, so the
// keys it inserts are missing from that index: the damage SQLite's integrity
// check reports as "row N missing from index ...". The error text, or empty.
std::string InsertKeysBesideTheirIndex(const std::string& file, const std::string& sql);

// A connection that runs `sql` in a write transaction and holds it open until
// Commit, or rolls it back when it ends: a writer others have to wait for.
class HeldWrite {
 public:
  HeldWrite(const std::string& file, const std::string& sql);
  ~HeldWrite();
  HeldWrite(const HeldWrite&) = delete;
  HeldWrite& operator=(const HeldWrite&) = delete;
  // The error text of the start, empty when the write is held.
  const std::string& Error() const { return m_error; }
  // The error text of the commit, or empty.
  std::string Commit();

 private:
  sqlite3* m_db = nullptr;
  std::string m_error;
};

}  // namespace qxtest
