/*
 * Tests the FileSys base and its factory. They check how type words choose a kind and a line-end
 * mode, and that the empty kind stores nothing. They check how path flags follow from path length,
 * the current directory, separators, character set and the lfn tunable. Further cases cover length
 * checks on paths, the atomic-rename switch, ReadLine on unbuffered kinds, path helpers, and
 * removal of temporary files when the process is interrupted. Each test gets a fresh directory;
 * process-wide state is put back after each test so later tests start clean.
 */
#include "foundation/filesys.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <typeinfo>

#include "foundation/charset.h"
#include "foundation/error.h"
#include "foundation/fileio.h"
#include "foundation/msgfile.h"
#include "foundation/tunabletable.h"
#include "tests/support/testkit.h"

namespace filesys_test {

void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fresh directory; tunables, the current directory and the atomic-rename
// switch are put back afterwards.
class FileSysTest : public testkit::TempDirTest {
 protected:
  FileSysTest() : TempDirTest("filesys") {}
  // The rename switch is static and the character set belongs to the thread; both are reset before
  // the base teardown so they cannot leak into the next test.
  void TearDown() override {
    FileSys::SetAtomicRenameSwitch(false);
    ClearThreadCharSet();
    TempDirTest::TearDown();
  }
};

TEST_F(FileSysTest, FactoryMakesTheKindOfTheTypeWord) {
  struct Case {
    FileTypeCode type;
    const std::type_info *kind;  // null: no object
  };
  const Case kCases[] = {
      {kFileTypeBinary, &typeid(FileIOBinary)},
      {0x22, &typeid(FileIOBinary)},  // lock files: binary, exclusive
      {0x142, &typeid(FileIOBinary)},
      {kFileTypeResource, &typeid(FileIOResource)},
      {kFileTypeEmpty, &typeid(FileIOEmpty)},
      {0, nullptr},
      {3, nullptr},
      {4, nullptr},
      {8, nullptr},
      {9, nullptr},
      {10, nullptr},
      {13, nullptr},
      {16, nullptr},
      {18, nullptr},
      {31, nullptr},
      {0x200, nullptr},
      {0x203, nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.type);
    // Unknown words give null; a made object reports the exact word it was made from, such as
    // 0x142 rather than plain binary.
    std::unique_ptr<FileSys> file(FileSys::NewByType(c.type));
    if (!c.kind) {
      EXPECT_EQ(file, nullptr);
      continue;
    }
    ASSERT_NE(file, nullptr);
    const FileSys &made = *file;
    EXPECT_EQ(typeid(made), *c.kind);
    EXPECT_EQ(file->Type(), c.type);
  }

  std::unique_ptr<FileSys> into;
  // NewInto replaces whatever the pointer already held.
  FileSys::NewInto(&into, kFileTypeEmpty);
  EXPECT_NE(into, nullptr);
  // An unknown word leaves null in place of the earlier object.
  FileSys::NewInto(&into, 3);
  EXPECT_EQ(into, nullptr);

  // Made directly, an object has the text word of the base.
  FileIOBinary plain;
  // Only the factory stamps the type word; a directly made object keeps the base's text word.
  EXPECT_EQ(plain.Type(), kFileTypeText);
}

TEST_F(FileSysTest, LineEndModes) {
  struct Case {
    FileTypeCode type;
    int mode;
  };
  // The mode follows the digit in bits 12 to 15: 1 gives raw, 2 gives CR and 4 gives CR or CR LF,
  // while 0, 3, 5 and F give CR LF; lower bits such as 0x40 and 0x10 make no difference.
  const Case kCases[] = {
      {0x0001, kLineEndCrLf}, {0x1001, kLineEndRaw},
      {0x1041, kLineEndRaw},  {0x2001, kLineEndCr},
      {0x3001, kLineEndCrLf}, {0x4001, kLineEndCrOrCrLf},
      {0x5001, kLineEndCrLf}, {0xF011, kLineEndCrLf},
  };
  for (const Case &c : kCases)
    EXPECT_EQ(LineEndModeOf(c.type), c.mode) << c.type;
}

TEST_F(FileSysTest, EmptyKindHoldsNothing) {
  // Writes are discarded, reads give 0 and no file is created, yet Size and SizeInto disagree (0
  // against -1).
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeEmpty));
  Error e;
  file->SetPath(StrPtr(Path("never").c_str()));
  file->Open(kFileWrite, &e);
  file->Write("abc", 3, &e);
  char buf[4];
  EXPECT_EQ(file->Read(buf, sizeof(buf), &e), 0);
  file->Close(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(file->QueryStatus(), kFileEmpty);
  EXPECT_EQ(file->Size(), 0);
  int64_t size = 0;
  file->SizeInto(&size);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(file->ModDateTime().Seconds(), 0);
  EXPECT_EQ(file->OsHandle(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Path("never")));
}

