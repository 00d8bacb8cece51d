/*
 * Builds the remote-depot table. Add appends entries in order and gives a DmRemoteServer only to
 * an entry whose address matches no earlier owning entry; later entries with that address store
 * the owner's index instead. NewLbr wraps the connection an entry uses in a DmRemoteLbr.
 * Connections are built here but not opened.
 */
#include "net/dmremoteservertable.h"

#include <cstring>

#include "net/dmremotelbr.h"
#include "net/dmremoteserver.h"
#include "net/msgnet.h"

DmRemoteServerTable::DmRemoteServerTable(int capacity, int unicode,
                                         ServerEnvironment *env,
                                         const StrPtr *client_program)
    : capacity_(capacity),
      unicode_(unicode),
      env_(env),
      client_program_(client_program) {
  // A capacity of zero or less reserves nothing; Add still grows the vector past any capacity.
  if (capacity > 0) entries_.reserve(static_cast<size_t>(capacity));
}

DmRemoteServerTable::~DmRemoteServerTable() = default;

void DmRemoteServerTable::Add(const StrPtr &depot, const StrPtr &address) {
  // Starts as the index the new entry will get, meaning it owns a connection unless a match turns
  // up. Example: adding "a" at h:1, "b" at h:2, then "c" at h:1 gives connections 0, 1 and 0, and
  // only entries 0 and 1 hold a DmRemoteServer.
  int connection = Count();
  for (int i = 0; i < Count(); ++i) {
    const Entry &other = entries_[i];
    // Only owning entries (connection equal to their own index) are compared. Lengths are compared
    // first, so memcmp reads only equal-length texts.
    if (other.connection == i && other.address.Length() == address.Length() &&
        std::memcmp(other.address.Text(), address.Text(), address.Length()) ==
            0) {
      connection = i;
      break;
    }
  }
  entries_.push_back({depot, address, connection, nullptr});
  // After push_back, Count() - 1 is the new entry's index, so this holds only when no earlier
  // owner matched.
  if (connection == Count() - 1) {
    entries_.back().server = std::make_unique<DmRemoteServer>(
        depot, address, unicode_, env_, client_program_);
  }
}

Lbr *DmRemoteServerTable::NewLbr(int index, const StrPtr &storage_type,
                                 const StrPtr &lbr_file,
                                 const StrPtr &lbr_rev,
                                 const StrPtr &depot_file,
                                 const StrPtr &file_size, Error *e) {
  // Rejects negative indexes as well as those at or past Count().
  if (index < 0 || index >= Count()) {
    e->AddMessage(MsgNet::kRemoteAccessFailed).AddArgInt(index);
    return nullptr;
  }
  return new DmRemoteLbr(Server(index), storage_type, lbr_file, lbr_rev,
                         depot_file, file_size);
}
