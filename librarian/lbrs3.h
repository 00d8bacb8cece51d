// LbrS3: the archive of a depot with object-store settings (s3settings.h).
// It wraps the librarian of storage type 0, 1, 3, 7 or 9 (the "inner" one),
// which works on a local copy of the archive file as usual: the wrapper
// brings that copy in from the bucket before it is read or changed, puts it
// back after a change, and removes it again unless the settings keep local
// copies (fallback mode) or the copy was there before.
//
// The object key is the inner archive path from the depot's name on
// ("//depot/a.txt" in ".../root/depot/a.txt,v" gives "depot/a.txt,v"),
// with "/" separators, and in UTF-8 when the server is not in unicode mode
// (the path is then taken as ISO-8859-1).
//
// Transfers go through an S3Client. This build has none that reaches a
// service: the default client fails every transfer with "Script/Extension
// support not present in this build."; SetS3ClientFactory puts another in
// (the tests' client speaks to a stand-in service).
//
// Locking: the key lock ("s3lk", named by the key's MD5) is held exclusive
// while the local copy is fetched, replaced or removed, and shared while a
// read uses it.
//
// Ownership: the wrapper owns the inner librarian, its client and its lock;
// the server environment is borrowed. Thread rules: as Lbr.
#ifndef QF_LIBRARIAN_LBRS3_H_
#define QF_LIBRARIAN_LBRS3_H_

#include <memory>

#include "foundation/strdict.h"
#include "librarian/lbr.h"
#include "librarian/s3settings.h"

class ServerEnvironment;
class ServerLocks;
struct MessageId;

// What the wrapper needs of an object-store client. Each call returns true
// on success and adds its failure to *e.
class S3Client {
 public:
  virtual ~S3Client() = default;
  // The contents of file (open for reading) to the object key.
  virtual bool Upload(const StrPtr &key, FileSys *file, Error *e) = 0;
  // How many retries the last upload took.
  virtual int UploadRetries() { return 0; }
  // The object key into file (open for writing).
  virtual bool Download(const StrPtr &key, FileSys *file, Error *e) = 0;
  // The object's headers: at least "content-length" and "last-modified".
  virtual bool Stat(const StrPtr &key, StrBufDict *headers, Error *e) = 0;
  virtual bool Delete(const StrPtr &key, Error *e) = 0;
};

// The process-wide maker of clients (null: the build's failing client).
using S3ClientFactory = S3Client *(*)(const S3Settings &settings);
void SetS3ClientFactory(S3ClientFactory factory);
// A new client for settings from the factory in force.
S3Client *NewS3Client(const S3Settings &settings);

// The lock of one object key: entity "s3lk", named by the key's MD5 (32
// upper-case digits), the key as the lock file's content. Nothing without
// an environment.
class ArchiveLockGuard {
 public:
  ArchiveLockGuard(const ServerEnvironment *env, const StrPtr &key);
  ~ArchiveLockGuard();
  ArchiveLockGuard(const ArchiveLockGuard &) = delete;
  ArchiveLockGuard &operator=(const ArchiveLockGuard &) = delete;

  // exclusive or shared.
  void Lock(bool exclusive, Error *e);
  // Releases a held lock; the lock file stays.
  void Release(Error *e);
  int Held() const { return held_; }

 private:
  std::unique_ptr<ServerLocks> locks_;
  StrBuf key_;
  StrBuf name_;
  int held_ = 0;  // 0 none, 1 shared, 2 exclusive
};

class LbrS3 : public Lbr {
 public:
  // Takes inner; copies its type, file, unmapped name and revision.
  LbrS3(Lbr *inner, const S3Settings &settings, const ServerEnvironment *env);
  ~LbrS3() override;

  int GetArchiveSite() override { return kSiteObjectStore; }
  void Open(int mode, Error *e) override;
  void Write(const char *data, int length, Error *e) override;
  int Read(char *buffer, int size, Error *e) override;
  void Close(Error *e) override;
  bool Exists() override;
  int64_t GetModTime(Error *e) override;
  void SetModTime(int64_t seconds) override;
  void Checkin(Error *e) override;
  void Delete(Error *e) override;
  const StrPtr *GetFilePath() override;
  int64_t GetSize(Error *e) override;
  void CopyFrom(Lbr *source, Error *e) override;
  void FoldCase() override;

  const StrPtr &ObjectKey() const { return object_key_; }
  // The object key of the inner path under the unmapped name (see above).
  static void NormalisePath(const StrPtr &inner_path, const StrPtr &unmapped,
                            bool fold_case, bool unicode, StrBuf *key);

 private:
  bool IsRcs() const { return lbr_type_ == kRcs; }
  bool LocalExists();
  void MaybeDownload(Error *e);
  void Download(Error *e);
  void Upload(Error *e);
  // The file at path to the object key; failed names a failed transfer.
  bool UploadFile(const StrPtr *path, const MessageId &failed, Error *e);
  void DeleteLocal();
  // A status query into fresh headers; false (headers dropped) on failure.
  bool StatObject(Error *e);
  void Trace(const char *format, const StrPtr &arg);

  std::unique_ptr<Lbr> inner_;
  S3Settings settings_;
  std::unique_ptr<S3Client> client_;
  StrBuf object_key_;
  std::unique_ptr<ArchiveLockGuard> key_lock_;
  std::unique_ptr<StrBufDict> headers_;
  int open_mode_ = -1;
  bool keep_local_ = false;
  int debug_level_ = 0;
};

#endif  // QF_LIBRARIAN_LBRS3_H_
