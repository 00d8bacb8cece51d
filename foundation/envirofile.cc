#include "foundation/envirofile.h"

#include <cstdint>
#include <memory>

#include "foundation/error.h"
#include "foundation/filesys.h"

namespace {

// Far more than any enviro file a person writes; a file larger than this is
// no enviro file (a log named by mistake, a file that keeps growing).
constexpr int64_t kMaxEnviroBytes = int64_t{1} << 20;

}  // namespace

bool EnviroFile::ReadLines(const StrPtr &path, int charset,
                           std::vector<StrBuf> *lines) {
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeText));
  if (!file) return false;
  if (charset != 0) {
    file->SetPathCharSet(charset);
    file->SetContentCharSet(charset);
  }
  file->SetPath(path);
  // Only a plain file: opening a FIFO waits for a writer that may never
  // come, and a device such as /dev/zero never ends.
  const int status = file->QueryStatus();
  if (!(status & kFileExists) || (status & kFileNotRegular)) return false;
  Error e;
  file->Open(kFileRead, &e);
  if (e.Failed()) return false;
  // A file far past the bound is passed over before a line of it is read:
  // one line with no end would otherwise be read whole. Its size on disk
  // counts each line end as it is stored (CR LF), hence the slack.
  if (file->Size() > 2 * kMaxEnviroBytes) {
    file->Close(&e);
    return false;
  }
  std::vector<StrBuf> read;
  int64_t bytes = 0;
  StrBuf line;
  while (file->ReadLine(&line, &e) != 0) {
    bytes += line.Length() + 1;
    if (bytes > kMaxEnviroBytes) {
      // Taken whole or not at all: a value cut at the bound would be
      // wrong, not missing.
      file->Close(&e);
      return false;
    }
    read.push_back(line);
    if (e.Failed()) break;
  }
  file->Close(&e);
  lines->insert(lines->end(), read.begin(), read.end());
  return true;
}

void InstallEnviroFileReader() {
  static EnviroFile *reader = new EnviroFile;  // lives until process exit
  SettingsStore::SetEnviroFileReader(reader);
}
