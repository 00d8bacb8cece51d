// The object-store side of the librarian tests: the stand-in object service
// (qf-s3service) run as a child of the test, plain HTTP requests to it, and
// an S3Client that speaks to it, for SetS3ClientFactory.
//
// Traffic goes to 127.0.0.1 only; the service ends by itself when the test
// lets go of it (its standard input closes), after a minute, or after
// 10,000 requests.
#ifndef QF_TESTS_SUPPORT_S3KIT_H_
#define QF_TESTS_SUPPORT_S3KIT_H_

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "librarian/lbrs3.h"

namespace s3kit {

// The service, started with a fresh storage directory of its own, which
// is removed once it has ended.
class Service {
 public:
  // limit: the requests after which it ends (0: its default).
  explicit Service(long limit = 0);
  ~Service();
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;

  bool Started() const { return port_ > 0; }
  int Port() const { return port_; }
  // "http://127.0.0.1:PORT", the settings' "url".
  std::string Url() const;
  // The directory the objects live in (as DIR/BUCKET/KEY).
  const std::string &Dir() const { return dir_; }
  // The stored bytes of an object, read from the directory.
  std::optional<std::string> Object(const std::string &bucket,
                                    const std::string &key) const;
  // The next n requests of method answer 503.
  void FailNext(const std::string &method, int n);
  // The requests served so far, "METHOD TARGET STATUS" each.
  std::vector<std::string> Log();
  // Closes its standard input and waits; its exit status (-1 when it did
  // not exit normally).
  int Stop();

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  int status_ = -1;
  std::string dir_;
};

struct Reply {
  int status = -1;                             // -1: no complete answer
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// One request to 127.0.0.1:port, target sent as it is.
Reply Request(int port, const std::string &method, const std::string &target,
              const std::string &body = "");

// target with every byte outside letters, digits and "-._~/," as %XX.
std::string Encode(const std::string &target);

// The client of the settings' "url" (an http URL of 127.0.0.1) and bucket.
// Objects are "/BUCKET/KEY"; a 503 is retried up to three times, and
// UploadRetries tells how many retries the last upload took.
class HttpClient : public S3Client {
 public:
  explicit HttpClient(const S3Settings &settings);
  bool Upload(const StrPtr &key, FileSys *file, Error *e) override;
  int UploadRetries() override { return upload_retries_; }
  bool Download(const StrPtr &key, FileSys *file, Error *e) override;
  bool Stat(const StrPtr &key, StrBufDict *headers, Error *e) override;
  bool Delete(const StrPtr &key, Error *e) override;

 private:
  // The request with its retries; false (the failure in *e) unless the
  // answer is one of ok and ok2.
  bool Send(const char *method, const StrPtr &key, const std::string &body,
            int ok, int ok2, Reply *reply, int *retries, Error *e);

  std::string url_;
  int port_ = 0;  // 0: the url names no service on 127.0.0.1
  std::string bucket_;
  int upload_retries_ = 0;
};

// For SetS3ClientFactory.
S3Client *NewHttpClient(const S3Settings &settings);

}  // namespace s3kit

#endif  // QF_TESTS_SUPPORT_S3KIT_H_
