#include "foundation/digest.h"

#include <blake3.h>
#include <openssl/evp.h>

#include <cstring>

#include "foundation/strcoding.h"

namespace {

// Looks the digest up by name and makes an initialised context; null when
// the library has no such digest.
EVP_MD_CTX *NewContext(const char *name) {
  EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
  if (!md) return nullptr;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // The context keeps its own reference to the digest.
  if (ctx && !EVP_DigestInit_ex2(ctx, md, nullptr)) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  EVP_MD_free(md);
  return ctx;
}

// Finishes into out (width bytes at most) and starts a fresh digest of the
// same kind, so that an object may be used again.
void FinishContext(EVP_MD_CTX *ctx, unsigned char *out, unsigned int width) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) == 1) {
    std::memcpy(out, digest, length < width ? length : width);
  }
  EVP_DigestInit_ex2(ctx, nullptr, nullptr);
}

}  // namespace

// --- SHA-1 ---

Sha1Hash::Sha1Hash() : ctx_(NewContext("SHA1")) {}

Sha1Hash::~Sha1Hash() { EVP_MD_CTX_free(ctx_); }

void Sha1Hash::Add(const StrPtr &text) {
  if (ctx_) EVP_DigestUpdate(ctx_, text.Text(), text.Length());
}

void Sha1Hash::FinishBytes(unsigned char *out) {
  if (!ctx_) return;
  std::memset(out, 0, kBytes);
  FinishContext(ctx_, out, kBytes);
}

// --- SHA-256 ---

Sha256Hash::Sha256Hash() : ctx_(NewContext("SHA256")) {}

Sha256Hash::~Sha256Hash() { EVP_MD_CTX_free(ctx_); }

void Sha256Hash::Add(const StrPtr &text) {
  if (ctx_) EVP_DigestUpdate(ctx_, text.Text(), text.Length());
}

void Sha256Hash::FinishBytes(unsigned char *out) {
  std::memset(out, 0, kBytes);
  if (ctx_) FinishContext(ctx_, out, kBytes);
}

void Sha256Hash::Hex(const unsigned char *digest, StrBuf *out) {
  out->Clear();
  HexEncodeLower(reinterpret_cast<const char *>(digest), kBytes, out);
}

// --- BLAKE3 ---

struct Blake3Hasher {
  blake3_hasher state;
};

Blake3Hasher *Blake3HasherNew() {
  Blake3Hasher *hasher = new Blake3Hasher;
  blake3_hasher_init(&hasher->state);
  return hasher;
}

void Blake3HasherUpdate(Blake3Hasher *hasher, const void *bytes, size_t n) {
  if (hasher) blake3_hasher_update(&hasher->state, bytes, n);
}

void Blake3HasherFinish(const Blake3Hasher *hasher, unsigned char *out) {
  if (!hasher) {
    std::memset(out, 0, kBlake3Bytes);
    return;
  }
  blake3_hasher_finalize(&hasher->state, out, kBlake3Bytes);
}

void Blake3HasherFree(Blake3Hasher *hasher) { delete hasher; }

void Blake3HashBuffer(const void *bytes, size_t n, unsigned char *out) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes, n);
  blake3_hasher_finalize(&hasher, out, kBlake3Bytes);
}
