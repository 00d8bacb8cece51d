// Code-review attachment archives: what copyArchives copies, refuses and
// reports, and the revision hooks' lines for rows whose archives are
// missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "db/dbrecordio.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "schema/layouts.h"
#include "tests/support/testkit.h"
#include "tests/tool/reviewkit.h"
#include "tool/review/vetramerger.h"
#include "tool/rowvalues.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a VetraMerger and a source root holding an empty .vetra/attachments directory,
// plus an empty target root. Archive names handed to copyArchives start with "//" and are placed
// under these roots, so "//.vetra/attachments/x" is read from src/.vetra/attachments/x.
class VetraAttachmentsTest : public testkit::TempDirTest {
 protected:
  VetraAttachmentsTest() : TempDirTest("vetraattachments") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // With mask 255 set before initMerger, the copy, refusal and failure lines that copyArchives
    // prints reach the captured output the tests compare.
    m_.print_mask = 255;
    m_.initMerger();
    source_ = Path("src");
    target_ = Path("dst");
    fs::create_directories(source_ + "/.vetra/attachments");
    fs::create_directories(target_);
  }

  // Makes the parent directories first, so a write deep under attachments needs no set-up; binary
  // mode keeps bytes such as CR and NUL as given.
  static void Write(const std::string &path, const std::string &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // copyArchives from the source root to the target root; *out gets what
  // it printed and *error the failure it left.
  bool Copy(const std::string &archive, const std::string &new_archive,
            std::string *out, std::string *error) {
    Error e;
    // Captured sends the process reporter to standard output while the copy runs, so out holds
    // both the printed lines and reported messages, and Finish ends the capture before they are
    // read.
    Captured cap;
    const bool done =
        m_.copyArchives(StrPtr(source_.c_str()), StrPtr(archive.c_str()),
                        StrPtr(target_.c_str()), StrPtr(new_archive.c_str()),
                        &e);
    cap.Finish();
    *out = cap.out;
    *error = testkit::Text(e);
    return done;
  }

  VetraMerger m_;
  std::string source_;
  std::string target_;
};

