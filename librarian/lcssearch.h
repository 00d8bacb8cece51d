// The longest-common-subsequence search of two token sequences: the
// bidirectional middle-snake divide and conquer over the edit graph
// (Myers), run on the tokens' hashes and confirmed run by run with the
// sequences' full equality.
//
// Its cost is bounded: a split explores at most Limit() edit rounds; a split
// that would need more is cut at its centre instead, so the result is then
// a good common subsequence rather than the longest. The limit comes from
// the average length of the two sequences and the tunables "diff.slimit1",
// "diff.slimit2" and "diff.sthresh" (LimitFor).
//
// Result: a singly linked list of runs in increasing order; run r stands for
// A[r.start_a, r.end_a) matching B[r.start_b, r.end_b) token by token. The
// first run starts at (0, 0) and the last ends at (M, N); either may be
// empty. Tokens with equal hashes but different bytes are never in a run.
//
// Ownership: the sequences are borrowed for the constructor only; the search
// owns its runs.
#ifndef QF_LIBRARIAN_LCSSEARCH_H_
#define QF_LIBRARIAN_LCSSEARCH_H_

#include <cstdint>
#include <deque>
#include <vector>

class VSequence;

struct LcsRun {
  int32_t start_a = 0;
  int32_t end_a = 0;
  int32_t start_b = 0;
  int32_t end_b = 0;
  LcsRun *next = nullptr;
};

class LcsSearch {
 public:
  // Runs the search; fast selects the smaller budget for small files.
  LcsSearch(VSequence *a, VSequence *b, int fast);
  LcsSearch(const LcsSearch &) = delete;
  LcsSearch &operator=(const LcsSearch &) = delete;

  const LcsRun *First() const { return head_; }
  int Limit() const { return limit_; }

  // The limit for an average sequence length (tokens, truncated) under
  // the current tunables: the budget over the average, at most the average
  // and at least 42.
  static int LimitFor(int64_t average, int fast);

 private:
  struct Snake {
    int32_t x0, y0, x1, y1;
  };

  void Compare(int32_t a0, int32_t b0, int32_t a1, int32_t b1);
  Snake MiddleSnake(int32_t a0, int32_t b0, int32_t a1, int32_t b1);
  void SlideForward(int32_t *x, int32_t *y, int32_t a1, int32_t b1);
  void SlideBackward(int32_t *x, int32_t *y, int32_t a0, int32_t b0);
  // Appends the equal stretches of a snake as runs.
  void Record(const Snake &s);
  LcsRun *NewRun(int32_t sa, int32_t ea, int32_t sb, int32_t eb);
  void Append(LcsRun *run);
  // Closes the list at both corners and grows each run over the equal
  // tokens that follow it.
  void Finish();

  int32_t &Forward(int64_t k) { return forward_[k + limit_ + 1]; }
  int32_t &Backward(int64_t k) { return backward_[k + limit_ + 1]; }

  VSequence *a_;
  VSequence *b_;
  int32_t m_;
  int32_t n_;
  int limit_;
  std::vector<int32_t> forward_;
  std::vector<int32_t> backward_;
  std::deque<LcsRun> store_;  // stable addresses for the links
  LcsRun *head_ = nullptr;
  LcsRun *tail_ = nullptr;
};

#endif  // QF_LIBRARIAN_LCSSEARCH_H_
