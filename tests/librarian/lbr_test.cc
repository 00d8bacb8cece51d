/*
 * Tests the librarian factory and the Lbr base class. Make builds one librarian per type, and the
 * tests check the type, names, compression, chunking and site each one reports, and the errors for
 * types and S3 settings the factory refuses. Archive names are built with ArchiveFileName, and
 * each operation adds to process-wide counters kept per type. A counter index or type outside the
 * table goes to the process error reporter, not to the caller's Error. Further tests cover
 * CopyFrom, seeking, the codes of the MsgLbr table, and LbrPackCache's destructor, which frees
 * pack indices in reverse order and then releases or keeps the repository lock.
 */
#include "librarian/lbr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/tunabletable.h"
#include "librarian/lbrfile.h"
#include "librarian/lbrpackcache.h"
#include "librarian/msglbr.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "tests/librarian/diffkit.h"
#include "tests/librarian/lbrkit.h"
#include "tests/support/testkit.h"

namespace {

using lbrkit::Files;
using lbrkit::Make;
using lbrkit::ReadRevision;
using lbrkit::WriteRevision;
using testkit::Text;

// Relative paths such as "depot/a.txt,d/1.3" and "locks" are read from the fixture's temp
// directory, which is created with kEnter.
class LbrTest : public testkit::TempDirTest {
 protected:
  LbrTest() : TempDirTest("lbr", kEnter) {}
  ServerEnvironment env_;
};

// Only kBinary can chunk. kCompress, kCompTempobj and kUncompress use compressed IO. The unmapped
// name gains a leading "//", while the librarian file and revision keep the text passed in.
TEST_F(LbrTest, FactoryMakesTheKindOfEachType) {
  struct Case {
    int type;
    bool compressed;
    bool chunks;
  } kCases[] = {
      {Lbr::kBinary, false, true},      {Lbr::kCompress, true, false},
      {Lbr::kTempobj, false, false},    {Lbr::kPurged, false, false},
      {Lbr::kCompTempobj, true, false}, {Lbr::kUncompress, true, false},
      {Lbr::kGraphPackRaw, false, false}, {Lbr::kRcs, false, false},
      {Lbr::kDb, false, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.type);
    Error e;
    auto lbr = Make(&env_, c.type, "depot/a.txt", "1.3", &e);
    ASSERT_TRUE(lbr);
    EXPECT_FALSE(e.Failed()) << Text(e);
    EXPECT_EQ(c.type, lbr->GetLbrType());
    EXPECT_EQ("//depot/a.txt", testkit::Str(lbr->GetUnmappedFile()));
    EXPECT_EQ("depot/a.txt", testkit::Str(lbr->GetLbrFile()));
    EXPECT_EQ("1.3", testkit::Str(lbr->GetLbrRev()));
    EXPECT_EQ(c.compressed, lbr->UsesCompressedIO());
    EXPECT_EQ(c.chunks, lbr->CanChunk());
    EXPECT_EQ(Lbr::kSiteLocal, lbr->GetArchiveSite());
    EXPECT_FALSE(lbr->IsOpen());
  }
  // Making a librarian touches nothing on disk.
  EXPECT_EQ(std::vector<std::string>{}, Files());
}

// The first two cases are type numbers outside the factory's set. The S3 settings cases are
// refused for kCompress and kTempobj. The last check shows that an empty settings string is
// accepted, unlike these.
TEST_F(LbrTest, FactoryRefusesWhatItCannotServe) {
  struct Case {
    int type;
    const char *settings;  // null: none
    const char *expected;
  } kCases[] = {
      {10, nullptr,
       "Error opening librarian file depot/a.txt revision 1.3.\n"
       "Unsupported librarian file type 10!"},
      {-1, nullptr,
       "Error opening librarian file depot/a.txt revision 1.3.\n"
       "Unsupported librarian file type -1!"},
      {Lbr::kCompress, "s3 bucket b region r",
       "Invalid S3 mode 's3 bucket b region r'!"},
      {Lbr::kTempobj, "profile:p", "Invalid S3 mode 'profile:p'!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.expected);
    Error e;
    // When a case has no settings, nullptr is passed instead of an empty string, because the two
    // are treated differently.
    const StrPtr settings(c.settings ? c.settings : "");
    auto lbr = Make(&env_, c.type, "depot/a.txt", "1.3", &e,
                    c.settings ? &settings : nullptr);
    EXPECT_FALSE(lbr);
    EXPECT_EQ(c.expected, Text(e));
  }
  Error e;
  const StrPtr empty("");
  EXPECT_TRUE(Make(&env_, Lbr::kCompress, "depot/a.txt", "1.3", &e, &empty));
  EXPECT_FALSE(e.Failed()) << Text(e);
}

// Every message in the table belongs to subsystem 2.
TEST(MsgLbrTest, CodesOfTheMessageTable) {
  struct Case {
    const MessageId *id;
    int number;
    int severity;
    int generic;
  } kCases[] = {
      {&MsgLbr::kUnsupportedType, 1, kSeverityFatal, 33},
      {&MsgLbr::kRevisionPurged, 2, kSeverityError, 17},
      {&MsgLbr::kOpenFailed, 131, kSeverityError, 33},
      {&MsgLbr::kAlreadyOpen, 132, kSeverityFatal, 33},
      {&MsgLbr::kTargetIsSource, 139, kSeverityFatal, 33},
      {&MsgLbr::kUnexpectedType, 140, kSeverityWarning, 33},
      {&MsgLbr::kUnexpectedTrack, 141, kSeverityWarning, 33},
      {&MsgLbr::kNotSeekable, 151, kSeverityError, 33},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.id->fmt);
    EXPECT_EQ(2, c.id->Subsystem());
    EXPECT_EQ(c.number, c.id->Number());
    EXPECT_EQ(c.severity, c.id->Severity());
    EXPECT_EQ(c.generic, c.id->Generic());
    // The argument count is the number of placeholders.
    int placeholders = 0;
    // Each placeholder is written between two '%' signs, as in "%type%", so the argument count is
    // half the number of '%' characters.
    for (const char *p = c.id->fmt; *p; ++p) placeholders += *p == '%';
    EXPECT_EQ(placeholders / 2, c.id->ArgCount());
  }
}

TEST_F(LbrTest, ArchiveNamesAndCounterNames) {
  struct Case {
    const char *file;
    int type;
    const char *expected;
  } kCases[] = {
      {"//depot/a.txt", Lbr::kCompress, "depot/a.txt,d/1.3.gz"},
      {"//depot/a.txt", Lbr::kBinary, "depot/a.txt,d/1.3"},
      {"//depot/a.txt", Lbr::kRcs, "depot/a.txt,v"},
      {"//depot/a.txt", Lbr::kUncompress, "depot/a.txt,d/1.3.gz"},
      {"//depot/a.txt", Lbr::kDb, ""},
      {"//depot/a.txt", Lbr::kTempobj, ""},
      {"//depot/a.txt", 12, ""},
      {"/root/depot/a.txt", Lbr::kBinary, "/root/depot/a.txt,d/1.3"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.expected);
    // Starting with "<" shows that ArchiveFileName appends to the buffer and does not replace its
    // contents.
    StrBuf out("<");
    Lbr::ArchiveFileName(&out, StrPtr(c.file), StrPtr("1.3"), c.type);
    EXPECT_EQ(std::string("<") + c.expected, testkit::Str(out));
  }

  Error e;
  auto lbr = Make(&env_, Lbr::kBinary, "//depot/a.txt", "1.3", &e);
  // MapFileName returns a new StrBuf that the caller owns. It holds the binary archive name plus
  // ".map".
  std::unique_ptr<StrBuf> map(lbr->MapFileName());
  EXPECT_EQ("depot/a.txt,d/1.3.map", testkit::Str(*map));

  // Counter names exist for indices 0 to 17. Both 18 and -1 give null.
  EXPECT_STREQ("opens", Lbr::StatName(0));
  EXPECT_STREQ("deletes", Lbr::StatName(12));
  EXPECT_STREQ("s3-retries", Lbr::StatName(17));
  EXPECT_EQ(nullptr, Lbr::StatName(18));
  EXPECT_EQ(nullptr, Lbr::StatName(-1));
}

TEST_F(LbrTest, CountersFollowTheOperations) {
  Error e;
  auto lbr = Make(&env_, Lbr::kCompress, "depot/a.txt", "1.3", &e);
  // Counters are process-wide and already changed by other tests, so only their growth is checked.
  auto stat = [](int counter) {
    return Lbr::StatValue(Lbr::kCompress, counter);
  };
  const uint64_t before[] = {stat(Lbr::kStatOpens), stat(Lbr::kStatWrites),
                             stat(Lbr::kStatWriteBytes),
                             stat(Lbr::kStatCheckins), stat(Lbr::kStatDigests),
                             stat(Lbr::kStatReadBytes)};
  const uint64_t binary_opens = Lbr::StatValue(Lbr::kBinary, Lbr::kStatOpens);
  // Writing the chunks "abc" and "defg" and then taking the digest adds 2 opens, 2 writes, 7
  // written bytes (3 + 4), 1 check-in, 1 digest and 7 read bytes. kBinary's opens do not change,
  // because each type keeps its own counters.
  ASSERT_EQ("", WriteRevision(lbr.get(), {"abc", "defg"}));
  StrBuf hex;
  lbr->Digest(&hex, nullptr, nullptr, nullptr, nullptr, &e);
  EXPECT_EQ(before[0] + 2, stat(Lbr::kStatOpens));
  EXPECT_EQ(before[1] + 2, stat(Lbr::kStatWrites));
  EXPECT_EQ(before[2] + 7, stat(Lbr::kStatWriteBytes));
  EXPECT_EQ(before[3] + 1, stat(Lbr::kStatCheckins));
  EXPECT_EQ(before[4] + 1, stat(Lbr::kStatDigests));
  EXPECT_EQ(before[5] + 7, stat(Lbr::kStatReadBytes));
  EXPECT_EQ(binary_opens, Lbr::StatValue(Lbr::kBinary, Lbr::kStatOpens));
}

// A librarian whose type lies outside the table, as a damaged record could
// make one.
class StrayLbr : public LbrPurged {
 public:
  // lbr_type_ is set after construction to reach types that the factory refuses to make.
  explicit StrayLbr(int type) : LbrPurged("depot/odd.txt", "1.1") {
    lbr_type_ = type;
  }
};

TEST_F(LbrTest, CountersOutsideTheTableAreReportedNotAdded) {
  std::vector<std::string> reports;
  // The hook receives the vector through its context pointer and records each report's text. It is
  // removed at the end of the test.
  ProcessErrorReporter().SetReportHook(
      [](void *context, const Error &report) {
        static_cast<std::vector<std::string> *>(context)->push_back(
            Text(report));
      },
      &reports);
  struct Case {
    int type;
    int counter;
    const char *expected;
  } kCases[] = {
      {12, Lbr::kStatOpens,
       "Librarian for depot/odd.txt has unexpected lbrType of 12!"},
      {-1, Lbr::kStatOpens,
       "Librarian for depot/odd.txt has unexpected lbrType of -1!"},
      {Lbr::kBinary, 18,
       "Librarian for depot/odd.txt has unexpected lbrTrack of 18!"},
      {10, -2,
       "Librarian for depot/odd.txt has unexpected lbrTrack of -2!\n"
       "Librarian for depot/odd.txt has unexpected lbrType of 10!"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.expected);
    reports.clear();
    StrayLbr lbr(c.type);
    const uint64_t opens = Lbr::StatValue(Lbr::kBinary, Lbr::kStatOpens);
    lbr.AddStat(c.counter, 5);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(c.expected, reports[0]);
    EXPECT_EQ(opens, Lbr::StatValue(Lbr::kBinary, Lbr::kStatOpens));
  }
  // The caller's error holds only what the operation itself says.
  reports.clear();
  // Exists and Close each make one report for type 11, while the caller's Error stays clean.
  StrayLbr lbr(11);
  Error e;
  EXPECT_FALSE(lbr.Exists());
  lbr.Close(&e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ(2u, reports.size());
  ProcessErrorReporter().SetReportHook(nullptr, nullptr);
}

TEST_F(LbrTest, CopyFromRefusesItselfAndCopiesAcrossTypes) {
  Error e;
  auto source = Make(&env_, Lbr::kCompress, "depot/a.txt", "1.3", &e);
  ASSERT_EQ("", WriteRevision(source.get(), {"contents\n"}));

  auto same = Make(&env_, Lbr::kCompress, "depot/a.txt", "1.3", &e);
  // A target with the same file, revision and type as the source is refused.
  same->CopyFrom(source.get(), &e);
  // A bracketed section holds one placeholder: the type is carried as a
  // variable but the text shows its placeholder.
  EXPECT_EQ(
      "Librarian for depot/a.txt rev 1.3 and type %type% is both target and "
      "source!",
      Text(e));
  // The type name is carried as the "type" variable, while the message text keeps its placeholder.
  EXPECT_EQ("Compress", testkit::Str(*e.Variables()->Lookup(StrPtr("type"))));
  EXPECT_EQ(MsgLbr::kTargetIsSource.code, e.MessageAt(0)->code);

  Error copying;
  auto binary = Make(&env_, Lbr::kBinary, "depot/a.txt", "1.3", &copying);
  // The compressed source is read back as plain bytes into the binary archive, and both librarians
  // end up closed.
  binary->CopyFrom(source.get(), &copying);
  EXPECT_FALSE(copying.Failed()) << Text(copying);
  EXPECT_EQ("contents\n", diffkit::ReadBytes("depot/a.txt,d/1.3"));
  EXPECT_FALSE(source->IsOpen());
  EXPECT_FALSE(binary->IsOpen());

  // A missing source: the open error, nothing written, both closed.
  Error missing;
  auto absent = Make(&env_, Lbr::kCompress, "depot/b.txt", "1.1", &missing);
  auto target = Make(&env_, Lbr::kBinary, "depot/c.txt", "1.1", &missing);
  // This snapshot of the files is compared after the failed copy to show that the copy created
  // nothing.
  const std::vector<std::string> files = Files();
  target->CopyFrom(absent.get(), &missing);
  EXPECT_TRUE(missing.HasMessage(MsgLbr::kOpenFailed)) << Text(missing);
  EXPECT_FALSE(absent->IsOpen());
  EXPECT_FALSE(target->IsOpen());
  EXPECT_EQ(files, Files());
}

TEST_F(LbrTest, OnlyBinaryRevisionsSeek) {
  Error e;
  auto binary = Make(&env_, Lbr::kBinary, "depot/a.txt", "1.3", &e);
  ASSERT_EQ("", WriteRevision(binary.get(), {"0123456789"}));
  auto reader = Make(&env_, Lbr::kBinary, "depot/a.txt", "1.3", &e);
  reader->Open(0, &e);
  reader->Seek(4, &e);
  char buffer[16];
  // Seeking to 4 in the 10 bytes leaves "456789". A negative count is taken as empty when the
  // string is built.
  const int n = reader->Read(buffer, sizeof(buffer), &e);
  reader->Close(&e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_EQ("456789", std::string(buffer, n > 0 ? n : 0));

  auto gz = Make(&env_, Lbr::kCompress, "depot/a.txt", "1.3", &e);
  // A compressed librarian refuses to seek without being opened.
  gz->Seek(4, &e);
  EXPECT_EQ("Librarian for depot/a.txt is not seekable!", Text(e));
}

// --- The pack cache's tear-down ---

class RecordingIndex : public LbrPackIndex {
 public:
  RecordingIndex(std::vector<std::string> *log, std::string name)
      : log_(log), name_(std::move(name)) {}
  ~RecordingIndex() override { log_->push_back("index " + name_); }

 private:
  std::vector<std::string> *log_;
  std::string name_;
};

TEST_F(LbrTest, PackCacheTearDownReleasesTheRepositoryLock) {
  struct Case {
    bool allow_relock;
    bool exclusive;
    bool still_held;
    bool file_stays;
  } kCases[] = {
      {true, true, false, false},   // exclusive: released, no lock file
      {false, false, false, true},  // may not relock: released
      {true, false, true, true},    // shared and relockable: kept
  };
  env_.server_locks_dir = "locks";
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.allow_relock << c.exclusive);
    // Every case starts from empty lock and pack directories, so the lock file is the only file
    // until the packs are written.
    std::filesystem::remove_all("locks");
    std::filesystem::remove_all("packs");
    std::filesystem::create_directory("packs");
    ServerLocks locks(&env_);
    Error e;
    locks.LockEntity(StrPtr("repo"), StrPtr("myrepo"), c.exclusive ? 1 : 0,
                     nullptr, &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    ASSERT_EQ(1u, Files().size());

    std::vector<std::string> log;
    {
      LbrPackCache cache(StrPtr("myrepo"), &locks, c.allow_relock,
                         c.exclusive);
      for (const char *name : {"packs/pack-1", "packs/pack-2"}) {
        diffkit::WriteBytes(name, "PACK");
        auto entry = std::make_unique<LbrPackEntry>();
        entry->name = name;
        entry->index = std::make_unique<RecordingIndex>(&log, name);
        auto file = testkit::MakeFile(name, kFileTypeBinary);
        file->Open(kFileRead, &e);
        entry->holder = std::make_unique<LbrPackFileHolder>(std::move(file));
        cache.AddEntry(std::move(entry));
        cache.AddName(StrPtr(name));
      }
      ASSERT_FALSE(e.Failed()) << Text(e);
    }
    // Entries are freed in reverse order of adding.
    EXPECT_EQ((std::vector<std::string>{"index packs/pack-2", "index packs/pack-1"}),
              log);
    StrBuf held;
    locks.ListLocks(&held);
    EXPECT_EQ(c.still_held, !held.IsEmpty()) << testkit::Str(held);
    EXPECT_EQ(c.file_stays ? 3u : 2u, Files().size());
  }
}

TEST_F(LbrTest, PackCacheTraceLine) {
  env_.server_locks_dir = "locks";
  ServerLocks locks(&env_);
  Error e;
  locks.LockEntity(StrPtr("repo"), StrPtr("myrepo"), 1, nullptr, &e);
  ASSERT_FALSE(e.Failed()) << Text(e);
  // Only the exclusive cache writes a trace line at this level; the shared cache for "other"
  // writes none.
  testkit::TraceCapture capture(kDebugGraph, 5);
  { LbrPackCache cache(StrPtr("myrepo"), &locks, true, true); }
  { LbrPackCache quiet(StrPtr("other"), &locks, true, false); }
  EXPECT_EQ(
      "LbrPackCache::Destructor unlock myrepo allowRelock 1 exclusive=1\n",
      capture.text());
}

}  // namespace
