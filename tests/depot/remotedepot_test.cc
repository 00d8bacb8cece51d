// Remote depots end to end: the depot map of a test-kit root reaches a
// second server (qf-netpeer's depot mode, in another process, over its own
// test-kit root) through DmRemoteLbr and the remote-server connections.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/md5.h"
#include "foundation/tunabletable.h"
#include "foundation/ticketfile.h"
#include "librarian/lbr.h"
#include "net/dmremotelbr.h"
#include "net/dmremoteserver.h"
#include "net/dmremoteservertable.h"
#include "net/msgnet.h"
#include "schema/layouts.h"
#include "depot/depotmap.h"
#include "depot/rowfield.h"
#include "server/serverenvironment.h"
#include "tests/net/netkit.h"
#include "tests/server/filetypeword.h"
#include "tests/depot/remotepeer.h"
#include "tests/depot/revrow.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace {

using remotepeer::Md5Hex;
using remotepeer::Peer;
using remotepeer::PeerRoot;
using testkit::Text;

// Holds two roots: peer_root_ for the other process's data and root_, whose depot rows point at
// that process's port. MakeRoot can therefore run only once a Peer has reported its port.
class RemoteDepotTest : public testing::Test {
 protected:
  // The local root: depot "depot", remote "rem" and "rem2" at
  // localhost:port, "rem3" at LOCALHOST:port and "rem4" over TLS.
  void MakeRoot(int port) {
    const std::string at = std::to_string(port);
    Depot("depot", 0, "depot/...", "");
    // rem and rem2 use the same address string and so share one connection, while rem3 differs
    // only in case and gets its own.
    Depot("rem", 1, "//depot/...", "localhost:" + at);
    Depot("rem2", 1, "//depot/...", "localhost:" + at);
    Depot("rem3", 1, "//depot/...", "LOCALHOST:" + at);
    Depot("rem4", 1, "//depot/...", "ssl:localhost:" + at);
    root_.Open();
    Error e;
    map_ = std::make_unique<DepotMap>(root_.Dm(), &env_, &program_, nullptr, &e);
    ASSERT_EQ("", Text(e));
  }
  void Depot(const std::string &name, int type, const std::string &map,
             const std::string &extra) {
    ASSERT_TRUE(root_.Builder().Put("db.depot", {{"DPname", name},
                                                 {"DPtype", std::to_string(type)},
                                                 {"DPextra", extra},
                                                 {"DPmap", map}}));
  }
  std::unique_ptr<Lbr> LbrOf(const std::string &depot, const std::string &file,
                             const char *type = "text+C") {
    RevRow rev("//" + depot + "/" + file, "//depot/" + file, "1.1", type);
    Error e;
    std::unique_ptr<Lbr> lbr(map_->GetLbr(rev.Get(), &e));
    // EXPECT instead of ASSERT, because gtest's ASSERT macros return from the function and can
    // only be used in functions returning void.
    EXPECT_EQ("", Text(e));
    return lbr;
  }
  // Fetches "//depot/bin" into a temporary file; the error text.
  static std::string FetchBin(DmRemoteServer *server) {
    std::unique_ptr<FileSys> target(FileSys::NewByType(kFileTypeBinary));
    target->MarkTemporary();
    target->TempNameInTempDir();
    Error e;
    // The size "70000" is the length of the peer's //depot/bin.
    server->FetchFile(StrPtr("//depot/bin"), StrPtr("1.1"), StrPtr("70000"),
                      StrPtr("1"), StrPtr("//depot/bin"), target.get(), &e);
    return Text(e);
  }
  // The whole revision through Open, Read and Close; the errors in *e.
  static std::string ReadAll(Lbr *lbr, Error *e) {
    std::string out;
    lbr->Open(0, e);
    // Reads in 100000-byte blocks until a read returns 0 or less or the Error fails.
    std::vector<char> block(100000);
    while (!e->Failed()) {
      int got = lbr->Read(block.data(), static_cast<int>(block.size()), e);
      if (got <= 0) break;
      out.append(block.data(), static_cast<size_t>(got));
    }
    // Close reports into its own Error so that its messages do not mix into the caller's.
    Error ce;
    lbr->Close(&ce);
    return out;
  }

