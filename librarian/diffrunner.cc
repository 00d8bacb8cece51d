/*
 * Setup reads both files into sequences and builds the LcsSearch over them. OpenOutput then opens
 * the stream, and WriteRcsScript walks consecutive pairs of common runs, writing a delete for each
 * gap in the first file and an append, with the copied tokens, for each gap in the second. Close
 * flushes and closes the stream it owns.
 */
#include "librarian/diffrunner.h"

#include <fcntl.h>

#include <cerrno>

#include "foundation/charset.h"
#include "foundation/charsetcvt.h"
#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/ntfilehandle.h"
#include "librarian/diffoptions.h"
#include "librarian/lcssearch.h"
#include "librarian/sequence.h"
#include "platform/nativefile.h"

DiffRunner::DiffRunner() = default;

DiffRunner::~DiffRunner() {
  // The search is released before the sequences because it was built over their pointers.
  search_.reset();
  a_.reset();
  b_.reset();
  if (out_ && own_out_) std::fclose(out_);
}

void DiffRunner::Setup(FileSys *a, FileSys *b, const DiffOptions *options,
                       Error *e) {
  options_ = options;
  a_ = std::make_unique<Sequence>(a, options, e);
  if (e->Failed()) return;
  b_ = std::make_unique<Sequence>(b, options, e);
  if (e->Failed()) return;
  search_ = std::make_unique<LcsSearch>(a_.get(), b_.get(), fast_);
}

void DiffRunner::OpenOutput(const StrPtr &path, Error *e) {
  if (IsUnicodeCharSet(CurrentCharSet())) {
    // The wide form is what the system was built to open; its limit holds
    // here too, though the path is then opened by its own bytes.
    CharSetCvtUTF816 cvt(1, 0);
    // The converted text is used only for its length and is freed at once; only a successful
    // conversion longer than kNtWidePathMax is refused.
    int bytes = 0;
    char *wide = cvt.ConvertAlloc(path.Text(), static_cast<int>(path.Length()),
                                  &bytes);
    delete[] wide;
    if (wide && bytes > kNtWidePathMax) {
      errno = platform::kErrorBufferOverflow;
      AddSystemError(e, "write", path.Text());
      return;
    }
  }
  const int fd =
      platform::NativeOpen(path.Text(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!out) {
    // errno is saved because closing the descriptor could overwrite the reason fdopen failed.
    const int saved = errno;
    if (fd >= 0) platform::NativeClose(fd);
    errno = saved;
    AddSystemError(e, "write", path.Text());
    return;
  }
  if (out_ && own_out_) std::fclose(out_);
  out_ = out;
  own_out_ = true;
}

void DiffRunner::WriteRcsScript() {
  if (!out_ || !search_) return;
  for (const LcsRun *r = search_->First(); r && r->next; r = r->next) {
    const LcsRun *s = r->next;
    // A gap in the first file between two runs is deleted. For example, r->end_a 3 and s->start_a
    // 6 give "d4 3".
    if (r->end_a < s->start_a) {
      std::fprintf(out_, "d%d %d%s", r->end_a + 1, s->start_a - r->end_a,
                   terminator_);
      ++count_;
    }
    if (r->end_b < s->start_b) {
      std::fprintf(out_, "a%d %d%s", s->start_a, s->start_b - r->end_b,
                   terminator_);
      ++count_;
      // The second file's buffer is positioned at the offset of token r->end_b, so the tokens up
      // to s->start_b are copied right after the command.
      b_->Buffer()->Seek(b_->Offset(r->end_b));
      b_->CopyTokens(out_, r->end_b, s->start_b, 0);
    }
  }
}

void DiffRunner::Close(Error *e) {
  if (!out_ || !own_out_) return;
  errno = 0;
  // errno from the flush is kept before fclose can change it; when only the close failed, its own
  // errno is reported.
  const bool failed = std::fflush(out_) != 0 || std::ferror(out_) != 0;
  const int saved = errno;
  const bool close_failed = std::fclose(out_) != 0;
  out_ = nullptr;
  own_out_ = false;
  if ((failed || close_failed) && !e->Failed()) {
    if (failed) errno = saved;
    AddSystemError(e, "write", "diff");
  }
}
