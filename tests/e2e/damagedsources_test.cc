// Damaged source tables: a run over a source whose table file was damaged
// is refused before its first row, or ends with the output said to be
// incomplete, or (where the damage changes nothing the run reads) merges
// exactly what the undamaged source gives. Never a run that ends well with
// other rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"
#include "tests/support/rootbuilder.h"

namespace damagedsources_test {

namespace fs = std::filesystem;

constexpr size_t kP = 8192;

// Journal text of one line: values as the journal's reader splits them.
class Line {
 public:
  Line(int version, const char *table) {
    text_ = "@pv@ " + std::to_string(version) + " @" + table + "@ ";
  }
  Line &Text(const std::string &value) {
    text_ += "@" + value + "@ ";
    return *this;
  }
  Line &Num(int64_t value) {
    text_ += std::to_string(value) + " ";
    return *this;
  }
  // A binary value: its length and its bytes in base64, unpadded.
  Line &Bytes(const std::string &value) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string coded;
    uint32_t bits = 0;
    int held = 0;
    for (unsigned char c : value) {
      bits = (bits << 8) | c;
      held += 8;
      while (held >= 6) {
        held -= 6;
        coded += kDigits[(bits >> held) & 63];
      }
    }
    if (held > 0) coded += kDigits[(bits << (6 - held)) & 63];
    text_ += std::to_string(value.size()) + " " + coded + " ";
    return *this;
  }
  std::string End() const { return text_ + "\n"; }

 private:
  std::string text_;
};

// One side of a generated pair: changes with descriptions (one of them
// long enough for an overflow chain), three revisions each with a traitlot,
// clients with views, and jobs with their texts; every table spans several
// pages.
std::string SideJournal(const std::string &tag, int changes, int clients,
                        int jobs) {
  std::string j;
  j += Line(1, "db.counters").Text("change").Text(std::to_string(changes)).End();
  j += Line(1, "db.counters").Text("upgrade").Text("60").End();
  j += Line(1, "db.counters")
           .Text("traits")
           .Text(std::to_string(3 * changes))
           .End();
  for (int c = 1; c <= clients; ++c) {
    const std::string client = tag + "ws" + std::to_string(c);
    j += Line(8, "db.domain")
             .Text(client)
             .Num('c')
             .Text("")
             .Text("/home/" + client)
             .Text("")
             .Text("")
             .Text(tag + "user")
             .Num(1700000000 + c)
             .Num(1700000000 + c)
             .Num(0)
             .Text(tag + " client " + std::to_string(c) + " of the pair")
             .Text("")
             .Text("")
             .Num(0)
             .End();
    for (int v = 0; v < 2; ++v) {
      j += Line(2, "db.view")
               .Text(client)
               .Num(v)
               .Num(0)
               .Text("//" + client + "/part" + std::to_string(v) + "/...")
               .Text("//depot/" + tag + "/part" + std::to_string(v) + "/...")
               .Text("")
               .End();
    }
  }
  int64_t traitlot = 0;
  for (int c = 1; c <= changes; ++c) {
    const int64_t date = 1700001000 + 10 * c;
    const std::string client = tag + "ws" + std::to_string(1 + c % clients);
    std::string desc = tag + " change " + std::to_string(c) +
                       ": the description of what changed, and why";
    if (c == 7) desc += std::string(70000, 'd');
    j += Line(7, "db.change")
             .Num(c)
             .Num(c)
             .Text(client)
             .Text(tag + "user")
             .Num(date)
             .Num(1)
             .Text(desc.substr(0, 31))
             .Text("//depot/...")
             .Text("")
             .Text("")
             .Num(date)
             .Num(date)
             .Text("")
             .End();
    j += Line(1, "db.desc").Num(c).Text(desc).End();
    for (int f = 1; f <= 3; ++f) {
      const std::string file = "//depot/" + tag + "/dir" + std::to_string(c) +
                               "/file" + std::to_string(f) + ".c";
      ++traitlot;
      j += Line(1, "db.traits")
               .Num(traitlot)
               .Text("owner")
               .Num(0)
               .Bytes(tag + "-owner-of-" + file)
               .End();
      char digest[33];
      std::snprintf(digest, sizeof digest, "%032X", c * 10 + f);
      j += Line(10, "db.rev")
               .Text(file)
               .Num(1)
               .Num(0)
               .Num(0)
               .Num(c)
               .Num(date)
               .Num(date)
               .Text(digest)
               .Num(100 + f)
               .Num(traitlot)
               .Num(0)
               .Text(file.substr(2) + ",v")
               .Text("1." + std::to_string(c))
               .Num(0)
               .End();
      j += Line(1, "db.revcx").Num(c).Text(file).Num(1).Num(0).End();
    }
  }
  for (int n = 1; n <= jobs; ++n) {
    const std::string job = tag + "job-" + std::to_string(n);
    j += Line(1, "db.job")
             .Text(job)
             .Text(tag + "user")
             .Num(1700000000 + n)
             .Num(0)
             .Text(tag + " job " + job)
             .End();
    j += Line(1, "db.bodtext").Text(job).Num(101).Num(0).Text(job).End();
    j += Line(1, "db.bodtext")
             .Text(job)
             .Num(105)
             .Num(0)
             .Text(tag + " text of " + job + ": " + std::string(150, 't'))
             .End();
  }
  return j;
}

