/*
 * Wraps SQLite's C calls so that failures surface as TSqlError and statements are recycled instead
 * of prepared anew. A query takes a statement out of the connection's pool when its text is set
 * and hands it back when the text changes or the query is destroyed. In between, parameters are
 * bound, Open or Execute resets and steps the statement, and columns are read from the current
 * row. A query holds a reference to its connection, so the connection must outlive it. The
 * transaction guard relies on SQLite's own autocommit flag, not only on its own.
 */
#include "sqlite_db.h"

namespace ledger {

namespace {
[[noreturn]] void Fail(sqlite3* db, const std::string& fallback = "database error") {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  throw TSqlError(msg && *msg ? msg : fallback);
}
}  // namespace

TSqlConnection::TSqlConnection(const std::string& path, bool readOnly) {
  const int mode = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db_, mode | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and the message lives on it. It
    // must be read before the close, and the close must happen here because a constructor that
    // throws never reaches its destructor.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "unable to open database file";
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    throw TSqlError(msg + ": " + path);
  }
  sqlite3_extended_result_codes(db_, 0);
}

TSqlConnection::~TSqlConnection() {
  for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  if (db_) sqlite3_close_v2(db_);
}

sqlite3_stmt* TSqlConnection::AcquireStatement(const std::string& sql) {
  {
    std::lock_guard<std::mutex> guard(keptMutex_);
    auto it = kept_.find(sql);
    if (it != kept_.end()) {
      // Taking the statement out of the pool gives it a single user. Two live queries with the
      // same text therefore hold separate statements, which is why the pool is a multimap.
      sqlite3_stmt* stmt = it->second;
      kept_.erase(it);
      return stmt;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    Fail(db_);
  }
  // Text holding only blanks or comments prepares without an error but yields no statement.
  if (!stmt) throw TSqlError("empty statement");
  return stmt;
}

void TSqlConnection::ReleaseStatement(const std::string& sql, sqlite3_stmt* stmt) noexcept {
  if (!stmt) return;
  // Reset ends any unfinished read, and clearing the bindings keeps one use's values from leaking
  // into the next.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // Storing the statement may throw, which a noexcept method must not let out. On an exception or
  // a full pool, control falls through to the finalize below.
  try {
    std::lock_guard<std::mutex> guard(keptMutex_);
    if (kept_.size() < kKeptStatements) {
      kept_.emplace(sql, stmt);
      return;
    }
  } catch (...) {
  }
  sqlite3_finalize(stmt);
}

void TSqlConnection::Exec(const std::string& script) {
  char* err = nullptr;
  if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw TSqlError(msg);
  }
}

void TSqlConnection::ExecIgnoringResult(const std::string& script) noexcept {
  sqlite3_exec(db_, script.c_str(), nullptr, nullptr, nullptr);
}

// SQLite turns autocommit off while a transaction is open and back on if it rolls one back itself
// after an error.
bool TSqlConnection::InTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

void TSqlConnection::Begin() {
  if (InTransaction()) throw TSqlError("cannot start a transaction within a transaction");
  Exec("BEGIN IMMEDIATE;");
}

void TSqlConnection::Commit() {
  if (!InTransaction()) throw TSqlError("cannot commit - no transaction is active");
  Exec("COMMIT;");
}

void TSqlConnection::Rollback() noexcept {
  if (InTransaction()) ExecIgnoringResult("ROLLBACK;");
}

int64_t TSqlConnection::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

TTransaction::TTransaction(TSqlConnection& connection) : connection_(connection) {
  connection_.Begin();
  open_ = true;
}

TTransaction::~TTransaction() {
  if (open_) connection_.Rollback();
}

void TTransaction::Commit() {
  if (!open_) throw TSqlError("cannot commit - no transaction is active");
  // If this throws, open_ stays true, so the destructor still tries the rollback.
  connection_.Commit();
  open_ = false;
}

