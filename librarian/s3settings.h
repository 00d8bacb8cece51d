// The object-store settings of a depot (its "DPobjaddr" text): a
// comma-separated list whose first word is the mode and whose other words
// are "name:value" (split at the first ":") or bare names. Double quotes
// group; two in a row stand for one.
//
//   mode      "s3" or "s3staggered" (the bucket is the archive's home; local
//             copies go after use), "s3fallback" (local copies stay too)
//   names     url region bucket accessKey secretKey token profile role, and
//             accessKeyX secretKeyX tokenX: the same three in scrambled form
//             (32 hexadecimal digits per 16 bytes), used only when the plain
//             one is absent, unscrambled under the text tunable
//             "lbr.s3.scramblekey"
// Exactly one authentication source must be given: the key pair (with an
// optional token), a profile or a role.
//
// Secrets: the settings text, the scramble key and every credential, plain
// or scrambled, stay out of messages, traces and logs.
#ifndef QF_LIBRARIAN_S3SETTINGS_H_
#define QF_LIBRARIAN_S3SETTINGS_H_

#include "foundation/strbuf.h"

class Error;

struct S3Settings {
  enum Mode : int { kNone = 0, kStaggered = 1, kFallback = 2 };

  // Parses text into the fields; false with the message in *e.
  bool Parse(const StrPtr &text, Error *e);

  int mode = kNone;
  StrBuf url;
  StrBuf region;
  StrBuf bucket;
  StrBuf access_key;
  StrBuf secret_key;
  StrBuf token;
  StrBuf profile;
  StrBuf role;
};

#endif  // QF_LIBRARIAN_S3SETTINGS_H_
