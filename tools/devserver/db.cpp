/*
 * Carries out the SQLite calls behind Db and Stmt: prepare, bind, step, read columns. Parameters
 * count from 1 and columns from 0. A Stmt keeps the raw connection handle to read error texts, so
 * it must not outlive its Db.
 */
#include "db.hpp"

namespace tolva::devserver {

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
    throw DbError(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
  stmt_.reset(s);
}

Stmt& Stmt::bind(int i, std::int64_t v) {
  sqlite3_bind_int64(stmt_.get(), i, v);
  return *this;
}

Stmt& Stmt::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may pass temporaries that are gone
  // before step().
  sqlite3_bind_text64(stmt_.get(), i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Stmt& Stmt::bind_blob(int i, const std::uint8_t* data, std::size_t size) {
  // A null pointer would bind NULL, which NOT NULL columns refuse; a non-null one with size 0
  // binds an empty blob.
  sqlite3_bind_blob64(stmt_.get(), i, size ? data : reinterpret_cast<const std::uint8_t*>(""), size,
                      SQLITE_TRANSIENT);
  return *this;
}

Stmt& Stmt::bind_null(int i) {
  sqlite3_bind_null(stmt_.get(), i);
  return *this;
}

bool Stmt::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DbError(sqlite3_errmsg(db_), rc);
}

std::int64_t Stmt::integer(int col) const { return sqlite3_column_int64(stmt_.get(), col); }

std::string Stmt::text(int col) const {
  const auto* p = sqlite3_column_text(stmt_.get(), col);
  // The length is asked after the text, because fetching the text may convert the value and change
  // its size.
  const int n = sqlite3_column_bytes(stmt_.get(), col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string();
}

std::vector<std::uint8_t> Stmt::blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.get(), col));
  const int n = sqlite3_column_bytes(stmt_.get(), col);
  return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }

Db::Db(const std::string& path) {
  sqlite3* d = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &d, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand out a handle even when opening fails; owning it before the check closes it on
  // the throw.
  db_.reset(d);
  if (rc != SQLITE_OK) throw DbError(d ? sqlite3_errmsg(d) : "cannot open the database", rc);
  sqlite3_busy_timeout(d, kBusyTimeoutMs);
}

void Db::exec(const char* sql) {
  char* err = nullptr;
  if (const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &err); rc != SQLITE_OK) {
    // The message is copied before SQLite's buffer is freed.
    std::string msg = err ? err : "sqlite error";
    sqlite3_free(err);
    throw DbError(msg, rc);
  }
}

}  // namespace tolva::devserver
