/*
 * Matches two token sequences by longest common subsequence and returns the match as an ordered
 * list of runs. The constructor sizes two diagonal arrays from a search budget and has Compare
 * split the whole rectangle recursively. Compare uses MiddleSnake, a search over diagonals from
 * both ends that compares hashes. Record turns each split into runs whose tokens are really equal.
 * Finish then brackets the list with empty runs at (0,0) and (m,n) and extends each run over the
 * equal tokens that follow it.
 */
#include "librarian/lcssearch.h"

#include "foundation/tunabletable.h"
#include "librarian/sequence.h"

namespace {
// The lowest number of search rounds, whatever the budget.
constexpr int kLeastLimit = 42;
}

// The budget is the first tunable, or the second one for a search that is not fast and whose
// average length is below the threshold. It is divided by the average length and capped at that
// length. Example: budget 100000 and average 500 give 200; average 10 gives 10000, capped at 10,
// then raised to 42.
int LcsSearch::LimitFor(int64_t average, int fast) {
  int64_t budget = TunableTable::Value(kTunDiffSlimit1);
  if (fast == 0 && average < TunableTable::Value(kTunDiffSthresh)) {
    budget = TunableTable::Value(kTunDiffSlimit2);
  }
  int64_t limit = budget / (average > 0 ? average : 1);
  if (limit > average) limit = average;
  if (limit < kLeastLimit) limit = kLeastLimit;
  return static_cast<int>(limit);
}

LcsSearch::LcsSearch(VSequence *a, VSequence *b, int fast)
    : a_(a), b_(b), m_(a->Count()), n_(b->Count()) {
  limit_ = LimitFor((static_cast<int64_t>(m_) + n_) / 2, fast);
  // An empty side skips the search, but Finish still builds the list. The arrays are freed
  // afterwards because only MiddleSnake uses them.
  if (m_ > 0 && n_ > 0) {
    forward_.assign(2 * static_cast<size_t>(limit_) + 3, 0);
    backward_.assign(2 * static_cast<size_t>(limit_) + 3, 0);
    Compare(0, 0, m_, n_);
    std::vector<int32_t>().swap(forward_);
    std::vector<int32_t>().swap(backward_);
  }
  Finish();
}

void LcsSearch::SlideForward(int32_t *x, int32_t *y, int32_t a1, int32_t b1) {
  while (*x < a1 && *y < b1 && a_->SameHash(*x, b_, *y)) {
    ++*x;
    ++*y;
  }
}

void LcsSearch::SlideBackward(int32_t *x, int32_t *y, int32_t a0,
                              int32_t b0) {
  while (*x > a0 && *y > b0 && a_->SameHash(*x - 1, b_, *y - 1)) {
    --*x;
    --*y;
  }
}

LcsSearch::Snake LcsSearch::MiddleSnake(int32_t a0, int32_t b0, int32_t a1,
                                        int32_t b1) {
  const int64_t m = a1 - a0;
  const int64_t n = b1 - b0;
  const int64_t delta = m - n;
  const bool odd = (delta & 1) != 0;

  int32_t x = a0, y = b0;
  Forward(0) = a0;
  // A common prefix, or failing that a common suffix, of the whole rectangle is returned at once
  // as the split, before any round.
  SlideForward(&x, &y, a1, b1);
  if (x != a0) return Snake{a0, b0, x, y};
  x = a1;
  y = b1;
  Backward(0) = a1;
  SlideBackward(&x, &y, a0, b0);
  if (x != a1) return Snake{x, y, a1, b1};

  // Round d widens each search by one edit. Once d exceeds n or m, kmin and kmax clip away the
  // diagonals that fall outside the rectangle.
  for (int64_t d = 1; d <= limit_; ++d) {
    const int64_t kmin = n < d ? d - 2 * n : -d;
    const int64_t kmax = m < d ? 2 * m - d : d;
    // The backward diagonals reached in round d - 1.
    const int64_t pd = d - 1;
    const int64_t bmin = m < pd ? pd - 2 * m : -pd;
    const int64_t bmax = n < pd ? 2 * n - pd : pd;
    for (int64_t k = kmin; k <= kmax; k += 2) {
      // Each diagonal continues from the neighbour that got further: from k + 1 by a step in b, or
      // from k - 1 by a step in a.
      if (k == kmin || (k != kmax && Forward(k - 1) < Forward(k + 1))) {
        x = Forward(k + 1);
      } else {
        x = Forward(k - 1) + 1;
      }
      y = static_cast<int32_t>(x - a0 - k + b0);
      const int32_t sx = x, sy = y;
      SlideForward(&x, &y, a1, b1);
      // Forward diagonal k is backward diagonal k - delta. With an odd delta, overlap is checked
      // only in the forward pass, against the backward round d - 1, whose range bmin..bmax keeps
      // the read inside what was written.
      if (odd && k - delta >= bmin && k - delta <= bmax &&
          x >= Backward(k - delta)) {
        return Snake{sx, sy, x, y};
      }
      Forward(k) = x;
    }
    for (int64_t k = -kmax; k <= -kmin; k += 2) {
      if (k == -kmin || (k != -kmax && Backward(k - 1) < Backward(k + 1))) {
        x = Backward(k - 1);
      } else {
        x = Backward(k + 1) - 1;
      }
      y = static_cast<int32_t>(x - a1 - k + b1);
      const int32_t ex = x, ey = y;
      SlideBackward(&x, &y, a0, b0);
      // With an even delta the overlap check is in the backward pass, against this round's forward
      // diagonals.
      if (!odd && k + delta >= kmin && k + delta <= kmax &&
          Forward(k + delta) >= x) {
        return Snake{x, y, ex, ey};
      }
      Backward(k) = x;
    }
  }

  // Over budget: cut at the centre, along whatever equal hashes lie there.
  int32_t sx = static_cast<int32_t>(a0 + m / 2);
  int32_t sy = static_cast<int32_t>(b0 + n / 2);
  int32_t ex = sx, ey = sy;
  SlideBackward(&sx, &sy, a0, b0);
  SlideForward(&ex, &ey, a1, b1);
  return Snake{sx, sy, ex, ey};
}

