// libFuzzer target: an RCS archive of arbitrary bytes is parsed, every
// revision it lists is checked out and read in small pieces, and the archive
// is written back. Whatever the bytes, each step ends in a result or an
// error: never a crash, a hang or a read outside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/filesys.h"
#include "librarian/rcseditapplier.h"
#include "librarian/rcsheader.h"
#include "librarian/readbuffer.h"

namespace {

// A file object on an anonymous in-memory file holding the bytes.
std::unique_ptr<FileSys> MemoryFile(const char *name, const uint8_t *data,
                                    size_t size, int *fd) {
  *fd = memfd_create(name, 0);
  if (*fd < 0) return nullptr;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(*fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeBinary));
  const std::string path = "/proc/self/fd/" + std::to_string(*fd);
  file->SetPath(StrPtr(path.c_str()));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int in_fd = -1, out_fd = -1;
  std::unique_ptr<FileSys> file = MemoryFile("archive", data, size, &in_fd);
  if (!file) return 0;
  {
    Error e;
    ReadBuffer buffer;
    buffer.Open(file.get(), &e);
    RcsHeader header;
    if (!e.Failed()) header.Parse(&buffer, nullptr, &e);
    if (!e.Failed()) {
      char piece[7];
      const size_t count = header.revisions.size() < 16
                               ? header.revisions.size()
                               : 16;
      for (size_t i = 0; i <= count; ++i) {
        RcsEditApplier applier(&header);
        Error ce;
        const StrPtr rev =
            i < count ? StrPtr(header.revisions[i].rev) : StrPtr();
        applier.Checkout(i < count ? &rev : nullptr, &ce);
        while (!ce.Failed() && applier.Read(piece, sizeof(piece)) > 0) {
        }
      }
      std::unique_ptr<FileSys> out =
          MemoryFile("copy", nullptr, 0, &out_fd);
      if (out) {
        Error we;
        out->Open(kFileWrite, &we);
        if (!we.Failed()) header.Write(out.get(), &we);
        out->Close(&we);
      }
    }
  }
  file.reset();
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  return 0;
}
