// SHA-1 and SHA-256 over OpenSSL's message-digest interface, and BLAKE3 over
// the BLAKE3 C library: the digests of graph objects, chunk data and file
// contents. MD5, the digest of archives, is in md5.h.
//
// Sha1Hash and Sha256Hash look their digest up by name ("SHA1", "SHA256").
// When the library lacks it the object carries no context: Add does nothing,
// Sha256Hash::FinishBytes leaves zeros and Sha1Hash::FinishBytes leaves the
// output untouched. Nothing is reported.
//
// Thread rules: one object (or hasher) belongs to one thread at a time.
#ifndef QF_FOUNDATION_DIGEST_H_
#define QF_FOUNDATION_DIGEST_H_

#include <cstddef>
#include <cstdint>

#include "foundation/strbuf.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

class Sha1Hash {
 public:
  static constexpr int kBytes = 20;

  Sha1Hash();
  Sha1Hash(const Sha1Hash &) = delete;
  Sha1Hash &operator=(const Sha1Hash &) = delete;
  ~Sha1Hash();

  void Add(const StrPtr &text);
  // Zeroes out[0..19] and writes the digest there; without a context the
  // output is left as it was.
  void FinishBytes(unsigned char *out);

 private:
  EVP_MD_CTX *ctx_ = nullptr;  // owned; null when "SHA1" is not available
};

class Sha256Hash {
 public:
  static constexpr int kBytes = 32;

  Sha256Hash();
  Sha256Hash(const Sha256Hash &) = delete;
  Sha256Hash &operator=(const Sha256Hash &) = delete;
  ~Sha256Hash();

  void Add(const StrPtr &text);
  // Zeroes out[0..31] (always) and writes the digest there.
  void FinishBytes(unsigned char *out);

  // *out becomes the 64 lower-case hexadecimal digits of a 32-byte digest.
  static void Hex(const unsigned char *digest, StrBuf *out);

 private:
  EVP_MD_CTX *ctx_ = nullptr;  // owned; null when "SHA256" is not available
};

// BLAKE3. A hasher is made on the heap by Blake3HasherNew and freed by
// Blake3HasherFree; the other calls accept a null hasher and do nothing
// (Blake3HasherFinish then leaves zeros).
struct Blake3Hasher;

constexpr int kBlake3Bytes = 32;

Blake3Hasher *Blake3HasherNew();
void Blake3HasherUpdate(Blake3Hasher *hasher, const void *bytes, size_t n);
// Writes the 32-byte digest of everything added so far; the hasher may go on.
void Blake3HasherFinish(const Blake3Hasher *hasher, unsigned char *out);
void Blake3HasherFree(Blake3Hasher *hasher);
// The digest of one byte range, with a hasher of its own on the stack.
void Blake3HashBuffer(const void *bytes, size_t n, unsigned char *out);

#endif  // QF_FOUNDATION_DIGEST_H_
