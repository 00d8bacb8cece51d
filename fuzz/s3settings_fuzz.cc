// libFuzzer target: object-store settings of arbitrary text are parsed,
// scrambled credentials included. Whatever the text, the parse ends in
// settings or an error: never a crash or a read past the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "librarian/s3settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  S3Settings settings;
  Error e;
  settings.Parse(StrPtr(text.c_str()), &e);
  return 0;
}
