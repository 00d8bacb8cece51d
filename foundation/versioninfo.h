// A program's version record and the version banner that "-V" prints.
//
// The build identifier is stored behind a four-character what-string marker
// ("@(#)QUILLFUSE/NTX64/2026.1/3036235") so that tools that search binaries
// for the marker find it; the banner leaves the marker out. The record also
// carries the program's terms text, which the banner does not show.
//
// Thread rules: the record is constant; FormatBanner only reads it.
#ifndef QF_FOUNDATION_VERSIONINFO_H_
#define QF_FOUNDATION_VERSIONINFO_H_

#include "foundation/strbuf.h"

class VersionInfo {
 public:
  // Modes of FormatBanner: which threading line the banner carries.
  enum BannerMode : int {
    kThreadingBuiltIn = 0,  // "Parallel sync threading built-in."
    kNoThreadingLine = 1,
    kNoMemoryManager = 2,  // "Using no memory manager."
  };

  // The texts are static and not copied. build_id begins with the marker;
  // build_date reads yyyy/mm/dd.
  constexpr VersionInfo(const char *build_id, const char *build_date,
                        const char *terms)
      : build_id_(build_id), build_date_(build_date), terms_(terms) {}

  const char *BuildId() const { return build_id_; }
  const char *BuildDate() const { return build_date_; }
  const char *Terms() const { return terms_; }

  // *out becomes the banner, every line ending in "\n": the product line,
  // a legal notice, the OpenSSL notice with the linked library's version,
  // the licence pointer, the line of the mode, and
  // "Rev. <build id without marker> (<date>)."
  void FormatBanner(StrBuf *out, int mode) const;

 private:
  const char *build_id_;
  const char *build_date_;
  const char *terms_;
};

#endif  // QF_FOUNDATION_VERSIONINFO_H_
