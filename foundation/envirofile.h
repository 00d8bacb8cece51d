// The reader of the enviro file for the settings store (settingsstore.h):
// the file named by the setting "ZQENVIRO" is read as a text file with CR
// LF line ends, one "name=value" per line, in the store's character set.
// A file that cannot be opened is no file, without a message; so is a name
// that is no plain file (a FIFO, a device, a directory), which is never
// opened, and a file of more than 1 MiB of text, of which nothing is taken.
//
// InstallEnviroFileReader makes the process-wide settings use it
// (SettingsStore::SetEnviroFileReader); the program does so at start-up,
// before the first setting is read.
//
// Thread rules: the reader keeps no state; any store may use it.
#ifndef QF_FOUNDATION_ENVIROFILE_H_
#define QF_FOUNDATION_ENVIROFILE_H_

#include <vector>

#include "foundation/settingsstore.h"
#include "foundation/strbuf.h"

class EnviroFile : public EnviroFileReader {
 public:
  // Each line without its line end; a line longer than the text buffer
  // comes as several elements. False when the file cannot be opened, is no
  // plain file, or holds more than 1 MiB; lines is then left as it was.
  bool ReadLines(const StrPtr &path, int charset,
                 std::vector<StrBuf> *lines) override;
};

// Installs one process-wide EnviroFile with the settings store.
void InstallEnviroFileReader();

#endif  // QF_FOUNDATION_ENVIROFILE_H_
