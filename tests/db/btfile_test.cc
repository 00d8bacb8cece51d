#include "db/btfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/btcontext.h"
#include "db/btcursor.h"
#include "db/btkey.h"
#include "db/btnode.h"
#include "db/btpagecache.h"
#include "db/btpagefile.h"
#include "db/msgbt.h"
#include "foundation/error.h"
#include "foundation/msgreporter.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "platform/confinedtree.h"
#include "platform/pagefile.h"
#include "tests/support/testkit.h"

namespace btfile_test {

constexpr uint32_t kP = 8192;
constexpr int kRW = BTFile::kAccessReadWrite | BTFile::kCreate;
constexpr int64_t kCacheBytes = 96 * 8192;

uint32_t Le32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
uint64_t Le64(const std::string &s, size_t at) {
  return Le32(s, at) | (uint64_t{Le32(s, at + 4)} << 32);
}
void SetLe32(std::string *s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// The meta header as its byte table lays it out.
struct Meta {
  uint32_t magic, level, page_size, case_stamp;
  uint64_t last_page, free_root, generation;
  uint32_t flags, toggled, owner, bad_release;
  bool rest_zero;
};

Meta DecodeMeta(const std::string &file) {
  Meta m;
  m.magic = Le32(file, 0);
  m.level = Le32(file, 4);
  m.page_size = Le32(file, 8);
  m.case_stamp = Le32(file, 12);
  m.last_page = Le64(file, 16);
  m.free_root = Le64(file, 24);
  m.generation = Le64(file, 32);
  m.flags = Le32(file, 40);
  m.toggled = Le32(file, 44);
  m.owner = Le32(file, 48);
  m.bad_release = Le32(file, 52);
  m.rest_zero = true;
  for (size_t i = 56; i < m.page_size && i < file.size(); ++i) {
    if (file[i]) m.rest_zero = false;
  }
  return m;
}

std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "k%06d", i);
  return buf;
}
std::string Value(int i, size_t size = 40) {
  std::string v(size, 'a' + i % 26);
  v.replace(0, std::min(v.size(), Key(i).size()), Key(i));
  return v;
}

// Byte strings as keys and data: a DbThang without a record compares
// bytewise.
class Bytes : public DbThang {
 public:
  Bytes() = default;
  explicit Bytes(const std::string &s) { Set(1, s.size(), s.data()); }
  std::string str() const { return std::string(Current(), CurrentLength()); }
};

using testkit::Text;

class BTFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/qf_btfile_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    path_ = dir_ + "/db.test";
    // Damaged pages are read once, with a short pause.
    TunableTable::SetFromText(
        StrPtr("dbopen.retry=0,dbopen.mismatch.delay=10"));
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
  }

  std::unique_ptr<BTFile> Open(const std::string &path, int flags, Error *e,
                               uint32_t page = kP, uint32_t btree = 1,
                               char **shared = nullptr) {
    auto f = std::make_unique<BTFile>();
    f->Open(StrPtr(path.c_str()), flags, 0666, kCacheBytes, page, btree, 0,
            nullptr, e, shared);
    return f;
  }
  std::unique_ptr<BTFile> OpenOk(int flags = kRW, uint32_t page = kP,
                                 uint32_t btree = 1) {
    Error e;
    auto f = Open(path_, flags, &e, page, btree);
    EXPECT_FALSE(e.Failed()) << Text(e);
    return f;
  }

  std::string File() const { return FileOf(path_); }
  static std::string FileOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  int Put(BTFile *f, const std::string &k, const std::string &v) {
    Error e;
    Bytes key(k), data(v);
    int rc = f->Put(key, data, &e);
    EXPECT_EQ(rc == 1, e.Failed()) << rc << " " << Text(e);
    return rc;
  }
  // 0 with the value, or the status.
  int Get(BTFile *f, const std::string &k, std::string *v, Error *e) {
    Bytes key(k), data;
    int rc = f->Get(&key, &data, e);
    if (rc == 0) *v = data.str();
    return rc;
  }
  int Delete(BTFile *f, const std::string &k) {
    Error e;
    Bytes key(k);
    return f->Delete(key, nullptr, nullptr, &e);
  }
  // A file of n rows (every seventh value long enough for an overflow
  // chain), made under one write lock.
  void Fill(BTFile *f, int n) {
    Error e;
    ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(0, Put(f, Key(i), Value(i, i % 7 == 3 ? 6000 : 40)));
    }
    ASSERT_EQ(0, f->Unlock(&e));
  }

  TunableSnapshot tunables_;
  std::string dir_;
  std::string path_;
};

TEST_F(BTFileTest, NewFileHeaderAndRootAreByteExact) {
  struct Case {
    uint32_t btree_flags;
    uint32_t owner;
  };
  const Case kCases[] = {{1, 0}, {1 | BTFile::kNoOwner, 0xFFFFFFFF}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.btree_flags);
    unlink(path_.c_str());
    auto f = OpenOk(kRW, kP, c.btree_flags);
    EXPECT_TRUE(f->Created());
    f.reset();
    std::string file = File();
    ASSERT_EQ(2 * kP, file.size());
    Meta m = DecodeMeta(file);
    EXPECT_EQ(0xEDFFu, m.magic);
    EXPECT_EQ(1u, m.level);
    EXPECT_EQ(kP, m.page_size);
    EXPECT_EQ(0u, m.case_stamp);
    EXPECT_EQ(0u, m.last_page);
    EXPECT_EQ(0u, m.free_root);
    EXPECT_EQ(1u, m.generation);
    EXPECT_EQ(1u, m.flags);
    EXPECT_EQ(0u, m.toggled);
    EXPECT_EQ(c.owner, m.owner);
    EXPECT_EQ(0u, m.bad_release);
    EXPECT_TRUE(m.rest_zero);

    // Page 1: an empty leaf of the main tree.
    std::string leaf(kP, '\0');
    leaf[0] = 49;
    leaf[1] = 1;
    leaf[2] = 2;
    leaf[4] = 24;
    leaf[6] = static_cast<char>((kP - 8) & 0xFF);
    leaf[7] = static_cast<char>((kP - 8) >> 8);
    leaf[8] = 1;
    leaf[16] = 1;
    leaf[kP - 8] = 1;
    EXPECT_EQ(leaf, file.substr(kP, kP));
  }

  // Opening it again writes nothing.
  std::string before = File();
  auto f = OpenOk();
  EXPECT_FALSE(f->Created());
  f.reset();
  EXPECT_EQ(before, File());
}

