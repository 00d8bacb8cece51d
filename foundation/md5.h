// MD5: the incremental digest of archive contents, file contents and lock
// names, over OpenSSL's message-digest interface.
//
// The digest is looked up by the name "MD5". When the library has no such
// digest (a FIPS-only configuration, say) the object carries no context:
// additions do nothing, FinishHex yields an empty text and FinishBytes leaves
// zeros. Nothing is reported; callers that must have a digest compare the
// result with the empty text.
//
// Thread rules: one object belongs to one thread at a time.
#ifndef QF_FOUNDATION_MD5_H_
#define QF_FOUNDATION_MD5_H_

#include <cstdint>

#include "foundation/strbuf.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

class MD5 {
 public:
  static constexpr int kBytes = 16;

  MD5();
  MD5(const MD5 &) = delete;
  MD5 &operator=(const MD5 &) = delete;
  ~MD5();

  void AddText(const StrPtr &text) { AddBytes(text.Text(), text.Length()); }
  void AddBytes(const char *bytes, uint64_t n);

  // *out becomes the 32 upper-case hexadecimal digits of the digest (empty
  // without a context).
  void FinishHex(StrBuf *out);
  // Zeroes out[0..15], then writes the digest there.
  void FinishBytes(unsigned char *out);

  // The number of bytes added since construction (or the last finish).
  uint64_t ByteCount() const { return count_; }

 private:
  // Finishing starts a fresh digest of the same kind, so an object may be
  // used again after it is finished.
  bool Finish(unsigned char *out, unsigned int *length);

  EVP_MD_CTX *ctx_ = nullptr;  // owned; null when "MD5" is not available
  uint64_t count_ = 0;
};

#endif  // QF_FOUNDATION_MD5_H_