void LcsSearch::Compare(int32_t a0, int32_t b0, int32_t a1, int32_t b1) {
  while (a0 < a1 && b0 < b1) {
    const Snake s = MiddleSnake(a0, b0, a1, b1);
    // The part before the split is compared recursively and the part after it by the loop, so runs
    // are recorded in increasing order of a, the order Finish expects.
    if (a0 < s.x0 && b0 < s.y0) Compare(a0, b0, s.x0, s.y0);
    Record(s);
    // A split always moves past its start corner; should it ever not, the
    // rest of the rectangle stays unmatched rather than loop.
    if (s.x1 == a0 && s.y1 == b0) break;
    a0 = s.x1;
    b0 = s.y1;
  }
}

void LcsSearch::Record(const Snake &s) {
  // A split found by hash is checked token by token with Equal, and each run ends at the first
  // pair that differs.
  int32_t i = s.x0, j = s.y0;
  while (i < s.x1) {
    int32_t k = i;
    while (k < s.x1 && a_->Equal(k, b_, j + (k - i))) ++k;
    if (k > i) Append(NewRun(i, k, j, j + (k - i)));
    // Skip the pair whose hashes agree but whose tokens do not.
    j += (k - i) + 1;
    i = k + 1;
  }
}

LcsRun *LcsSearch::NewRun(int32_t sa, int32_t ea, int32_t sb, int32_t eb) {
  // Runs are kept in store_ and linked through next.
  LcsRun &run = store_.emplace_back();
  run.start_a = sa;
  run.end_a = ea;
  run.start_b = sb;
  run.end_b = eb;
  return &run;
}

void LcsSearch::Append(LcsRun *run) {
  if (tail_) {
    tail_->next = run;
  } else {
    head_ = run;
  }
  tail_ = run;
}

void LcsSearch::Finish() {
  // An empty run at (0,0) heads the list unless a run already starts there, and one at (m,n)
  // closes it. With both sides empty, the list is that single run.
  if (!head_ || head_->start_a != 0 || head_->start_b != 0) {
    LcsRun *first = NewRun(0, 0, 0, 0);
    first->next = head_;
    head_ = first;
    if (!tail_) tail_ = first;
  }
  if (tail_->end_a < m_ || tail_->end_b < n_) Append(NewRun(m_, m_, n_, n_));

  for (LcsRun *r = head_; r->next; r = r->next) {
    LcsRun *s = r->next;
    // Each run grows over the equal tokens that follow it. A next run that it then overlaps loses
    // its first pair, and a run left empty is unlinked unless it is the last.
    while (r->end_a < m_ && r->end_b < n_ &&
           a_->Equal(r->end_a, b_, r->end_b)) {
      ++r->end_a;
      ++r->end_b;
      if (s->start_a < r->end_a || s->start_b < r->end_b) {
        ++s->start_a;
        ++s->start_b;
        if (s->start_a == s->end_a && s->next) {
          r->next = s->next;
          s = r->next;
        }
      }
    }
  }
}