TEST_F(BTFileTest, PageSizesAndTheFilesOwnSize) {
  for (uint32_t page : {8192u, 16384u}) {
    SCOPED_TRACE(page);
    unlink(path_.c_str());
    auto f = OpenOk(kRW, page);
    Fill(f.get(), 500);
    f.reset();
    EXPECT_EQ(page, DecodeMeta(File()).page_size);
    EXPECT_EQ(0u, File().size() % page);

    // Asked for the other size, the file keeps its own, with the same
    // byte budget.
    f = OpenOk(kRW, page == 8192 ? 16384 : 8192);
    EXPECT_EQ(page, f->PageSize());
    EXPECT_EQ(kCacheBytes / page, f->Cache()->Budget());
    Error e;
    ASSERT_EQ(0, f->Lock(BTFile::kLockRead, 0, &e));
    for (int i = 0; i < 500; ++i) {
      std::string v;
      ASSERT_EQ(0, Get(f.get(), Key(i), &v, &e)) << i;
      EXPECT_EQ(Value(i, i % 7 == 3 ? 6000 : 40), v);
    }
    EXPECT_EQ(0, f->Unlock(&e));
  }
}

TEST_F(BTFileTest, RecordStatuses) {
  auto f = OpenOk();
  Error e;
  ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
  EXPECT_EQ(0, Put(f.get(), "apple", "1"));
  EXPECT_EQ(11, Put(f.get(), "apple", "2"));
  EXPECT_EQ(0, Put(f.get(), "pear", "3"));
  std::string v;
  EXPECT_EQ(0, Get(f.get(), "apple", &v, &e));
  EXPECT_EQ("2", v);
  EXPECT_EQ(5, Get(f.get(), "apples", &v, &e));
  EXPECT_EQ(5, Delete(f.get(), "plum"));
  {
    Bytes key("pear"), old_key, old_data;
    EXPECT_EQ(0, f->Delete(key, &old_key, &old_data, &e));
    EXPECT_EQ("3", old_data.str());
  }
  EXPECT_EQ(5, Get(f.get(), "pear", &v, &e));
  EXPECT_FALSE(e.Failed());

  // The longest key is the inline limit less 12 bytes.
  uint32_t longest = BTNode::InlineLimit(kP) - 12;
  EXPECT_EQ(0, Put(f.get(), std::string(longest, 'x'), "v"));
  EXPECT_EQ(6, Put(f.get(), std::string(longest + 1, 'x'), "v"));

  // An error already set refuses the work.
  Error set;
  set.AddMessage(MsgBt::kCorrupt);
  Bytes k("apple"), d("9");
  EXPECT_EQ(1, f->Put(k, d, &set));
  EXPECT_EQ(1, f->Get(&k, &d, &set));
  EXPECT_EQ(1, f->Delete(k, nullptr, nullptr, &set));
  ASSERT_EQ(0, f->Unlock(&e));

  // A read lock is no write lock.
  ASSERT_EQ(0, f->Lock(BTFile::kLockRead, 0, &e));
  EXPECT_EQ(8, Put(f.get(), "fig", "4"));
  EXPECT_EQ(8, Delete(f.get(), "apple"));
  ASSERT_EQ(0, f->Unlock(&e));
  f.reset();

  // A read-only file refuses writes under any lock.
  f = OpenOk(BTFile::kAccessRead);
  ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
  EXPECT_EQ(7, Put(f.get(), "fig", "4"));
  EXPECT_EQ(7, Delete(f.get(), "apple"));
  EXPECT_EQ(0, Get(f.get(), "apple", &v, &e));
  ASSERT_EQ(0, f->Unlock(&e));
  EXPECT_FALSE(e.Failed());
}

// The file checksum is the XOR of the CRC-32 of every entry, key bytes then
// data bytes; a put and a delete of the same entry cancel out.
TEST_F(BTFileTest, ChecksumFollowsTheEntries) {
  auto f = OpenOk();
  Fill(f.get(), 200);
  Error e;
  ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
  EXPECT_EQ(11, Put(f.get(), Key(10), "changed"));
  EXPECT_EQ(0, Delete(f.get(), Key(11)));
  EXPECT_EQ(0, Put(f.get(), "extra", "x"));
  EXPECT_EQ(0, Delete(f.get(), "extra"));
  ASSERT_EQ(0, f->Unlock(&e));
  f.reset();
  uint32_t want = 0;
  for (int i = 0; i < 200; ++i) {
    if (i == 11) continue;
    std::string k = Key(i),
                v = i == 10 ? "changed" : Value(i, i % 7 == 3 ? 6000 : 40);
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(k.data()), k.size());
    crc = crc32(crc, reinterpret_cast<const Bytef *>(v.data()), v.size());
    want ^= static_cast<uint32_t>(crc);
  }
  EXPECT_EQ(want, DecodeMeta(File()).toggled);
}

TEST_F(BTFileTest, DeletedPagesAreReusedBeforeTheFileGrows) {
  auto f = OpenOk();
  Fill(f.get(), 3000);
  f.reset();
  size_t full = File().size();
  for (int round = 0; round < 3; ++round) {
    f = OpenOk();
    Error e;
    ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
    for (int i = round % 2; i < 3000; i += 2) {
      ASSERT_EQ(0, Delete(f.get(), Key(i))) << i;
    }
    ASSERT_EQ(0, f->Unlock(&e));
    ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
    for (int i = round % 2; i < 3000; i += 2) {
      ASSERT_EQ(0, Put(f.get(), Key(i), Value(i, i % 7 == 3 ? 6000 : 40)));
    }
    ASSERT_EQ(0, f->Unlock(&e));
    f.reset();
    EXPECT_LE(File().size(), full) << "round " << round;
    EXPECT_NE(0u, DecodeMeta(File()).free_root);
  }
  f = OpenOk(BTFile::kAccessRead);
  Error e;
  ASSERT_EQ(0, f->Lock(BTFile::kLockRead, 0, &e));
  for (int i = 0; i < 3000; ++i) {
    std::string v;
    ASSERT_EQ(0, Get(f.get(), Key(i), &v, &e)) << i;
  }
}

