#include "foundation/fileio.h"

#include <cerrno>

#include "foundation/charset.h"
#include "foundation/error.h"
#include "platform/nativefile.h"

FileIO::FileIO() { (void)FileCreationMask(); }

unsigned FileIO::FileCreationMask() {
  return platform::NativeFileCreationMask();
}

bool FileIO::UnicodePath() const { return IsUnicodeCharSet(path_charset_); }

void FileIO::ApplyPendingModTime(Error *e) {
  if (pending_mod_time_ != 0) SetModTime(pending_mod_time_, e);
}

// Moving a source aside takes the directory operations (listing, making and
// removing directories); where they are absent the source stays in place
// and the rename goes on with its plain attempts, which then fail and are
// reported as any failed rename.
void FileIO::MoveAsideForDeeperTarget(StrBuf *temp, FileSys *target, Error *e) {
  (void)temp, (void)target, (void)e;
}

void FileIO::MoveAsideForAncestorTarget(StrBuf *temp, FileSys *target,
                                        Error *e) {
  (void)temp, (void)target, (void)e;
}

FileIOBinary::~FileIOBinary() {
  EndInterruptRegistration();
  DiscardIfTemporary();
}

bool FileIOBinary::OpenFailedOnExisting() {
  return last_error_ == platform::kErrorFileExists ||
         last_error_ == platform::kErrorAccessDenied;
}
