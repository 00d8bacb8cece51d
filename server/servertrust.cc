/*
 * Checks another server's trust against the environment's trust_file, or against the host's
 * default trust file built from settings when trust_file is empty.
 */
#include "server/servertrust.h"

#include "foundation/error.h"
#include "foundation/hostinfo.h"
#include "server/serverenvironment.h"

void ServerEnvironment::SetRpcTrustFile(ServerTrustCheck *connection,
                                        Error *e) {
  StrBuf path;
  if (!trust_file.IsEmpty()) {
    path = trust_file;
  } else {
    HostInfo::TrustFilePath(&path, settings);
  }
  connection->CheckServerTrust(e, path);
}
