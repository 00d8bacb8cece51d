// What the benchmark asks of an engine: create or open one table file, put
// rows, scan them in key order, look keys up. One implementation per engine
// and configuration (engine_quill.cc, engine_sqlite.cc, engine_lmdb.cc,
// engine_bdb.cc).
//
// Failures are not recoverable here: an engine that fails prints what its
// library said and ends the process with status 2 (BenchFail), since a
// benchmark figure from a half-done run would be wrong.
//
// Ownership: a cursor belongs to the table that made it and must go before
// it; a table closes its file in its destructor, and that close (with the
// writing of every cached page) counts in the timed work.
//
// Thread rules: one thread.
#ifndef QF_BENCH_ENGINE_H_
#define QF_BENCH_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/workload.h"

[[noreturn]] void BenchFail(const std::string &engine, const std::string &what);

// A scan in key order. It starts before the first record.
class BenchCursor {
 public:
  virtual ~BenchCursor() = default;
  // Moves to the next record; false at the end.
  virtual bool Next() = 0;
  // The current record's key.
  virtual std::string_view Path() const = 0;
  virtual int32_t Rev() const = 0;
  // Orders the current records of two cursors of the same engine by the
  // engine's own key order.
  virtual int Compare(const BenchCursor &other) const = 0;
  // Some bytes of the current record, so that a timed scan reads what it
  // was given.
  virtual uint32_t Touch() const = 0;
};

// A cursor whose records are the generator's raw keys: the path and the
// revision are read back from the key.
class RawKeyCursor : public BenchCursor {
 public:
  virtual std::string_view Key() const = 0;
  std::string_view Path() const override {
    std::string_view path;
    int32_t rev;
    Workload::SplitKey(Key(), &path, &rev);
    return path;
  }
  int32_t Rev() const override {
    std::string_view path;
    int32_t rev = 0;
    Workload::SplitKey(Key(), &path, &rev);
    return rev;
  }
};

class BenchTable {
 public:
  virtual ~BenchTable() = default;
  // Starts a write; in_order: the keys will arrive in ascending order.
  virtual void BeginWrite(bool in_order) = 0;
  virtual void Put(const BenchRow &row) = 0;
  // Puts the current record of a cursor of the same engine.
  virtual void PutFrom(const BenchCursor &cursor) = 0;
  virtual void EndWrite() = 0;
  // Point lookups between BeginRead and EndRead; true when found.
  virtual void BeginRead() = 0;
  virtual bool Get(const BenchRow &row) = 0;
  virtual void EndRead() = 0;
  virtual std::unique_ptr<BenchCursor> Scan() = 0;
  // Puts a row stored in an older version of the table's row format, as a
  // server of an older release left it, for the "scan-old" workload; only
  // an engine whose StoresOlderRows() says so has it.
  virtual void PutOlder(const BenchRow &) {
    BenchFail("bench", "no older row versions here");
  }
};

struct BenchSettings {
  int64_t cache_bytes = 4 << 20;  // every engine's cache (ours: "dbopen.cache")
  uint64_t rows = 0;              // rows of the workload (sizes LMDB's map)
};

class BenchEngine {
 public:
  virtual ~BenchEngine() = default;
  virtual const char *Name() const = 0;
  // Ours (ratios are given for these) or a peer.
  virtual bool Ours() const = 0;
  // A new table file at path (which does not exist yet).
  virtual std::unique_ptr<BenchTable> Create(const std::string &path) = 0;
  virtual std::unique_ptr<BenchTable> Open(const std::string &path) = 0;
  // Bytes the table's data takes in the file system (the file's size; for
  // engines whose file is pre-sized, the part in use).
  virtual uint64_t FileBytes(const std::string &path) = 0;
  // Removes the table's files.
  virtual void Remove(const std::string &path) = 0;
  // Whether its tables take PutOlder.
  virtual bool StoresOlderRows() const { return false; }
};

// Every engine and configuration, ours first.
std::vector<std::unique_ptr<BenchEngine>> MakeOurEngines(
    const BenchSettings &settings);
std::unique_ptr<BenchEngine> MakeSqliteEngine(const BenchSettings &settings);
std::unique_ptr<BenchEngine> MakeLmdbEngine(const BenchSettings &settings,
                                            bool write_map);
std::unique_ptr<BenchEngine> MakeBdbEngine(const BenchSettings &settings);

// The size of a plain file, 0 when missing.
uint64_t PlainFileBytes(const std::string &path);

#endif  // QF_BENCH_ENGINE_H_
