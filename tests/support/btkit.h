// Shared kit of the B-tree page tests: little-endian byte access written from
// the page layout tables (not from the engine's structs), a bytewise key, and
// a fixture holding an anonymous table file with a meta header, a
// write-locked page cache and a main context. The error text and the
// debug-output capture are testkit's.
#ifndef QF_TESTS_SUPPORT_BTKIT_H_
#define QF_TESTS_SUPPORT_BTKIT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/btcontext.h"
#include "db/btkey.h"
#include "db/btnode.h"
#include "db/btpagecache.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace btkit {

inline constexpr uint32_t kP = 8192;

// Little-endian readers, straight from the page layout tables.
inline uint16_t U16(const char *p, uint32_t at) {
  return static_cast<uint8_t>(p[at]) | static_cast<uint8_t>(p[at + 1]) << 8;
}
inline uint32_t U32(const char *p, uint32_t at) {
  return U16(p, at) | static_cast<uint32_t>(U16(p, at + 2)) << 16;
}
inline uint64_t U64(const char *p, uint32_t at) {
  return U32(p, at) | static_cast<uint64_t>(U32(p, at + 4)) << 32;
}
inline void Put16(char *p, uint32_t at, uint16_t v) {
  p[at] = static_cast<char>(v);
  p[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(char *p, uint32_t at, uint32_t v) {
  Put16(p, at, static_cast<uint16_t>(v));
  Put16(p, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void Put64(char *p, uint32_t at, uint64_t v) {
  Put32(p, at, static_cast<uint32_t>(v));
  Put32(p, at + 4, static_cast<uint32_t>(v >> 32));
}

// A byte-string key that compares bytewise and counts its comparisons.
class TestKey : public BTKey {
 public:
  TestKey() = default;
  explicit TestKey(std::string bytes) : bytes_(std::move(bytes)) {}
  uint32_t Size() const override {
    return static_cast<uint32_t>(bytes_.size());
  }
  int Set(int, uint32_t length, const char *bytes) override {
    bytes_.assign(bytes, length);
    return 0;
  }
  int Reserve(uint32_t length) override {
    bytes_.resize(length);
    return 0;
  }
  int WriteAt(uint32_t offset, uint32_t length, const char *bytes) override {
    if (uint64_t{offset} + length > bytes_.size()) return 1;
    bytes_.replace(offset, length, bytes, length);
    return 0;
  }
  int ReadAt(uint32_t offset, uint32_t length, char *out) const override {
    if (uint64_t{offset} + length > bytes_.size()) return 1;
    std::memcpy(out, bytes_.data() + offset, length);
    return 0;
  }
  char *Buffer() const override { return const_cast<char *>(bytes_.data()); }
  int Compare(const char *bytes, uint32_t length) const override {
    ++compares;
    int rc = std::memcmp(bytes_.data(), bytes,
                         std::min<size_t>(bytes_.size(), length));
    if (rc) return rc;
    return bytes_.size() < length ? -1 : bytes_.size() > length ? 1 : 0;
  }
  int Folds() const override { return 0; }

  const std::string &str() const { return bytes_; }
  mutable int compares = 0;

 private:
  std::string bytes_;
};

// An anonymous (already unlinked) table file of kP-byte pages holding only
// its meta page: root page 1, one page after it, the file checksum on.
// Returns the descriptor, or -1 when the file could not be made.
inline int NewTableFile() {
  char path[] = "/tmp/qf_bttree_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  unlink(path);
  std::vector<char> meta(kP, 0);
  Put32(meta.data(), 0, 0xEDFF);
  Put32(meta.data(), 4, 1);
  Put32(meta.data(), 8, kP);
  Put64(meta.data(), 32, 1);
  Put32(meta.data(), 40, 1);  // the file keeps a checksum
  Put32(meta.data(), 48, 0xFFFFFFFF);
  if (pwrite(fd, meta.data(), kP, 0) != static_cast<ssize_t>(kP)) {
    close(fd);
    return -1;
  }
  return fd;
}

// An anonymous table file with a meta header in page 0, a write-locked
// cache over it and a main context.
class BTTreeFileTest : public testing::Test {
 protected:
  void SetUp() override {
    fd_ = NewTableFile();
    ASSERT_GE(fd_, 0);
    cache_ = std::make_unique<BTPageCache>(fd_, kP, 64, nullptr, nullptr,
                                           nullptr, &e_);
    ASSERT_EQ(0,
              cache_->Lock(BTPageCache::kLockWrite, 0, &e_, nullptr, nullptr));
    ctx_ = std::make_unique<BTMainContext>();
    ctx_->SetCache(cache_.get());
    ctx_->SetPageSize(kP);
  }
  void TearDown() override {
    ctx_.reset();
    Error e;
    cache_->Unlock(&e);
    cache_.reset();
    close(fd_);
  }

  std::unique_ptr<BTLeafNode> Leaf(uint64_t page) {
    return std::unique_ptr<BTLeafNode>(
        BTLeafNode::newLeaf(ctx_.get(), &e_, page));
  }
  // A leaf on page holding the given keys, each with data "d" + key.
  std::unique_ptr<BTLeafNode> LeafWith(uint64_t page,
                                       const std::vector<std::string> &keys) {
    auto leaf = Leaf(page);
    for (size_t i = 0; i < keys.size(); ++i) {
      TestKey k(keys[i]), d("d" + keys[i]);
      EXPECT_EQ(0, leaf->insertLeafEntry(k, d, static_cast<int>(i), 0));
    }
    return leaf;
  }
  std::vector<char> FilePage(uint64_t page) {
    std::vector<char> bytes(kP);
    EXPECT_EQ(static_cast<ssize_t>(kP),
              pread(fd_, bytes.data(), kP, static_cast<off_t>(page * kP)));
    return bytes;
  }

  TunableSnapshot tunables_;
  Error e_;
  int fd_ = -1;
  std::unique_ptr<BTPageCache> cache_;
  std::unique_ptr<BTMainContext> ctx_;
};

}  // namespace btkit

#endif  // QF_TESTS_SUPPORT_BTKIT_H_
