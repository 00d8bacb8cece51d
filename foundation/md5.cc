/*
 * Computes MD5 digests through OpenSSL's EVP interface. The constructor fetches the digest and
 * binds a context, AddBytes feeds it and counts the bytes, and both finishers go through Finish,
 * which resets the context for reuse.
 */
#include "foundation/md5.h"

#include <openssl/evp.h>

#include <cstring>

#include "foundation/strcoding.h"

MD5::MD5() {
  EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (!md) return;
  ctx_ = EVP_MD_CTX_new();
  // The context keeps its own reference to the digest.
  if (ctx_ && !EVP_DigestInit_ex2(ctx_, md, nullptr)) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  EVP_MD_free(md);
}

MD5::~MD5() { EVP_MD_CTX_free(ctx_); }

void MD5::AddBytes(const char *bytes, uint64_t n) {
  if (!ctx_) return;
  EVP_DigestUpdate(ctx_, bytes, n);
  count_ += n;
}

bool MD5::Finish(unsigned char *out, unsigned int *length) {
  if (!ctx_) return false;
  bool ok = EVP_DigestFinal_ex(ctx_, out, length) == 1;
  // A null digest reinitialises the context with the one it already has, starting a fresh MD5.
  EVP_DigestInit_ex2(ctx_, nullptr, nullptr);
  count_ = 0;
  return ok;
}

void MD5::FinishHex(StrBuf *out) {
  out->Clear();
  out->NulTerminate();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!Finish(digest, &length)) return;
  // Clamped, so the text never exceeds 32 hex digits.
  if (length > kBytes) length = kBytes;
  HexEncodeUpper(reinterpret_cast<const char *>(digest), length, out);
}

void MD5::FinishBytes(unsigned char *out) {
  std::memset(out, 0, kBytes);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!Finish(digest, &length)) return;
  std::memcpy(out, digest, length < kBytes ? length : kBytes);
}
