#include "db/dbtableset.h"

#include <cstring>

#include "db/dbmoncounters.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "foundation/debug.h"

namespace {

// One shared-region pointer per table, made once per process when a table
// list first asks for shared-memory pages; table opens keep their region in
// their slot, so the slots never move.
char **g_shared_slots = nullptr;
int g_shared_slot_count = 0;

bool NameIs(const DbTableDesc &desc, const char *name) {
  return desc.name && std::strcmp(desc.name, name) == 0;
}

}  // namespace

DbTableSet::DbTableSet(DbTableDesc *list, const int32_t *lock_order,
                       EntityLocks *locks)
    : list_(list), lock_order_(lock_order), locks_(locks) {
  bool shared = false;
  while (list_[count_].name) {
    if (list_[count_].sharedPages) shared = true;
    ++count_;
  }
  entries_.resize(count_);
  if (shared && !g_shared_slots) {
    // Lives until the process ends, as the regions it points at do.
    g_shared_slots = new char *[count_]();
    g_shared_slot_count = count_;
  }
}

DbTableSet::~DbTableSet() {
  replay_buffer_.Clear();
  if (replay_state_ & 0x80) {
    g_mon_recover_buffered.Store(0);
    g_mon_recover_in.Store(0);
    g_mon_recover_out.Store(0);
  }
  events_.clear();
  if (DebugLevel(kDebugDb) > 1) {
    for (int i = 0; i < count_; ++i) {
      if (entries_[i].max_depth > 0) {
        TunableTable::DebugPrint("Table %s maxdepth %d maxlocklevel %d\n",
                                 list_[i].name, entries_[i].max_depth,
                                 entries_[i].max_level);
      }
    }
  }
  for (Entry &entry : entries_) {
    entry.table.reset();
    entry.object.reset();
  }
}

int DbTableSet::PartitionIndex(int table) const {
  if (table < 0 || table >= count_) return -1;
  if (NameIs(list_[table], "db.have.pt")) return 0;
  if (NameIs(list_[table], "db.sendq.pt")) return 1;
  return -1;
}

const StrPtr &DbTableSet::PartitionPath(int table) const {
  static const StrBuf kEmpty;
  int at = PartitionIndex(table);
  return at < 0 ? kEmpty : partition_paths_[at];
}

void DbTableSet::SetPartitionPath(int table, const StrPtr &path) {
  int at = PartitionIndex(table);
  if (at >= 0) partition_paths_[at].Set(path);
}

void DbTableSet::SetTableObject(int table,
                                std::unique_ptr<DbTableSetObject> object) {
  if (table >= 0 && table < count_) entries_[table].object = std::move(object);
}

bool DbTableSet::HoldsAny() const {
  for (const Entry &entry : entries_) {
    if (entry.level > 0) return true;
  }
  return false;
}

char **DbTableSet::SharedSlot(int table) const {
  if (!g_shared_slots || table < 0 || table >= g_shared_slot_count) {
    return nullptr;
  }
  return &g_shared_slots[table];
}