TEST_F(VetraAttachmentsTest, CopiesFilesAndDirectoriesByteForByte) {
  // Bytes that a text-mode or C-string copy would change: CRLF, a lone CR, NULs and 0xff. The
  // explicit length keeps the NULs in the string.
  const std::string bytes("one\ntwo\r\nthree\r\0\xff", 18);
  Write(source_ + "/.vetra/attachments/0000000001-a,v", bytes);
  // The ",d" name is a directory archive whose files, one gzipped and one plain, are copied one by
  // one; ",v" names a single-file archive.
  Write(source_ + "/.vetra/attachments/0000000002-b,d/1.1.gz", "x\n");
  Write(source_ + "/.vetra/attachments/0000000002-b,d/1.2", bytes);
  std::string out, error;
  // The source number 0000000001 and the target number 0000000041 are taken as given: copyArchives
  // renames nothing itself and prints one copy line.
  EXPECT_TRUE(Copy("//.vetra/attachments/0000000001-a,v",
                   "//.vetra/attachments/0000000041-a,v", &out, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(out,
            "copying archive //.vetra/attachments/0000000001-a,v to "
            "//.vetra/attachments/0000000041-a,v\n");
  EXPECT_EQ(Read(target_ + "/.vetra/attachments/0000000041-a,v"), bytes);

  EXPECT_TRUE(Copy("//.vetra/attachments/0000000002-b,d",
                   "//.vetra/attachments/0000000042-b,d", &out, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(Read(target_ + "/.vetra/attachments/0000000042-b,d/1.1.gz"),
            "x\n");
  EXPECT_EQ(Read(target_ + "/.vetra/attachments/0000000042-b,d/1.2"), bytes);
  // Successful copies count no errors.
  EXPECT_EQ(m_.ErrorCount(), 0);
}

TEST_F(VetraAttachmentsTest, FailuresAndRefusals) {
  // An empty directory archive, 0000000003-e,d: copying it returns false, yet nothing beyond the
  // copy line is printed or left.
  fs::create_directories(source_ + "/.vetra/attachments/0000000003-e,d");
  // A file where the target's directory would have to be made.
  Write(target_ + "/.vetra/attachments/0000000044-f,d", "in the way");
  Write(source_ + "/.vetra/attachments/0000000004-f,d/1.1", "f");
  // Links inside the attachments that lead out of the source root.
  const std::string attachments = source_ + "/.vetra/attachments/";
  Write(Path("outside/secret"), "secret");
  // Each link leads outside the source root: a file link as a ",v" archive, a file link inside a
  // ",d" archive, a directory link as a ",d" archive, and a directory link whose archive path runs
  // through it.
  fs::create_symlink(Path("outside/secret"), attachments + "0000000007-s,v");
  fs::create_directories(attachments + "0000000008-t,d");
  fs::create_symlink(Path("outside/secret"), attachments + "0000000008-t,d/1.1");
  fs::create_directory_symlink(Path("outside"), attachments + "0000000010-u,d");
  fs::create_directory_symlink(Path("outside"), attachments + "0000000011-v");
  fs::create_directories(attachments + "0000000002-d,v");  // not a file
  const std::string kDir = "//.vetra/attachments/";
  struct Case {
    std::string archive, new_archive;
    bool done;
    std::string lines;  // after the "copying archive" line
    std::string error;  // the failure left, "" for none
    int errors;         // error lines counted
  };
  // Example traces: "//other/..." lies outside the attachments prefix and "../x,v" climbs out of
  // it, so both are refused with one counted error. "0000000009-..a,v" passes the path check, but
  // its file is missing, so the open fails, a line is printed and an error is counted, yet done is
  // true. A missing ",d" directory leaves an opendir failure but counts no error line.
  const Case kCases[] = {
      {"//other/0000000001-a,v", kDir + "0000000001-a,v", false,
       "unsafe attachment archive path //other/0000000001-a,v refused\n",
       "Unsafe attachment archive path: '//other/0000000001-a,v'", 1},
      {kDir + "../x,v", kDir + "x,v", false,
       "unsafe attachment archive path " + kDir + "../x,v refused\n",
       "Unsafe attachment archive path: '" + kDir + "../x,v'", 1},
      {kDir + "0000000001-a,v", kDir + "a/../../../x,v", false,
       "unsafe attachment archive path " + kDir + "a/../../../x,v refused\n",
       "Unsafe attachment archive path: '" + kDir + "a/../../../x,v'", 1},
      {kDir + "0000000001-a/..", kDir + "0000000001-a/..", false,
       "unsafe attachment archive path " + kDir + "0000000001-a/.. refused\n",
       "Unsafe attachment archive path: '" + kDir + "0000000001-a/..'", 1},
      // Names that merely hold dots are not climbing.
      {kDir + "0000000009-..a,v", kDir + "0000000049-..a,v", true,
       "unable to copy archive " + Path("src") + "/.vetra/attachments/"
       "0000000009-..a,v to " + Path("dst") + "/.vetra/attachments/"
       "0000000049-..a,v\n",
       "open for read: " + Path("src") +
           "/.vetra/attachments/0000000009-..a,v: No such file or directory",
       1},
      {kDir + "0000000003-e,d", kDir + "0000000043-e,d", false, "", "", 0},
      {kDir + "0000000005-g,d", kDir + "0000000045-g,d", false, "",
       "opendir: " + Path("src") +
           "/.vetra/attachments/0000000005-g,d: No such file or directory",
       0},
      // A file copy that fails has no line of its own.
      {kDir + "0000000004-f,d", kDir + "0000000044-f,d", false, "",
       "open for write: " + Path("dst") +
           "/.vetra/attachments/0000000044-f,d/1.1: Not a directory",
       0},
      {kDir + "0000000006-h.png", kDir + "0000000046-h.png", false,
       "unknown archive format " + kDir + "0000000006-h.png\n", "", 0},
      // Anything but a plain file (in plain directories) is refused.
      {kDir + "0000000007-s,v", kDir + "0000000047-s,v", false,
       "unsafe attachment archive path " + kDir + "0000000007-s,v refused\n",
       "Unsafe attachment archive path: '" + kDir + "0000000007-s,v'", 1},
      {kDir + "0000000008-t,d", kDir + "0000000048-t,d", false,
       "unsafe attachment archive path " + kDir +
           "0000000008-t,d/1.1 refused\n",
       "Unsafe attachment archive path: '" + kDir + "0000000008-t,d/1.1'", 1},
      {kDir + "0000000010-u,d", kDir + "0000000050-u,d", false,
       "unsafe attachment archive path " + kDir + "0000000010-u,d refused\n",
       "Unsafe attachment archive path: '" + kDir + "0000000010-u,d'", 1},
      {kDir + "0000000011-v/secret,v", kDir + "0000000051-v/secret,v", false,
       "unsafe attachment archive path " + kDir +
           "0000000011-v/secret,v refused\n",
       "Unsafe attachment archive path: '" + kDir + "0000000011-v/secret,v'",
       1},
      {kDir + "0000000002-d,v", kDir + "0000000042-d,v", false,
       "unsafe attachment archive path " + kDir + "0000000002-d,v refused\n",
       "Unsafe attachment archive path: '" + kDir + "0000000002-d,v'", 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.archive + " " + c.new_archive);
    // ErrorCount is kept over the merger's whole life, so each case compares the rise it caused.
    const int errors = m_.ErrorCount();
    std::string out, error;
    EXPECT_EQ(Copy(c.archive, c.new_archive, &out, &error), c.done);
    // Every call prints the copying line first, even for names that are refused afterwards.
    EXPECT_EQ(out, "copying archive " + c.archive + " to " + c.new_archive +
                       "\n" + c.lines);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(m_.ErrorCount() - errors, c.errors);
  }
  // Nothing the links lead to was copied.
  for (const char *name : {"0000000047-s,v", "0000000048-t,d", "0000000050-u,d",
                           "0000000051-v"}) {
    // The link targets stay uncopied whether the refusal came at the archive itself or at a file
    // inside it.
    EXPECT_FALSE(fs::exists(target_ + "/.vetra/attachments/" + name)) << name;
  }
  // Nothing was written outside the attachments.
  EXPECT_FALSE(fs::exists(Path("dst/x,v")));
  // The climbing target name from the third case left nothing in the target root or in the test
  // directory.
  EXPECT_FALSE(fs::exists(Path("x,v")));

  // Directories that cannot be made: a file stands where one must go.
  fs::remove_all(target_ + "/.vetra");
  // With .vetra in the target a plain file, making the attachments directory fails. The printed
  // line names the file whose directory was wanted, while the error left names the directory mkdir
  // tried.
  Write(target_ + "/.vetra", "in the way");
  std::string out, error;
  EXPECT_FALSE(Copy(kDir + "0000000004-f,d", kDir + "0000000044-f,d", &out,
                    &error));
  EXPECT_EQ(out, "copying archive " + kDir + "0000000004-f,d to " + kDir +
                     "0000000044-f,d\nunable to create directory " +
                     Path("dst") + "/.vetra/attachments/0000000044-f,d/1.1\n");
  EXPECT_EQ(error, "mkdir: " + Path("dst") +
                       "/.vetra/attachments: Not a directory");

  // Without the attachments directory nothing is printed but the copy
  // line; the failure is left for the caller.
  fs::remove_all(source_ + "/.vetra");
  // With .vetra gone from the source, the failure names the missing attachments directory, not the
  // archive.
  EXPECT_FALSE(Copy(kDir + "0000000001-a,v", kDir + "0000000041-a,v", &out,
                    &error));
  EXPECT_EQ(error, "Missing Archives directory: '" + Path("src") +
                       "/.vetra/attachments'");
}

// The named column of a row, found through its record layout, as a StrBuf that the tests both set
// and read back in the row.
StrBuf &Text(const DbRecordIo &io, const char *name, char *row) {
  return TextValue(io.Attr(io.IndexOf(name)), row);
}

// The attachment offset 40 comes from the noted statistic. The left root points at a directory
// that does not exist, so the left revision's archive copy fails and is reported as missing from
// the left side.
TEST_F(VetraAttachmentsTest, RowHooks) {
  m_.statistics = true;
  // initMerger runs again so the statistics flag holds before the attachment count is noted;
  // computeOffsets then turns the noted 40 into the offset added to right-side attachment numbers.
  m_.initMerger();
  m_.noteStatistic(StrPtr("attachment"), 40, 0);
  m_.computeOffsets();
  m_.left_root = StrPtr(Path("none").c_str());  // no archives at all
  m_.right_root = StrPtr(source_.c_str());
  m_.output_root = StrPtr(target_.c_str());
  const std::string kDir = "//.vetra/attachments/";
  Write(source_ + "/.vetra/attachments/0000000001-a,v", "a");

  struct Case {
    const DbRecordIo *io;
    const char *column;  // the text column handed in
    bool right;
    std::string text, moved;  // moved: the column afterwards
    std::string out;
  };
  // Traces: a right revision 0000000001-a becomes 0000000041-a, and its ",v" archive, written
  // above, is copied to the new number. A left one keeps its number and copies to the same name
  // under the missing left root. Revcx and desc rows copy nothing and print their fixing line only
  // on the right side; a desc text with no reference still gets that line.
  const Case kCases[] = {
      // Left revisions keep their names; their archives are looked for
      // under the left root.
      {&DbRevRecordIo, "REafile", false, kDir + "0000000001-a",
       kDir + "0000000001-a",
       "copying archive " + kDir + "0000000001-a,v to " + kDir +
           "0000000001-a,v\nMissing archives from left side: " + kDir +
           "0000000001-a\n"},
      {&DbRevRecordIo, "REafile", true, kDir + "0000000001-a",
       kDir + "0000000041-a",
       "copying archive " + kDir + "0000000001-a,v to " + kDir +
           "0000000041-a,v\n"},
      // Outside the attachments nothing is renamed or copied.
      {&DbRevRecordIo, "REafile", true, "//depot/0000000001-a",
       "//depot/0000000001-a", ""},
      {&DbRevcxRecordIo, "RXdfile", false, kDir + "0000000001-a",
       kDir + "0000000001-a", ""},
      {&DbRevcxRecordIo, "RXdfile", true, kDir + "0000000001-a",
       kDir + "0000000041-a",
       "Fixing revcx attachment name " + kDir + "0000000001-a\n"},
      {&DbRevcxRecordIo, "RXdfile", true, "//depot/" + kDir, "//depot/" + kDir,
       ""},
      {&DbDescRecordIo, "DEdesc", false, "see " + kDir + "0000000001-a",
       "see " + kDir + "0000000001-a", ""},
      {&DbDescRecordIo, "DEdesc", true, "no reference", "no reference",
       "Fixing desc attachment name no reference\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.column) + (c.right ? " right " : " left ") +
                 c.text);
    // An empty row in the layout; only the columns the hook reads are set.
    RowBuffer row(c.io);
    Text(*c.io, c.column, row.Data()).Set(StrPtr(c.text.c_str()));
    // fixRevAttachment also moves REdfile, so both columns start with the same text.
    if (c.io == &DbRevRecordIo) {
      Text(*c.io, "REdfile", row.Data()).Set(StrPtr(c.text.c_str()));
    }
    Captured cap;
    if (c.io == &DbRevRecordIo) {
      m_.fixRevAttachment(row.Data(), c.right);
    } else if (c.io == &DbRevcxRecordIo) {
      m_.fixRevcxAttachment(row.Data(), c.right);
    } else {
      m_.fixDescAttachment(row.Data(), c.right);
    }
    cap.Finish();
    EXPECT_EQ(cap.out, c.out);
    EXPECT_EQ(testkit::Str(Text(*c.io, c.column, row.Data())), c.moved);
    if (c.io == &DbRevRecordIo) {
      // The depot file moves with the archive on the right side only.
      EXPECT_EQ(testkit::Str(Text(*c.io, "REdfile", row.Data())), c.moved);
    }
  }
  // Only the right revision's archive was copied, to the renumbered name.
  EXPECT_EQ(Read(target_ + "/.vetra/attachments/0000000041-a,v"), "a");
  // The one error is the left revision's archive, missing under the left root.
  EXPECT_EQ(m_.ErrorCount(), 1);
}

}  // namespace
