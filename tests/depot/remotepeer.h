// The other server of the remote-depot tests: a test-kit root with a few
// revisions (PeerRoot), served by qf-netpeer in depot mode in another
// process (Peer), whose output lines the test reads in order.
#ifndef QF_TESTS_DEPOT_REMOTEPEER_H_
#define QF_TESTS_DEPOT_REMOTEPEER_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/md5.h"
#include "librarian/lbr.h"
#include "depot/depotmap.h"
#include "server/serverenvironment.h"
#include "tests/net/netkit.h"
#include "tests/server/filetypeword.h"
#include "tests/server/serverroot.h"
#include "tests/support/testkit.h"

namespace remotepeer {

inline std::string Md5Hex(const std::string &bytes) {
  MD5 md5;
  md5.AddBytes(bytes.data(), bytes.size());
  StrBuf hex;
  md5.FinishHex(&hex);
  return hex.Text();
}

// The other server's root: "//depot/big" (3 MB of text+C), "//depot/bin"
// (binary+F) and "//depot/keyed" (text+C with a keyword in it, the archive
// of a "+k" revision), each at 1.1.
class PeerRoot {
 public:
  PeerRoot() {
    for (int i = 0; big_.size() < 3 * 1024 * 1024; ++i) {
      big_ += "line " + std::to_string(i) + " of the big text revision\n";
    }
    for (int i = 0; i < 70000; ++i) binary_.push_back(static_cast<char>(i * 7));
    EXPECT_TRUE(root_.Builder().Put(
        "db.depot", {{"DPname", "depot"}, {"DPtype", "0"}, {"DPmap", "depot/..."}}));
    root_.Open();
    ServerEnvironment env;
    const StrPtr program("test");
    Error e;
    DepotMap map(root_.Dm(), &env, &program, nullptr, &e);
    Write(&map, "//depot/big", "text+C", big_);
    Write(&map, "//depot/bin", "binary+F", binary_);
    Write(&map, "//depot/keyed", "text+C", Keyed());
    root_.Close();
  }
  const std::string &Dir() const { return root_.Dir(); }
  const std::string &Big() const { return big_; }
  const std::string &Binary() const { return binary_; }
  static std::string Keyed() { return "keyed $Id$ text\n"; }

 private:
  void Write(DepotMap *map, const char *file, const char *type,
             const std::string &text) {
    Error e;
    std::unique_ptr<Lbr> lbr(map->LbrForArchive(StrPtr(file), StrPtr("1.1"),
                                                TypeWord(type), 1, nullptr, &e));
    ASSERT_TRUE(lbr) << testkit::Text(e);
    lbr->Open(1, &e);
    lbr->Write(text.data(), static_cast<int>(text.size()), &e);
    lbr->Close(&e);
    lbr->Checkin(&e);
    ASSERT_EQ("", testkit::Text(e));
  }

  ServerRoot root_;
  std::string big_;
  std::string binary_;
};

// qf-netpeer in depot mode; its output lines are read in order.
class Peer {
 public:
  Peer(const std::string &port, const std::string &root,
       const std::vector<std::string> &options = {})
      : child_(Args(port, root, options)) {
    std::string line = child_.Line();
    if (line.rfind("port ", 0) == 0) port_ = std::stoi(line.substr(5));
  }
  int Port() const { return port_; }
  // The next line that starts with prefix ("" when the output ends first).
  std::string Next(const std::string &prefix) {
    for (std::string line; !(line = child_.Line()).empty();) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }
  // The value of name in a logged "recv" line.
  static std::string Var(const std::string &line, const std::string &name) {
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "<none>";
    at += name.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
  }

 private:
  static std::vector<std::string> Args(const std::string &port,
                                       const std::string &root,
                                       const std::vector<std::string> &options) {
    std::vector<std::string> args = {QF_NETPEER, port, "depot", root};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }
  netkit::Child child_;
  int port_ = 0;
};

}  // namespace remotepeer

#endif  // QF_TESTS_DEPOT_REMOTEPEER_H_