TEST_F(BTFileTest, BadHeadersAreRefused) {
  {
    auto f = OpenOk();
    Fill(f.get(), 20);
  }
  const std::string good = File();
  const std::string newer = "BTree " + path_ + " from a newer server version";
  const std::string older =
      "BTree " + path_ + " from an older server version - 2013.2 or earlier";
  const std::string corrupt = "BTree is corrupt!";
  struct Case {
    const char *what;
    size_t offset;
    uint32_t value;
    std::string message;
  };
  const Case kCases[] = {
      {"foreign magic", 0, 0x1234, corrupt},
      {"newest newer magic", 0, 0xEE00, newer},
      {"last newer magic", 0, 0xEE09, newer},
      {"past the newer magics", 0, 0xEE0A, corrupt},
      {"older magic", 0, 0xEDB6, older},
      {"oldest magic", 0, 0x53162, older},
      {"level from a later version", 4, 2,
       "BTree has already been accessed by a later version of the Quillmar "
       "server!"},
      {"page size past the limit", 8, 0x20000,
       "BTree variation is not supported!"},
      {"page size 0", 8, 0, corrupt},
      {"page size too small for a page", 8, 100, corrupt},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    SetLe32(&bad, c.offset, c.value);
    WriteFile(path_, bad);
    for (int flags : {kRW, static_cast<int>(BTFile::kAccessRead)}) {
      Error e;
      auto f = Open(path_, flags, &e);
      EXPECT_EQ(c.message, Text(e));
      // The file stays unusable, with the same reason.
      Error later;
      EXPECT_EQ(1, f->Lock(BTFile::kLockRead, 0, &later));
      if (c.message == newer || c.message == older) {
        EXPECT_TRUE(later.FirstMessageIs(MsgBt::kCorrupt));
      } else {
        EXPECT_EQ(c.message, Text(later));
      }
      std::string v;
      EXPECT_EQ(1, Get(f.get(), Key(1), &v, &later));
    }
    EXPECT_EQ(bad, File());  // a refused file is not written
  }

  // Level 0 is accepted and stays 0.
  std::string old_level = good;
  SetLe32(&old_level, 4, 0);
  WriteFile(path_, old_level);
  {
    auto f = OpenOk();
    Error e;
    ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
    std::string v;
    EXPECT_EQ(0, Get(f.get(), Key(3), &v, &e));
    EXPECT_EQ(0, Put(f.get(), "new", "row"));
    EXPECT_EQ(0, f->Unlock(&e));
  }
  EXPECT_EQ(0u, DecodeMeta(File()).level);
}

TEST_F(BTFileTest, OpenFailures) {
  Error e;
  auto f = Open(path_, BTFile::kAccessRead, &e);  // no such file
  ASSERT_TRUE(e.FirstMessageIs(MsgReporter::kOsError)) << Text(e);
  EXPECT_EQ(0u, Text(e).find("open: " + path_ + ": "));
  Error later;
  EXPECT_EQ(1, f->Lock(BTFile::kLockRead, 0, &later));
  EXPECT_TRUE(later.FirstMessageIs(MsgBt::kOpenCreate));

  struct Case {
    int flags;
    uint32_t page;
    uint32_t btree;
    const MessageId *message;
  };
  const Case kCases[] = {
      {kRW, kP, 0, &MsgBt::kInternalUsage},  // B-tree flags lack bit 0
      {1 | BTFile::kCreate, kP, 1, &MsgBt::kInternalUsage},  // access 1
      {3, kP, 1, &MsgBt::kInternalUsage},                    // access 3
      {kRW, 0x20000, 1, &MsgBt::kVariation},  // a page size not laid out
  };
  for (const Case &c : kCases) {
    Error bad;
    Open(path_, c.flags, &bad, c.page, c.btree);
    EXPECT_TRUE(bad.FirstMessageIs(*c.message)) << Text(bad);
  }
  EXPECT_NE(0, access(path_.c_str(), F_OK));  // nothing was created

  // An empty file opened read-only has no header to read.
  WriteFile(path_, "");
  Error empty;
  Open(path_, BTFile::kAccessRead, &empty);
  EXPECT_EQ("BTree is corrupt!", Text(empty));
}

// A failed page write names the file with the directory it
// was opened in, though tables are opened by their bare names inside their
// root: a merge has three roots that hold the same names.
TEST_F(BTFileTest, SystemErrorsNameTheFileWithItsDirectory) {
  char start[4096];
  ASSERT_NE(getcwd(start, sizeof start), nullptr);
  ASSERT_EQ(0, chdir(dir_.c_str()));
  auto named = [&](const char *operation, int error) {
    return std::string(operation) + ": " + path_ + ": " +
           std::strerror(error);
  };
  Error e;
  {
    // The rows go out when the write lock is let go.
    auto f = Open("db.test", kRW, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e)) << Text(e);
    Put(f.get(), "key", std::string(3 * kP, 'v'));
    platform::ArmPageFileFault(platform::PageFileOp::kWrite, ENOSPC, -1);
    f->Unlock(&e);
    platform::ClearPageFileFaults();
    EXPECT_NE(std::string::npos, Text(e).find(named("WriteFile", ENOSPC)))
        << Text(e);
  }
  ASSERT_EQ(0, chdir(start));
}

// A new file whose header or root page the disk refuses is a file that
// could not be made, not a damaged one: the system's reason alone, and
// every later call says the file could not be opened.
TEST_F(BTFileTest, ANewFileTheDiskRefusesIsNotCalledCorrupt) {
  for (int after : {0, 1}) {
    SCOPED_TRACE(after);
    std::remove(path_.c_str());
    Error e;
    platform::ArmPageFileFault(platform::PageFileOp::kWrite, ENOSPC, -1, after);
    auto f = Open(path_, kRW, &e);
    platform::ClearPageFileFaults();
    ASSERT_TRUE(e.Failed());
    EXPECT_EQ(Text(e).find("BTree is corrupt!"), std::string::npos) << Text(e);
    EXPECT_NE(
        Text(e).find("WriteFile: " + path_ + ": " + std::strerror(ENOSPC)),
        std::string::npos)
        << Text(e);
    Error later;
    EXPECT_NE(f->Lock(BTFile::kLockRead, 0, &later), 0);
    EXPECT_EQ(Text(later), "BTree could not be opened or created!");
  }
}

// Anything but a regular file is refused at once, whatever the access; a
// FIFO never makes the open wait for its other end.
TEST_F(BTFileTest, OnlyRegularFilesOpen) {
  const std::string fifo = dir_ + "/db.fifo";
  const std::string sub = dir_ + "/db.dir";
  const std::string device = dir_ + "/db.device";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
  ASSERT_EQ(0, symlink("/dev/null", device.c_str()));
  struct Case {
    std::string path;
    int flags;
    std::string message;  // empty: "BTree <path> is not a regular file"
  };
  const Case kCases[] = {
      {fifo, BTFile::kAccessRead, ""},
      {fifo, kRW, ""},
      {sub, BTFile::kAccessRead, ""},
      {sub, kRW, "open: " + sub + ": Is a directory"},
      {device, BTFile::kAccessRead, ""},
      {device, kRW, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path + (c.flags == kRW ? " read-write" : " read-only"));
    Error e;
    auto f = Open(c.path, c.flags, &e);
    ASSERT_TRUE(e.Failed());
    EXPECT_EQ(c.message.empty() ? "BTree " + c.path + " is not a regular file"
                                : c.message,
              Text(e));
    Error later;
    EXPECT_EQ(1, f->Lock(BTFile::kLockRead, 0, &later));
    EXPECT_TRUE(later.FirstMessageIs(MsgBt::kOpenCreate)) << Text(later);
  }
}

