// The storage step on a keyword revision whose archive lives on another
// server: its digest comes through the remote librarian.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/datamanager.h"
#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "foundation/error.h"
#include "foundation/tunabletable.h"
#include "schema/layouts.h"
#include "schema/tablelist.h"
#include "depot/rowfield.h"
#include "server/serverenvironment.h"
#include "server/serverlocks.h"
#include "upgrade/upgraderunner.h"
#include "tests/depot/remotepeer.h"
#include "tests/server/filetypeword.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Text;

TEST(BuildStorageRemoteTest, AKeywordArchiveOfARemoteDepotIsDigested) {
  TunableSnapshot tunables;
  // Keyword digests are not skipped, so the step has to fetch the archive in order to digest it.
  TunableTable::SetFromText(StrPtr("lbr.storage.skipkeyed=0"));
  remotepeer::PeerRoot peer_root;
  // Port 0 lets the peer choose a free port, which Port() then reports.
  remotepeer::Peer peer("127.0.0.1:0", peer_root.Dir());
  ASSERT_GT(peer.Port(), 0);
  ServerRoot root;
  // Depot type 1 with the peer's address in DPextra. Its map //depot/... is the archive path
  // served by the peer.
  ASSERT_TRUE(root.Builder().Put(
      "db.depot", {{"DPname", "rem"},
                   {"DPtype", "1"},
                   {"DPextra", "127.0.0.1:" + std::to_string(peer.Port())},
                   {"DPmap", "//depot/..."}}));
  root.Open();
  {
    DbTableLocker locker(root.Dm()->TableSet());
    DbTable *t = locker.GetDb(kTableRevtx, DbTable::kWrite);
    Error e;
    ASSERT_TRUE(t && locker.LockAll(&e)) << Text(e);
    OwnedRow row(DbRevRecordIo);
    const DbRecord &l = DbRevRecordIo;
    l.SetRowToStart(row.Get());
    RowField(l, "REdfile").SetText(row.Get(), StrPtr("//rem/keyed"));
    RowField(l, "RErev").SetInt(row.Get(), 1);
    RowField(l, "REtype").SetInt(row.Get(), TypeWord("text+k"));
    // The archive path differs from the revision's depot path; the storage row is keyed by the
    // archive path.
    RowField(l, "REafile").SetText(row.Get(), StrPtr("//depot/keyed"));
    RowField(l, "REarev").SetText(row.Get(), StrPtr("1.1"));
    // A compressed archive type under a keyword revision type, as in the local keyword cases.
    RowField(l, "REatype").SetInt(row.Get(), TypeWord("text+C"));
    t->Put(row.Get(), &e);
    ASSERT_EQ("", Text(e));
  }
  ServerEnvironment env;
  ServerLocks locks(&env);
  Error e;
  testing::internal::CaptureStdout();
  root.Dm()->RunUpgrade(&env, &locks, StrPtr("BuildStorage191"), &e);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ("", Text(e));
  // The digest and size are those of the peer's keyword file contents: MD5 in hex, the byte count,
  // and one reference.
  const std::string keyed = remotepeer::PeerRoot::Keyed();
  EXPECT_EQ(std::vector<std::string>{"//depot/keyed 1.1 1 " +
                                     remotepeer::Md5Hex(keyed) + " " +
                                     std::to_string(keyed.size()) + " -1"},
            root.Rows("db.storage", {"SRfile", "SRrev", "SRrefcount",
                                     "SRdigest", "SRsize", "SRserversz"}));
  // The peer's log shows it received a file fetch, so the digest came over the connection.
  EXPECT_NE("", peer.Next("recv rmt-FileFetch"));
  root.Close();
}

}  // namespace
