// Mangler: the reversible scrambler of short secrets kept in the database
// (password digests, stored passwords of specifications). It hides a value
// from a casual reader under a key that its caller builds at run time; it is
// no cipher to rely on against an attacker.
//
// A block is 16 bytes in two halves of 8; a key is 16 bytes (a longer key text
// is cut, a shorter one padded with zero bytes). Bit k of a byte is
// (byte >> k) & 1. Each of 16 rounds mixes every byte of one half, under one
// key byte, into the other half; then the halves exchange roles. The
// scrambled side is hexadecimal text, 32 upper-case digits per block.
//
// The tables are fixed for the system: data scrambled under them unscrambles
// only under the same tables, so they never change.
//
// Secrets: keys and texts are never traced or logged, and errors carry no
// argument.
//
// Thread rules: an object belongs to one thread. Unscrambling switches the
// object to its unscrambling tables for good; each use takes a fresh Mangler.
#ifndef QF_FOUNDATION_MANGLER_H_
#define QF_FOUNDATION_MANGLER_H_

#include <cstdint>

#include "foundation/error.h"
#include "foundation/strbuf.h"

class Mangler {
 public:
  static constexpr uint32_t kBlockBytes = 16;
  static constexpr uint32_t kBlockDigits = 32;

  Mangler();

  // Transforms one block; direction 0 scrambles, 1 unscrambles.
  //   Scrambling takes a plain text of at most 16 bytes (padded with zero
  //   bytes) or, with hex_input, exactly 32 hexadecimal digits, and gives 32
  //   upper-case digits.
  //   Unscrambling takes exactly 32 digits (or an empty text, read as 16
  //   zero bytes) and gives, with hex_input, 32 upper-case digits; without
  //   it, the plain text up to its first zero byte.
  // Digits of either case are accepted and not checked otherwise. Any other
  // length or direction adds MsgScrambler::kBadParameters and leaves *out
  // unchanged; else *out becomes the result (in, key and *out may be the
  // same buffer).
  void TransformBlock(const StrPtr &in, const StrPtr &key, StrBuf *out,
                      int direction, bool hex_input, Error *e);

  // *out becomes text scrambled 16 bytes at a time (the last piece may be
  // shorter): 32 digits per piece; an empty text gives an empty result.
  void ScrambleText(const StrPtr &text, const StrPtr &key, StrBuf *out,
                    Error *e);

  // *out becomes the plain text of hex, unscrambled 32 digits at a time, the
  // pieces' texts joined. A length that is not a multiple of 32 adds
  // MsgScrambler::kBadParameters and leaves *out unchanged.
  void UnscrambleText(const StrPtr &hex, const StrPtr &key, StrBuf *out,
                      Error *e);

 private:
  bool Transform(const StrPtr &in, const StrPtr &key, StrBuf *out,
                 int direction, bool hex_input);
  void SelectUnscrambling();
  void RunNetwork(uint8_t *block, const uint8_t *key, bool unscramble) const;

  uint8_t subst_first_[16];     // 4-bit values
  uint8_t subst_second_[16];    // 4-bit values
  uint8_t bit_order_[8];        // where each bit of a substituted byte goes
  uint8_t diffusion_[8];        // per bit: how far on its byte lands (mod 8)
  uint8_t unscramble_tail_[8];  // subst_second_[8..15] when unscrambling
};

#endif  // QF_FOUNDATION_MANGLER_H_
