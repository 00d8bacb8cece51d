#include "librarian/sequence.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "librarian/diffoptions.h"
#include "librarian/sequencer.h"

namespace {

// Two entries stay free at the top of the 32-bit range: the search walks
// one past the last token and adds small steps to indices.
constexpr int32_t kDefaultMaxTokens = INT32_MAX - 2;
std::atomic<int32_t> g_max_tokens{kDefaultMaxTokens};

void OutOfMemory(Error *e) {
  errno = ENOMEM;
  AddSystemError(e, "new", "out of memory");
}

}  // namespace

int32_t Sequence::MaxTokens() { return g_max_tokens.load(); }

void Sequence::SetMaxTokens(int32_t count) {
  g_max_tokens.store(count > 0 ? std::min(count, kDefaultMaxTokens)
                               : kDefaultMaxTokens);
}

Sequence::Sequence(FileSys *file, const DiffOptions *options, Error *e) {
  reader_.reset(Sequencer::ForMode(options->mode, this, &buffer_));
  buffer_.Open(file, e);
  if (e->Failed()) return;
  Grow(e);
  if (e->Failed()) return;
  offsets_[0] = 0;
  reader_->Load(e);
  // A file that could not be read to its end is not the file: a script
  // computed from its first part would lose the rest.
  if (!e->Failed() && buffer_.ReadError().Failed()) *e = buffer_.ReadError();
}

Sequence::~Sequence() = default;

void Sequence::Grow(Error *e) {
  // Room for count + 2 entries: the next token's hash and its end offset.
  const int64_t needed = static_cast<int64_t>(count_) + 2;
  const int64_t most = static_cast<int64_t>(MaxTokens()) + 1;
  int64_t want;
  if (grow_count_ == 0) {
    want = buffer_.FileSize() / 32 + 200;
  } else if (grow_count_ == 1 && count_ > 0) {
    const int64_t average = std::max<int64_t>(offsets_[count_] / count_, 1);
    want = buffer_.FileSize() / 10 * 13 / average;
  } else {
    want = static_cast<int64_t>(capacity_) * 2;
  }
  // The estimates come from the size at open; the file may hold more
  // tokens than they say, so the table always takes the next one.
  want = std::min(std::max(want, needed), most);
  if (want < needed) {
    OutOfMemory(e);
    return;
  }
  std::unique_ptr<uint32_t[]> hashes(new (std::nothrow) uint32_t[want]);
  std::unique_ptr<int64_t[]> offsets(new (std::nothrow) int64_t[want]);
  if (!hashes || !offsets) {
    OutOfMemory(e);
    return;
  }
  if (capacity_ > 0) {
    std::memcpy(hashes.get(), hashes_.get(), sizeof(uint32_t) * count_);
    std::memcpy(offsets.get(), offsets_.get(),
                sizeof(int64_t) * (static_cast<size_t>(count_) + 1));
  }
  hashes_ = std::move(hashes);
  offsets_ = std::move(offsets);
  capacity_ = static_cast<int32_t>(want);
  ++grow_count_;
}

bool Sequence::Equal(int i, VSequence *other, int j) {
  Sequence *o = static_cast<Sequence *>(other);
  return hashes_[i] == o->hashes_[j] && reader_->Equal(i, o, j);
}

bool Sequence::CopyTokens(FILE *out, int from, int to, int mode) {
  to = std::min(to, count_);
  if (from >= to) return true;
  int64_t left = offsets_[to] - offsets_[from];
  char chunk[1024];
  bool last_lf = true;
  while (left > 0) {
    const int64_t before = buffer_.Tell();
    const int got = buffer_.ReadText(chunk, sizeof(chunk), left, mode);
    if (got <= 0) break;
    left -= buffer_.Tell() - before;
    std::fwrite(chunk, 1, got, out);
    last_lf = chunk[got - 1] == '\n';
  }
  return last_lf;
}
