// LMDB in its fastest honest configuration: no syncs (MDB_NOSYNC,
// MDB_NOMETASYNC, and MDB_MAPASYNC with the writable map), one write
// transaction per load, MDB_APPEND where the keys arrive in order. Twice:
// with and without MDB_WRITEMAP. LMDB has no cache of its own: it reads
// through the memory map, so its budget is the operating system's.
#include <lmdb.h>
#include <unistd.h>

#include "bench/engine.h"

namespace {

// Takes the engine name because the two configurations report under different names.
void Ok(const char *engine, int rc, const char *what) {
  if (rc != MDB_SUCCESS) {
    BenchFail(engine, std::string(what) + ": " + mdb_strerror(rc));
  }
}

class LmdbCursor : public RawKeyCursor {
 public:
  // Each cursor has its own read-only transaction, so it scans the snapshot taken when it was
  // made; the destructor aborts it, which is how a read-only transaction ends.
  LmdbCursor(const char *name, MDB_env *env, MDB_dbi dbi) : name_(name) {
    Ok(name_, mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn_), "txn");
    Ok(name_, mdb_cursor_open(txn_, dbi, &cursor_), "cursor");
  }
  ~LmdbCursor() override {
    mdb_cursor_close(cursor_);
    mdb_txn_abort(txn_);
  }
  // MDB_NEXT on a cursor not yet positioned moves to the first record, which fits the
  // before-the-first start. key_ and value_ point into the map and stay valid only while this
  // cursor's transaction is open.
  bool Next() override {
    int rc = mdb_cursor_get(cursor_, &key_, &value_, MDB_NEXT);
    if (rc == MDB_NOTFOUND) return false;
    Ok(name_, rc, "next");
    return true;
  }
  int Compare(const BenchCursor &other) const override {
    const auto &o = static_cast<const LmdbCursor &>(other);
    return Workload::CompareKeys(
        static_cast<const char *>(key_.mv_data),
        static_cast<uint32_t>(key_.mv_size),
        static_cast<const char *>(o.key_.mv_data),
        static_cast<uint32_t>(o.key_.mv_size));
  }
  uint32_t Touch() const override {
    return static_cast<uint32_t>(key_.mv_size + value_.mv_size) +
           *static_cast<const unsigned char *>(value_.mv_data);
  }

  MDB_val key_{};
  MDB_val value_{};

 private:
  std::string_view Key() const override {
    return {static_cast<const char *>(key_.mv_data), key_.mv_size};
  }

  const char *name_;
  MDB_txn *txn_ = nullptr;
  MDB_cursor *cursor_ = nullptr;
};

