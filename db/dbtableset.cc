#include "db/dbtableset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "db/dbmoncounters.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "foundation/debug.h"

namespace {

bool NameIs(const DbTableDesc &desc, const char *name) {
  return desc.name && std::strcmp(desc.name, name) == 0;
}

}  // namespace

// The shared-memory block of one table file, named by its directory (held
// open, so that its identity cannot pass to another directory while the
// block lives) and its file name.
struct DbSharedRegion {
  DbSharedRegion(int fd, const struct stat &st, const std::string &file)
      : dir_fd(fd), dev(st.st_dev), ino(st.st_ino), name(file) {}
  DbSharedRegion(const DbSharedRegion &) = delete;
  DbSharedRegion &operator=(const DbSharedRegion &) = delete;
  ~DbSharedRegion() {
    delete[] block;
    if (dir_fd >= 0) close(dir_fd);
  }

  bool Names(const struct stat &st, const std::string &file) const {
    return dir_fd >= 0 && dev == st.st_dev && ino == st.st_ino && name == file;
  }

  int dir_fd;
  dev_t dev;
  ino_t ino;
  std::string name;
  // Made by the first open of the file (BTFile), freed here.
  char *block = nullptr;
};

namespace {

// Every block of the process that some set still uses. A server process
// that serves one root shares each block among all its sets; a process
// that opens several roots gets one block per root.
std::mutex g_regions_mutex;
std::vector<std::weak_ptr<DbSharedRegion>> g_regions;

std::shared_ptr<DbSharedRegion> FindRegion(const StrPtr &path) {
  const std::string full(path.Text(), path.Length());
  const size_t at = full.rfind('/');
  const std::string dir = at == std::string::npos ? "."
                          : at == 0               ? "/"
                                                  : full.substr(0, at);
  const std::string file = at == std::string::npos ? full : full.substr(at + 1);

  struct stat st;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0) {
    // A directory that cannot be named gets a block of its own.
    if (fd >= 0) close(fd);
    struct stat none = {};
    return std::make_shared<DbSharedRegion>(-1, none, file);
  }
  std::lock_guard<std::mutex> hold(g_regions_mutex);
  std::erase_if(g_regions, [](const std::weak_ptr<DbSharedRegion> &weak) {
    return weak.expired();
  });
  for (const std::weak_ptr<DbSharedRegion> &weak : g_regions) {
    std::shared_ptr<DbSharedRegion> region = weak.lock();
    if (region && region->Names(st, file)) {
      close(fd);
      return region;
    }
  }
  auto region = std::make_shared<DbSharedRegion>(fd, st, file);
  g_regions.push_back(region);
  return region;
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
  if (shared) regions_.resize(count_);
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

char **DbTableSet::SharedSlot(int table, const StrPtr &path) {
  if (table < 0 || static_cast<size_t>(table) >= regions_.size()) {
    return nullptr;
  }
  std::shared_ptr<DbSharedRegion> &region = regions_[table];
  // An open file keeps the block it was opened over.
  const DbTable *open = entries_[table].table.get();
  if (!region || !open || !open->IsOpen()) region = FindRegion(path);
  return &region->block;
}
