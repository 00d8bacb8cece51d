// The log file behind the error reporter's log-file target: an append file
// (fileioappend.h) that is opened and closed around every single write, so
// it may be moved or removed between reports.
//
// InstallReporterLogFile makes the reporter use it (ErrorReporter::
// SetLogFileMaker); the program does so at start-up, before it sets a
// log-file target.
//
// Thread rules: an object belongs to the reporter that made it; the
// reporter serialises its writes when it has a lock.
#ifndef QF_FOUNDATION_REPORTERLOGFILE_H_
#define QF_FOUNDATION_REPORTERLOGFILE_H_

#include <cstdint>
#include <memory>

#include "foundation/errorreporter.h"
#include "foundation/filesys.h"

class AppendReporterLogFile : public ReporterLogFile {
 public:
  // An append-kind file on path with close permission code 1.
  explicit AppendReporterLogFile(const char *path);

  const StrPtr &Path() const override { return *file_->PathText(); }
  // Makes the missing directories above the path, then opens the file for
  // appending and closes it again.
  void Prepare(Error *e) override;
  // Opens for appending, writes, closes.
  void Append(const StrPtr &text, Error *e) override;
  int64_t Size() override;
  // Renames through an append-kind object on path (copying and emptying
  // when the system cannot rename).
  void RenameTo(const char *path, Error *e) override;
  ReporterLogFile *Copy() const override;

 private:
  std::unique_ptr<FileSys> file_;
};

// The maker handed to the reporter.
ReporterLogFile *MakeReporterLogFile(const char *path);
// ErrorReporter::SetLogFileMaker(&MakeReporterLogFile).
void InstallReporterLogFile();

#endif  // QF_FOUNDATION_REPORTERLOGFILE_H_