// In a confined tree (a merge's output root) a table file is never opened
// to write, nor made, through a link, whoever put the link there; the open
// fails naming the file. Read-only opens, and every open elsewhere, go on
// as before.
TEST_F(BTFileTest, ATableFileInAConfinedTreeIsNeverWrittenThroughALink) {
  const std::string root = dir_ + "/root";
  const std::string outside = dir_ + "/outside";
  ASSERT_EQ(0, mkdir(root.c_str(), 0700));
  ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
  {
    // A table of the outside, which links in the tree will name.
    path_ = outside + "/db.kept";
    auto f = OpenOk();
    Fill(f.get(), 3);
  }
  const std::string kept = File();
  ASSERT_EQ(0, symlink("../outside/db.kept", (root + "/db.kept").c_str()));
  ASSERT_EQ(0, symlink("../outside/db.new", (root + "/db.new").c_str()));
  ASSERT_EQ(0, symlink("../outside", (root + "/sub").c_str()));
  const int tree = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(tree, 0);
  ASSERT_EQ(0, platform::ConfineTree(tree, root.c_str()));

  struct Case {
    std::string path;
    int flags;
  };
  const Case kCases[] = {
      {root + "/db.new", kRW},                        // made over a link
      {root + "/db.kept", BTFile::kAccessReadWrite},  // opened to write
      {root + "/sub/db.made", kRW},                   // below a link
      {root + "/sub/db.kept", BTFile::kAccessReadWrite},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path);
    Error e;
    Open(c.path, c.flags, &e);
    EXPECT_EQ("open: " + c.path + ": " + std::strerror(ELOOP), Text(e));
  }
  EXPECT_NE(0, access((outside + "/db.new").c_str(), F_OK));
  EXPECT_NE(0, access((outside + "/db.made").c_str(), F_OK));
  EXPECT_EQ(kept, File());

  // Read through the link, as a source's table is.
  Error read;
  auto f = Open(root + "/db.kept", BTFile::kAccessRead, &read);
  EXPECT_FALSE(read.Failed()) << Text(read);
  f.reset();
  platform::EndConfinedTree(tree);
  close(tree);
  // Outside a confined tree a link is what it always was.
  Error later;
  Open(root + "/db.new", kRW, &later);
  EXPECT_FALSE(later.Failed()) << Text(later);
  EXPECT_EQ(0, access((outside + "/db.new").c_str(), F_OK));
}

// Damage met under a lock goes back with the operation that met it; the
// lock is let go all the same, and the file stays refused.
TEST_F(BTFileTest, UnlockLetsGoOfADamagedFile) {
  {
    auto f = OpenOk();
    Fill(f.get(), 300);
  }
  const std::string good = File();
  std::string torn = good;
  torn[2 * kP - 1] ^= 0x40;  // the root, page 1: its trailer differs
  struct Case {
    const char *what;
    std::string bytes;
    int kind;
    // The damage is met by the lock itself (a file opened read-only has its
    // header held against the file), else by the read that follows.
    bool by_lock;
  } const kCases[] = {
      {"root cut short, read lock", good.substr(0, 12000), BTFile::kLockRead,
       true},
      {"root cut short, write lock", good.substr(0, 12000),
       BTFile::kLockWrite, false},
      {"torn root, read lock", torn, BTFile::kLockRead, false},
      {"torn root, write lock", torn, BTFile::kLockWrite, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(path_, c.bytes);
    auto f = OpenOk(c.kind == BTFile::kLockRead ? BTFile::kAccessRead : kRW);
    auto other = OpenOk();
    Error e;
    if (c.by_lock) {
      Error met;
      EXPECT_EQ(1, f->Lock(c.kind, 0, &met));
      EXPECT_TRUE(met.HasMessage(MsgBt::kCorrupt)) << Text(met);
      EXPECT_TRUE(met.HasMessage(MsgBt::kPageSizeMismatch)) << Text(met);
    } else {
      ASSERT_EQ(0, f->Lock(c.kind, 0, &e)) << Text(e);
      Error met;
      std::string v;
      EXPECT_NE(0, Get(f.get(), Key(1), &v, &met));
      EXPECT_TRUE(met.HasMessage(MsgBt::kCorrupt)) << Text(met);
      Error u;
      EXPECT_EQ(0, f->Unlock(&u)) << Text(u);
      EXPECT_FALSE(u.Failed()) << Text(u);
    }
    // Another opener gets the file at once.
    EXPECT_EQ(0, other->Lock(BTFile::kLockWrite, 1, &e)) << Text(e);
    EXPECT_EQ(0, other->Unlock(&e));
    // The damaged file stays refused, and its destructor writes nothing.
    Error again;
    EXPECT_EQ(1, f->Lock(c.kind, 0, &again));
    EXPECT_TRUE(again.HasMessage(MsgBt::kCorrupt)) << Text(again);
    f.reset();
    other.reset();
    EXPECT_TRUE(File() == c.bytes);
  }
}

// Truncated and bit-flipped copies of a file: each either fails to open
// with a message or reads with "BTree is corrupt!" (or a page newer than
// the meta page), never anything worse.
TEST_F(BTFileTest, DamagedFilesNeverCrash) {
  constexpr int kRows = 300;
  {
    auto f = OpenOk();
    Fill(f.get(), kRows);
    Error e;
    ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
    for (int i = 0; i < kRows; i += 5) ASSERT_EQ(0, Delete(f.get(), Key(i)));
    ASSERT_EQ(0, f->Unlock(&e));
  }
  const std::string good = File();
  const size_t pages = good.size() / kP;
  ASSERT_GT(pages, 20u);

  // A damage is a shorter file (size) or one byte changed (at, to).
  struct Damage {
    size_t size;
    size_t at;
    char to;
  };
  std::vector<Damage> damages;
  const size_t kSizes[] = {0,
                           100,
                           kP - 1,
                           kP,
                           kP + 100,
                           2 * kP,
                           good.size() / 2,
                           good.size() - kP,
                           good.size() - 1};
  for (size_t size : kSizes) damages.push_back({size, 0, 0});
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) & 0xFFFFFF;
  };
  auto flip = [&](size_t at) {
    damages.push_back(
        {good.size(), at, static_cast<char>(good[at] ^ (1 << (next() % 8)))});
  };
  const uint32_t kOffsets[] = {0, 1, 2, 3, 4, 5, 6, 7, 16, 24, 25, 26, 27};
  for (size_t p = 1; p < pages; ++p) {
    for (uint32_t at : kOffsets) flip(p * kP + at);
    // Inside the entries (lengths, child pages, overflow tags).
    for (int i = 0; i < 4; ++i) {
      size_t at = p * kP + 24 + next() % (kP - 32);
      damages.push_back({good.size(), at, static_cast<char>(next())});
    }
  }
  // The header words of page 0.
  for (uint32_t at = 0; at < 56; at += 4) flip(at);

  bool whole = false, patched = false;
  size_t patched_at = 0;
  auto PatchByte = [this](size_t at, char c) {
    int fd = open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, pwrite(fd, &c, 1, static_cast<off_t>(at)));
    close(fd);
  };

  // Nothing here needs to reach the disk.
  TunableTable::SetFromText(StrPtr("dbopen.nofsync=1"));
  std::map<std::string, int> outcomes;
  // Damage is reported on the debug output as it is met.
  testing::internal::CaptureStdout();
  for (size_t n = 0; n < damages.size(); ++n) {
    SCOPED_TRACE(n);
    const Damage &d = damages[n];
    // Each case starts from the good file.
    if (patched) PatchByte(patched_at, good[patched_at]);
    patched = false;
    if (d.size < good.size()) {
      WriteFile(path_, good.substr(0, d.size));
      whole = false;
    } else {
      if (!whole) WriteFile(path_, good);
      whole = patched = true;
      patched_at = d.at;
      PatchByte(d.at, d.to);
    }
    Error e;
    auto f = Open(path_, BTFile::kAccessRead, &e);
    if (e.Failed()) {
      ++outcomes["open refused"];
      continue;
    }
    std::string outcome = "read";
    // A file opened read-only has its header held against the file first.
    if (f->Lock(BTFile::kLockRead, 0, &e) != 0) {
      EXPECT_TRUE(e.HasMessage(MsgBt::kCorrupt)) << Text(e);
      outcome = "lock refused";
    }
    for (int i = 0; i < kRows && outcome == "read"; ++i) {
      std::string v;
      int rc = Get(f.get(), Key(i), &v, &e);
      if (rc == 15) outcome = "newer page";
      if (rc != 0 && rc != 5 && rc != 15) {
        EXPECT_TRUE(e.HasMessage(MsgBt::kCorrupt) ||
                    e.HasMessage(MsgBt::kVariation))
            << rc << " " << Text(e);
        outcome = "corrupt";
      }
    }
    if (outcome == "read") {
      BTFileCursor *c = f->OpenCursor(&e, 0);
      ASSERT_TRUE(c);
      int rc = c->positionAtBeginning(&e);
      for (int i = 0; rc == 0 && i < kRows + 10 && !c->AtEnd(); ++i) {
        Bytes k, d;
        rc = c->Next(&k, &d, &e);
      }
      if (rc == 15) {
        outcome = "newer page";
      } else if (rc) {
        EXPECT_TRUE(e.HasMessage(MsgBt::kCorrupt) ||
                    e.HasMessage(MsgBt::kVariation))
            << rc << " " << Text(e);
        outcome = "corrupt";
      }
    }
    ++outcomes[outcome];
    Error unlock;
    if (outcome != "lock refused") f->Unlock(&unlock);
    f.reset();

    // Writes into the damaged file fail with a message or succeed.
    Error w;
    f = Open(path_, BTFile::kAccessReadWrite, &w);
    if (w.Failed() || f->Lock(BTFile::kLockWrite, 0, &w) != 0) continue;
    for (int i = 0; i < kRows && !w.Failed(); i += 7) {
      Bytes key(Key(i)), data(Value(i, i % 2 ? 3000 : 30));
      if (i % 3 == 0) {
        f->Delete(key, nullptr, nullptr, &w);
      } else {
        f->Put(key, data, &w);
      }
    }
    if (w.Failed()) {
      EXPECT_TRUE(w.HasMessage(MsgBt::kCorrupt) ||
                  w.HasMessage(MsgBt::kVariation) ||
                  w.HasMessage(MsgBt::kSystemFailure))
          << Text(w);
    }
    f->Unlock(&w);
  }
  testing::internal::GetCapturedStdout();
  for (const auto &o : outcomes) {
    std::printf("%s: %d\n", o.first.c_str(), o.second);
  }
  EXPECT_GT(outcomes["open refused"], 0);
  EXPECT_GT(outcomes["lock refused"], 0);
  EXPECT_GT(outcomes["corrupt"], 0);
}

