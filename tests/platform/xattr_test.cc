/*
 * Tests the extended-attribute layer, which reads and writes a file's user attributes as a packed
 * list. Each entry has an 8-byte header: a 4-byte offset to the next entry (0 on the last,
 * otherwise a multiple of 4), a zero byte, a one-byte name length and a two-byte value length. The
 * name, a NUL and the value follow. Parse checks and reads such lists and Entry builds them; the
 * fixture finds a temporary directory whose file system takes a "user." attribute, or skips. The
 * tests page through queries, check prefixing and removal on set, and reject malformed lists.
 */
#include "platform/xattr.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using platform::XattrHandle;

// Parses a filled list into name -> value; fails the test on a bad list.
std::map<std::string, std::string> Parse(const std::vector<char> &buf) {
  std::map<std::string, std::string> out;
  size_t offset = 0;
  for (;;) {
    // Every entry must start on a 4-byte boundary.
    EXPECT_EQ(offset % 4, 0u);
    uint32_t next;
    uint16_t value_length;
    // memcpy reads the fields whatever the alignment of the buffer's bytes.
    std::memcpy(&next, buf.data() + offset, 4);
    const uint8_t name_length = static_cast<uint8_t>(buf[offset + 5]);
    std::memcpy(&value_length, buf.data() + offset + 6, 2);
    // Byte 4 of the header must be zero.
    EXPECT_EQ(buf[offset + 4], 0);
    // Header, name, NUL and value must all lie inside the buffer.
    EXPECT_LE(offset + 8 + name_length + 1 + value_length, buf.size());
    const char *name = buf.data() + offset + 8;
    EXPECT_EQ(name[name_length], '\0');
    out[std::string(name, name_length)] =
        std::string(name + name_length + 1, value_length);
    // A next offset of 0 marks the last entry; any other value is relative to the current entry.
    if (next == 0) return out;
    offset += next;
  }
}

// One list entry, laid out as the native layer does.
std::string Entry(const std::string &name, const std::string &value,
                  bool last) {
  std::string e(8, '\0');
  // For example, "gone" with an empty value takes 8 + 4 + 1 + 0 = 13 bytes.
  const uint32_t size =
      static_cast<uint32_t>(8 + name.size() + 1 + value.size());
  // Rounded up to a multiple of 4, so 13 gives 16; the last entry gets 0.
  const uint32_t next = last ? 0 : (size + 3) & ~3u;
  const uint16_t vlen = static_cast<uint16_t>(value.size());
  std::memcpy(e.data(), &next, 4);
  e[5] = static_cast<char>(name.size());
  std::memcpy(e.data() + 6, &vlen, 2);
  // One NUL goes between name and value; none is added after the value.
  e += name + '\0' + value;
  // Pads a non-last entry with zeros out to its next offset, from 13 to 16 in the example above.
  if (!last) e.resize(next, '\0');
  return e;
}

// A file in a directory whose file system keeps user attributes.
class XattrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmpdir = std::getenv("TMPDIR");
    for (const char *base : {tmpdir, "/tmp", "/dev/shm"}) {
      // Passes over an unset or empty TMPDIR.
      if (!base || !*base) continue;
      std::string tmpl = std::string(base) + "/qf_xattr_XXXXXX";
      if (!mkdtemp(tmpl.data())) continue;
      const std::string file = tmpl + "/f";
      std::ofstream(file) << "contents";
      // A probe attribute shows whether the file system accepts user attributes; it is removed so
      // that each test starts with none.
      if (::setxattr(file.c_str(), "user.probe", "1", 1, 0) == 0) {
        ::removexattr(file.c_str(), "user.probe");
        dir_ = tmpl;
        path_ = file;
        return;
      }
      // A directory on a file system that refuses them is removed before the next base is tried.
      std::filesystem::remove_all(tmpl);
    }
    // Reached only when no base worked, which leaves dir_ empty so TearDown removes nothing.
    GTEST_SKIP() << "no file system here keeps user extended attributes";
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Writes straight through setxattr with the "user." prefix, bypassing the layer under test.
  void Set(const std::string &name, const std::string &value) {
    ASSERT_EQ(::setxattr(path_.c_str(), ("user." + name).c_str(), value.data(),
                         value.size(), 0),
              0)
        << std::strerror(errno);
  }
  // A size query with a null buffer: any result of 0 or more means the attribute exists, even with
  // an empty value.
  bool Has(const std::string &full_name) {
    return ::getxattr(path_.c_str(), full_name.c_str(), nullptr, 0) >= 0;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(XattrTest, QueryListsUserAttributesABufferfulAtATime) {
  XattrHandle *h = nullptr;
  ASSERT_EQ(platform::XattrOpen(path_.c_str(), false, &h),
            platform::kXattrSuccess);
  std::vector<char> buf(64);
  // The fourth argument true restarts the scan; false continues it from where the last call
  // stopped.
  EXPECT_EQ(platform::XattrQuery(h, buf.data(), 64, true),
            platform::kXattrNoneOnFile);

  Set("alpha", "1");
  Set("beta", std::string(20, 'b'));
  Set("empty", "");
  // Entry sizes 16, 33 (36 with padding) and 15: two fit in 52 bytes.
  std::map<std::string, std::string> seen;
  // Filled with 0x55 so Parse sees only what the layer wrote, including the zero byte it checks.
  buf.assign(52, '\x55');
  uint32_t status = platform::XattrQuery(h, buf.data(), 52, true);
  int calls = 1;
  // More entries means another call is needed; success means this buffer holds the last entries.
  while (status == platform::kXattrMoreEntries ||
         status == platform::kXattrSuccess) {
    for (const auto &[name, value] : Parse(buf)) seen[name] = value;
    if (status == platform::kXattrSuccess) break;
    status = platform::XattrQuery(h, buf.data(), 52, false);
    ++calls;
  }
  EXPECT_EQ(status, platform::kXattrSuccess);
  // Two buffers of 52: the first holds two entries, the second the third.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(
      seen,
      (std::map<std::string, std::string>{
          {"alpha", "1"}, {"beta", std::string(20, 'b')}, {"empty", ""}}));
  // Continuing past the end reports no more entries.
  EXPECT_EQ(platform::XattrQuery(h, buf.data(), 52, false),
            platform::kXattrNoMoreEntries);

  // An entry larger than the buffer: the scan stays put until room is given.
  ASSERT_EQ(::removexattr(path_.c_str(), "user.alpha"), 0);
  ASSERT_EQ(::removexattr(path_.c_str(), "user.empty"), 0);
  // Only beta remains, and its entry does not fit in 20 bytes.
  EXPECT_EQ(platform::XattrQuery(h, buf.data(), 20, true),
            platform::kXattrBufferTooSmall);
  // Continuing does not skip the entry that did not fit.
  EXPECT_EQ(platform::XattrQuery(h, buf.data(), 20, false),
            platform::kXattrBufferTooSmall);
  std::vector<char> room(4096);
  // Given room, the scan resumes at that same entry.
  EXPECT_EQ(platform::XattrQuery(h, room.data(), 4096, false),
            platform::kXattrSuccess);
  EXPECT_EQ(Parse(room).count("beta"), 1u);
  platform::XattrClose(h);
}

