/*
 * Implements ServerEnvironment's behaviour around its plain settings. The constructor starts the
 * services at the "standard" set. PrepareDataManager turns services, replica mode and the server
 * rows a DataManager finds into option bits and ids, then reads the seed state file, which may set
 * seeding. FlushStructuredLogs writes the logs out under the environment's own "meta"/"logrotate"
 * lock, so it needs both the logs and own_locks_. For that reason the destructor flushes before
 * destroying either.
 */
#include "server/serverenvironment.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "db/datamanager.h"
#include "db/dmvtype.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/tunabletable.h"
#include "schema/rowholders.h"
#include "server/msgserver.h"
#include "server/serverlocks.h"
#include "server/structuredlog.h"

// standard starts at 0, so services stay 0 if Scan leaves it unset. The scan's error is discarded.
ServerEnvironment::ServerEnvironment() {
  for (ErrorReporter &r : reporters_) r.SetTag("Quillmar server");
  Error ignored;
  int64_t standard = 0;
  DmvTypeServerServices::Scan(&standard, StrPtr("standard"), &ignored);
  services = static_cast<uint64_t>(standard);
}

// The flush runs first because it locks through own_locks_ and writes the logs. The logs are freed
// next, then the locks, whose release drops any locks still held.
ServerEnvironment::~ServerEnvironment() {
  FlushStructuredLogs();
  structured_logs_.clear();
  own_locks_.reset();
}

StructuredLog *ServerEnvironment::GetStructuredLog(int i) const {
  // Negative indexes and indexes at or past the count both give null rather than reaching into the
  // vector.
  if (i < 0 || i >= StructuredLogCount()) return nullptr;
  return structured_logs_[static_cast<size_t>(i)].get();
}

void ServerEnvironment::AddStructuredLog(std::unique_ptr<StructuredLog> log) {
  structured_logs_.push_back(std::move(log));
}

void ServerEnvironment::SetOwnLocks(std::unique_ptr<ServerLocks> locks) {
  own_locks_ = std::move(locks);
}

int ServerEnvironment::ReplicaMode(int raw) const {
  // The override applies only to a raw value of 0 on a distributed master. For example,
  // ReplicaMode(1) always returns replica_mode.
  if (raw == 0 && (services & kDistributedMaster)) return 0;
  return replica_mode;
}

int ServerEnvironment::ReadSeedEndJournal(Error *e) {
  e->Reset();
  // AppendText adds no separator, so the default state_file "state" gives the path "stateSEEDING".
  StrBuf name(state_file);
  name.AppendText("SEEDING");
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeText));
  file->SetPath(name);
  // A missing file returns -1 with *e empty and leaves seeding as it was.
  if (!(file->QueryStatus() & kFileExists)) return -1;

  StrBuf text;
  file->LoadFile(&text, e);
  // strtoll needs a NUL-terminated text, and LoadFile's buffer may lack one.
  text.NulTerminate();
  // The C library's conversion, as the file was always read: leading blanks,
  // a sign and digits; anything else ends the number.
  const int32_t n =
      static_cast<int32_t>(std::strtoll(text.Text(), nullptr, 10));
  // The debug line prints whatever was parsed, even when LoadFile failed and n is 0.
  if (DebugLevel(kDebugRpl) >= 1) {
    TunableTable::DebugPrint("Found seed end journal %d\n", n);
  }
  if (!e->Failed()) {
    // A file reading "-1" reports kNoSeedEndJournal with the file's text and returns -1. A file
    // reading "42" sets seeding to 1 and returns 42. A file with no leading digits, such as "abc",
    // parses as 0, sets seeding and returns 0.
    if (n == -1) {
      e->AddMessage(MsgServer::kNoSeedEndJournal).AddArg(text);
    } else {
      seeding = 1;
    }
  }
  return e->Failed() ? -1 : n;
}