std::string FileBytes(const std::string &path) { return e2e::FileText(path); }

void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint16_t Kind(const std::string &file, size_t page) {
  uint16_t v;
  std::memcpy(&v, file.data() + page * kP + 2, sizeof v);
  return v;
}
uint64_t Own(const std::string &file, size_t page) {
  uint64_t v;
  std::memcpy(&v, file.data() + page * kP + 16, sizeof v);
  return v;
}

// The pages of the file's main tree of a kind (1 internal, 2 leaf, 4
// overflow) other than the root, in page order.
std::vector<size_t> Pages(const std::string &file, int kind) {
  std::vector<size_t> pages;
  for (size_t page = 2; page < file.size() / kP; ++page) {
    if (Kind(file, page) == kind && Own(file, page) == page) {
      pages.push_back(page);
    }
  }
  return pages;
}

void SwapPages(std::string *file, size_t a, size_t b) {
  const std::string held = file->substr(a * kP, kP);
  file->replace(a * kP, kP, file->substr(b * kP, kP));
  file->replace(b * kP, kP, held);
}

// The first entry of a leaf page: its offset in the file, and its key and
// data lengths.
size_t FirstEntry(const std::string &file, size_t page, uint32_t *k,
                  uint32_t *d) {
  uint16_t off;
  std::memcpy(&off, file.data() + page * kP + 24, sizeof off);
  const size_t at = page * kP + off;
  std::memcpy(k, file.data() + at, sizeof *k);
  std::memcpy(d, file.data() + at + 4, sizeof *d);
  return at;
}

class DamagedSourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    left_ = std::make_unique<RootBuilder>();
    right_ = std::make_unique<RootBuilder>();
    ASSERT_TRUE(left_->Ok() && right_->Ok());
    ASSERT_TRUE(left_->Replay(SideJournal("l", 120, 300, 120)));
    ASSERT_TRUE(right_->Replay(SideJournal("r", 100, 200, 100)));
  }

  // Runs the merge of left and right into a fresh output root under
  // scratch; the dump of the output and its rejects journal go into *dump.
  e2e::ProgramResult Merge(const std::string &left, const std::string &right,
                           const std::string &out, std::string *dump) {
    fs::create_directory(out);
    const e2e::ProgramResult r = e2e::RunProgram(
        QF_QUILLFUSE, {"-y", "-t", "merge", "-S", "none", left, right, out},
        "");
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.signal, 0);
    *dump = r.status == 0 ? e2e::DumpWithoutUpgrades(out) +
                                e2e::FileText(out + "/rejects.jnl")
                          : "";
    return r;
  }

  std::unique_ptr<RootBuilder> left_;
  std::unique_ptr<RootBuilder> right_;
};