TEST_F(XattrTest, SetAddsThePrefixAndRemovesOnAnEmptyValue) {
  Set("gone", "x");
  XattrHandle *h = nullptr;
  ASSERT_EQ(platform::XattrOpen(path_.c_str(), true, &h),
            platform::kXattrSuccess);
  // "security.selinux" is written as user.security.selinux, so the caller's name goes under the
  // prefix. "gone" with an empty value removes that attribute, and "never" with an empty value
  // names one that does not exist without failing the set.
  const std::string list = Entry("security.selinux", "not really", false) +
                           Entry("gone", "", false) + Entry("never", "", true);
  EXPECT_EQ(
      platform::XattrSet(h, list.data(), static_cast<uint32_t>(list.size())),
      platform::kXattrSuccess);
  EXPECT_TRUE(Has("user.security.selinux"));
  EXPECT_FALSE(Has("user.gone"));
  platform::XattrClose(h);
}

TEST_F(XattrTest, MalformedListsChangeNothing) {
  XattrHandle *h = nullptr;
  ASSERT_EQ(platform::XattrOpen(path_.c_str(), true, &h),
            platform::kXattrSuccess);
  const std::string good = Entry("first", "1", false);
  std::string no_nul = Entry("bad", "v", true);
  // "bad" has 3 bytes, so its NUL sits at offset 8 + 3; overwriting it leaves the name
  // unterminated.
  no_nul[8 + 3] = 'x';
  std::string misaligned = Entry("first", "1", false);
  // 17 is not a multiple of 4.
  misaligned[0] = 17;
  std::string outside = Entry("first", "1", false);
  // 64 lies past the end of the list, which is 16 + 11 = 27 bytes long.
  outside[0] = 64;
  std::string empty_name = Entry("", "v", true);
  struct Case {
    const char *what;
    std::string list;
  };
  // The second entry is cut to 12 bytes, so its header claims more than the list holds; "abc" is
  // not even a whole header.
  const Case kCases[] = {
      {"entry runs past the list",
       good + Entry("second", "22", true).substr(0, 12)},
      {"name without its NUL", good + no_nul},
      {"next offset not a multiple of 4", misaligned + Entry("x", "1", true)},
      {"next entry outside the list", outside + Entry("x", "1", true)},
      {"empty name", good + empty_name},
      {"shorter than a header", "abc"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const uint32_t status = platform::XattrSet(
        h, c.list.data(), static_cast<uint32_t>(c.list.size()));
    EXPECT_TRUE(platform::XattrFailed(status));
    EXPECT_EQ(platform::XattrStatusToError(status), EINVAL);
    // The valid first entry is not set either, so the whole list is checked before any attribute
    // changes.
    EXPECT_FALSE(Has("user.first"));
  }
  platform::XattrClose(h);

  // A missing file fails at open with its system error.
  EXPECT_EQ(platform::XattrStatusToError(
                platform::XattrOpen((dir_ + "/missing").c_str(), false, &h)),
            ENOENT);
  // A failed open leaves the handle null.
  EXPECT_EQ(h, nullptr);
}

}  // namespace
