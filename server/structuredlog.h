// StructuredLog: one structured server log, configured by the configurables
// "serverlog.<attribute>.<n>": its file path (split into directory, base
// name and extension), its record format, the event types it captures (a
// 27-bit mask over the event types of schema/logschema.h), its size limit
// and how many rotated files it keeps.
//
// A log here checks its settings, writes text its callers queue through a
// log-file writer (the error reporter's log-file target, opened and closed
// around each write) and rotates its file. Rotated files are named from the
// base name, "-", a number and the extension ("logs/audit-3.csv"); the
// number comes from the files present. The separator is "/" throughout; a
// backslash is an ordinary character of a name.
//
// Files, in the log's directory:
//   <base>.<ext>          the current log file
//   <base>-<n>.<ext>      rotated files, n rising with each rotation
//   <base>.<ext>.state    optional; its first number is the first rotated
//                         number not yet consumed: older ones may go, it
//                         and later ones are kept
//
// Ownership: the log owns its writer; the data manager is borrowed.
//
// Thread rules: one thread per log. Processes sharing a log coordinate
// through the "meta"/"logrotate" server lock (ServerEnvironment).
#ifndef QF_SERVER_STRUCTUREDLOG_H_
#define QF_SERVER_STRUCTUREDLOG_H_

#include <cstdint>
#include <memory>

#include "foundation/errorreporter.h"
#include "foundation/strbuf.h"

class DataManager;
class Error;

class StructuredLog {
 public:
  enum Format : int {
    kFormatUnset = 0,
    kFormatTxt = 1,
    kFormatCsv = 2,
    kFormatXml = 3,
    kFormatJson = 4,
    kFormatJnl = 5,
  };

  // Empty texts, version -1 (the newest), no format, no events, no writer,
  // no size limit, keep every rotated file.
  StructuredLog(DataManager *dm, int number);
  StructuredLog(const StructuredLog &) = delete;
  StructuredLog &operator=(const StructuredLog &) = delete;
  ~StructuredLog();

  // A name given before SetPath is kept; otherwise the path names the log.
  void SetName(const StrPtr &name);
  void SetPath(const StrPtr &path);
  // "txt", "csv", "xml", "json", "jnl" (exact); any other text changes
  // nothing.
  void SetFormat(const StrPtr &format);
  // A comma-separated list of event names, each trimmed of blanks.
  void SetEvents(const StrPtr &events);
  // ORs the event types of one name (or of a decimal type 0-26) into the
  // mask; an unknown name adds nothing.
  void AddEvent(const StrPtr &name);
  // The events a log captures when none are configured, by its base name.
  void SetDefaultEvents();
  // With a path: settles the format (from the extension, csv by default)
  // and the events (by the base name when none), and marks the log opened.
  void Init();
  // Init, then a writer on the log file. A path the writer cannot prepare
  // is reported through the process-wide reporter and leaves no writer.
  void Open();

  // Whether any event is captured.
  bool HasEvents() const { return mask_ != 0; }
  // Whether event type is captured.
  bool HasEvent(int type) const;

  // The file of generation n: n -1 is the current file, n 0 or more a
  // rotated one. The directory is left out when it is ".".
  void FileName(StrBuf *out, int n) const;
  // Whether text names this log's file (a file name alone, or in the log's
  // directory), current or rotated; a rotated name sets *number.
  bool ParseRotatedName(const StrPtr &text, int *number) const;

  // Queues formatted records for the next flush.
  void Queue(const StrPtr &text);
  // Writes the queued text through the writer. Unless no_rotation_check is
  // set, a log with a size limit whose file has reached it is marked for
  // rotation: 1, else 0.
  int Flush(int no_rotation_check);
  // Renames the current file to the next rotated name and removes rotated
  // files beyond the retain count. An empty file is left alone, as is one
  // marked for rotation that is below its limit again (another process
  // rotated it meanwhile).
  void Rotate(Error *e);
  // The lowest and the next rotation number from the directory's files
  // (-1 for none); the current file counts as number 0 for lowest and adds
  // one to next.
  void ScanRotations(int *lowest, int *next, Error *e);
  // Removes rotated files from lowest up, keeping the retain count and
  // every number from the state file's first number on.
  void PruneRotations(int lowest, int next, Error *e);

  void SetSizeLimit(int64_t bytes) { size_limit_ = bytes; }
  void SetRetain(int count) { retain_ = count; }
  void SetVersion(int version) { version_ = version; }
  void SetWriter(std::unique_ptr<ErrorReporter> writer);

  int Number() const { return number_; }
  const StrBuf &Name() const { return name_; }
  const StrBuf &Path() const { return path_; }
  const StrBuf &Directory() const { return directory_; }
  const StrBuf &BaseName() const { return base_name_; }
  const StrBuf &Extension() const { return extension_; }
  const StrBuf &Events() const { return events_; }
  int GetFormat() const { return format_; }
  uint32_t Mask() const { return mask_; }
  bool Opened() const { return opened_ != 0; }
  bool RotatePending() const { return rotate_pending_ != 0; }
  ErrorReporter *Writer() const { return writer_.get(); }
  // Bytes queued and not yet written.
  int64_t BufferSize() const { return pending_.Length(); }

 private:
  // FileName; with dot_directory a directory "." is written out too.
  void Compose(StrBuf *out, int n, bool dot_directory) const;

  DataManager *dm_;
  int number_;
  StrBuf name_;
  int32_t name_given_ = 0;
  StrBuf path_;
  StrBuf directory_;
  StrBuf base_name_;
  StrBuf extension_;
  StrBuf events_;
  StrBuf pending_;
  int32_t opened_ = 0;
  int32_t format_ = kFormatUnset;
  uint32_t mask_ = 0;
  std::unique_ptr<ErrorReporter> writer_;
  int64_t size_limit_ = 0;
  int32_t rotate_pending_ = 0;
  int32_t retain_ = 0;
  int32_t version_ = -1;
};

// The configurable check of "serverlog.<attribute>.<n>" (see
// ValidateConfigurable): the file name, the events, the format and the
// numbers of one log setting.
void CheckStructuredLogSetting(DataManager *dm, const StrPtr &attribute, int n,
                               const StrPtr &value, Error *e);

#endif  // QF_SERVER_STRUCTUREDLOG_H_