  testkit::CaseModeGuard case_mode_{CaseMode::Get()};
  PeerRoot peer_root_;
  ServerRoot root_;
  ServerEnvironment env_;
  const StrPtr program_{"quillfuse"};
  std::unique_ptr<DepotMap> map_;
};

TEST_F(RemoteDepotTest, RevisionsComeFromTheOtherServerExactly) {
  Peer peer("localhost:0", peer_root_.Dir());
  ASSERT_GT(peer.Port(), 0);
  MakeRoot(peer.Port());

  std::unique_ptr<Lbr> big = LbrOf("rem", "big");
  ASSERT_TRUE(dynamic_cast<DmRemoteLbr *>(big.get()));
  EXPECT_EQ(255, big->GetLbrType());
  EXPECT_TRUE(big->Exists());
  Error e;
  EXPECT_TRUE(ReadAll(big.get(), &e) == peer_root_.Big());
  EXPECT_EQ("", Text(e));
  // The peer numbers its accepted connections and logs each received message with its variables.
  EXPECT_EQ("accept 1", peer.Next("accept"));
  const std::string fetch = peer.Next("recv rmt-FileFetch");
  EXPECT_EQ("//depot/big", Peer::Var(fetch, "lbrFile"));
  EXPECT_EQ("1.1", Peer::Var(fetch, "lbrRev"));
  EXPECT_EQ("//depot/big", Peer::Var(fetch, "depotFile"));
  // With no user name in the environment the fetch is sent as "remote".
  EXPECT_EQ("remote", Peer::Var(fetch, "user"));

  StrBuf hex;
  int64_t count = 0;
  // Digest yields the MD5 hex and the byte count of the whole revision.
  big->Digest(&hex, nullptr, &count, nullptr, nullptr, &e);
  EXPECT_EQ("", Text(e));
  EXPECT_EQ(Md5Hex(peer_root_.Big()), hex.Text());
  EXPECT_EQ(static_cast<int64_t>(peer_root_.Big().size()), count);

  // "rem2" has the same address: the same connection, so the peer sees its
  // fetch with no accept before it.
  std::unique_ptr<Lbr> bin = LbrOf("rem2", "bin", "binary+F");
  EXPECT_TRUE(ReadAll(bin.get(), &e) == peer_root_.Binary());
  EXPECT_EQ("", Text(e));
  std::string line;
  // Skips peer lines until one that is an accept or names //depot/bin; the check below requires it
  // to be the fetch, so an accept first fails the test.
  while (!(line = peer.Next("")).empty() && line.rfind("accept", 0) != 0 &&
         Peer::Var(line, "lbrFile") != "//depot/bin") {
  }
  EXPECT_EQ(0u, line.rfind("recv rmt-FileFetch", 0)) << line;
  hex.Clear();
  bin->Digest(&hex, nullptr, nullptr, nullptr, nullptr, &e);
  EXPECT_EQ(Md5Hex(peer_root_.Binary()), hex.Text());
  // "rem3" differs in case only: a second connection.
  std::unique_ptr<Lbr> again = LbrOf("rem3", "bin", "binary+F");
  EXPECT_TRUE(ReadAll(again.get(), &e) == peer_root_.Binary());
  EXPECT_EQ("", Text(e));
  // The second accept of this peer, opened for rem3.
  EXPECT_EQ("accept 2", peer.Next("accept"));

  // Writing and deleting are refused.
  Error we;
  big->Open(1, &we);
  EXPECT_EQ("//depot/big - can't checkin remote file!", Text(we));
  Error de;
  big->Delete(&de);
  EXPECT_EQ("//depot/big - can't delete remote file!", Text(de));
}

