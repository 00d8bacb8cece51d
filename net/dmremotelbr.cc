/*
 * Serves reads of a revision held on another server. Open has the server connection copy the whole
 * revision into a new temporary binary file, then opens that file for reading. Read and Close work
 * on the copy.
 */
#include "net/dmremotelbr.h"

#include "foundation/error.h"
#include "net/dmremoteserver.h"
#include "net/msgnet.h"

DmRemoteLbr::DmRemoteLbr(DmRemoteServer *server, const StrPtr &lbr_type,
                         const StrPtr &remote_file, const StrPtr &remote_rev,
                         const StrPtr &depot_file, const StrPtr &file_size)
    : Lbr(StrPtr(), StrPtr()),
      remote_file_(remote_file),
      remote_rev_(remote_rev),
      file_size_text_(file_size),
      lbr_type_text_(lbr_type),
      depot_file_(depot_file),
      server_(server) {}

DmRemoteLbr::~DmRemoteLbr() = default;

void DmRemoteLbr::Open(int mode, Error *e) {
  // Opening for write fails with a message and fetches nothing.
  if (mode == kFileWrite) {
    e->AddMessage(MsgNet::kRemoteCheckin).AddArg(remote_file_);
    return;
  }
  temp_.reset(FileSys::NewByType(kFileTypeBinary));
  temp_->MarkTemporary();
  temp_->TempNameInTempDir();
  server_->FetchFile(remote_file_, remote_rev_, file_size_text_,
                     lbr_type_text_, depot_file_, temp_.get(), e);
  if (e->Failed()) return;
  temp_->Open(kFileRead, e);
  // A failed open of the copy leaves is_open_ at 0, so Read then answers 0 bytes.
  is_open_ = e->Failed() ? 0 : 1;
}

int DmRemoteLbr::Read(char *buffer, int size, Error *e) {
  if (!temp_ || !is_open_) return 0;
  int64_t got = temp_->Read(buffer, size, e);
  // A negative read count becomes 0; the failure shows only in e.
  return got < 0 ? 0 : static_cast<int>(got);
}

void DmRemoteLbr::Close(Error *e) {
  if (temp_ && is_open_) temp_->Close(e);
  // Releasing temp_ here means a later Read answers 0 until Open runs again.
  temp_.reset();
  is_open_ = 0;
}

void DmRemoteLbr::Delete(Error *e) {
  e->AddMessage(MsgNet::kRemoteDelete).AddArg(remote_file_);
}
