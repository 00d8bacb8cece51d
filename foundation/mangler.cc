/*
 * Scrambles and unscrambles 16-byte blocks with a 16-round network. In each round, every byte of
 * one half is substituted nibble by nibble, has its bits reordered, is XORed with a key byte and
 * is spread over the other half; then the halves swap roles. Transform checks length and
 * direction, decodes the input into a block, runs RunNetwork and encodes the output.
 * TransformBlock, ScrambleText and UnscrambleText wrap Transform and turn its false into
 * kBadParameters. Unscrambling first calls SelectUnscrambling, which rewrites subst_second_[8..15]
 * in the object itself, so that state stays for later calls.
 */
#include "foundation/mangler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/msgscrambler.h"
#include "foundation/strcoding.h"

namespace {

constexpr int kRounds = 16;
constexpr uint32_t kHalfBytes = 8;

// Fixed for the system: changing any entry makes every scrambled value
// stored so far unreadable.
constexpr uint8_t kSubstFirst[16] = {3,  11, 7, 13, 8, 9, 14, 12,
                                     15, 1,  4, 0,  5, 2, 10, 6};
constexpr uint8_t kSubstSecond[16] = {3, 15, 8,  5, 12, 7,  2, 14,
                                      0, 6,  13, 4, 1,  11, 9, 10};
constexpr uint8_t kBitOrder[8] = {1, 7, 0, 2, 6, 4, 5, 3};
constexpr uint8_t kDiffusion[8] = {7, 5, 3, 0, 2, 6, 1, 4};
// A round is undone only by applying the same round function again, so the
// unscrambling entries must be the ones they replace.
constexpr uint8_t kUnscrambleTail[8] = {0, 6, 13, 4, 1, 11, 9, 10};

// Evaluated at compile time by the static_assert below, so a table edit that breaks the pairing
// stops the build.
constexpr bool TailMatches() {
  for (int i = 0; i < 8; ++i) {
    if (kUnscrambleTail[i] != kSubstSecond[8 + i]) return false;
  }
  return true;
}
static_assert(TailMatches(), "unscrambling would not undo scrambling");

}  // namespace

Mangler::Mangler() {
  std::memcpy(subst_first_, kSubstFirst, sizeof(subst_first_));
  std::memcpy(subst_second_, kSubstSecond, sizeof(subst_second_));
  std::memcpy(bit_order_, kBitOrder, sizeof(bit_order_));
  std::memcpy(diffusion_, kDiffusion, sizeof(diffusion_));
  std::memcpy(unscramble_tail_, kUnscrambleTail, sizeof(unscramble_tail_));
}

void Mangler::SelectUnscrambling() {
  std::memcpy(subst_second_ + 8, unscramble_tail_, sizeof(unscramble_tail_));
}

void Mangler::RunNetwork(uint8_t *block, const uint8_t *key,
                         bool unscramble) const {
  uint8_t *source = block;
  uint8_t *other = block + kHalfBytes;
  // Unscrambling takes the rounds' key bytes in reverse round order: round r
  // of scrambling starts at key byte 8r (mod 16), so the last one at byte 8.
  uint32_t key_at = unscramble ? 7 : 0;
  for (int round = 0; round < kRounds; ++round) {
    for (uint32_t i = 0; i < kHalfBytes; ++i) {
      // Unscrambling advances before reading and scrambling after. Unscrambling therefore reads
      // key[8]..key[15] in its first round, then key[0]..key[7], the reverse of scrambling's round
      // order.
      if (unscramble) key_at = (key_at + 1) % kBlockBytes;
      const uint8_t k = key[key_at];
      if (!unscramble) key_at = (key_at + 1) % kBlockBytes;

      const uint8_t low = source[i] & 0x0F;
      const uint8_t high = source[i] >> 4;
      // The key byte's lowest bit picks the tables: with k odd, the low nibble goes through
      // subst_second_ and the high nibble through subst_first_; with k even, the other way round.
      const uint8_t mixed =
          (k & 1) ? static_cast<uint8_t>(subst_second_[low] |
                                         (subst_first_[high] << 4))
                  : static_cast<uint8_t>(subst_first_[low] |
                                         (subst_second_[high] << 4));
      uint8_t ordered = 0;
      // Bit b of mixed lands at bit bit_order_[b].
      for (int bit = 0; bit < 8; ++bit) {
        ordered |=
            static_cast<uint8_t>(((mixed >> bit) & 1) << bit_order_[bit]);
      }
      ordered ^= k;
      // Bit b of ordered is XORed into the same bit of byte (i + diffusion_[b]) mod 8 of the other
      // half. The source half is only read, so a second XOR with the same values restores it.
      for (int bit = 0; bit < 8; ++bit) {
        other[(i + diffusion_[bit]) % kHalfBytes] ^=
            static_cast<uint8_t>(ordered & (1u << bit));
      }
    }
    std::swap(source, other);
  }
  // Undo the last exchange: the last round's source half leads the result, so
  // that the same network with the key bytes reversed runs it backwards.
  uint8_t first[kHalfBytes];
  std::memcpy(first, block, kHalfBytes);
  std::memcpy(block, block + kHalfBytes, kHalfBytes);
  std::memcpy(block + kHalfBytes, first, kHalfBytes);
}