void ServerEnvironment::PrepareDataManager(DataManager *dm) {
  uint32_t bits = 0;
  // Replica bits apply only to a replica that is not a distributed master. For example, services
  // kZqzkManaged|kJournalCopy with replica_mode 1 counts as forwarding, giving 1, and without
  // local opens adds 4, for bits 5.
  if (!(services & kDistributedMaster) && replica_mode != 0) {
    const bool forwards = (services & (kLocalOpens | kZqzkManaged)) ==
                              (kLocalOpens | kZqzkManaged) ||
                          (services & (kZqzkManaged | kJournalCopy)) ==
                              (kZqzkManaged | kJournalCopy) ||
                          TunableTable::Value(kTunRplForwardLogin) != 0;
    bits = forwards ? 1 : 3;
    if (!(services & kLocalOpens)) bits |= 4;
  }
  // Bit 8 is set for local opens or a distributed master, whether or not the replica bits were
  // set.
  if (services & (kLocalOpens | kDistributedMaster)) bits |= 8;

  Error e;
  StrBuf commit_id;
  // A distributed master is its own commit server. Otherwise the commit id and the distribution
  // bit come from the commit server's row, and a failed look-up leaves both unset.
  if (services & kDistributedMaster) {
    commit_id = server_id;
    if (services & kDistribution) bits |= 16;
  } else {
    ServerRow row;
    if (dm->FindCommitServer(&row, &e)) {
      commit_id = row.SVid;
      if (static_cast<uint64_t>(row.SVservices) & kDistribution) bits |= 16;
    }
  }

  StrBuf edge_id;
  if (services & kLocalOpens) {
    edge_id = server_id;
  } else {
    ServerRow row;
    // e is reset here so that the commit look-up's failure does not make the edge look-up appear
    // to have failed.
    e.Reset();
    if (dm->FindEdgeServer(server_id, &row, &e)) edge_id = row.SVid;
  }

  dm->SetOptions(bits, commit_id, edge_id);

  Error seed;
  // The seed file's error is dropped. The call matters only for the seeding flag it may set.
  ReadSeedEndJournal(&seed);
}

void ServerEnvironment::FlushStructuredLogs() {
  int64_t queued = 0;
  // When no log has text queued, the lock is never taken.
  for (const auto &log : structured_logs_) queued += log->BufferSize();
  if (queued == 0) return;

  static const StrPtr kType("meta");
  static const StrPtr kName("logrotate");
  constexpr int kFlags =
      ErrorReporter::kReportHeader | ErrorReporter::kReportHook;
  ServerLocks *locks = own_locks_.get();
  Error e;
  // Each lock step's error is reported once and then cleared, so a failed lock does not stop the
  // flush.
  auto report = [&e]() {
    ProcessErrorReporter().ReportError(e, kFlags);
    e.Reset();
  };

  if (locks) {
    // Mode 0 takes the lock shared for writing out text.
    locks->LockEntity(kType, kName, 0, nullptr, &e);
    report();
  }
  int full = 0;
  // Each Flush's result is summed. Any nonzero sum sends the flush on to the exclusive rotation
  // pass.
  for (const auto &log : structured_logs_) full += log->Flush(0);
  if (locks) {
    locks->Unlock(kType, kName, 0, &e);
    report();
  }
  if (full == 0) return;

  if (locks) {
    // Mode 1 takes the lock exclusive, so no other holder writes while files are rotated.
    locks->LockEntity(kType, kName, 1, nullptr, &e);
    report();
  }
  for (const auto &log : structured_logs_) {
    if (!log->RotatePending()) continue;
    // Each rotation gets its own Error, reported and then dropped, so one failure does not stop
    // the rest.
    Error rotating;
    log->Rotate(&rotating);
    ProcessErrorReporter().ReportError(rotating, kFlags);
  }
  if (locks) {
    // A remove value of 0 keeps the "logrotate" lock file for the next flush.
    locks->Unlock(kType, kName, 0, &e);
    report();
  }
}
