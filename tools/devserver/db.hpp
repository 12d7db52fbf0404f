// A small owner of an SQLite connection and its prepared statements. Every value reaches
// SQL through a bound parameter, never through the statement text.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::devserver {

struct DbError : std::runtime_error {
  explicit DbError(const std::string& what, int code = SQLITE_ERROR)
      : std::runtime_error(what), code(code) {}
  // Another process holds the database longer than the busy time-out.
  bool busy() const { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }
  int code;
};

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  Stmt(Stmt&&) = default;

  Stmt& bind(int i, std::int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind_blob(int i, const std::uint8_t* data, std::size_t size);
  Stmt& bind_null(int i);

  bool step();  // true while a row is available
  void run() {
    while (step()) {
    }
  }

  std::int64_t integer(int col) const;
  std::string text(int col) const;
  std::vector<std::uint8_t> blob(int col) const;
  bool is_null(int col) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

class Db {
 public:
  // How long a statement waits for another process's lock before it fails as busy.
  static constexpr int kBusyTimeoutMs = 2000;

  explicit Db(const std::string& path);  // ":memory:" for a database that lives in memory
  Stmt prepare(std::string_view sql) { return Stmt(db_.get(), sql); }
  void exec(const char* sql);  // fixed statements only (schema, transactions)
  std::int64_t last_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
  int changes() const { return sqlite3_changes(db_.get()); }
  bool in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

 private:
  struct Close {
    void operator()(sqlite3* d) const { sqlite3_close(d); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// Runs a transaction; rolls back when the scope is left without commit(). Inside another
// transaction it is a savepoint of it. An immediate one takes the write lock at once: that is
// where the busy time-out can wait for another process, while a read that later turns into a
// write would fail at once.
class Transaction {
 public:
  enum class Lock { deferred, immediate };
  explicit Transaction(Db& db, Lock lock = Lock::deferred) : db_(db), nested_(db.in_transaction()) {
    db_.exec(nested_ ? "SAVEPOINT tx" : lock == Lock::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  }
  ~Transaction() {
    if (!done_) {
      try {
        db_.exec(nested_ ? "ROLLBACK TO tx; RELEASE tx" : "ROLLBACK");
      } catch (...) {
      }
    }
  }
  void commit() {
    db_.exec(nested_ ? "RELEASE tx" : "COMMIT");
    done_ = true;
  }

 private:
  Db& db_;
  bool nested_;
  bool done_ = false;
};

}  // namespace tolva::devserver
