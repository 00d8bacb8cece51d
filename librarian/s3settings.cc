/*
 * Parses a depot's object-store settings text into the fields of S3Settings. Parse splits the text
 * at commas and reads the mode from the first word. It gathers the other words into name/value
 * pairs, where a repeated name takes the later value. It then fills each field through Take,
 * rejects names outside kNames and checks that the credentials give exactly one authentication
 * source. A failure adds one message and answers false; fields set before it keep their values.
 */
#include "librarian/s3settings.h"

#include <cstring>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/mangler.h"
#include "foundation/strtemplate.h"
#include "foundation/tunabletable.h"
#include "librarian/msgs3.h"

namespace {

// Size of the words array given to SplitWords: the mode word plus up to 24 settings.
constexpr int kMaxWords = 25;

// Any pair whose name is not listed here is reported as unknown once all the fields are taken.
constexpr const char *kNames[] = {
    "url",        "region",     "bucket", "accessKey", "secretKey", "token",
    "accessKeyX", "secretKeyX", "tokenX", "profile",   "role"};

using Pairs = std::vector<std::pair<StrBuf, StrBuf>>;

// Matches whole names byte for byte. Parse keeps the names unique, so the first match is the only
// one.
const StrBuf *Find(const Pairs &pairs, const char *name) {
  for (const auto &[n, v] : pairs) {
    if (n.SameBytes(StrPtr(name))) return &v;
  }
  return nullptr;
}

// The plain value of name, else the unscrambled one of its scrambled form.
bool Take(const Pairs &pairs, const char *name, const char *scrambled,
          StrBuf *out, Error *e) {
  // The plain form wins, so a scrambled form next to it is never unscrambled.
  if (const StrBuf *plain = Find(pairs, name)) {
    *out = *plain;
    return true;
  }
  const StrBuf *hidden = scrambled ? Find(pairs, scrambled) : nullptr;
  // With neither form present, out keeps its current value and this is not an error.
  if (!hidden) return true;
  const StrBuf key = TunableTable::TextValue(kTunLbrS3Scramblekey);
  Mangler().UnscrambleText(*hidden, key, out, e);
  return !e->Failed();
}

}  // namespace

bool S3Settings::Parse(const StrPtr &text, Error *e) {
  StrBuf work;
  char *words[kMaxWords];
  const int count = SplitWords(&work, text.Text(), words, kMaxWords, ',');
  // An empty text gives no words, so first is empty and ends in the invalid-mode message.
  const StrPtr first(count > 0 ? words[0] : "");
  if (first.SameBytes(StrPtr("s3")) || first.SameBytes(StrPtr("s3staggered"))) {
    mode = kStaggered;
  } else if (first.SameBytes(StrPtr("s3fallback"))) {
    mode = kFallback;
  } else {
    e->AddMessage(MsgS3::kInvalidMode).AddArg(first);
    return false;
  }

  Pairs pairs;
  for (int i = 1; i < count; ++i) {
    const char *colon = std::strchr(words[i], ':');
    StrBuf name(colon
                    ? StrPtr(words[i], static_cast<uint32_t>(colon - words[i]))
                    : StrPtr(words[i]));
    StrBuf value(StrPtr(colon ? colon + 1 : ""));
    bool replaced = false;
    // A repeated name keeps its first position but takes the last value: "region:a,region:b"
    // leaves one pair, region=b.
    for (auto &[n, v] : pairs) {
      if (n.SameBytes(name)) {
        v = value;
        replaced = true;
      }
    }
    if (!replaced) pairs.emplace_back(std::move(name), std::move(value));
  }

  // Take runs before the unknown-name check, so an unscrambling failure is reported ahead of an
  // unknown name.
  if (!Take(pairs, "url", nullptr, &url, e) ||
      !Take(pairs, "region", nullptr, &region, e) ||
      !Take(pairs, "bucket", nullptr, &bucket, e) ||
      !Take(pairs, "accessKey", "accessKeyX", &access_key, e) ||
      !Take(pairs, "secretKey", "secretKeyX", &secret_key, e) ||
      !Take(pairs, "token", "tokenX", &token, e) ||
      !Take(pairs, "profile", nullptr, &profile, e) ||
      !Take(pairs, "role", nullptr, &role, e)) {
    return false;
  }
  for (const auto &[n, v] : pairs) {
    bool known = false;
    for (const char *k : kNames) known = known || n.SameBytes(StrPtr(k));
    if (!known) {
      e->AddMessage(MsgS3::kUnknownParameter).AddArg(n);
      return false;
    }
  }

  // An empty value counts as absent, so "accessKey:" alone passes as no key.
  const bool has_key = !access_key.IsEmpty();
  const bool has_secret = !secret_key.IsEmpty();
  if (has_key != has_secret) {
    e->AddMessage(MsgS3::kKeyPairIncomplete);
    return false;
  }
  if (!token.IsEmpty() && !has_key) {
    e->AddMessage(MsgS3::kTokenWithoutKeys);
    return false;
  }
  // A key pair plus a role gives 2 and is rejected. A token adds nothing, because it is only
  // allowed with keys.
  const int sources = (has_key ? 1 : 0) + (profile.IsEmpty() ? 0 : 1) +
                      (role.IsEmpty() ? 0 : 1);
  if (sources != 1) {
    e->AddMessage(MsgS3::kOneSource);
    return false;
  }
  return true;
}