TEST_F(BTFileTest, WriterKilledBetweenClaimAndUnlock) {
  {
    auto f = OpenOk();
    Fill(f.get(), 50);
  }
  uint64_t generation = DecodeMeta(File()).generation;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Error e;
    auto f = Open(path_, kRW, &e);
    if (f->Lock(BTFile::kLockWrite, 0, &e) != 0) _exit(2);
    Bytes k("from the child"), d("lost");
    if (f->Put(k, d, &e) != 0) _exit(3);
    raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  Meta claimed = DecodeMeta(File());
  EXPECT_NE(0u, claimed.owner);  // the claim reached the file
  EXPECT_EQ(generation, claimed.generation);

  auto f = OpenOk();
  Error e;
  ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
  EXPECT_EQ(0, Put(f.get(), "from the parent", "kept"));
  std::string v;
  EXPECT_EQ(5, Get(f.get(), "from the child", &v, &e));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(0, Get(f.get(), Key(i), &v, &e));
  ASSERT_EQ(0, f->Unlock(&e));
  f.reset();
  Meta after = DecodeMeta(File());
  EXPECT_EQ(1u, after.bad_release);
  EXPECT_EQ(0u, after.owner);
  EXPECT_GT(after.generation, claimed.generation);
}

TEST_F(BTFileTest, ReaderSeesAWritersRowsAfterLockingAgain) {
  auto reader = OpenOk();
  Fill(reader.get(), 100);
  auto writer = OpenOk();
  Error e;
  std::string v;
  ASSERT_EQ(0, reader->Lock(BTFile::kLockRead, 0, &e));
  EXPECT_EQ(0, Get(reader.get(), Key(7), &v, &e));
  ASSERT_EQ(0, reader->Unlock(&e));

  ASSERT_EQ(0, writer->Lock(BTFile::kLockWrite, 0, &e));
  for (int i = 100; i < 400; ++i) ASSERT_EQ(0, Put(writer.get(), Key(i), "w"));
  EXPECT_EQ(11, Put(writer.get(), Key(7), "changed"));
  // The writer holds the file: a no-wait reader is turned away.
  EXPECT_EQ(8, reader->Lock(BTFile::kLockRead, 1, &e));
  ASSERT_EQ(0, writer->Unlock(&e));

  ASSERT_EQ(0, reader->Lock(BTFile::kLockRead, 0, &e));
  EXPECT_EQ(0, Get(reader.get(), Key(7), &v, &e));
  EXPECT_EQ("changed", v);
  for (int i = 100; i < 400; ++i) {
    ASSERT_EQ(0, Get(reader.get(), Key(i), &v, &e)) << i;
  }
  ASSERT_EQ(0, reader->Unlock(&e));

  // Reread reports whether the generation moved.
  EXPECT_EQ(15, reader->Reread(0, &e));
  ASSERT_EQ(0, writer->Lock(BTFile::kLockWrite, 0, &e));
  ASSERT_EQ(0, Put(writer.get(), "one more", "w"));
  ASSERT_EQ(0, writer->Unlock(&e));
  EXPECT_EQ(0, reader->Reread(1, &e));
  EXPECT_FALSE(e.Failed()) << Text(e);
}

