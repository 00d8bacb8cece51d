/*
 * Exercises the directory operations of FileSys objects: listing, making parent directories,
 * removing trees and emptied parents, the directory file kind, and renames where source and target
 * paths nest. Each test works in a fresh temporary directory from TempDirTest; failures are
 * injected through the platform layer's dir and native fault hooks, cleared before and after each
 * test, and the case mode is put back by case_mode_. Results are checked on disk with lstat and
 * std::filesystem rather than through the code under test, so a link is always seen as the link
 * itself.
 */
#include "foundation/fileiodir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include "foundation/charset.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/tunabletable.h"
#include "foundation/vvararray.h"
#include "platform/nativedir.h"
#include "platform/nativefile.h"
#include "tests/support/testkit.h"

namespace fileiodir_test {

namespace fs = std::filesystem;
using platform::DirOp;
using testkit::Str;

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string &path) {
  struct stat st;
  // A link to a directory is not a directory here, since lstat reports the link itself.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using testkit::Text;

std::set<std::string> Names(const std::string &dir) {
  std::set<std::string> names;
  // directory_iterator skips . and .., so the set holds only real entries.
  for (const auto &entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A fresh directory; tunables, the current directory, the case mode and the
// platform faults are put back afterwards.
class FileIODirTest : public testkit::TempDirTest {
 protected:
  FileIODirTest() : TempDirTest("fileiodir") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    platform::ClearDirFaults();
    platform::ClearNativeFaults();
  }
  void TearDown() override {
    platform::ClearDirFaults();
    platform::ClearNativeFaults();
    TempDirTest::TearDown();
  }

  static std::unique_ptr<FileSys> File(const std::string &path,
                                       FileTypeCode type = kFileTypeBinary) {
    return testkit::MakeFile(path, type);
  }

  static std::set<std::string> Listed(FileSys *file) {
    Error e;
    // Expects no error even for a missing or unreadable directory, and collects names into a set
    // so order does not matter.
    std::unique_ptr<StrBufList> list(file->ListDirectory(&e));
    EXPECT_FALSE(e.Failed());
    std::set<std::string> names;
    for (int i = 0; i < list->Count(); ++i) names.insert(Str(*list->At(i)));
    return names;
  }

  testkit::CaseModeGuard case_mode_{CaseMode::Get()};
};

// --- Listing ---

TEST_F(FileIODirTest, ListDirectoryGivesTheNamesWithoutDots) {
  fs::create_directory(Path("sub"));
  WriteAll(Path("a"), "");
  WriteAll(Path(".hidden"), "");
  WriteAll(Path("\xff"), "");
  std::unique_ptr<FileSys> dir = File(dir_);
  EXPECT_EQ(Listed(dir.get()),
            (std::set<std::string>{"sub", "a", ".hidden", "\xff"}));

  // A name that is no UTF-8 cannot be handed on in a Unicode path set.
  std::unique_ptr<FileSys> unicode(FileSys::NewByType(kFileTypeBinary));
  unicode->SetPathCharSet(1);
  unicode->SetPath(StrPtr(dir_.c_str()));
  // The same directory, listed without the one name that fails the path character set.
  EXPECT_EQ(Listed(unicode.get()),
            (std::set<std::string>{"sub", "a", ".hidden"}));

  // Missing or unreadable: empty, and nothing is reported.
  std::unique_ptr<FileSys> missing = File(Path("missing"));
  EXPECT_TRUE(Listed(missing.get()).empty());
  // The next listing fails with EACCES; the result is still an empty set and no error.
  platform::ArmDirFault(DirOp::kList, EACCES);
  EXPECT_TRUE(Listed(dir.get()).empty());
}

// --- Making directories ---

TEST_F(FileIODirTest, MakeDirectoriesMakesEveryMissingParent) {
  std::unique_ptr<FileSys> file = File("");
  const std::string target = Path("a/b/c/f.txt");
  Error e;
  // Only the parents of the last component are made; f.txt itself is never created.
  file->MakeDirectories(StrPtr(target.c_str()), &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_TRUE(IsDir(Path("a/b/c")));
  EXPECT_FALSE(Exists(target));

  // With a/b/c present, the repeat makes no directory: the make count after clearing stays 0, and
  // a repeat is no error.
  platform::ClearDirFaults();
  file->MakeDirectories(StrPtr(target.c_str()), &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(platform::DirCallCount(DirOp::kMake), 0);

  // A link to a directory stands for the directory.
  ASSERT_EQ(::symlink(Path("a").c_str(), Path("l").c_str()), 0);
  // Through the link l to a, b already exists, so only x is made, inside a.
  file->MakeDirectories(StrPtr(Path("l/b/x/f").c_str()), &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_TRUE(IsDir(Path("a/b/x")));
}

TEST_F(FileIODirTest, MakeDirectoriesReportsWhatItCouldNotMake) {
  struct Case {
    const char *target;
    const char *failing;  // the directory reported
    int error;
    bool inject;
  };
  WriteAll(Path("plain"), "");
  const Case kCases[] = {
      {"p/q/r/f", "p/q", EACCES, true},
      // Under a regular file: the file "exists", what is below it cannot.
      {"plain/x/y", "plain/x", ENOTDIR, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.target);
    platform::ClearDirFaults();
    if (c.inject) platform::ArmDirFault(DirOp::kMake, c.error, -1, "/q");
    std::unique_ptr<FileSys> file = File("");
    Error e;
    file->MakeDirectories(StrPtr(Path(c.target).c_str()), &e);
    // The message names the directory that could not be made, not the target, then the system
    // error text.
    EXPECT_EQ(Text(e),
              "mkdir: " + Path(c.failing) + ": " + std::strerror(c.error));
  }
  EXPECT_TRUE(IsDir(Path("p")));
  EXPECT_FALSE(Exists(Path("p/q")));

  // The narrow length limit while the object has no path flags.
  std::unique_ptr<FileSys> file = File("");
  ASSERT_EQ(file->PathFlags(), 0u);
  // "x/" plus 300 characters is 302, over the 260 allowed while PathFlags is 0.
  const std::string too_long = "x/" + std::string(300, 'y');
  Error e;
  file->MakeDirectories(StrPtr(too_long.c_str()), &e);
  EXPECT_EQ(Text(e), "Filename '" + too_long +
                         "' is length 302 which exceeds the internal "
                         "length limit of 260.");
}

// --- Removing trees ---

TEST_F(FileIODirTest, RemoveTreeNeverLeavesTheTree) {
  const std::string outside = Path("outside");
  fs::create_directories(outside + "/deep");
  WriteAll(outside + "/keep.txt", "keep");
  WriteAll(outside + "/deep/keep2.txt", "keep");

  const std::string tree = Path("tree");
  fs::create_directories(tree + "/a/b");
  WriteAll(tree + "/a/b/f", "x");
  WriteAll(tree + "/ro", "x");
  // A read-only file inside the tree must still be removed.
  ASSERT_EQ(::chmod((tree + "/ro").c_str(), 0444), 0);
  // Links to a directory, to a file and to nothing: each goes as a link, and nothing they point to
  // is touched.
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(),
                      (tree + "/a/filelink").c_str()),
            0);
  ASSERT_EQ(::symlink("missing", (tree + "/dangling").c_str()), 0);

  std::unique_ptr<FileSys> file = File("");
  Error e;
  file->RemoveTree(StrPtr(tree.c_str()), &e);
  EXPECT_FALSE(e.Failed()) << Text(e);
  EXPECT_FALSE(Exists(tree));
  // The files behind dirlink and filelink survive, so no link was followed.
  EXPECT_EQ(ReadAll(outside + "/keep.txt"), "keep");
  EXPECT_EQ(ReadAll(outside + "/deep/keep2.txt"), "keep");

  // A link given as the tree goes as a link.
  ASSERT_EQ(::symlink(outside.c_str(), Path("top").c_str()), 0);
  file->RemoveTree(StrPtr(Path("top").c_str()), &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_FALSE(Exists(Path("top")));
  EXPECT_EQ(ReadAll(outside + "/keep.txt"), "keep");

  // Nothing there: nothing to do.
  file->RemoveTree(StrPtr(Path("none").c_str()), &e);
  EXPECT_FALSE(e.Failed());
}

TEST_F(FileIODirTest, RemoveTreeReportsADirectoryThatStays) {
  const std::string tree = Path("tree");
  fs::create_directories(tree + "/sub");
  // Removing tree/sub fails with EACCES.
  platform::ArmDirFault(DirOp::kRemove, EACCES, -1, "/sub");
  std::unique_ptr<FileSys> file = File("");
  Error e;
  file->RemoveTree(StrPtr(tree.c_str()), &e);
  const std::string text = std::strerror(EACCES);
  EXPECT_EQ(Text(e), "rmdir: " + text + ": " + text);
  EXPECT_TRUE(IsDir(tree + "/sub"));  // the walk stops at the failure
}

TEST_F(FileIODirTest, DirectoryKindRemovesItsTreeWhenTemporary) {
  std::unique_ptr<FileSys> dir(FileSys::NewByType(kFileTypeDirectory));
  ASSERT_NE(dir, nullptr);
  const FileSys &made = *dir;
  // typeid on the dereferenced object shows NewByType made a FileIODir exactly.
  EXPECT_EQ(typeid(made), typeid(FileIODir));
  const std::string tree = Path("spill");
  fs::create_directories(tree + "/x");
  WriteAll(tree + "/x/f", "data");
  dir->SetPath(StrPtr(tree.c_str()));

  Error e;
  // Open, Write and Read leave the tree alone: Read gives 0 bytes, Size and Tell stay 0 and there
  // is no OS handle.
  dir->Open(kFileWrite, &e);
  dir->Write("abc", 3, &e);
  char buffer[4];
  EXPECT_EQ(dir->Read(buffer, 4, &e), 0);
  EXPECT_EQ(dir->Size(), 0);
  EXPECT_EQ(dir->Tell(), 0);
  EXPECT_EQ(dir->OsHandle(), nullptr);
  dir->Close(&e);
  EXPECT_FALSE(e.Failed());
  // Close leaves the existing tree and its file in place.
  EXPECT_EQ(Names(tree + "/x"), std::set<std::string>{"f"});
  EXPECT_TRUE(dir->QueryStatus() & kFileDirectory);
  EXPECT_EQ(Listed(dir.get()), std::set<std::string>{"x"});

  dir.reset();  // not temporary: kept
  EXPECT_TRUE(IsDir(tree));

  dir.reset(FileSys::NewByType(kFileTypeDirectory));
  dir->SetPath(StrPtr(tree.c_str()));
  // MarkTemporary makes the object remove its whole tree when destroyed; reset destroys it here.
  dir->MarkTemporary();
  dir.reset();
  EXPECT_FALSE(Exists(tree));
}

// --- Removing emptied parents ---

TEST_F(FileIODirTest, RemoveEmptyParentsStopsWhereItMust) {
  enum Stop { kStopDir, kCurrentDir };
  struct Case {
    const char *name;
    Stop stop;
    const char *other;     // a file that keeps its directory, or null
    const char *survivor;  // the deepest directory left, under root
    const char *removed;   // its child that went
  };
  // Each case builds root/a/b/c and removes the emptied parents of root/a/b/c/gone.txt; the walk
  // climbs until a directory holds something, is the stop directory or is the kept current
  // directory. A parent holding only .DS_Store counts as empty, so in the litter case the walk
  // still reaches root.
  const Case kCases[] = {
      {"non-empty directory", kStopDir, "a/keep.txt", "a", "b"},
      {"stop directory", kStopDir, nullptr, "", "a"},
      {"stop directory with separator", kStopDir, nullptr, "", "a"},
      {"current directory", kCurrentDir, nullptr, "a/b", "c"},
      {"only listing litter", kStopDir, "a/b/.DS_Store", "", "a"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string root = Path("root");
    fs::remove_all(root);
    fs::create_directories(root + "/a/b/c");
    if (c.other) WriteAll(root + "/" + c.other, "");
    std::unique_ptr<FileSys> file = File("");
    if (c.stop == kStopDir) {
      std::string stop = root;
      // The separator case gives root with a trailing slash, which must stop the walk all the
      // same.
      if (std::strstr(c.name, "separator")) stop += "/";
      file->SetStopDir(StrPtr(stop.c_str()));
    } else {
      file->SetKeepCurrentDir(true);
      // The current directory is root/a/b, so only c goes.
      ASSERT_EQ(chdir((root + "/a/b").c_str()), 0);
    }
    Error e;
    file->RemoveEmptyParents(StrPtr((root + "/a/b/c/gone.txt").c_str()), &e);
    EXPECT_FALSE(e.Failed()) << Text(e);
    // Returns to dir_ so the current directory is not left inside root, which the next case
    // deletes.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // An empty survivor means root itself.
    const std::string survivor = *c.survivor ? root + "/" + c.survivor : root;
    EXPECT_TRUE(IsDir(survivor));
    EXPECT_FALSE(Exists(survivor + "/" + c.removed));
  }
}

TEST_F(FileIODirTest, RemoveEmptyParentsStopsAtALink) {
  const std::string outside = Path("outside");
  fs::create_directories(outside);
  fs::create_directories(Path("a"));
  ASSERT_EQ(::symlink(outside.c_str(), Path("a/l").c_str()), 0);
  std::unique_ptr<FileSys> file = File("");
  file->SetStopDir(StrPtr(dir_.c_str()));
  Error e;
  // a/l is a link to outside; the walk stops at it, so neither the link nor outside is removed.
  file->RemoveEmptyParents(StrPtr(Path("a/l/f").c_str()), &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_TRUE(Exists(Path("a/l")));
  EXPECT_TRUE(IsDir(outside));

  // Litter that is a directory is no litter.
  fs::create_directories(Path("d/.DS_Store"));
  // d holds a directory named .DS_Store, which is not treated as litter, so d stays.
  file->RemoveEmptyParents(StrPtr(Path("d/f").c_str()), &e);
  EXPECT_TRUE(IsDir(Path("d/.DS_Store")));
}

// --- Nested renames ---

class NestedRenameTest : public FileIODirTest {
 protected:
  void SetUp() override {
    FileIODirTest::SetUp();
    // A failed rename is not worth waiting for here.
    TunableTable::SetFromText(StrPtr("sys.rename.max=1,sys.rename.wait=1"));
  }

  // Renames from onto to; the error text (empty on success).
  std::string Rename(const std::string &from, const std::string &to) {
    std::unique_ptr<FileSys> source = File(Path(from));
    std::unique_ptr<FileSys> target = File(Path(to));
    Error e;
    // Rename moves source onto target; the returned text is empty when e holds no message.
    source->Rename(target.get(), &e);
    return Text(e);
  }
};

TEST_F(NestedRenameTest, FileMovesBelowItself) {
  fs::create_directories(Path("a"));
  WriteAll(Path("a/b"), "data");
  // The target lies below the source: a/b must become a directory to hold c, so the file goes
  // aside first, then into a/b/c.
  EXPECT_EQ(Rename("a/b", "a/b/c"), "");
  EXPECT_TRUE(IsDir(Path("a/b")));
  EXPECT_EQ(ReadAll(Path("a/b/c")), "data");
  // Only b is left in a, so no temporary name remains after success.
  EXPECT_EQ(Names(Path("a")), std::set<std::string>{"b"});
}

TEST_F(NestedRenameTest, AFailedFinalRenameSaysWhereTheFileIs) {
  fs::create_directories(Path("a"));
  WriteAll(Path("a/b"), "data");
  // The source goes aside under a temporary name, a/b becomes a directory,
  // and every rename out of the temporary name fails.
  platform::ArmNativeFault(platform::NativeOp::kRename, EACCES, -1, ".tmp");
  const std::string text = Rename("a/b", "a/b/c");
  platform::ClearNativeFaults();
  const std::string kept = "Rename failed: " + Path("a/b") + " is kept as ";
  const size_t at = text.find(kept);
  ASSERT_NE(at, std::string::npos) << text;
  // The text after "is kept as " starts with the temporary path; it is cut just after the ".tmp"
  // that name contains, dropping what follows.
  std::string temp = text.substr(at + kept.size());
  temp = temp.substr(0, temp.find(".tmp.") + 4);
  EXPECT_EQ(ReadAll(temp), "data");
}

TEST_F(NestedRenameTest, FileMovesOverTheChainAboveIt) {
  fs::create_directories(Path("a/b/x/y"));
  WriteAll(Path("a/b/x/y/f"), "data");
  // Target a/b is an ancestor of the source; once f leaves, a/b/x/y and its parents up to a/b are
  // empty, so the file replaces them.
  EXPECT_EQ(Rename("a/b/x/y/f", "a/b"), "");
  EXPECT_EQ(ReadAll(Path("a/b")), "data");
  EXPECT_EQ(Names(Path("a")), std::set<std::string>{"b"});
}

TEST_F(NestedRenameTest, AChainHoldingMoreBlocksTheRename) {
  fs::create_directories(Path("a/b/x"));
  WriteAll(Path("a/b/x/f"), "data");
  WriteAll(Path("a/b/x/other"), "");
  // other keeps a/b/x from becoming empty, so the rename fails with this message and f stays where
  // it was.
  EXPECT_EQ(Rename("a/b/x/f", "a/b"),
            "Rename failed, directory " + Path("a/b") + " not empty.");
  EXPECT_EQ(ReadAll(Path("a/b/x/f")), "data");
}

TEST_F(NestedRenameTest, ASourceThatCannotMakeItsTargetStaysPut) {
  fs::create_directories(Path("a"));
  WriteAll(Path("a/b"), "data");
  // Every directory make fails, so a/b/c cannot be made for the target.
  platform::ArmDirFault(DirOp::kMake, EACCES);
  const std::string text = Rename("a/b", "a/b/c/d");
  EXPECT_NE(
      text.find("Rename directory creation for " + Path("a/b") + " failed."),
      std::string::npos)
      << text;
  // The file is back at a/b and no temporary name is left in a.
  EXPECT_EQ(ReadAll(Path("a/b")), "data");
  EXPECT_EQ(Names(Path("a")), std::set<std::string>{"b"});
}

TEST_F(NestedRenameTest, ANameInsideTheSourcePathIsNoAncestor) {
  // "x/a" occurs inside "x/ab" but does not hold it.
  fs::create_directories(Path("x/a"));
  WriteAll(Path("x/a/f"), "");
  WriteAll(Path("x/ab"), "data");
  // Matching by prefix alone would take x/a for an ancestor; instead the rename onto the non-empty
  // directory fails, and both entries stay.
  const std::string text = Rename("x/ab", "x/a");
  EXPECT_NE(text.find("rename"), std::string::npos) << text;
  EXPECT_EQ(ReadAll(Path("x/ab")), "data");
  EXPECT_EQ(Names(Path("x")), (std::set<std::string>{"a", "ab"}));
}

TEST_F(NestedRenameTest, StepsActOnlyOnTheirOwnShapes) {
  fs::create_directories(Path("a"));
  WriteAll(Path("a/b"), "data");
  std::unique_ptr<FileSys> source = File(Path("a/b"));
  std::unique_ptr<FileSys> sibling = File(Path("a/c"));
  FileIO *io = dynamic_cast<FileIO *>(source.get());
  ASSERT_NE(io, nullptr);
  StrBuf temp(*source->PathText());
  Error e;
  // Neither step acts for a sibling target: temp keeps the source path and the file stays.
  io->MoveAsideForDeeperTarget(&temp, sibling.get(), &e);
  io->MoveAsideForAncestorTarget(&temp, sibling.get(), &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(Str(temp), Path("a/b"));
  EXPECT_EQ(ReadAll(Path("a/b")), "data");

  // The step moves the source to a sibling name and makes the target's
  // parents; the rename then finishes the move.
  std::unique_ptr<FileSys> deeper = File(Path("a/b/c"));
  io->MoveAsideForDeeperTarget(&temp, deeper.get(), &e);
  EXPECT_FALSE(e.Failed());
  ASSERT_NE(Str(temp), Path("a/b"));
  // rfind at position 0 tests that the temporary name begins with the source path followed by "t".
  EXPECT_EQ(Str(temp).rfind(Path("a/bt"), 0), 0u) << Str(temp);
  EXPECT_EQ(ReadAll(Str(temp)), "data");
  // a/b is now the directory that will hold c once the rename finishes.
  EXPECT_TRUE(IsDir(Path("a/b")));
}

}  // namespace
