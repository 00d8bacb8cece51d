#include "net/dmremoteservertable.h"

constinit const MessageId DmRemoteServerTable::kRemoteNotBuilt = {
    MessageCode(kSeverityError, 1, 1, 6, 480),
    "Remote depot %depot% is not available: connections to other servers "
    "are not built yet."};

DmRemoteServerTable::DmRemoteServerTable(int capacity, int unicode,
                                         ServerEnvironment *env,
                                         const StrPtr *client_program)
    : capacity_(capacity),
      unicode_(unicode),
      env_(env),
      client_program_(client_program) {
  if (capacity > 0) entries_.reserve(static_cast<size_t>(capacity));
}

DmRemoteServerTable::~DmRemoteServerTable() = default;

void DmRemoteServerTable::Add(const StrPtr &depot, const StrPtr &address) {
  int connection = Count();
  for (int i = 0; i < Count(); ++i) {
    const Entry &other = entries_[i];
    if (other.connection == i && other.address.Length() == address.Length() &&
        std::memcmp(other.address.Text(), address.Text(), address.Length()) ==
            0) {
      connection = i;
      break;
    }
  }
  entries_.push_back({depot, address, connection});
}

Lbr *DmRemoteServerTable::NewLbr(int index, const StrPtr &, const StrPtr &,
                                 const StrPtr &, const StrPtr &,
                                 const StrPtr &, Error *e) {
  if (index >= 0 && index < Count()) {
    e->AddMessage(kRemoteNotBuilt).AddArg(entries_[index].depot);
  } else {
    e->AddMessage(kRemoteNotBuilt).AddArgInt(index);
  }
  return nullptr;
}