TEST_F(RemoteDepotTest, FailuresNameTheDepot) {
  auto peer = std::make_unique<Peer>("localhost:0", peer_root_.Dir());
  const int port = peer->Port();
  ASSERT_GT(port, 0);
  MakeRoot(port);

  // A revision the other server lacks: its reason, then ours.
  std::unique_ptr<Lbr> none = LbrOf("rem", "none");
  Error e;
  ReadAll(none.get(), &e);
  EXPECT_TRUE(e.HasMessage(MsgNet::kRemoteOutput)) << Text(e);
  EXPECT_TRUE(e.HasMessage(MsgNet::kRemoteAccessFailed)) << Text(e);
  EXPECT_NE(std::string::npos,
            Text(e).find("Remote depot 'rem' archive access failed."));
  EXPECT_FALSE(none->IsOpen());

  // A stopped peer: the connect error, the refusal and the access message.
  peer.reset();
  std::unique_ptr<Lbr> big = LbrOf("rem", "big");
  Error stopped;
  ReadAll(big.get(), &stopped);
  EXPECT_TRUE(stopped.HasMessage(MsgNet::kRemoteRefused)) << Text(stopped);
  EXPECT_TRUE(stopped.HasMessage(MsgNet::kRemoteAccessFailed));
  EXPECT_GE(stopped.MessageCount(), 3);
  const std::string connect_error =
      "Remote depot 'rem' archive access failed.\n"
      "Remote server refused request. Please verify that service user is "
      "correctly logged in to remote server, then retry.\n"
      "TCP connect to localhost:" + std::to_string(port) + " failed.\n";
  // The message that names the depot comes first, then the refusal, then the TCP connect failure;
  // the system's text for ECONNREFUSED appears later.
  EXPECT_EQ(0u, Text(stopped).rfind(connect_error, 0)) << Text(stopped);
  EXPECT_NE(std::string::npos, Text(stopped).find(std::strerror(ECONNREFUSED)))
      << Text(stopped);

  // Restarted on the same port, the next fetch connects again.
  Peer restarted("localhost:" + std::to_string(port), peer_root_.Dir());
  ASSERT_EQ(port, restarted.Port());
  Error again;
  EXPECT_TRUE(ReadAll(big.get(), &again) == peer_root_.Big());
  EXPECT_EQ("", Text(again));
}

TEST_F(RemoteDepotTest, APeerWithoutProtocolLevelIsTooOld) {
  // The "early-error" option makes this peer fail in the way that is reported as a server too old
  // to support remote access.
  Peer peer("localhost:0", peer_root_.Dir(), {"early-error"});
  MakeRoot(peer.Port());
  std::unique_ptr<Lbr> big = LbrOf("rem", "big");
  Error e;
  ReadAll(big.get(), &e);
  EXPECT_EQ(
      "Remote depot 'rem' archive access failed.\n"
      "Remote server is too old to support remote access.  Install a new "
      "server.",
      Text(e));
}

TEST_F(RemoteDepotTest, UserFollowsThePeersLevel) {
  struct Case {
    const char *level;
    const char *later_user;
  };
  // A level 29 peer keeps getting "remote" even after the user name is set, while a level 30 peer
  // gets the configured "svc".
  const Case kCases[] = {{"level=29", "remote"}, {"level=30", "svc"}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.level);
    Peer peer("localhost:0", peer_root_.Dir(), {c.level});
    ServerEnvironment env;
    const std::string at = "localhost:" + std::to_string(peer.Port());
    const StrPtr address(at.c_str());
    const StrPtr depot("rem");
    // A DmRemoteServer built directly, with no depot map in between.
    DmRemoteServer server(depot, address, 0, &env, &program_);
    auto fetch = [&] {
      EXPECT_EQ("", FetchBin(&server));
      return Peer::Var(peer.Next("recv rmt-FileFetch"), "user");
    };
    EXPECT_EQ("remote", fetch());
    env.user_name = "svc";
    EXPECT_EQ(c.later_user, fetch());
  }
}