// Keeps the debug output of a scope (damage and skipped pages are reported
// as they are met) quiet unless a case failed, whose report goes out with
// it.
struct Quiet {
  Quiet() { testing::internal::CaptureStdout(); }
  ~Quiet() {
    const std::string out = testing::internal::GetCapturedStdout();
    if (testing::Test::HasFailure()) std::fputs(out.c_str(), stdout);
  }
};

// Pages read ahead of need under one lock are never served under the next
// one when another process changed the file in between: a reader that took
// a page, or only read it ahead, sees the other process's rows.
TEST_F(BTFileTest, ReaderNeverServesAPageAnotherProcessChanged) {
  constexpr int kRows = 300;
  struct Case {
    const char *what;
    int served;       // rows the reader takes before it unlocks
    bool grow;        // the other process also adds rows (splits)
  } const kCases[] = {
      {"every row served, values replaced", kRows, false},
      {"one row served, the rest read ahead", 1, false},
      {"one row served, rows added", 1, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    unlink(path_.c_str());
    {
      auto f = OpenOk();
      Fill(f.get(), kRows);
    }
    auto reader = OpenOk(BTFile::kAccessRead);
    Error e;
    // The first pass: a forward-only scan, which reads pages in file order
    // and so ahead of need.
    BTFileCursor *seq = reader->OpenCursor(&e, 1);
    ASSERT_TRUE(seq);
    int reads = 0;
    {
      Quiet quiet;  // overflow pages are skipped with a line each
      ASSERT_EQ(0, reader->Lock(BTFile::kLockRead, 0, &e));
      platform::ClearPageFileFaults();
      ASSERT_EQ(0, seq->positionAtBeginning(&e));
      for (int n = 0; n < c.served && !seq->AtEnd(); ++n) {
        Bytes k, d;
        ASSERT_EQ(0, seq->Next(&k, &d, &e));
      }
      reads = platform::PageFileCallCount(platform::PageFileOp::kRead);
      ASSERT_EQ(0, reader->Unlock(&e));
    }
    const int pages = static_cast<int>(File().size() / kP);
    if (c.served == 1) {
      EXPECT_LT(reads, pages / 2);  // the pages came in read ahead
    }

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Another process: its own open, its own cache.
      Error w;
      BTFile writer;
      writer.Open(StrPtr(path_.c_str()), BTFile::kAccessReadWrite, 0666,
                  kCacheBytes, kP, 1, 0, nullptr, &w);
      if (w.Failed() || writer.Lock(BTFile::kLockWrite, 0, &w) != 0) _exit(2);
      for (int i = 0; i < kRows; ++i) {
        std::string v = Value(i, i % 7 == 3 ? 6000 : 40);
        v[v.size() - 1] = '!';
        Bytes key(Key(i)), data(v);
        if (writer.Put(key, data, &w) != 11) _exit(3);
      }
      for (int i = kRows; c.grow && i < 3 * kRows; ++i) {
        Bytes key(Key(i)), data(Value(i));
        if (writer.Put(key, data, &w) != 0) _exit(4);
      }
      _exit(writer.Unlock(&w) == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ASSERT_EQ(0, reader->Lock(BTFile::kLockRead, 0, &e));
    const int rows = c.grow ? 3 * kRows : kRows;
    int stale = 0;
    for (int i = 0; i < rows; ++i) {
      std::string v;
      ASSERT_EQ(0, Get(reader.get(), Key(i), &v, &e)) << i;
      if (i < kRows && v.back() != '!') ++stale;
    }
    EXPECT_EQ(0, stale);
    // And the same through a scan from the first page.
    int seen = 0;
    stale = 0;
    {
      Quiet quiet;
      ASSERT_EQ(0, seq->positionAtBeginning(&e));
      while (!seq->AtEnd() && seen <= rows) {
        Bytes k, d;
        ASSERT_EQ(0, seq->Next(&k, &d, &e));
        if (k.str() < Key(kRows) && d.str().back() != '!') ++stale;
        ++seen;
      }
    }
    EXPECT_EQ(rows, seen);
    EXPECT_EQ(0, stale);
    ASSERT_EQ(0, reader->Unlock(&e));
    EXPECT_FALSE(e.Failed()) << Text(e);
  }
}

TEST_F(BTFileTest, CursorListFollowsChanges) {
  auto f = OpenOk();
  Fill(f.get(), 300);
  Error e;
  ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
  BTFileCursor *c = f->OpenCursor(&e, 0);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->IsUnpositioned());
  ASSERT_EQ(0, c->positionAtBeginning(&e));
  Bytes k, d;
  for (int i = 0; i < 300; ++i) {
    ASSERT_FALSE(c->AtEnd());
    ASSERT_EQ(0, c->Next(&k, &d, &e)) << i;
    ASSERT_EQ(Key(i), k.str());
  }
  EXPECT_TRUE(c->AtEnd());

  // A put makes the entry seek again before it may step.
  Bytes at(Key(100));
  ASSERT_EQ(0, c->Seek(at, &e));
  ASSERT_EQ(0, c->Next(&k, &d, &e));
  EXPECT_EQ(Key(100), k.str());
  EXPECT_EQ(0, Put(f.get(), Key(100) + "a", "x"));
  EXPECT_TRUE(c->NeedsReseek());
  Error misuse;
  EXPECT_EQ(1, c->Next(&k, &d, &misuse));
  EXPECT_TRUE(misuse.FirstMessageIs(MsgBt::kInternalUsage));
  ASSERT_EQ(0, c->Seek(at, &e));
  ASSERT_EQ(0, c->Next(&k, &d, &e));
  ASSERT_EQ(0, c->Next(&k, &d, &e));
  EXPECT_EQ(Key(100) + "a", k.str());

  // Deleting the record an entry stands on puts the entry at its key.
  ASSERT_EQ(0, c->Next(&k, &d, &e));
  EXPECT_EQ(Key(101), k.str());
  EXPECT_EQ(0, Delete(f.get(), Key(101)));
  EXPECT_FALSE(c->NeedsReseek());
  ASSERT_EQ(0, c->Next(&k, &d, &e));
  EXPECT_EQ(Key(102), k.str());

  // Unlocking drops the positions; entries stay.
  ASSERT_EQ(0, f->Unlock(&e));
  EXPECT_TRUE(c->IsUnpositioned());

  BTFileCursor *seq = f->OpenCursor(&e, 1);
  ASSERT_TRUE(seq);
  ASSERT_EQ(0, f->Lock(BTFile::kLockRead, 0, &e));
  // The leaves in page order; overflow pages are skipped with a line each.
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, seq->positionAtBeginning(&e));
  std::set<std::string> rows;
  while (!seq->AtEnd() && rows.size() < 1000) {
    ASSERT_EQ(0, seq->Next(&k, &d, &e));
    rows.insert(k.str());
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(300u, rows.size());  // less 101, with 100a
  EXPECT_EQ(1u, rows.count(Key(100) + "a"));
  EXPECT_EQ(0u, rows.count(Key(101)));
  ASSERT_EQ(0, f->Unlock(&e));

  EXPECT_EQ(0, f->CloseCursor(c, &e));
  Error twice;
  EXPECT_EQ(1, f->CloseCursor(c, &twice));
  EXPECT_TRUE(twice.FirstMessageIs(MsgBt::kInternalUsage));
  EXPECT_EQ(0, f->CloseCursor(seq, &e));
  EXPECT_FALSE(e.Failed()) << Text(e);
}

// One step of a file cursor and the same step through the tree cursor's
// own operations (movetoNextEntry, retrieveKeyData, setRelation) on ref:
// both must give the same status, message, position, flags and record.
struct ScanStep {
  bool end = false;  // both stood at the end; no step was taken
  int rc = 0;        // the file cursor's status
  Error error;
  Bytes key, data;
};

// A tree cursor of the file cursor's kind, before the first record; null
// when it cannot be positioned.
std::unique_ptr<BTCursor> ReferenceCursor(BTFile *f, bool forward_only) {
  Error e;
  std::unique_ptr<BTCursor> ref;
  if (forward_only) {
    ref = std::make_unique<BTSeqCursor>(f->Context(), &e);
  } else {
    ref = std::make_unique<BTCursor>(f->Context(), &e);
  }
  if (ref->find(nullptr, 1, &e) != 0) ref.reset();
  return ref;
}

void StepBoth(BTFileCursor *entry, BTCursor *ref, ScanStep *out) {
  out->end = ref->atEnd();
  ASSERT_EQ(out->end, entry->AtEnd());
  if (out->end) return;
  Error eb;
  Bytes kb, db;
  out->rc = entry->Next(&out->key, &out->data, &out->error);
  int rb = ref->movetoNextEntry(1, &eb);
  if (rb == 0) rb = ref->retrieveKeyData(0, &kb, &db, &eb);
  if (rb == 0) ref->setRelation(1);
  ASSERT_EQ(rb, out->rc);
  EXPECT_EQ(Text(eb), Text(out->error));
  const BTCursor *c = entry->Cursor();
  EXPECT_EQ(ref->LeafPosition()->page, c->LeafPosition()->page);
  EXPECT_EQ(ref->LeafPosition()->index_, c->LeafPosition()->index_);
  EXPECT_EQ(ref->LeafPosition()->relation_, c->LeafPosition()->relation_);
  EXPECT_EQ(ref->AtStartFlag(), c->AtStartFlag());
  EXPECT_EQ(ref->LeafEntIsRight(), c->LeafEntIsRight());
  if (out->rc == 0) {
    EXPECT_EQ(kb.str(), out->key.str());
    EXPECT_EQ(db.str(), out->data.str());
  }
}

// A scan steps inside a leaf in one pass over the page; what it delivers,
// returns and reports must be what the cursor's own steps give
// (movetoNextEntry, retrieveKeyData, setRelation), also for overflow
// values, at leaf boundaries and at a damaged entry, for both cursor kinds.
TEST_F(BTFileTest, ScanStepsAsTheCursorStepsDo) {
  auto f = OpenOk();
  Fill(f.get(), 400);
  Error e;
  ASSERT_EQ(0, f->Lock(BTFile::kLockRead, 0, &e));
  uint64_t leaf = 0;
  int index = 0;
  {
    BTCursor c(f->Context(), &e);
    Bytes k(Key(200));
    ASSERT_EQ(0, c.find(&k, 0, &e));
    leaf = c.LeafPosition()->page;
    index = c.LeafPosition()->index_ + 1;  // Key(201): inline data
  }
  // The key length of that entry now reaches past the page.
  int status;
  BTPageDesc *d =
      f->Cache()->GetPage(static_cast<int64_t>(leaf), &status, 0, &e);
  ASSERT_TRUE(d);
  char *page = d->Buffer();
  const uint32_t at = static_cast<uint8_t>(page[24 + 2 * index]) |
                      static_cast<uint8_t>(page[25 + 2 * index]) << 8;
  ASSERT_GT(at, 24u);
  for (int i = 0; i < 4; ++i) {
    page[at + i] = static_cast<char>(0x7FFFFFF0u >> (8 * i));
  }
  f->Cache()->Release(d);

  testing::internal::CaptureStdout();  // the damage is dumped when met
  for (int forward_only : {0, 1}) {
    SCOPED_TRACE(forward_only);
    BTFileCursor *entry = f->OpenCursor(&e, forward_only);
    ASSERT_TRUE(entry);
    ASSERT_EQ(0, entry->positionAtBeginning(&e));
    std::unique_ptr<BTCursor> ref = ReferenceCursor(f.get(), forward_only);
    ASSERT_TRUE(ref);
    int delivered = 0, long_values = 0, rc = 0;
    while (rc == 0 && delivered < 500) {
      SCOPED_TRACE(delivered);
      ScanStep step;
      ASSERT_NO_FATAL_FAILURE(StepBoth(entry, ref.get(), &step));
      if (step.end) break;
      rc = step.rc;
      if (rc == 0) {
        ++delivered;
        if (step.data.str().size() == 6000) ++long_values;
      } else {
        EXPECT_TRUE(step.error.HasMessage(MsgBt::kCorrupt)) << Text(step.error);
      }
    }
    EXPECT_EQ(10, rc);  // every leaf is visited, so the damage is met
    EXPECT_GT(delivered, 0);
    if (!forward_only) {
      EXPECT_EQ(201, delivered);
      EXPECT_GT(long_values, 20);
    }
    ASSERT_EQ(0, f->CloseCursor(entry, &e));
  }
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(0, f->Unlock(&e));
}

// A scan remembers the header words of a leaf whose bounds it checked; a
// leaf header that changes between two steps (damaged, or fewer entries)
// must give what the cursor's own steps give on the changed page.
TEST_F(BTFileTest, ScanMeetsALeafHeaderChangedBetweenSteps) {
  {
    auto f = OpenOk();
    Fill(f.get(), 400);
  }
  enum Change {
    kLowerOdd,
    kLowerInHeader,
    kUpperPastTrailer,
    kUpperBelowLower,
    kUpperZero,  // read as the start of the trailer
    kCutAfterPosition,
  };
  struct Case {
    const char *name;
    Change change;
  };
  static const Case kCases[] = {
      {"lower odd", kLowerOdd},
      {"lower inside the header", kLowerInHeader},
      {"upper past the trailer", kUpperPastTrailer},
      {"upper below lower", kUpperBelowLower},
      {"upper 0", kUpperZero},
      {"entries cut after the position", kCutAfterPosition},
  };
  // The damage is dumped when met.
  for (const Case &c : kCases) {
    Quiet quiet;
    for (int forward_only : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (forward_only ? " seq" : ""));
      Error e;
      auto f = OpenOk(BTFile::kAccessRead);
      ASSERT_EQ(0, f->Lock(BTFile::kLockRead, 0, &e));
      BTFileCursor *entry = f->OpenCursor(&e, forward_only);
      ASSERT_TRUE(entry);
      ASSERT_EQ(0, entry->positionAtBeginning(&e));
      std::unique_ptr<BTCursor> ref = ReferenceCursor(f.get(), forward_only);
      ASSERT_TRUE(ref);
      int rc = 0;
      for (int step = 0; step < 500 && rc == 0; ++step) {
        if (step == 12) {
          // Twelve entries into the first leaf: its bounds were checked.
          const BTPathEntry *at = entry->Cursor()->LeafPosition();
          int status;
          BTPageDesc *d = f->Cache()->GetPage(static_cast<int64_t>(at->page),
                                              &status, 0, &e);
          ASSERT_TRUE(d);
          char *page = d->Buffer();
          uint16_t lo, up;
          std::memcpy(&lo, page + 4, 2);
          std::memcpy(&up, page + 6, 2);
          switch (c.change) {
            case kLowerOdd:
              ++lo;
              break;
            case kLowerInHeader:
              lo = 10;
              break;
            case kUpperPastTrailer:
              up = kP - 4;
              break;
            case kUpperBelowLower:
              up = lo - 2;
              break;
            case kUpperZero:
              up = 0;
              break;
            case kCutAfterPosition:
              lo = 24 + 2 * (at->index_ + 1);
              break;
          }
          std::memcpy(page + 4, &lo, 2);
          std::memcpy(page + 6, &up, 2);
          f->Cache()->Release(d);
        }
        SCOPED_TRACE(step);
        ScanStep both;
        ASSERT_NO_FATAL_FAILURE(StepBoth(entry, ref.get(), &both));
        if (both.end) break;
        rc = both.rc;
      }
      ASSERT_EQ(0, f->CloseCursor(entry, &e));
      ref.reset();
      Error unlock;
      f->Unlock(&unlock);
    }
  }
}