TEST_F(FileSysTest, PathFlagsFromLengthsSeparatorsAndCharacterSet) {
  // abs255 is 255 bytes long and abs256 is 256 bytes long.
  const std::string abs255 = "/" + std::string(254, 'a');
  const std::string abs256 = "/" + std::string(255, 'a');
  struct Case {
    const char *label;
    int lfn;
    std::string path;
    int charset;
    uint32_t flags;
  };
  const Case kCases[] = {
      {"short absolute", 1, "/tmp/x", kCharSetNone, 0},
      {"255 bytes", 1, abs255, kCharSetNone, 0},
      {"256 bytes", 1, abs256, kCharSetNone, kPathLong},
      {"drive path", 1, "C:" + std::string(254, 'a'), kCharSetNone, kPathLong},
      {"always long", 10, "/x", kCharSetNone, kPathLong},
      {"never long", 0, abs256, kCharSetNone, 0},
      {"share", 10, "//server/share/f", kCharSetNone, kPathLong | kPathUnc},
      {"mixed separators", 10, "\\/server\\f", kCharSetNone,
       kPathLong | kPathUnc},
      {"server alone", 10, "//server", kCharSetNone, kPathLong},
      {"share when short", 1, "//server/share", kCharSetNone, 0},
      {"unicode", 1, "/x", kCharSetUtf8, kPathUtf8},
      {"unicode and long", 0, abs256, kCharSetUtf16Le, kPathUtf8},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    // With lfn=1 a path is long only past 255 bytes; lfn=10 marks every path long; lfn=0 never
    // does. kPathUnc comes only with kPathLong, and needs both a server and a share.
    TunableTable::SetFromText(
        StrPtr(("filesys.windows.lfn=" + std::to_string(c.lfn)).c_str()));
    FileIOBinary file;
    file.SetPathCharSet(c.charset);
    // The return value is true exactly when kPathUtf8 is set, which happens for the UTF-8 and
    // UTF-16LE path sets.
    EXPECT_EQ(file.ComputePathFlags(StrPtr(c.path.c_str())),
              c.flags & kPathUtf8 ? true : false);
    EXPECT_EQ(file.PathFlags(), c.flags);
  }
}

