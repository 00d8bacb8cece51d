// Berkeley DB in its fastest honest configuration: a btree with 16 KiB
// pages, no environment (no locking, logging or transactions), the shared
// cache budget, bulk puts (DB_MULTIPLE_KEY) and bulk reads for scans, and no
// fsync (the library's fsync replaced by one that does nothing, as no other
// engine syncs either).
#include <db.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench/engine.h"

namespace {

// Size of each bulk buffer, for the cursor's batched reads and the table's batched puts; a single
// record must fit in it whole, or Add ends the run.
constexpr char kName[] = "bdb";
constexpr uint32_t kBulkBytes = 1 << 20;

void Ok(int rc, const char *what) {
  if (rc != 0) BenchFail(kName, std::string(what) + ": " + db_strerror(rc));
}

// Installed by the engine in place of the library's fsync, so each flush returns at once without
// waiting for the disk.
int NoSync(int) { return 0; }

class BdbCursor : public RawKeyCursor {
 public:
  // The bulk DBT points at buffer_, which the cursor owns, so the library fills that memory
  // instead of allocating its own; each batch fetch overwrites it.
  explicit BdbCursor(DB *db) : buffer_(kBulkBytes) {
    Ok(db->cursor(db, nullptr, &cursor_, 0), "cursor");
    std::memset(&bulk_, 0, sizeof(bulk_));
    bulk_.data = buffer_.data();
    bulk_.ulen = kBulkBytes;
    bulk_.flags = DB_DBT_USERMEM;
  }
  ~BdbCursor() override { cursor_->close(cursor_); }
  // p_ walks the current batch, and DB_MULTIPLE_KEY_NEXT sets it to null after the last pair,
  // which sends the loop on to fetch another batch. key_ and value_ point into buffer_, so they
  // hold only until the following Next.
  bool Next() override {
    for (;;) {
      if (p_) {
        void *key, *value;
        size_t key_len, value_len;
        DB_MULTIPLE_KEY_NEXT(p_, &bulk_, key, key_len, value, value_len);
        if (p_) {
          key_ = static_cast<const char *>(key);
          key_len_ = static_cast<uint32_t>(key_len);
          value_ = static_cast<const char *>(value);
          value_len_ = static_cast<uint32_t>(value_len);
          return true;
        }
      }
      // Once the library has reported DB_NOTFOUND, done_ stops later calls from asking again.
      if (done_) return false;
      DBT k;
      std::memset(&k, 0, sizeof(k));
      // Fills bulk_ with as many key/value pairs as fit after the cursor's position; the first
      // call starts at the first record.
      int rc = cursor_->get(cursor_, &k, &bulk_, DB_MULTIPLE_KEY | DB_NEXT);
      if (rc == DB_NOTFOUND) {
        done_ = true;
        return false;
      }
      Ok(rc, "bulk get");
      DB_MULTIPLE_INIT(p_, &bulk_);
    }
  }
  std::string_view Key() const override { return {key_, key_len_}; }
  int Compare(const BenchCursor &other) const override {
    const auto &o = static_cast<const BdbCursor &>(other);
    return Workload::CompareKeys(key_, key_len_, o.key_, o.key_len_);
  }
  // Adds the first value byte to the lengths so that the value memory is really read.
  uint32_t Touch() const override {
    return key_len_ + value_len_ + static_cast<unsigned char>(value_[0]);
  }

  const char *key_ = nullptr;
  uint32_t key_len_ = 0;
  const char *value_ = nullptr;
  uint32_t value_len_ = 0;

