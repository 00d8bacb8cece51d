// Message table of the object-store archives: the settings (subsystem 19),
// the wrapper (subsystem 2) and the missing client (subsystem 17). Texts and
// codes are fixed: logs and peers match on them.
#ifndef QF_LIBRARIAN_MSGS3_H_
#define QF_LIBRARIAN_MSGS3_H_

#include "foundation/error.h"

// Each entry's second MessageCode field counts the %name% arguments of its text: one for
// kUnknownParameter's %param%, none for the three credential checks.
class MsgS3 {
 public:
  // Settings.
  static constexpr MessageId kUnknownParameter{
      MessageCode(kSeverityError, 1, 1, 19, 131),
      "Unknown parameter '%param%'!"};
  static constexpr MessageId kInvalidMode{
      MessageCode(kSeverityError, 1, 1, 19, 132),
      "Invalid S3 mode[ '%mode%']!"};
  // The three credential checks take no arguments; their texts allow a key pair, optionally with a
  // token, or exactly one other source.
  static constexpr MessageId kKeyPairIncomplete{
      MessageCode(kSeverityError, 0, 1, 19, 158),
      "Both accessKey and secretKey must be set!"};
  static constexpr MessageId kTokenWithoutKeys{
      MessageCode(kSeverityError, 0, 1, 19, 159),
      "A token can only be provided when accessKey and secretKey are also "
      "set!"};
  static constexpr MessageId kOneSource{
      MessageCode(kSeverityError, 0, 1, 19, 160),
      "Only 1 authentication source may be provided (accessKey and "
      "secretKey, profile or role)!"};

  // The wrapper.
  static constexpr MessageId kUploadFailed{
      MessageCode(kSeverityError, 1, 33, 2, 142),
      "Upload [of '%s3path%' ]to s3 failed!"};
  // The wrapper codes, 142 to 147 and 150 of subsystem 2, use numbers that neither the librarian's
  // table nor the RCS table uses in that subsystem, so the three tables do not collide.
  static constexpr MessageId kDownloadFailed{
      MessageCode(kSeverityError, 1, 33, 2, 143),
      "Download [of '%s3path%' ]from s3 failed!"};
  static constexpr MessageId kCopyFailed{
      MessageCode(kSeverityError, 1, 33, 2, 144),
      "Copy [of '%s3path%' ]to s3 failed!"};
  static constexpr MessageId kStatFailed{
      MessageCode(kSeverityError, 1, 33, 2, 145),
      "Stat [of '%s3path%' ]from s3 failed!"};
  static constexpr MessageId kDeleteFailed{
      MessageCode(kSeverityError, 1, 33, 2, 146),
      "Delete [of '%s3path%' ]from s3 failed!"};
  // Takes no arguments, like kLockLoop below, so neither message names the object involved.
  static constexpr MessageId kOpenMode{
      MessageCode(kSeverityError, 0, 33, 2, 147),
      "Open mode not supported for S3!"};
  static constexpr MessageId kLockLoop{
      MessageCode(kSeverityError, 0, 33, 2, 150),
      "LbrS3 Lock loop detected in MaybeDownload()"};

  // The client this build has.
  static constexpr MessageId kNoClient{
      MessageCode(kSeverityFatal, 0, 33, 17, 19),
      "Script/Extension support not present in this build."};
};

#endif  // QF_LIBRARIAN_MSGS3_H_