TQuery::TQuery(TSqlConnection& connection, const std::string& sql) : connection_(connection) { SetSql(sql); }

TQuery::~TQuery() { connection_.ReleaseStatement(sql_, stmt_); }

void TQuery::SetSql(const std::string& sql) {
  // The old statement goes back and the members are cleared before the new one is acquired. If
  // acquiring throws, stmt_ is null and the destructor has nothing to release twice.
  connection_.ReleaseStatement(sql_, stmt_);
  stmt_ = nullptr;
  columns_.clear();
  eof_ = true;
  stmt_ = connection_.AcquireStatement(sql);
  sql_ = sql;
}

int TQuery::ParamIndex(const char* name) const {
  int idx = sqlite3_bind_parameter_index(stmt_, name);
  if (idx == 0) throw TSqlError(std::string("unknown parameter ") + name);
  return idx;
}

TQuery& TQuery::BindText(const char* name, const std::string& value) {
  // The explicit length keeps embedded zero bytes, and SQLITE_TRANSIENT makes SQLite copy the
  // text, so the caller's string may go away before the statement runs.
  if (sqlite3_bind_text(stmt_, ParamIndex(name), value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    Fail(connection_.Handle());
  return *this;
}

TQuery& TQuery::BindInt(const char* name, int64_t value) {
  // SQLite refuses to bind while a statement is part-way through its rows, so bind before Open or
  // Execute.
  if (sqlite3_bind_int64(stmt_, ParamIndex(name), value) != SQLITE_OK) Fail(connection_.Handle());
  return *this;
}

TQuery& TQuery::BindFloat(const char* name, double value) {
  if (sqlite3_bind_double(stmt_, ParamIndex(name), value) != SQLITE_OK) Fail(connection_.Handle());
  return *this;
}

TQuery& TQuery::BindNull(const char* name) {
  if (sqlite3_bind_null(stmt_, ParamIndex(name)) != SQLITE_OK) Fail(connection_.Handle());
  return *this;
}

void TQuery::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    eof_ = false;
  } else if (rc == SQLITE_DONE) {
    eof_ = true;
  } else {
    eof_ = true;
    // The message is copied first, since later calls on the connection may replace it.
    std::string msg = sqlite3_errmsg(connection_.Handle());
    sqlite3_reset(stmt_);
    throw TSqlError(msg);
  }
}

void TQuery::Execute() {
  // Reset keeps the bound values, so the same query can run again with only some parameters
  // changed.
  sqlite3_reset(stmt_);
  do {
    Step();
  } while (!eof_);
  sqlite3_reset(stmt_);
}

void TQuery::Open() {
  sqlite3_reset(stmt_);
  Step();
}

void TQuery::Next() {
  if (!eof_) Step();
}

int TQuery::ColumnIndex(const char* column) const {
  // The name map is built on the first lookup after SetSql. If two columns share a name, the later
  // one wins.
  if (columns_.empty()) {
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) columns_[sqlite3_column_name(stmt_, i)] = i;
  }
  auto it = columns_.find(column);
  if (it == columns_.end()) throw TSqlError(std::string("Field '") + column + "' not found");
  return it->second;
}

bool TQuery::IsNull(const char* column) const { return sqlite3_column_type(stmt_, ColumnIndex(column)) == SQLITE_NULL; }

std::string TQuery::Text(const char* column) const {
  int i = ColumnIndex(column);
  // The text must be fetched before its byte count, because fetching may convert the value and
  // change its length. NULL reads as an empty string; IsNull tells the two apart.
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

int64_t TQuery::Int(const char* column) const { return sqlite3_column_int64(stmt_, ColumnIndex(column)); }

double TQuery::Float(const char* column) const { return sqlite3_column_double(stmt_, ColumnIndex(column)); }

// The count belongs to the connection, so read it before another statement writes.
int TQuery::Changes() const { return sqlite3_changes(connection_.Handle()); }

}  // namespace ledger
