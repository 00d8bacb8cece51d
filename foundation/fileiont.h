// Two small helpers of the file back end (fileiont.cc): the per-thread
// option word that the table-file opener consults, and a bit-array test.
//
// Thread rules: the option word belongs to the calling thread.
#ifndef QF_FOUNDATION_FILEIONT_H_
#define QF_FOUNDATION_FILEIONT_H_

#include <cstdint>

// The bits of mask in the calling thread's option word (0 when the thread
// has set none).
uint32_t TestThreadFlags(uint32_t mask);
// Replaces the calling thread's option word.
void SetThreadFlags(uint32_t flags);

// 1 when bit n of the array of 32-bit words was already set; otherwise sets
// it and returns 0. Bit n is bit n % 32 of word n / 32; the caller sizes the
// array.
int BitArrayTestAndSet(uint32_t *bits, uint32_t n);

#endif  // QF_FOUNDATION_FILEIONT_H_
