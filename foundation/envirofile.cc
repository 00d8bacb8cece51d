#include "foundation/envirofile.h"

#include <memory>

#include "foundation/error.h"
#include "foundation/filesys.h"

bool EnviroFile::ReadLines(const StrPtr &path, int charset,
                           std::vector<StrBuf> *lines) {
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeText));
  if (!file) return false;
  if (charset != 0) {
    file->SetPathCharSet(charset);
    file->SetContentCharSet(charset);
  }
  file->SetPath(path);
  Error e;
  file->Open(kFileRead, &e);
  if (e.Failed()) return false;
  StrBuf line;
  while (file->ReadLine(&line, &e) != 0) {
    lines->push_back(line);
    if (e.Failed()) break;
  }
  file->Close(&e);
  return true;
}

void InstallEnviroFileReader() {
  static EnviroFile *reader = new EnviroFile;  // lives until process exit
  SettingsStore::SetEnviroFileReader(reader);
}