 private:
  DBC *cursor_ = nullptr;
  std::vector<char> buffer_;
  DBT bulk_;
  void *p_ = nullptr;
  bool done_ = false;
};

class BdbTable : public BenchTable {
 public:
  BdbTable(const std::string &path, bool create, int64_t cache_bytes)
      : buffer_(kBulkBytes) {
    Ok(db_create(&db_, nullptr, 0), "create");
    // The page size is set only when creating, since an existing file keeps the size it was made
    // with.
    if (create) Ok(db_->set_pagesize(db_, 16384), "pagesize");
    Ok(db_->set_cachesize(db_, 0, static_cast<uint32_t>(cache_bytes), 1),
       "cachesize");
    // No environment is used; a table made by Open is read-only, so only Get and Scan work on it.
    Ok(db_->open(db_, nullptr, path.c_str(), nullptr, DB_BTREE,
                 create ? DB_CREATE : DB_RDONLY, 0644),
       "open");
  }
  ~BdbTable() override { Ok(db_->close(db_, 0), "close"); }
  void BeginWrite(bool) override { Start(); }
  void Put(const BenchRow &row) override {
    Add(row.key, row.key_len, row.value, row.value_len);
  }
  void PutFrom(const BenchCursor &cursor) override {
    const auto &c = static_cast<const BdbCursor &>(cursor);
    Add(c.key_, c.key_len_, c.value_, c.value_len_);
  }
  void EndWrite() override { Flush(); }
  void BeginRead() override {}
  // The value lands in the 256-byte value_; a larger stored value makes get return an error, which
  // ends the run. A hit counts only when the stored length equals the row's.
  bool Get(const BenchRow &row) override {
    DBT k, v;
    std::memset(&k, 0, sizeof(k));
    std::memset(&v, 0, sizeof(v));
    k.data = const_cast<char *>(row.key);
    k.size = row.key_len;
    v.data = value_;
    v.ulen = sizeof(value_);
    v.flags = DB_DBT_USERMEM;
    int rc = db_->get(db_, nullptr, &k, &v, 0);
    if (rc == DB_NOTFOUND) return false;
    Ok(rc, "get");
    return v.size == row.value_len;
  }
  void EndRead() override {}
  std::unique_ptr<BenchCursor> Scan() override {
    return std::make_unique<BdbCursor>(db_);
  }

 private:
  // DB_MULTIPLE_WRITE_INIT points p_ at the start of buffer_, and pending_ counts the pairs added
  // since then.
  void Start() {
    std::memset(&bulk_, 0, sizeof(bulk_));
    bulk_.data = buffer_.data();
    bulk_.ulen = kBulkBytes;
    bulk_.flags = DB_DBT_USERMEM | DB_DBT_BULK;
    DB_MULTIPLE_WRITE_INIT(p_, &bulk_);
    pending_ = 0;
  }
  // The first attempt appends to the current batch. When no room is left, p_ turns null, the full
  // batch is written and a fresh one started, and the second attempt then fails only if the record
  // alone exceeds kBulkBytes.
  void Add(const char *key, uint32_t key_len, const char *value,
           uint32_t value_len) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      DB_MULTIPLE_KEY_WRITE_NEXT(p_, &bulk_, key, key_len, value, value_len);
      if (p_) {
        ++pending_;
        return;
      }
      Flush();
      Start();
    }
    BenchFail(kName, "record larger than the bulk buffer");
  }
  // Writes every pending pair in one put: with DB_MULTIPLE_KEY the key DBT carries the whole batch
  // and the data DBT is ignored. An empty batch is skipped.
  void Flush() {
    if (!pending_) return;
    DBT unused;
    std::memset(&unused, 0, sizeof(unused));
    Ok(db_->put(db_, nullptr, &bulk_, &unused, DB_MULTIPLE_KEY), "bulk put");
    pending_ = 0;
  }

  DB *db_ = nullptr;
  std::vector<char> buffer_;
  DBT bulk_;
  void *p_ = nullptr;
  uint32_t pending_ = 0;
  char value_[256];
};

class BdbEngine : public BenchEngine {
 public:
  explicit BdbEngine(const BenchSettings &settings) : settings_(settings) {
    db_env_set_func_fsync(NoSync);
  }
  const char *Name() const override { return kName; }
  bool Ours() const override { return false; }
  std::unique_ptr<BenchTable> Create(const std::string &path) override {
    return std::make_unique<BdbTable>(path, true, settings_.cache_bytes);
  }
  std::unique_ptr<BenchTable> Open(const std::string &path) override {
    return std::make_unique<BdbTable>(path, false, settings_.cache_bytes);
  }
  uint64_t FileBytes(const std::string &path) override {
    return PlainFileBytes(path);
  }
  void Remove(const std::string &path) override { unlink(path.c_str()); }

 private:
  BenchSettings settings_;
};

}  // namespace

std::unique_ptr<BenchEngine> MakeBdbEngine(const BenchSettings &settings) {
  return std::make_unique<BdbEngine>(settings);
}