TEST_F(BTFileTest, CaseStampIsWrittenUnderAWriteLock) {
  auto f = OpenOk();
  EXPECT_EQ(0u, f->CaseStamp());
  Error e;
  ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
  f->SetCaseStamp(3);
  ASSERT_EQ(0, f->Unlock(&e));
  f.reset();
  EXPECT_EQ(3u, DecodeMeta(File()).case_stamp);
  f = OpenOk(BTFile::kAccessRead);
  EXPECT_EQ(3u, f->CaseStamp());
}

// A file written in the other byte order reads the same, and nothing
// writes to it.
TEST_F(BTFileTest, OtherByteOrderIsReadOnly) {
  {
    auto f = OpenOk();
    Fill(f.get(), 200);
  }
  std::string file = File();
  for (size_t p = 0; p < file.size() / kP; ++p) {
    BTPageFile::ConvertPageOut(static_cast<int64_t>(p), &file[p * kP], nullptr,
                               kP, true);
  }
  ASSERT_EQ(0xFFED0000u, Le32(file, 0));
  WriteFile(path_, file);

  auto f = OpenOk();
  EXPECT_TRUE(f->Swapped());
  Error e;
  ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
  for (int i = 0; i < 200; ++i) {
    std::string v;
    ASSERT_EQ(0, Get(f.get(), Key(i), &v, &e)) << i;
    EXPECT_EQ(Value(i, i % 7 == 3 ? 6000 : 40), v);
  }
  EXPECT_EQ(7, Put(f.get(), "new", "row"));
  EXPECT_EQ(7, Delete(f.get(), Key(3)));
  f->SetCaseStamp(2);
  ASSERT_EQ(0, f->Unlock(&e));
  f.reset();
  EXPECT_EQ(file, File());
}

