// libFuzzer target: a chunk-map file of arbitrary bytes is read and
// checked, and the same bytes are chunked as a revision's file would be.
// Whatever the bytes, each step ends in a result or an error: never a
// crash or a read outside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "librarian/chunkmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int fd = memfd_create("map", 0);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    ChunkMap map;
    Error e;
    map.Read(StrPtr(path.c_str()), &e);
    ChunkMap built;
    Error be;
    built.CreateFromFile(StrPtr(path.c_str()), &be);
  }
  close(fd);
  return 0;
}