class LmdbTable : public BenchTable {
 public:
  LmdbTable(const char *name, const std::string &path, bool create,
            bool write_map, size_t map_bytes)
      : name_(name) {
    Ok(name_, mdb_env_create(&env_), "env");
    // The map size has to be set before mdb_env_open.
    Ok(name_, mdb_env_set_mapsize(env_, map_bytes), "mapsize");
    // MDB_NOSUBDIR makes path the data file itself, with the lock file beside it named path plus
    // "-lock", which Remove deletes.
    unsigned flags = MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOMETASYNC;
    if (write_map) flags |= MDB_WRITEMAP | MDB_MAPASYNC;
    if (!create) flags |= MDB_RDONLY;
    Ok(name_, mdb_env_open(env_, path.c_str(), flags, 0644), "open");
    MDB_txn *txn;
    // The unnamed database is opened in a short transaction and committed, so that later
    // transactions can use dbi_.
    Ok(name_, mdb_txn_begin(env_, nullptr, create ? 0 : MDB_RDONLY, &txn),
       "txn");
    Ok(name_, mdb_dbi_open(txn, nullptr, 0, &dbi_), "dbi");
    Ok(name_, mdb_txn_commit(txn), "commit");
  }
  ~LmdbTable() override {
    // A transaction left open by a write or read without its end call is aborted before the
    // environment closes.
    if (txn_) mdb_txn_abort(txn_);
    mdb_env_close(env_);
  }
  void BeginWrite(bool in_order) override {
    // MDB_APPEND adds each key at the end, which needs strictly ascending keys; a key out of order
    // makes mdb_put fail and ends the run.
    put_flags_ = in_order ? MDB_APPEND : 0;
    Ok(name_, mdb_txn_begin(env_, nullptr, 0, &txn_), "txn");
  }
  void Put(const BenchRow &row) override {
    MDB_val k{row.key_len, const_cast<char *>(row.key)};
    MDB_val v{row.value_len, const_cast<char *>(row.value)};
    Ok(name_, mdb_put(txn_, dbi_, &k, &v, put_flags_), "put");
  }
  void PutFrom(const BenchCursor &cursor) override {
    const auto &c = static_cast<const LmdbCursor &>(cursor);
    // Copied because mdb_put takes non-const MDB_val pointers; the bytes still live in the source
    // cursor's map.
    MDB_val k = c.key_, v = c.value_;
    Ok(name_, mdb_put(txn_, dbi_, &k, &v, put_flags_), "put");
  }
  void EndWrite() override {
    // The commit frees the transaction even when it fails, so txn_ is cleared before the check and
    // the destructor never aborts a freed handle.
    int rc = mdb_txn_commit(txn_);
    txn_ = nullptr;
    Ok(name_, rc, "commit");
  }
  // One read-only transaction covers the whole batch of lookups until EndRead.
  void BeginRead() override {
    Ok(name_, mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn_), "txn");
  }
  bool Get(const BenchRow &row) override {
    MDB_val k{row.key_len, const_cast<char *>(row.key)};
    MDB_val v;
    int rc = mdb_get(txn_, dbi_, &k, &v);
    if (rc == MDB_NOTFOUND) return false;
    Ok(name_, rc, "get");
    return v.mv_size == row.value_len;
  }
  void EndRead() override {
    mdb_txn_abort(txn_);
    txn_ = nullptr;
  }
  std::unique_ptr<BenchCursor> Scan() override {
    return std::make_unique<LmdbCursor>(name_, env_, dbi_);
  }

 private:
  const char *name_;
  MDB_env *env_ = nullptr;
  MDB_dbi dbi_ = 0;
  MDB_txn *txn_ = nullptr;
  unsigned put_flags_ = 0;
};

// The map size grows with the rows: 1,000,000 rows give 64 MiB plus 512,000,000 bytes, 579,108,864
// bytes in all.
class LmdbEngine : public BenchEngine {
 public:
  // The map leaves room for twice the largest file the workload makes, and
  // stays small enough for valgrind's address space.
  LmdbEngine(const BenchSettings &settings, bool write_map)
      : map_bytes_((size_t{64} << 20) + settings.rows * 512),
        write_map_(write_map) {}
  const char *Name() const override {
    return write_map_ ? "lmdb-writemap" : "lmdb";
  }
  bool Ours() const override { return false; }
  std::unique_ptr<BenchTable> Create(const std::string &path) override {
    return std::make_unique<LmdbTable>(Name(), path, true, write_map_,
                                       map_bytes_);
  }
  std::unique_ptr<BenchTable> Open(const std::string &path) override {
    return std::make_unique<LmdbTable>(Name(), path, false, write_map_,
                                       map_bytes_);
  }
  // With MDB_WRITEMAP the file is as long as the map; count the pages in
  // use instead.
  uint64_t FileBytes(const std::string &path) override {
    // A separate read-only environment, so that the size can be measured for a table that is not
    // open.
    MDB_env *env;
    Ok(Name(), mdb_env_create(&env), "env");
    mdb_env_set_mapsize(env, map_bytes_);
    Ok(Name(), mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0644),
       "open");
    MDB_envinfo info;
    MDB_stat stat;
    mdb_env_info(env, &info);
    mdb_env_stat(env, &stat);
    mdb_env_close(env);
    // me_last_pgno is the highest page in use, so pages 0 through it count: last page 99 with
    // 4096-byte pages gives 100 × 4096 = 409600 bytes. The smaller of that and the file size is
    // returned.
    uint64_t used = (static_cast<uint64_t>(info.me_last_pgno) + 1) *
                    stat.ms_psize;
    uint64_t size = PlainFileBytes(path);
    return used < size ? used : size;
  }
  void Remove(const std::string &path) override {
    unlink(path.c_str());
    unlink((path + "-lock").c_str());
  }

 private:
  size_t map_bytes_;
  bool write_map_;
};

}  // namespace

std::unique_ptr<BenchEngine> MakeLmdbEngine(const BenchSettings &settings,
                                            bool write_map) {
  return std::make_unique<LmdbEngine>(settings, write_map);
}
