/*
 * Checks a borrowed name against the rules a caller selects with flag bits, scanning it once byte
 * by byte. The scan stops at the first rule broken and adds it to the Error. The exception is a
 * null directory, which is added and the scan goes on. With kBlankToUnderscore the scan also
 * writes "_" over white space in the name's own storage.
 */
#include "foundation/identifiervalidator.h"

#include <cstdint>

#include "foundation/msgidentifier.h"
#include "foundation/tunabletable.h"

namespace {

bool IsAsciiWhitespace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

void IdentifierValidator::Validate(int flags, Error *e) {
  const uint32_t n = name_.Length();
  // The limit comes from the dm.maxkey tunable and is checked whatever the flags are.
  if (n > static_cast<uint32_t>(TunableTable::Value(kTunDmMaxkey))) {
    e->AddMessage(MsgIdentifier::kTooLong);
    return;
  }
  // kLengthOnly must be the whole flag word: combined with any other bit, this shortcut is not
  // taken and the full scan runs.
  if (flags == kLengthOnly) return;

  unsigned char *p = reinterpret_cast<unsigned char *>(name_.Data());
  auto refuse = [&](const MessageId &id) { e->AddMessage(id).AddArg(name_); };

  if (!(flags & kDashAndNumeric) && n > 0 && p[0] == '-') {
    refuse(MsgIdentifier::kInitialDash);
    return;
  }
  if (n == 0 && !(flags & kAllowEmpty)) {
    e->AddMessage(MsgIdentifier::kEmpty);
    return;
  }

  // The scan stops at a NUL; "at the end" below means the counted end or
  // that NUL, and nothing at or past the counted end is read.
  auto at_end = [&](uint32_t i) { return i >= n || p[i] == 0; };
  auto is = [&](uint32_t i, char c) { return i < n && p[i] == c; };

  bool numeric = true;
  uint32_t i = 0;
  for (; i < n && p[i]; ++i) {
    const unsigned char c = p[i];
    // numeric stays true only while every byte read so far is a digit.
    if (c < '0' || c > '9') numeric = false;

    // Bytes below 0x20 and DEL are refused here; bytes 0x80 and above pass this check.
    if (c < 0x20 || c == 0x7F) {
      refuse(MsgIdentifier::kNonPrintable);
      return;
    }
    if (IsAsciiWhitespace(c)) {
      if (flags & kNoWhitespace) {
        refuse(MsgIdentifier::kWhitespace);
        return;
      }
      if (flags & kBlankToUnderscore) p[i] = '_';
      continue;
    }
    if (c == '@' || c == '#') {
      if (!(flags & kRevisionChars)) {
        refuse(MsgIdentifier::kRevisionChars);
        return;
      }
      continue;
    }
    if (c == '/') {
      if (!(flags & kPaths)) {
        refuse(MsgIdentifier::kSlashes);
        return;
      }
      if (flags & kAnySlash) continue;
      // With i > 0, a trailing slash or a "//" is a null directory: "a//b" and "a/" report it,
      // while a leading "/" (i == 0) does not.
      if (i > 0 && (at_end(i + 1) || p[i + 1] == '/')) {
        // Reported, but the scan goes on so that a worse fault still shows.
        refuse(MsgIdentifier::kNullDirectory);
      } else if (is(i + 1, '.') &&
                 (at_end(i + 2) || p[i + 2] == '/' ||
                  (p[i + 2] == '.' && (at_end(i + 3) || p[i + 3] == '/')))) {
        // A "/." or "/.." segment that ends the name or is followed by "/" is refused: "a/./b" and
        // "a/.." fail, while "a/.b" and "a/..b" pass.
        refuse(MsgIdentifier::kRelativePath);
        return;
      }
      continue;
    }
    if (!(flags & kWildcards) &&
        (c == '*' || (c == '.' && is(i + 1, '.') && is(i + 2, '.')))) {
      refuse(MsgIdentifier::kWildcards);
      return;
    }
    if ((flags & kNoPercent) && c == '%') {
      refuse(MsgIdentifier::kPercent);
      return;
    }
    if ((flags & kNoDoublePercent) && c == '%' && is(i + 1, '%')) {
      refuse(MsgIdentifier::kWildcards);
      return;
    }
    if ((flags & kNoComma) && c == ',') {
      refuse(MsgIdentifier::kCommas);
      return;
    }
    if ((flags & kNoEquals) && c == '=') {
      refuse(MsgIdentifier::kEquals);
      return;
    }
  }

  // i < n after the loop means the scan stopped on a NUL inside the counted length. The
  // purely-numeric test comes first, so "12\0x" is reported as purely numeric rather than as an
  // embedded NUL.
  if (!(flags & (kDashAndNumeric | kNumeric)) && numeric) {
    refuse(MsgIdentifier::kPurelyNumeric);
  } else if (!(flags & kEmbeddedNull) && i < n) {
    refuse(MsgIdentifier::kEmbeddedNull);
  }
}
