// DmRemoteLbr: the librarian of a revision whose archive lives on another
// server, behind a remote depot. It can only be read: Open fetches the whole
// revision through the depot's server connection into a temporary file,
// and Read reads that file. Writing, committing and deleting are refused or
// do nothing.
//
// Ownership: the server connection is borrowed from the remote-server
// table; the temporary file object is owned (removed with it). Thread
// rules: one thread.
#ifndef QF_NET_DMREMOTELBR_H_
#define QF_NET_DMREMOTELBR_H_

#include <memory>

#include "foundation/filesys.h"
#include "foundation/strbuf.h"
#include "librarian/lbr.h"

class DmRemoteServer;

class DmRemoteLbr : public Lbr {
 public:
  static constexpr int kRemoteType = 255;

  DmRemoteLbr(DmRemoteServer *server, const StrPtr &lbr_type,
              const StrPtr &remote_file, const StrPtr &remote_rev,
              const StrPtr &depot_file, const StrPtr &file_size);
  ~DmRemoteLbr() override;

  int GetLbrType() const override { return kRemoteType; }
  int GetArchiveSite() override { return kSiteRemote; }
  void Open(int mode, Error *e) override;
  void Write(const char *, int, Error *) override {}
  int Read(char *buffer, int size, Error *e) override;
  void Close(Error *e) override;
  bool Exists() override { return true; }
  void Checkin(Error *) override {}
  void Delete(Error *e) override;

  const StrPtr &GetRemoteFile() const { return remote_file_; }
  const StrPtr &GetRemoteRev() const { return remote_rev_; }

 private:
  StrBuf remote_file_;
  StrBuf remote_rev_;
  StrBuf file_size_text_;
  StrBuf lbr_type_text_;
  StrBuf depot_file_;
  DmRemoteServer *server_;
  std::unique_ptr<FileSys> temp_;
};

#endif  // QF_NET_DMREMOTELBR_H_
