// Helpers of the RCS archive tests: an archive of given bytes parsed from
// a file, the text of a checkout, and the golden archive.
#ifndef QF_TESTS_LIBRARIAN_RCSKIT_H_
#define QF_TESTS_LIBRARIAN_RCSKIT_H_

#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/filesys.h"
#include "librarian/rcseditapplier.h"
#include "librarian/rcsheader.h"
#include "librarian/readbuffer.h"
#include "tests/librarian/diffkit.h"
#include "tests/support/testkit.h"

namespace rcskit {

// An archive file of the given bytes (or an existing one), opened and
// parsed.
struct ArchiveOf {
  ArchiveOf(const std::string &path, const std::string *bytes,
            const char *wanted = nullptr) {
    if (bytes) diffkit::WriteBytes(path, *bytes);
    file = testkit::MakeFile(path, kFileTypeBinary);
    buffer = std::make_unique<ReadBuffer>();
    buffer->Open(file.get(), &error);
    if (error.Failed()) return;
    const StrPtr want(wanted ? wanted : "");
    header.Parse(buffer.get(), wanted ? &want : nullptr, &error);
  }
  std::string ErrorText() const { return testkit::Text(error); }

  std::unique_ptr<FileSys> file;
  std::unique_ptr<ReadBuffer> buffer;
  RcsHeader header;
  Error error;
};

// The text of revision rev (null: the head) read in pieces of chunk
// bytes, or "ERROR: " and the messages.
inline std::string CheckOut(RcsHeader *header, const char *rev,
                            int chunk = 4096) {
  RcsEditApplier applier(header);
  Error e;
  const StrPtr r(rev ? rev : "");
  applier.Checkout(rev ? &r : nullptr, &e);
  if (e.Failed()) return "ERROR: " + testkit::Text(e);
  std::string out;
  std::string buf(static_cast<size_t>(chunk), '\0');
  int n;
  while ((n = applier.Read(buf.data(), chunk)) > 0) out.append(buf.data(), n);
  return out;
}

// Writes the header to path and returns the bytes (or "ERROR: ...").
inline std::string WriteOut(RcsHeader *header, const std::string &path) {
  auto out = testkit::MakeFile(path, kFileTypeBinary);
  Error e;
  out->Open(kFileWrite, &e);
  if (!e.Failed()) header->Write(out.get(), &e);
  out->Close(&e);
  if (e.Failed()) return "ERROR: " + testkit::Text(e);
  return diffkit::ReadBytes(path);
}

// An archive by hand: trunk 1.2 (head) and 1.1, a branch revision 1.1.1.1,
// CR LF line ends, padded keywords, the locks and comment keywords on one
// line, a branch and an expand entry, and "@@" pairs in strings.
inline const std::string &Golden() {
  static const std::string kGolden =
      "head     1.2;\r\n"
      "branch   1.1.1;\r\n"
      "access   alice bob;\r\n"
      "symbols  a:1.1 b:1.2;\r\n"
      "locks    ;comment  @@;\r\n"
      "expand   @b@;\r\n"
      "\r\n"
      "\r\n"
      "1.2\r\n"
      "date     2024.01.02.03.04.05;  author alice;  state Exp;\r\n"
      "branches ;\r\n"
      "next     1.1;\r\n"
      "\r\n"
      "1.1\r\n"
      "date     2024.01.01.00.00.00;  author bob;  state Exp;\r\n"
      "branches 1.1.1.1;\r\n"
      "next     ;\r\n"
      "\r\n"
      "1.1.1.1\r\n"
      "date     2024.01.03.00.00.00;  author state;  state Rel;\r\n"
      "branches ;\r\n"
      "next     ;\r\n"
      "\r\n"
      "\r\n"
      "desc\r\n"
      "@golden\r\narchive@\r\n"
      "\r\n"
      "\r\n"
      "1.2\r\n"
      "log\r\n"
      "@second@\r\n"
      "text\r\n"
      "@one\r\ntwo @@ 2\r\nthree\r\n@\r\n"
      "\r\n"
      "\r\n"
      "1.1\r\n"
      "log\r\n"
      "@a@@b@\r\n"
      "text\r\n"
      "@d2 1\r\na2 1\r\ntwo\r\n@\r\n"
      "\r\n"
      "\r\n"
      "1.1.1.1\r\n"
      "log\r\n"
      "@on the branch@\r\n"
      "text\r\n"
      "@d3 1\r\na3 2\r\nthree on branch\r\nfour @@\r\n@\r\n";
  return kGolden;
}

}  // namespace rcskit

#endif  // QF_TESTS_LIBRARIAN_RCSKIT_H_
