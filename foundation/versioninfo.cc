/*
 * Builds the version banner into a cleared buffer: fixed notices, the version text of the OpenSSL
 * library linked at run time, an optional mode line, and a revision line made from the stored
 * build id and date.
 */
#include "foundation/versioninfo.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

constexpr uint32_t kMarkerLength = 4;

}  // namespace

void VersionInfo::FormatBanner(StrBuf *out, int mode) const {
  out->Clear();
  out->AppendText(
      "Quillmar - Tools for the metadata of version-control servers.\n"
      "Copyright Quillmar. All rights reserved.\n"
      "This product includes software developed by the OpenSSL Project\n"
      "for use in the OpenSSL Toolkit (http://www.openssl.org/)\n"
      "Version of OpenSSL Libraries: ");
  // The version of the library actually linked, not of the headers.
  out->AppendText(OpenSSL_version(OPENSSL_VERSION));
  out->AppendText(
      "\n"
      "See 'zq help [ -l ] legal' for additional license information on\n"
      "these licenses and others.\n");
  // kNoThreadingLine, like any value other than the two tested here, adds no mode line.
  if (mode == kThreadingBuiltIn) {
    out->AppendText("Parallel sync threading built-in.\n");
  } else if (mode == kNoMemoryManager) {
    out->AppendText("Using no memory manager.\n");
  }
  out->AppendText("Rev. ");
  const char *id = build_id_ ? build_id_ : "";
  const size_t id_length = std::strlen(id);
  // Skips the four-byte marker; a null id is read as empty, and an id shorter than the marker
  // prints nothing rather than reading past its end.
  out->AppendText(id + (id_length < kMarkerLength ? id_length : kMarkerLength));
  out->AppendText(" (");
  out->AppendText(build_date_ ? build_date_ : "");
  out->AppendText(").\n");
}
