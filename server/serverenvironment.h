// ServerEnvironment: the configuration and run-time state of one server root
// that server operations need beyond the database: the paths of the root,
// journal, logs and working directories, the server's identity and
// services, the free-space limits, the structured logs, the debug
// configuration and two error reporters.
//
// It is a plain container. The constructor fills every member with a fixed
// default and reads nothing from the process environment, the registry or
// the database; whoever builds it sets the members that matter (the merge
// tool: the unicode flag and the five free-space limits) before handing it
// on to the server locks, the depot map and the upgrade runner.
//
// Structured logs are handed over by the creator (AddStructuredLog); the
// environment writes out their queued text and rotates full ones when it
// is flushed or destroyed.
//
// Ownership: the environment owns everything it holds but the settings
// store. It is not copied.
//
// Thread rules: one thread at a time.
#ifndef QF_SERVER_SERVERENVIRONMENT_H_
#define QF_SERVER_SERVERENVIRONMENT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/debug.h"
#include "foundation/errorreporter.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"

class DataManager;
class Error;
class ServerLocks;
class ServerTrustCheck;
class SettingsStore;
class StructuredLog;

class ServerEnvironment {
 public:
  // Bits of the services word read here.
  static constexpr uint64_t kLocalOpens = 0x1000;
  static constexpr uint64_t kDistributedMaster = 0x2000;
  static constexpr uint64_t kZqzkManaged = 0x4000;
  static constexpr uint64_t kJournalCopy = 0x8000;
  static constexpr uint64_t kDistribution = 0x200000;

  // The free-space limits, in the order of free_space_min.
  enum FreeSpaceLimit : int {
    kRootMin = 0,     // filesys.ZQROOT.min
    kJournalMin = 1,  // filesys.ZQJOURNAL.min
    kLogMin = 2,      // filesys.ZQLOG.min
    kTempMin = 3,     // filesys.TEMP.min
    kDepotMin = 4,    // filesys.depot.min
    kFreeSpaceLimitCount = 5,
  };

  // The defaults; services are those of the service name "standard".
  ServerEnvironment();
  ServerEnvironment(const ServerEnvironment &) = delete;
  ServerEnvironment &operator=(const ServerEnvironment &) = delete;
  // Flushes the structured logs, then frees what the environment owns (its
  // own locks release every lock they hold).
  ~ServerEnvironment();

  // 0 when raw is 0 and the services hold distributed-master; otherwise
  // the replica mode.
  int ReplicaMode(int raw) const;

  // The number of structured logs.
  int StructuredLogCount() const {
    return static_cast<int>(structured_logs_.size());
  }
  // Log i (0 to StructuredLogCount()-1), or null.
  StructuredLog *GetStructuredLog(int i) const;
  // The environment takes the log over.
  void AddStructuredLog(std::unique_ptr<StructuredLog> log);

  // Reads the seed state file (the state file name followed by "SEEDING"):
  // the end journal it names, or -1 when there is no such file, when the
  // file names journal -1 ("Unable to find end journal in seed state file:
  // %seed%") or when it cannot be read (its error). A journal found sets
  // seeding to 1. *e is emptied first.
  int ReadSeedEndJournal(Error *e);

  // Hands dm its option bits (replica, forwarding, local-opens and
  // distribution), the commit server's id and the edge server's id, and
  // reads the seeding state. Never fails: a look-up that fails leaves its
  // id empty.
  void PrepareDataManager(DataManager *dm);

  // Writes out the structured logs' queued text under the "meta"/
  // "logrotate" lock held shared, then, when a log reached its size limit,
  // rotates the full logs under the same lock held exclusive. Nothing while
  // no log has text queued. Lock failures are reported through the
  // process-wide reporter and the flush goes on.
  void FlushStructuredLogs();

  // Checks the other server of an open connection against the trust file:
  // trust_file when set, else the host's default (the "ZQTRUST" setting,
  // else the per-user file) looked up with the settings store.
  void SetRpcTrustFile(ServerTrustCheck *connection, Error *e);

  // --- Settings, public as in any plain container ---

  StrBuf journal_path;    // ZQJOURNAL
  StrBuf log_path;        // ZQLOG
  StrBuf audit_log_path;  // ZQAUDIT
  StrBuf trust_file;      // ZQTRUST; empty: the per-user default
  StrBuf state_file = "state";
  StrBuf journal_prefix;
  StrBuf journal_prefix_backup;
  StrBuf server_id;
  StrBuf user_name;
  StrBuf ticket_file;
  StrBuf monitor_file;      // rt.monitorfile
  StrBuf server_root;       // ZQROOT
  StrBuf server_locks_dir;  // server.locks.dir
  StrBuf client_readonly_dir;
  StrBuf client_sendq_dir;
  StrBuf server_extensions_dir;
  StrBuf pull_trigger_dir;
  int32_t unicode = 0;
  int32_t client_lock_touch = 0;
  // Bytes, or minus a percentage of the file system's size. The creator
  // sets all five; the constructor leaves them 0.
  int64_t free_space_min[kFreeSpaceLimitCount] = {0, 0, 0, 0, 0};
  uint64_t services = 0;
  int32_t replica_mode = 0;
  int32_t seeding = 0;
  // Borrowed; null for none.
  SettingsStore *settings = nullptr;
  // What "server.id" holds: the server's id and name.
  StrBuf server_id_file_name = "server.id";
  StrBuf server_id_file_texts[2];
  StrBuf failover_section = "failoverconfigs";
  StrBuf failback_section = "failbackconfigs";

  ErrorReporter *Reporter(int i) { return &reporters_[i]; }
  ZQDebugConfig *DebugConfig() { return &debug_config_; }
  StrBufDict *Variables() { return &variables_; }
  // The environment's own locks (null until set); it deletes them.
  void SetOwnLocks(std::unique_ptr<ServerLocks> locks);
  ServerLocks *OwnLocks() const { return own_locks_.get(); }

 private:
  ErrorReporter reporters_[2];
  ZQDebugConfig debug_config_;
  StrBufDict variables_;
  std::vector<std::unique_ptr<StructuredLog>> structured_logs_;
  std::unique_ptr<ServerLocks> own_locks_;
};

#endif  // QF_SERVER_SERVERENVIRONMENT_H_
