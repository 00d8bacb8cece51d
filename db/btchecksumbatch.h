// The exclusive-or of the CRC-32s of many tree entries, gathered so that
// zlib runs once per write instead of once per entry.
//
// A table file keeps, as its checksum, the XOR of the CRC-32 of every entry
// of its main tree (key bytes, then data bytes); every insert adds one
// entry's CRC. zlib's crc32 costs several instructions a byte on short
// inputs, more than the rest of an insert, so the entries are not checksummed
// one by one: their bytes are XORed into a window and zlib runs over the
// window when the result is wanted.
//
// Why that gives the same value: CRC-32 is affine in its input. For n bytes
// M, crc(M) = H(M) ^ crc(n zero bytes), where H is linear over GF(2) and does
// not see leading zero bytes (the register stays 0 through them). Hence
//   XOR_i crc(M_i) = H(B) ^ XOR_i crc(n_i zeros)
//                  = crc(B) ^ crc(|B| zeros) ^ XOR_i crc(n_i zeros),
// where B is the XOR of the M_i aligned at their ends. Every CRC here is
// zlib's (the zero-run CRCs come from a table zlib fills once); the batch
// only decides what zlib runs over. Entries longer than the window are
// handed to zlib at once.
//
// Thread rules: an object belongs to one thread at a time; the table of
// zero-run CRCs is shared, read-only, and made once, thread-safely.
#ifndef QF_DB_BTCHECKSUMBATCH_H_
#define QF_DB_BTCHECKSUMBATCH_H_

#include <cstdint>

class BTChecksumBatch {
 public:
  // Entries up to this many bytes (key and data together) are gathered.
  static constexpr uint32_t kWindow = 1024;

  BTChecksumBatch();
  BTChecksumBatch(const BTChecksumBatch &) = delete;
  BTChecksumBatch &operator=(const BTChecksumBatch &) = delete;

  // Adds the CRC-32 of the entry whose bytes are key followed by data (a
  // null pointer only with a zero length).
  void AddEntry(const char *key, uint32_t key_length, const char *data,
                uint32_t data_length);
  // Adds the CRC-32 of n bytes (an entry's key and data lying together).
  // Reads exactly bytes[0, n).
  void AddBytes(const char *bytes, uint32_t n);
  // Adds a CRC-32 computed elsewhere.
  void AddValue(uint32_t crc) { direct_ ^= crc; }
  // The XOR of everything added since the last Take; the batch is empty
  // afterwards.
  uint32_t Take();

  // zlib's CRC-32 of n bytes, continuing acc (0 starts afresh); any n.
  static uint32_t Crc32(uint32_t acc, const char *bytes, uint64_t n);

 private:
  // AddBytes for what the window does not take: nothing, or more than
  // kWindow bytes.
  void AddOutsideWindow(const char *bytes, uint32_t n);
  // Notes one more gathered entry of length bytes (1..kWindow).
  void Count(uint32_t length) {
    direct_ ^= zero_runs_[length];
    if (length > longest_) longest_ = length;
  }

  alignas(32) unsigned char window_[kWindow];
  // zero_runs_[n] is zlib's CRC-32 of n zero bytes, n in [0, kWindow]; held
  // here so that an insert does not pass the table's once-only guard.
  const uint32_t *zero_runs_;
  // The longest gathered entry: only the window's last longest_ bytes can
  // be other than zero.
  uint32_t longest_ = 0;
  // CRCs added whole, and the zero-run CRC of every gathered entry.
  uint32_t direct_ = 0;
};

#endif  // QF_DB_BTCHECKSUMBATCH_H_
