// A thin layer over the SQLite C interface: one connection, statements with
// named parameters (prepared once per text and kept for the next use), and
// explicit transactions.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace ledger {

// Raised by every failing call; what() is SQLite's own message.
class TSqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSqlConnection {
 public:
  // Opens (or creates) the database file; `readOnly` opens an existing file
  // for reading only. Raises TSqlError on failure.
  explicit TSqlConnection(const std::string& path, bool readOnly = false);
  ~TSqlConnection();
  TSqlConnection(const TSqlConnection&) = delete;
  TSqlConnection& operator=(const TSqlConnection&) = delete;

  sqlite3* Handle() const { return db_; }

  // Runs a script of statements without parameters. Raises on failure.
  void Exec(const std::string& script);
  // Runs a script and ignores whatever it returns.
  void ExecIgnoringResult(const std::string& script) noexcept;

  bool InTransaction() const;
  // BEGIN IMMEDIATE: the write lock is taken up front, so a write never
  // fails half-way for want of it. Raises when a transaction is already open.
  void Begin();
  // Raises when no transaction is open: a commit that finds nothing to commit
  // means the caller's write was already ended by someone else.
  void Commit();
  void Rollback() noexcept;

  int64_t LastInsertId() const;

  // A prepared statement for `sql`: one kept from an earlier use when there
  // is one, else newly prepared. Raises on failure. Give it back with
  // ReleaseStatement, which resets it and keeps it for the next use.
  sqlite3_stmt* AcquireStatement(const std::string& sql);
  void ReleaseStatement(const std::string& sql, sqlite3_stmt* stmt) noexcept;

 private:
  // Statements kept between uses, by their text. Preparing is a large part
  // of a small write's cost: an import of many rows prepares the same few
  // statements for every row.
  static constexpr size_t kKeptStatements = 96;
  sqlite3* db_ = nullptr;
  std::mutex keptMutex_;
  std::unordered_multimap<std::string, sqlite3_stmt*> kept_;
};

// One write: begins on construction and rolls back on destruction unless
// Commit() was reached, so an exception anywhere in between leaves nothing
// behind. A transaction that could not begin leaves any other one alone.
class TTransaction {
 public:
  explicit TTransaction(TSqlConnection& connection);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  void Commit();

 private:
  TSqlConnection& connection_;
  bool open_ = false;
};

// One prepared statement with named parameters (":name"). Reads are used
// cursor-style: Open() moves to the first row, Eof() tells whether one is
// there, Next() moves on. Columns are read by name.
class TQuery {
 public:
  TQuery(TSqlConnection& connection, const std::string& sql);
  ~TQuery();
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  // Replaces the statement text (parameters and position are reset).
  void SetSql(const std::string& sql);

  TQuery& BindText(const char* name, const std::string& value);
  TQuery& BindInt(const char* name, int64_t value);
  TQuery& BindFloat(const char* name, double value);
  TQuery& BindNull(const char* name);

  // Runs the statement to completion (INSERT, UPDATE, DELETE, DDL).
  void Execute();
  // Runs a read and stops on its first row.
  void Open();
  bool Eof() const { return eof_; }
  void Next();

  bool IsNull(const char* column) const;
  std::string Text(const char* column) const;
  int64_t Int(const char* column) const;
  double Float(const char* column) const;

  // Rows changed by the last Execute().
  int Changes() const;

 private:
  int ColumnIndex(const char* column) const;
  int ParamIndex(const char* name) const;
  void Step();

  TSqlConnection& connection_;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
  bool eof_ = true;
  mutable std::map<std::string, int> columns_;
};

}  // namespace ledger