TEST_F(FileSysTest, RelativePathsCountTheCurrentDirectory) {
  // A current directory of 250 bytes.
  std::string deep = dir_;
  // Adds components of up to 60 'd' bytes each; room reserves one byte for the slash, so the loop
  // stops at exactly 250 bytes.
  while (deep.size() < 250) {
    // For example, at 190 bytes room is 59, and "/" plus 59 bytes reaches 250.
    size_t room = 250 - deep.size() - 1;
    deep += "/" + std::string(room < 60 ? room : 60, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_EQ(deep.size(), 250u);
  ASSERT_EQ(chdir(deep.c_str()), 0);

  FileIOBinary file;
  // A relative name is counted together with the 250-byte directory, so 10 bytes cross the long
  // limit while 5 bytes do not.
  file.SetPath(StrPtr("0123456789"));
  EXPECT_EQ(file.PathFlags(), kPathLong);
  FileIOBinary shorter;
  shorter.SetPath(StrPtr("01234"));
  EXPECT_EQ(shorter.PathFlags(), 0u);

  // lfn=0 turns the long flag off whatever the directory length.
  TunableTable::SetFromText(StrPtr("filesys.windows.lfn=0"));
  FileIOBinary off;
  off.SetPath(StrPtr("0123456789"));
  EXPECT_EQ(off.PathFlags(), 0u);
}

TEST_F(FileSysTest, SetPathKeepsFlagsForTheDashAndChecksLength) {
  TunableTable::SetFromText(StrPtr("filesys.windows.lfn=10"));
  FileIOBinary file;
  file.SetPath(StrPtr("/x"));
  EXPECT_EQ(file.PathFlags(), kPathLong);
  // The dash path leaves the earlier path's flags in place instead of working them out again.
  file.SetPath(StrPtr("-"));
  EXPECT_EQ(file.PathFlags(), kPathLong);
  EXPECT_STREQ(file.PathText()->Text(), "-");
  // Setting the object's own path copies nothing.
  file.SetPath(*file.PathText());
  EXPECT_STREQ(file.PathText()->Text(), "-");

  const std::string long_path = "/" + std::string(260, 'p');
  Error e;
  // The path already carries kPathLong, so its length is not checked.
  file.SetPathChecked(StrPtr(long_path.c_str()), &e);  // has a flag
  EXPECT_FALSE(e.Failed());

  TunableTable::SetFromText(StrPtr("filesys.windows.lfn=0"));
  FileIOBinary plain;
  // 261 bytes exceeds the 260 limit: the error is raised, but the path is still stored.
  plain.SetPathChecked(StrPtr(long_path.c_str()), &e);
  EXPECT_TRUE(e.FirstMessageIs(MsgFile::kFilenameTooLong));
  EXPECT_EQ(plain.PathText()->Length(), 261u);
  StrBuf text;
  e.Format(&text, 0);
  EXPECT_EQ(std::string(text.Text()),
            "Filename '" + long_path +
                "' is length 261 which exceeds the internal length limit of "
                "260.");

  Error exact;
  const std::string ok_path = "/" + std::string(259, 'p');
  // Exactly 260 bytes passes, so the limit is inclusive.
  plain.SetPathChecked(StrPtr(ok_path.c_str()), &exact);
  EXPECT_FALSE(exact.Failed());
  // With no Error given, the check is skipped and the path is still stored.
  plain.SetPathChecked(StrPtr(long_path.c_str()), nullptr);  // no error given
  EXPECT_EQ(plain.PathText()->Length(), 261u);
}

TEST_F(FileSysTest, AtomicRenameSwitchAndCheck) {
  FileIOBinary file;
  // The flag is copied from the static switch only when the check runs, so objects made earlier
  // keep their old setting.
  file.CheckAtomicRenameFlag();
  EXPECT_EQ(file.PathFlags() & kPathAtomicRename, 0u);
  FileSys::SetAtomicRenameSwitch(true);
  file.CheckAtomicRenameFlag();
  EXPECT_EQ(file.PathFlags() & kPathAtomicRename, kPathAtomicRename);

  Error e;
  FileSys::CheckAtomicRename(&e);
  EXPECT_FALSE(e.Failed());  // this platform renames atomically
}

TEST_F(FileSysTest, ReadLineOfTheUnbufferedKinds) {
  TunableTable::SetFromText(StrPtr("filesys.bufsize=4096"));
  const std::string path = Path("lines");
  // Lines: "ab", an empty line, 5000 'x' bytes, and "cd" with no final newline.
  WriteAll(path, "ab\n\n" + std::string(5000, 'x') + "\ncd");
  FileIOBinary file;
  file.SetPath(StrPtr(path.c_str()));
  Error e;
  file.Open(kFileRead, &e);
  ASSERT_FALSE(e.Failed());
  StrBuf line;
  struct Step {
    int result;
    std::string line;
  };
  // -1 means the line is incomplete, cut at the 4096-byte buffer or at the end without a newline;
  // 5000 - 4096 = 904 bytes come next.
  const Step kSteps[] = {
      {1, "ab"},
      {1, ""},
      {-1, std::string(4096, 'x')},  // the limit; the rest comes next
      {1, std::string(904, 'x')},
      {-1, "cd"},  // no '\n' at the end
      {0, ""},
  };
  for (const Step &s : kSteps) {
    EXPECT_EQ(file.ReadLine(&line, &e), s.result);
    EXPECT_EQ(std::string(line.Text()), s.line);
    // Every result, even a cut one, is NUL-terminated at its length.
    EXPECT_EQ(line.Text()[line.Length()], '\0');
  }
  EXPECT_FALSE(e.Failed());
}

TEST_F(FileSysTest, PathHelpers) {
  struct Case {
    const char *path;
    bool relative;
  };
  // Only one letter followed by a colon counts as a drive, so "C:x" is absolute while "C" and
  // "ab:c" are relative.
  const Case kCases[] = {
      {"", true},     {"a/b", true}, {"/a", false},  {"\\a", false},
      {"C:x", false}, {"C", true},   {"ab:c", true},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(PathIsRelative(StrPtr(c.path)), c.relative) << c.path;
  }

  WriteAll(Path("here"), "x");
  EXPECT_TRUE(FileExists(Path("here").c_str()));
  EXPECT_FALSE(FileExists(Path("gone").c_str()));
  // A null path is reported as absent rather than failing.
  EXPECT_FALSE(FileExists(nullptr));

  FileIOBinary file;
  file.SetPath(StrPtr(Path("here").c_str()));
  EXPECT_FALSE(file.ParentDirMissing());
  file.SetPath(StrPtr(Path("no/such/file").c_str()));
  EXPECT_TRUE(file.ParentDirMissing());
  file.SetPath(StrPtr("bare-name"));
  // A bare name has no parent directory that could be missing.
  EXPECT_FALSE(file.ParentDirMissing());

  struct Fold {
    int charset;
    const char *path;
    const char *folded;
  };
  // With no character set only ASCII folds; with UTF-8 the non-ASCII letter folds too, but any
  // invalid byte in the path falls back to folding ASCII only.
  const Fold kFolds[] = {
      {kCharSetNone, "/Dir/MIXED.Txt", "/dir/mixed.txt"},
      {kCharSetNone, "/\xC3\x84/B", "/\xC3\x84/b"},  // bytes of another set
      {kCharSetUtf8, "/\xC3\x84/B", "/\xC3\xA4/b"},
      {kCharSetUtf8,
       "/\x80/\xC3\x84"
       "B",
       "/\x80/\xC3\x84"
       "b"},  // bad: ASCII only
  };
  for (const Fold &f : kFolds) {
    FileIOBinary folding;
    folding.SetPathCharSet(f.charset);
    folding.SetPath(StrPtr(f.path));
    folding.FoldPathToLowerCase();
    EXPECT_STREQ(folding.PathText()->Text(), f.folded) << f.path;
  }

  TunableTable::SetFromText(StrPtr("filesys.bufsize=8192"));
  // The buffer size comes from the tunable as it stands at the time of the call.
  EXPECT_EQ(ConfiguredFileBufferSize(), 8192);
}

// The child marks one file temporary, keeps another, deletes a third object
// before the interrupt, then interrupts itself; its hooks must remove the
// temporary file only.
// The child is started afresh (this process has other threads, which fork
// would not copy) and runs this test again from its start, so the directory
// it works in comes to it through the environment.
TEST_F(FileSysTest, InterruptRemovesTemporaryFiles) {
  // When set, this run is the re-executed child: its own fresh directory is removed and the
  // parent's directory is used instead.
  const char *inherited = std::getenv("QF_TEST_INTERRUPT_DIR");
  if (inherited) std::filesystem::remove(dir_);
  const std::string dir = inherited ? inherited : dir_;
  // Restores the variable after the test, so it cannot leak into other tests.
  testkit::EnvGuard env({"QF_TEST_INTERRUPT_DIR"});
  setenv("QF_TEST_INTERRUPT_DIR", dir.c_str(), 1);
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The threadsafe style re-executes the binary instead of forking it; the old style is restored
  // at the end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");

  const std::string temp = dir + "/temp";
  const std::string kept = dir + "/kept";
  const std::string gone_object = dir + "/deleted-object";
  // Exit code 255 shows the process ended through its interrupt handling; 3 would mean the signal
  // had no effect, and 4 that setup failed.
  EXPECT_EXIT(
      {
        Error e;
        auto *t = new FileIOBinary;
        t->SetPath(StrPtr(temp.c_str()));
        t->Open(kFileWrite, &e);
        t->Write("t", 1, &e);
        t->MarkTemporary();
        auto *k = new FileIOBinary;
        k->SetPath(StrPtr(kept.c_str()));
        k->Open(kFileWrite, &e);
        k->Write("k", 1, &e);
        auto *d = new FileIOBinary;
        d->SetPath(StrPtr(gone_object.c_str()));
        d->Open(kFileWrite, &e);
        d->UnmarkTemporary();
        delete d;
        if (e.Failed()) _exit(4);
        kill(getpid(), SIGINT);
        for (int i = 0; i < 100; ++i) usleep(100 * 1000);
        _exit(3);
      },
      testing::ExitedWithCode(255), "");
  GTEST_FLAG_SET(death_test_style, style);
  // Only the file marked temporary is removed; the kept file and the file of the already-deleted,
  // unmarked object remain.
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_TRUE(std::filesystem::exists(gone_object));
}

}  // namespace
