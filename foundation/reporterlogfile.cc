/*
 * Provides the error reporter's log file as an append-kind file object that is opened and closed
 * around each operation, plus the maker function the reporter calls with a path.
 */
#include "foundation/reporterlogfile.h"

#include "foundation/error.h"

namespace {

std::unique_ptr<FileSys> NewLogFile(const char *path) {
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeAppend));
  file->SetPath(StrPtr(path));
  file->SetClosePermissions(kPermReadWrite);
  return file;
}

}  // namespace

AppendReporterLogFile::AppendReporterLogFile(const char *path)
    : file_(NewLogFile(path)) {}

void AppendReporterLogFile::Prepare(Error *e) {
  file_->MakeDirectories(*file_->PathText(), e);
  if (!e->Failed()) file_->Open(kFileWrite, e);
  // Closes whether or not making the directories or opening failed.
  file_->Close(e);
}

void AppendReporterLogFile::Append(const StrPtr &text, Error *e) {
  file_->Open(kFileWrite, e);
  if (!e->Failed()) file_->Write(text.Text(), text.Length(), e);
  file_->Close(e);
}

int64_t AppendReporterLogFile::Size() {
  Error e;
  file_->Open(kFileRead, &e);
  // Errors stay local: a file that cannot be opened, or a negative size, reports 0.
  if (e.Failed()) return 0;
  const int64_t size = file_->Size();
  file_->Close(&e);
  return size > 0 ? size : 0;
}

void AppendReporterLogFile::RenameTo(const char *path, Error *e) {
  std::unique_ptr<FileSys> target = NewLogFile(path);
  file_->Rename(target.get(), e);
}

ReporterLogFile *AppendReporterLogFile::Copy() const {
  // A separate object with its own file on the same path.
  return new AppendReporterLogFile(file_->PathText()->Text());
}

ReporterLogFile *MakeReporterLogFile(const char *path) {
  return new AppendReporterLogFile(path);
}

void InstallReporterLogFile() {
  ErrorReporter::SetLogFileMaker(&MakeReporterLogFile);
}