// Each damage of the table, to a copy of one source, ends the run refused
// (nothing written, the output root as it was found) or incomplete, naming
// the side, its root and the table; or, for damage no read meets, the run
// merges what the undamaged pair gives.
TEST_F(DamagedSourcesTest, EveryDamagedRunIsRefusedIncompleteOrTheSame) {
  e2e::TempDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  std::string undamaged;
  {
    const e2e::ProgramResult r = Merge(left_->Dir(), right_->Dir(),
                                       scratch.path() + "/out", &undamaged);
    ASSERT_EQ(r.status, 0) << r.out;
  }

  enum Outcome { kRefused, kIncomplete, kSame };
  struct Case {
    const char *what;
    bool left;
    const char *table;
    std::function<void(std::string *)> damage;
    Outcome outcome;
  };
  auto leaves = [](const std::string &f) { return Pages(f, 2); };
  const Case kCases[] = {
      {"db.domain leaves swapped", true, "db.domain",
       [&](std::string *f) {
         const auto l = leaves(*f);
         SwapPages(f, l.at(0), l.at(3));
       },
       kRefused},
      {"db.bodtext root and a leaf swapped", true, "db.bodtext",
       [&](std::string *f) { SwapPages(f, 1, leaves(*f).at(0)); }, kRefused},
      // The search for files both sides hold reads db.rev whole before the
      // first row is written.
      {"one bit of a db.rev row", true, "db.rev",
       [&](std::string *f) {
         uint32_t k, d;
         const size_t at = FirstEntry(*f, leaves(*f).at(1), &k, &d);
         (*f)[at + 9 + k + d / 2] ^= 0x04;
       },
       kRefused},
      {"db.traits leaves swapped", false, "db.traits",
       [&](std::string *f) {
         const auto l = leaves(*f);
         SwapPages(f, l.at(1), l.at(2));
       },
       kRefused},
      {"db.desc header's page size changed to 16384", true, "db.desc",
       [&](std::string *f) {
         const uint32_t size = 16384;
         std::memcpy(&(*f)[8], &size, sizeof size);
         if (f->size() / kP % 2) f->append(kP, '\0');
       },
       kRefused},
      {"db.rev cut at a page's end", false, "db.rev",
       [&](std::string *f) { f->resize(f->size() - kP); }, kRefused},
      {"db.view cut inside a page", true, "db.view",
       [&](std::string *f) { f->resize(f->size() - 1000); }, kRefused},
      {"a db.change leaf zeroed", true, "db.change",
       [&](std::string *f) {
         f->replace(leaves(*f).at(1) * kP, kP, std::string(kP, '\0'));
       },
       kRefused},
      {"one bit of a db.desc overflow page", true, "db.desc",
       [&](std::string *f) {
         const auto chain = Pages(*f, 4);
         (*f)[chain.at(chain.size() / 2) * kP + 4000] ^= 0x01;
       },
       kIncomplete},
      {"db.job's checksum in its header changed", false, "db.job",
       [&](std::string *f) { (*f)[44] ^= 0x20; }, kRefused},
      {"a byte of a db.rev leaf's free space", true, "db.rev",
       [&](std::string *f) {
         const size_t page = leaves(*f).back();
         uint16_t lower;
         std::memcpy(&lower, f->data() + page * kP + 4, sizeof lower);
         (*f)[page * kP + lower + 2] ^= 0x7F;
       },
       kSame},
  };
  int n = 0;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // A copy of the side's root with the one table damaged.
    const std::string source = c.left ? left_->Dir() : right_->Dir();
    const std::string copy = scratch.path() + "/src" + std::to_string(n);
    fs::copy(source, copy, fs::copy_options::recursive);
    const std::string table = copy + "/" + c.table;
    std::string bytes = FileBytes(table);
    ASSERT_GE(bytes.size(), 2 * kP);
    c.damage(&bytes);
    WriteBytes(table, bytes);

    const std::string out = scratch.path() + "/out" + std::to_string(n++);
    std::string dump;
    const e2e::ProgramResult r =
        Merge(c.left ? copy : left_->Dir(), c.left ? right_->Dir() : copy, out,
              &dump);
    if (c.outcome == kSame) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(dump, undamaged);
      continue;
    }
    EXPECT_EQ(r.status, 255) << r.out;
    const std::string named = "Reading table " + std::string(c.table) +
                              " of the " + (c.left ? "left" : "right") +
                              " database " + copy + " failed.\n";
    EXPECT_NE(r.out.find(named), std::string::npos) << r.out;
    // What is wrong, as the engine tells it.
    EXPECT_TRUE(r.out.find(" is damaged: ") != std::string::npos ||
                r.out.find("BTree is corrupt!") != std::string::npos)
        << r.out;
    const bool incomplete =
        r.out.find("Output path " + out + " is incomplete") !=
        std::string::npos;
    EXPECT_EQ(incomplete, c.outcome == kIncomplete) << r.out;
    if (c.outcome == kRefused) {
      EXPECT_TRUE(fs::is_empty(out)) << r.out;
    }
  }
}

}  // namespace damagedsources_test
