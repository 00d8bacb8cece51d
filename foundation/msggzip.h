// Message table of the gzip stream and of the text files built on it (texts
// and codes are fixed: peers and logs match on them).
#ifndef QF_FOUNDATION_MSGGZIP_H_
#define QF_FOUNDATION_MSGGZIP_H_

#include "foundation/error.h"

class MsgGzip {
 public:
  // The raw coders of zlib failed to start, step or end (fatal).
  static const MessageId kDeflateInitFailed;
  static const MessageId kDeflateFailed;
  static const MessageId kDeflateEndFailed;
  static const MessageId kInflateInitFailed;
  // A step of the inflater failed: the deflate data are corrupt (fatal).
  static const MessageId kInflateFailed;
  // The data do not start with a gzip header for deflate (fatal).
  static const MessageId kBadMagic;
  // A gzip file ended before its deflate data did (error).
  static const MessageId kUnexpectedEof;
  // The trailer's CRC-32 or length differs from the inflated data: the
  // file or stream is damaged (error; the name of the file, when known).
  static const MessageId kTrailerMismatch;

  // A converter met an unconvertible character, or the file ended inside a
  // character: the line counter and the path (warning).
  static const MessageId kTranslationFailed;
  // A conversion produced nothing because only part of a character was
  // there (info).
  static const MessageId kPartialCharacter;
};

#endif  // QF_FOUNDATION_MSGGZIP_H_
