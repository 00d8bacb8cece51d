// Helpers shared by the fuzz targets: a reader that takes small decisions
// and pieces of text from the input, a scratch directory for targets that
// need files, and the one way a target reports a broken invariant.
//
// A target is a function LLVMFuzzerTestOneInput(data, size) over the real
// API. It is linked either with libFuzzer (clang, scripts/fuzz.sh) or with
// replay_main.cc, which runs stored inputs through it (CI). A target must
// return normally for every input: a crash, a sanitizer report, an exit or a
// failed invariant (Fail) is a finding.
#ifndef QF_FUZZ_FUZZKIT_H_
#define QF_FUZZ_FUZZKIT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzkit {

// Takes the input from the front. Past the end every read gives zero bytes
// or empty texts, so a target never needs to check the length itself.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }
  size_t Left() const { return size_ - pos_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Up to n bytes.
  std::string Take(size_t n);
  // The bytes up to the next separator (consumed, not returned), or the
  // rest when there is none.
  std::string Until(char separator);
  std::string Rest() { return Take(Left()); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// A directory of this process, made on first use and removed with its
// files when the process ends.
const std::string &ScratchDir();
// Writes bytes to path (replacing it); false when that fails.
bool WriteFile(const std::string &path, const std::string &bytes);
// Removes what is in dir, but not dir.
void ClearDir(const std::string &dir);

// Marks an input under way; every target makes one first. An exit of the
// process while one lives (the fatal-error path of the error reporter, say)
// is a finding too: it is turned into an abort, which libFuzzer reports
// with the input, as it does not for an exit.
class Running {
 public:
  Running();
  ~Running();
  Running(const Running &) = delete;
  Running &operator=(const Running &) = delete;
};

// Table files closed here sync nothing, and a page newer than its meta page
// is read again once without a pause: the engine's defaults (a sync, ten
// retries after pauses) are meant for other processes and would spend most
// of a run waiting. Called by every target that opens tables.
void QuickTableFiles();

// Small network buffers: a body longer than a receive piece then grows
// piece by piece as a large one does, and an input costs no megabyte
// allocations. Called by the targets that read RPC frames.
void SmallNetBuffers();

// The tables the table file target picks from by the input's first byte:
// few and many columns, texts, numbers, dates and octets in their keys.
// The seed maker writes its table files in this order.
inline constexpr const char *kTableFileTables[] = {
    "db.counters", "db.config",  "db.user",   "db.group",
    "db.view",     "db.integed", "db.rev",    "db.have",
    "db.domain",   "db.stream",  "db.change", "db.desc"};

// Reports a broken invariant and ends the process as a finding.
[[noreturn]] void Fail(const char *target, const std::string &what);

}  // namespace fuzzkit

#endif  // QF_FUZZ_FUZZKIT_H_