TEST_F(RemoteDepotTest, LoginChallengeIsAnsweredFromTheTicketFile) {
  struct Case {
    const char *name;
    bool ticket;
  };
  const Case kCases[] = {{"with a ticket", true}, {"without one", false}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Peer peer("127.0.0.1:0", peer_root_.Dir(), {"crypto=TOKEN1"});
    ServerEnvironment env;
    env.user_name = "svc";
    env.ticket_file = (peer_root_.Dir() + "/tickets.txt").c_str();
    // Clears the ticket file so that a ticket stored in the previous iteration is not read.
    std::remove(env.ticket_file.Text());
    if (c.ticket) {
      TicketFile tickets(env.ticket_file);
      Error te;
      tickets.StoreTicket(StrPtr("remote-svr"), StrPtr("svc"),
                          StrPtr("TICKET9"), false, &te);
      ASSERT_EQ("", Text(te));
    }
    const std::string at = "127.0.0.1:" + std::to_string(peer.Port());
    const StrPtr address(at.c_str());
    DmRemoteServer server(StrPtr("rem"), address, 0, &env, &program_);
    EXPECT_EQ("", FetchBin(&server));
    const std::string confirm = peer.Next("recv crypto-ok");
    if (c.ticket) {
      // The answer is MD5 hex of (MD5 hex of challenge then ticket) followed by the address, and
      // daddr is that address.
      EXPECT_EQ(Md5Hex(Md5Hex("TOKEN1TICKET9") + at),
                Peer::Var(confirm, "token"));
      EXPECT_EQ(at, Peer::Var(confirm, "daddr"));
    } else {
      EXPECT_EQ("", Peer::Var(confirm, "token"));
      EXPECT_EQ("<none>", Peer::Var(confirm, "daddr"));
    }
  }
}

TEST_F(RemoteDepotTest, JournalWaitEndsWithNoWaitOrWhenThePeerGoes) {
  struct Case {
    const char *option;
    bool dropped;
  };
  const Case kCases[] = {{"journal-nowait=99/0", false},
                         {"journal=99/0", true}};
  // The first peer only gives MakeRoot a port; each case then starts its own peer with the journal
  // option.
  Peer first("127.0.0.1:0", peer_root_.Dir());
  MakeRoot(first.Port());
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.option);
    Peer peer("127.0.0.1:0", peer_root_.Dir(), {c.option});
    const std::string at = "127.0.0.1:" + std::to_string(peer.Port());
    // This server is given the local root's table as an extra argument.
    DmRemoteServer server(StrPtr("rem"), StrPtr(at.c_str()), 0, &env_,
                          &program_, root_.Dm());
    Error e;
    server.Connect(true, &e);
    ASSERT_EQ("", Text(e));
    ASSERT_TRUE(server.Connection());
    // The position named lies far past this root's journal: only noWait or
    // the peer's going away ends the wait.
    server.Connection()->Dispatch();
    EXPECT_EQ(c.dropped, server.Connection()->IsDropped());
  }
}

// The other server's side of these is a peer that sends fixed bytes
// (qf-netpeer's send modes); its port.
int RawPeerPort(netkit::Child *peer) {
  // A raw peer reports "port N" on its first line; any other first line gives 0.
  const std::string line = peer->Line();
  return line.rfind("port ", 0) == 0 ? std::stoi(line.substr(5)) : 0;
}