bool Mangler::Transform(const StrPtr &in, const StrPtr &key, StrBuf *out,
                        int direction, bool hex_input) {
  const uint32_t n = in.Length();
  bool length_ok;
  if (direction == 1) {
    // An empty text passes here and decodes into the zero-filled block.
    length_ok = n == kBlockDigits || n == 0;
  } else if (direction == 0) {
    length_ok = hex_input ? n == kBlockDigits : n <= kBlockBytes;
  } else {
    length_ok = false;
  }
  if (!length_ok) return false;
  const bool unscramble = direction == 1;

  uint8_t key_bytes[kBlockBytes] = {};
  // Keys longer than 16 bytes are cut; shorter ones keep the zero padding from the initializer.
  std::memcpy(key_bytes, key.Text(), std::min(key.Length(), kBlockBytes));
  uint8_t block[kBlockBytes] = {};
  if (unscramble || hex_input) {
    HexDecode(in, reinterpret_cast<char *>(block), kBlockBytes);
  } else if (n > 0) {
    std::memcpy(block, in.Text(), n);
  }

  if (unscramble) SelectUnscrambling();
  RunNetwork(block, key_bytes, unscramble);

  // out is cleared only after in and key have been copied into block and key_bytes, which is why
  // they may share its buffer.
  out->Clear();
  if (unscramble && !hex_input) {
    // Stops at the first zero byte, or after all 16 bytes if there is none.
    const uint32_t text_length =
        static_cast<uint32_t>(std::find(block, block + kBlockBytes, 0) - block);
    out->AppendBytes(reinterpret_cast<const char *>(block), text_length);
  } else {
    HexEncodeUpper(reinterpret_cast<const char *>(block), kBlockBytes, out);
    out->NulTerminate();
  }
  return true;
}

void Mangler::TransformBlock(const StrPtr &in, const StrPtr &key, StrBuf *out,
                             int direction, bool hex_input, Error *e) {
  if (!Transform(in, key, out, direction, hex_input)) {
    e->AddMessage(MsgScrambler::kBadParameters);
  }
}

void Mangler::ScrambleText(const StrPtr &text, const StrPtr &key, StrBuf *out,
                           Error *e) {
  StrBuf result, piece;
  const uint32_t length = text.Length();
  // A 20-byte text gives pieces of 16 and 4 bytes, so 64 digits.
  for (uint32_t at = 0, take = 0; at < length; at += take) {
    take = std::min(length - at, kBlockBytes);
    // Appending to result rather than *out keeps *out unchanged when a piece fails.
    if (!Transform(StrPtr(text.Text() + at, take), key, &piece, 0, false)) {
      e->AddMessage(MsgScrambler::kBadParameters);
      return;
    }
    result.AppendStr(piece);
  }
  *out = std::move(result);
}

void Mangler::UnscrambleText(const StrPtr &hex, const StrPtr &key, StrBuf *out,
                             Error *e) {
  StrBuf result, piece;
  const uint32_t length = hex.Length();
  for (uint32_t at = 0, take = 0; at < length; at += take) {
    // A length that is not a multiple of 32 leaves a short last piece, for example 8 digits after
    // 32 out of 40. Transform rejects that piece.
    take = std::min(length - at, kBlockDigits);
    if (!Transform(StrPtr(hex.Text() + at, take), key, &piece, 1, false)) {
      e->AddMessage(MsgScrambler::kBadParameters);
      return;
    }
    result.AppendStr(piece);
  }
  *out = std::move(result);
}
