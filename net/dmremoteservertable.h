// The connections to other servers that a server root's remote depots name:
// one entry per remote depot, entries with the same address sharing one
// connection.
//
// A connection is opened on its first use (see DmRemoteServer).
//
// Ownership: the texts and the environment are borrowed and must outlive the
// table; the table deletes the connections its entries own. Thread rules:
// one thread.
#ifndef QF_NET_DMREMOTESERVERTABLE_H_
#define QF_NET_DMREMOTESERVERTABLE_H_

#include <memory>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class DmRemoteServer;
class Lbr;
class ServerEnvironment;

class DmRemoteServerTable {
 public:
  // capacity: the most entries expected (the number of depot rows).
  DmRemoteServerTable(int capacity, int unicode, ServerEnvironment *env,
                      const StrPtr *client_program);
  DmRemoteServerTable(const DmRemoteServerTable &) = delete;
  DmRemoteServerTable &operator=(const DmRemoteServerTable &) = delete;
  ~DmRemoteServerTable();

  // Appends an entry. An entry whose address equals (byte for byte) that of
  // an earlier connection-owning entry shares that entry's connection.
  void Add(const StrPtr &depot, const StrPtr &address);

  // A remote librarian (DmRemoteLbr) for a revision of entry index's
  // depot, over the entry's connection; null with "Remote depot '%depot%'
  // archive access failed." (naming the index) for an index out of range.
  Lbr *NewLbr(int index, const StrPtr &storage_type, const StrPtr &lbr_file,
              const StrPtr &lbr_rev, const StrPtr &depot_file,
              const StrPtr &file_size, Error *e);

  int Count() const { return static_cast<int>(entries_.size()); }
  int Capacity() const { return capacity_; }
  int Unicode() const { return unicode_; }
  const StrPtr &Depot(int i) const { return entries_[i].depot; }
  const StrPtr &Address(int i) const { return entries_[i].address; }
  // The index of the entry whose connection entry i uses (i when it owns).
  int ConnectionOf(int i) const { return entries_[i].connection; }
  // The connection entry i uses.
  DmRemoteServer *Server(int i) const {
    return entries_[entries_[i].connection].server.get();
  }

 private:
  struct Entry {
    StrPtr depot;
    StrPtr address;
    int connection;
    std::unique_ptr<DmRemoteServer> server;  // only when it owns
  };
  int capacity_;
  int unicode_;
  // Kept for the connections, which are not built yet.
  [[maybe_unused]] ServerEnvironment *env_;
  [[maybe_unused]] const StrPtr *client_program_;
  std::vector<Entry> entries_;
};

#endif  // QF_NET_DMREMOTESERVERTABLE_H_