TEST_F(RemoteDepotTest, ACompressedStreamThatCannotInflateEndsTheFetch) {
  netkit::Child peer({QF_NETPEER, "127.0.0.1:0", "send",
                      netkit::Hex(netkit::CompressThenGarbage())});
  const int port = RawPeerPort(&peer);
  ASSERT_GT(port, 0);
  const std::string at = "127.0.0.1:" + std::to_string(port);
  // The peer keeps the connection open: only the failed inflate can end the
  // fetch, and it must do so long before "net.maxwait" + 5 s.
  EXPECT_EXIT(
      {
        TunableTable::SetFromText(StrPtr("net.maxwait=2"));
        alarm(7);
        DmRemoteServer server(StrPtr("rem"), StrPtr(at.c_str()), 0, &env_,
                              &program_);
        std::fprintf(stderr, "[%s]\n", FetchBin(&server).c_str());
        std::exit(server.Connection() ? 1 : 0);
      },
      testing::ExitedWithCode(0),
      "\\[Remote depot 'rem' archive access failed.\nInflate failed!\\]");
}

TEST_F(RemoteDepotTest, ARefusalDuringConnectIsTheConnectError) {
  // The peer answers the connection only with its refusal, then closes.
  const std::string refusal = netkit::RpcFrame(
      {{"code0", std::to_string(MessageCode(kSeverityError, 1, 33, 6, 1))},
       {"fmt0", "Access for %user% denied."},
       {"user", "svc"},
       {"func", "client-Message"}});
  netkit::Child peer(
      {QF_NETPEER, "127.0.0.1:0", "send-close", netkit::Hex(refusal)});
  const int port = RawPeerPort(&peer);
  ASSERT_GT(port, 0);
  const std::string at = "127.0.0.1:" + std::to_string(port);
  env_.user_name = "svc";
  DmRemoteServer server(StrPtr("rem"), StrPtr(at.c_str()), 0, &env_,
                        &program_);
  EXPECT_EQ(
      "Remote depot 'rem' archive access failed.\n"
      "Remote server refused request. Please verify that service user is "
      "correctly logged in to remote server, then retry.\n"
      "Access for svc denied.",
      FetchBin(&server));
  // A refusal while connecting leaves no connection behind.
  EXPECT_FALSE(server.Connection());
}

TEST_F(RemoteDepotTest, BytesPastTheAnnouncedSizeFailTheFetch) {
  Peer peer("127.0.0.1:0", peer_root_.Dir());
  const std::string at = "127.0.0.1:" + std::to_string(peer.Port());
  DmRemoteServer server(StrPtr("rem"), StrPtr(at.c_str()), 0, &env_, &program_);
  struct Case {
    const char *size;  // announced for "//depot/bin", 70000 bytes long
    bool fails;
  };
  // -1 and 0 are what a revision row holds before its size is recorded.
  const Case kCases[] = {{"5", true},      {"69999", true}, {"70000", false},
                         {"70001", false}, {"-1", false},  {"0", false},
                         {"", false}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string("announced ") + c.size);
    std::unique_ptr<FileSys> target(FileSys::NewByType(kFileTypeBinary));
    // Not marked temporary, so the file can be checked with stat after the fetch; the loop removes
    // it itself.
    target->TempNameInTempDir();
    const std::string path = target->PathText()->Text();
    Error e;
    server.FetchFile(StrPtr("//depot/bin"), StrPtr("1.1"), StrPtr(c.size),
                     StrPtr("1"), StrPtr("//depot/bin"), target.get(), &e);
    struct stat st{};
    const bool kept = ::stat(path.c_str(), &st) == 0;
    if (c.fails) {
      EXPECT_EQ("Remote depot 'rem' archive access failed.\n"
                "Remote server sent more than the " + std::string(c.size) +
                    " bytes announced for '//depot/bin'.",
                Text(e));
      // On failure the partially written target must already have been removed.
      EXPECT_FALSE(kept) << "the partial file is left at " << path;
    } else {
      EXPECT_EQ("", Text(e));
      EXPECT_TRUE(kept);
      EXPECT_EQ(static_cast<off_t>(peer_root_.Binary().size()), st.st_size);
    }
    std::remove(path.c_str());
  }
}

}  // namespace
