// A "db.rev"-layout row for the depot map's tests.
#ifndef QF_TESTS_DEPOT_REVROW_H_
#define QF_TESTS_DEPOT_REVROW_H_

#include <string>

#include "schema/layouts.h"
#include "depot/rowfield.h"
#include "tests/server/filetypeword.h"

// A "db.rev"-layout row naming one revision and its archive.
class RevRow {
 public:
  RevRow(const std::string &dfile, const std::string &afile,
         const std::string &arev, const char *atype = "text+C")
      : row_(DbRevRecordIo) {
    RowField(DbRevRecordIo, "REdfile").SetText(row_.Get(), StrPtr(dfile.c_str()));
    RowField(DbRevRecordIo, "REafile").SetText(row_.Get(), StrPtr(afile.c_str()));
    RowField(DbRevRecordIo, "REarev").SetText(row_.Get(), StrPtr(arev.c_str()));
    RowField(DbRevRecordIo, "REatype").SetInt(row_.Get(), TypeWord(atype));
  }
  const char *Get() const { return row_.Get(); }

 private:
  OwnedRow row_;
};

#endif  // QF_TESTS_DEPOT_REVROW_H_
