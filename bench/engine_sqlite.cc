// SQLite in its fastest honest configuration for a key-value table: a
// WITHOUT ROWID table keyed by the raw key, 16 KiB pages, no journal, no
// syncs, an exclusive lock held for the connection, the shared cache budget,
// prepared statements and one transaction per write.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "bench/engine.h"

namespace {

constexpr char kName[] = "sqlite";

class SqliteCursor : public RawKeyCursor {
 public:
  // Reads every row in primary-key order, which for a WITHOUT ROWID table keyed by k is the
  // table's own order.
  SqliteCursor(sqlite3 *db) : db_(db) {
    if (sqlite3_prepare_v2(db_, "SELECT k, v FROM t ORDER BY k", -1, &stmt_,
                           nullptr) != SQLITE_OK) {
      BenchFail(kName, sqlite3_errmsg(db_));
    }
  }
  ~SqliteCursor() override { sqlite3_finalize(stmt_); }
  // The first step runs the query and lands on the first row. The blob pointers hold only until
  // the next step or the finalize, so a record has to be used before Next is called again.
  bool Next() override {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) BenchFail(kName, sqlite3_errmsg(db_));
    key_ = static_cast<const char *>(sqlite3_column_blob(stmt_, 0));
    key_len_ = static_cast<uint32_t>(sqlite3_column_bytes(stmt_, 0));
    value_ = static_cast<const char *>(sqlite3_column_blob(stmt_, 1));
    value_len_ = static_cast<uint32_t>(sqlite3_column_bytes(stmt_, 1));
    return true;
  }
  std::string_view Key() const override { return {key_, key_len_}; }
  int Compare(const BenchCursor &other) const override {
    const auto &o = static_cast<const SqliteCursor &>(other);
    return Workload::CompareKeys(key_, key_len_, o.key_, o.key_len_);
  }
  uint32_t Touch() const override {
    return key_len_ + value_len_ + static_cast<unsigned char>(value_[0]);
  }

  const char *key_ = nullptr;
  uint32_t key_len_ = 0;
  const char *value_ = nullptr;
  uint32_t value_len_ = 0;

 private:
  sqlite3 *db_;
  sqlite3_stmt *stmt_ = nullptr;
};

class SqliteTable : public BenchTable {
 public:
  SqliteTable(const std::string &path, bool create, int64_t cache_bytes) {
    int flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                       : SQLITE_OPEN_READONLY;
    // NOMUTEX leaves out the connection's mutexes, since only one thread uses it.
    flags |= SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      // db_ may hold a handle even when opening fails, and then its message is used.
      BenchFail(kName, db_ ? sqlite3_errmsg(db_) : "open");
    }
    // A negative cache_size is a size in KiB: a 4 MiB budget gives cache_size=-4096. The page size
    // has to come before the table exists to shape a new file.
    std::string setup = "PRAGMA page_size=16384; PRAGMA journal_mode=OFF; "
                        "PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE; "
                        "PRAGMA cache_size=-" +
                        std::to_string(cache_bytes / 1024) + ";";
    if (create) {
      setup += "CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID;";
    }
    Exec(setup.c_str());
    // A created table can only insert and an opened one only look up, since each prepares just its
    // own statement.
    if (create) {
      Prepare("INSERT INTO t(k, v) VALUES(?1, ?2)", &insert_);
    } else {
      Prepare("SELECT v FROM t WHERE k = ?1", &select_);
    }
  }
  // Finalizing a null statement does nothing, so both calls work whichever was prepared. Close
  // fails while a statement is still unfinalized, which is why every cursor has to go first.
  ~SqliteTable() override {
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    if (sqlite3_close(db_) != SQLITE_OK) BenchFail(kName, "close");
  }
  // All the puts of one load share one transaction, which EndWrite commits.
  void BeginWrite(bool) override { Exec("BEGIN"); }
  void Put(const BenchRow &row) override {
    Insert(row.key, row.key_len, row.value, row.value_len);
  }
  void PutFrom(const BenchCursor &cursor) override {
    const auto &c = static_cast<const SqliteCursor &>(cursor);
    Insert(c.key_, c.key_len_, c.value_, c.value_len_);
  }
  void EndWrite() override { Exec("COMMIT"); }
  // One transaction around all the lookups, so that each does not start its own.
  void BeginRead() override { Exec("BEGIN"); }
  bool Get(const BenchRow &row) override {
    // With SQLITE_STATIC the key is not copied and must stay alive through the step; the reset
    // afterwards readies the statement for the next lookup.
    sqlite3_bind_blob(select_, 1, row.key, static_cast<int>(row.key_len),
                      SQLITE_STATIC);
    int rc = sqlite3_step(select_);
    // The column length is read before the reset, which drops the result row.
    bool found = rc == SQLITE_ROW &&
                 sqlite3_column_bytes(select_, 0) ==
                     static_cast<int>(row.value_len);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      BenchFail(kName, sqlite3_errmsg(db_));
    }
    sqlite3_reset(select_);
    return found;
  }
  void EndRead() override { Exec("COMMIT"); }
  std::unique_ptr<BenchCursor> Scan() override {
    return std::make_unique<SqliteCursor>(db_);
  }

 private:
  void Exec(const char *sql) {
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "exec";
      sqlite3_free(message);
      BenchFail(kName, text);
    }
  }
  void Prepare(const char *sql, sqlite3_stmt **stmt) {
    if (sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr) != SQLITE_OK) {
      BenchFail(kName, sqlite3_errmsg(db_));
    }
  }
  void Insert(const char *key, uint32_t key_len, const char *value,
              uint32_t value_len) {
    // Neither key nor value is copied, so both must stay valid until the step.
    sqlite3_bind_blob(insert_, 1, key, static_cast<int>(key_len),
                      SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, value, static_cast<int>(value_len),
                      SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) {
      BenchFail(kName, sqlite3_errmsg(db_));
    }
    sqlite3_reset(insert_);
  }

  sqlite3 *db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr;
  sqlite3_stmt *select_ = nullptr;
};

class SqliteEngine : public BenchEngine {
 public:
  explicit SqliteEngine(const BenchSettings &settings) : settings_(settings) {
    // One thread, no memory statistics: the library's fastest mode.
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    // sqlite3_config takes effect only before the library is initialized, so this engine has to be
    // made before any database is opened.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  }
  const char *Name() const override { return kName; }
  bool Ours() const override { return false; }
  std::unique_ptr<BenchTable> Create(const std::string &path) override {
    return std::make_unique<SqliteTable>(path, true, settings_.cache_bytes);
  }
  std::unique_ptr<BenchTable> Open(const std::string &path) override {
    return std::make_unique<SqliteTable>(path, false, settings_.cache_bytes);
  }
  uint64_t FileBytes(const std::string &path) override {
    return PlainFileBytes(path);
  }
  void Remove(const std::string &path) override {
    // Only the database file is removed; with journal_mode=OFF no journal file is kept.
    std::remove(path.c_str());
  }

 private:
  BenchSettings settings_;
};

}  // namespace

std::unique_ptr<BenchEngine> MakeSqliteEngine(const BenchSettings &settings) {
  return std::make_unique<SqliteEngine>(settings);
}
