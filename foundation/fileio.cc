/*
 * Small FileIO and FileIOBinary bodies: reading the creation mask at construction, applying a
 * pending modification time, teardown, and the open-failure test.
 */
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
  // Zero means no time is pending, so nothing is set.
  if (pending_mod_time_ != 0) SetModTime(pending_mod_time_, e);
}

FileIOBinary::~FileIOBinary() {
  EndInterruptRegistration();
  DiscardIfTemporary();
}

bool FileIOBinary::OpenFailedOnExisting() {
  return last_error_ == platform::kErrorFileExists ||
         last_error_ == platform::kErrorAccessDenied;
}
