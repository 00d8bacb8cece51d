/*
 * Runs ErrorReporter against a real temporary directory with the log-file layer installed. The
 * first test checks that a file target is created along with its parent directories and that each
 * report is appended with CRLF line ends. It also checks that copies, removal and renaming keep
 * writing to the configured path. The second test checks that an unusable path leaves the earlier
 * target in place and reports through the process reporter on stderr.
 */
#include "foundation/reporterlogfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "tests/support/testkit.h"

namespace reporterlogfile_test {

// Reads the whole file as raw bytes so the CRLF line ends are compared as written; a missing file
// gives "".
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr MessageId kFirst{MessageCode(kSeverityError, 0, 0, 0, 901),
                           "first report"};
constexpr MessageId kSecond{MessageCode(kSeverityWarning, 1, 0, 0, 902),
                            "second report: %what%"};

// The reporter writes through the file layer while a test runs.
class ReporterLogFileTest : public testkit::TempDirTest {
 protected:
  ReporterLogFileTest() : TempDirTest("logfile") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // Clearing the maker in TearDown keeps later tests from writing through this test's layer.
    InstallReporterLogFile();
  }
  void TearDown() override {
    ErrorReporter::SetLogFileMaker(nullptr);
    TempDirTest::TearDown();
  }
};

TEST_F(ReporterLogFileTest, TargetMakesDirectoriesAndAppendsEachReport) {
  const std::string log = Path("logs/deep/run.log");
  ErrorReporter r;
  r.SetTag("quillfuse");
  r.SetTarget(log.c_str());
  ASSERT_EQ(r.TargetKind(), ErrorReporter::kTargetLogFile);
  EXPECT_TRUE(std::filesystem::is_regular_file(log));
  ASSERT_NE(r.LogFilePath(), nullptr);
  EXPECT_EQ(std::string(r.LogFilePath()->Text()), log);
  // Setting the target has already created the file, and it is empty.
  EXPECT_EQ(r.LogFileSize(), 0);

  Error one;
  one.AddMessage(kFirst);
  Error two;
  two.AddMessage(kSecond).AddArgText("disk");
  r.ReportError(one, ErrorReporter::kReportHeader);
  const std::string after_one = ReadAll(log);
  // The header is the tag followed by the severity word; the message follows on its own
  // tab-indented line, and each LF is written as CRLF.
  EXPECT_EQ(after_one, "quillfuse error:\r\n\tfirst report\r\n");
  r.ReportError(two, ErrorReporter::kReportHeader);
  const std::string both =
      after_one + "quillfuse warning:\r\n\tsecond report: disk\r\n";
  EXPECT_EQ(ReadAll(log), both);
  // LogFileSize counts the bytes on disk, the CRs included.
  EXPECT_EQ(r.LogFileSize(), static_cast<int64_t>(both.size()));

  // The file is not held open: removed between reports, it comes back.
  std::filesystem::remove(log);
  r.WriteText("again\n", false);
  EXPECT_EQ(ReadAll(log), "again\r\n");

  // A copy writes to the same file.
  ErrorReporter copy(r);
  copy.WriteText("from the copy\n", false);
  EXPECT_EQ(ReadAll(log), "again\r\nfrom the copy\r\n");

  // Renamed away, the next report starts a new file at the same path.
  Error e;
  r.RenameLogFile(Path("logs/old.log").c_str(), &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(ReadAll(Path("logs/old.log")), "again\r\nfrom the copy\r\n");
  EXPECT_EQ(r.LogFileSize(), 0);
  r.WriteText("fresh\n", false);
  EXPECT_EQ(ReadAll(log), "fresh\r\n");
}

TEST_F(ReporterLogFileTest, PathThatCannotBeMadeKeepsTheTarget) {
  // A directory cannot be made below a plain file.
  std::ofstream(Path("plain")) << "x";
  ErrorReporter &process = ProcessErrorReporter();
  const char *saved_tag = process.Tag();
  process.SetTag("quillfuse");
  // The process reporter's tag and target are set so that the failure message can be captured from
  // stderr; the tag is put back after the capture.
  process.SetTarget("stderr");
  ErrorReporter r;
  r.SetTarget("stdout");
  testing::internal::CaptureStderr();
  r.SetTarget(Path("plain/sub/run.log").c_str());
  const std::string said = testing::internal::GetCapturedStderr();
  process.SetTag(saved_tag);
  EXPECT_EQ(r.TargetKind(), ErrorReporter::kTargetStdout);
  // rfind at position 0 tests that the message starts with this header; stderr gets a bare LF,
  // unlike the log file.
  EXPECT_EQ(said.rfind("quillfuse error:\n", 0), 0u) << said;
  EXPECT_NE(said.find(Path("plain/sub")), std::string::npos) << said;
}

}  // namespace