// A table kept in shared memory: every page lives in the block, the file
// only carries the lock, and free pages form a list.
TEST_F(BTFileTest, SharedMemoryTable) {
  constexpr int kPages = 32;
  char *block = nullptr;
  Error e;
  auto f = std::make_unique<BTFile>();
  ASSERT_EQ(0, f->Open(StrPtr(path_.c_str()), kRW, 0666, kPages * kP, kP, 1, 0,
                       nullptr, &e, &block));
  ASSERT_TRUE(block);
  EXPECT_TRUE(f->Created());
  Meta m = DecodeMeta(std::string(block, kP));
  EXPECT_EQ(uint64_t{kPages}, m.last_page);
  EXPECT_EQ(uint64_t{kPages - 1}, m.free_root);

  ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(0, Put(f.get(), Key(i), Value(i)));
  ASSERT_EQ(0, f->Unlock(&e));

  // A second file over the same block sees the rows.
  auto g = std::make_unique<BTFile>();
  ASSERT_EQ(0, g->Open(StrPtr(path_.c_str()), kRW, 0666, 0, kP, 1, 0, nullptr,
                       &e, &block));
  EXPECT_FALSE(g->Created());
  ASSERT_EQ(0, g->Lock(BTFile::kLockRead, 0, &e));
  std::string v;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(0, Get(g.get(), Key(i), &v, &e));
  ASSERT_EQ(0, g->Unlock(&e));
  g.reset();

  // The block never grows: filling it fails cleanly, and deleting gives
  // the pages back for reuse.
  ASSERT_EQ(0, f->Lock(BTFile::kLockWrite, 0, &e));
  testing::internal::CaptureStdout();
  int i = 200;
  for (; i < 20000; ++i) {
    Bytes k(Key(i)), d(Value(i, 200));
    if (f->Put(k, d, &e) != 0) break;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_LT(i, 20000);
  EXPECT_TRUE(e.HasMessage(MsgBt::kAllocation)) << Text(e);
  e.Reset();
  for (int j = 0; j < i; ++j) ASSERT_EQ(0, Delete(f.get(), Key(j))) << j;
  for (int j = 0; j < 200; ++j) ASSERT_EQ(0, Put(f.get(), Key(j), Value(j)));
  ASSERT_EQ(0, f->Unlock(&e));
  f.reset();
  struct stat st;
  ASSERT_EQ(0, stat(path_.c_str(), &st));
  EXPECT_EQ(0, st.st_size);
  delete[] block;
}

}  // namespace
