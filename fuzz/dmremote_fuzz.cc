// Calls from another server to the callback table of a remote-server
// connection: the bytes are RPC frames received over an in-memory
// transport and dispatched until the stream ends or a "release" arrives.
// Every target is attached; rows only ever come from "dmr-DbPipe" and
// "dmr-GlobalLocks", and a "dmr-GlobalLocked" index never reaches past them.
#include <cstdint>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"
#include "fuzz/fuzzkit.h"
#include "fuzz/memtransport.h"
#include "net/dmremoteserver.h"

namespace {

constexpr const char *kTarget = "dmremote";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  fuzzkit::Running running;
  fuzzkit::SmallNetBuffers();
  RpcService service;
  service.AddHandlers(DmRemoteRpc::CallbackTable());
  DmRemoteRpc rpc(&service, nullptr, nullptr);
  std::vector<DmRemoteRow> rows;
  std::vector<StrBuf> groups;
  std::vector<StrBuf> protects;
  StrBuf ticket_record, token0, token1;
  StrBufDict tickets;
  StrBufDict status;
  DmRemoteTargets *t = rpc.Targets();
  t->rows = &rows;
  t->groups = &groups;
  t->protects = &protects;
  t->ticket_record = &ticket_record;
  t->token0 = &token0;
  t->token1 = &token1;
  t->tickets = &tickets;
  rpc.SetStatusDict(&status);
  rpc.AdoptTransport(new fuzzkit::MemoryTransport(
      reinterpret_cast<const char *>(data), size, 0));
  for (int round = 0; round < 64 && !rpc.Dropped(); ++round) {
    rpc.Dispatch();
  }
  if (static_cast<int64_t>(rows.size()) > rpc.Stats().received_messages * 4096) {
    fuzzkit::Fail(kTarget, "rows that no message carried");
  }
  if (rpc.PipeBatches() > rpc.PipeMessages()) {
    fuzzkit::Fail(kTarget, "more batches than pipe messages");
  }
  return 0;
}
