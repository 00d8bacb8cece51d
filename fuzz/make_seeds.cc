// Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/), made
// by the project's own code: table files by the journal replayer, journal
// text by the journal writer and the schema tests' fixture, gzip streams by
// the gzip coder, ticket files by the ticket file itself. Run it when a
// reader's format changes:
//   qf-fuzz-seeds tests/schema/fixtures/roundtrip.jnl fuzz/corpus
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/dbjournal.h"
#include "foundation/error.h"
#include "foundation/gzipstream.h"
#include "foundation/strbuf.h"
#include "foundation/ticketfile.h"
#include "fuzz/fuzzkit.h"
#include "net/rpcbuffer.h"
#include "tests/support/rootkit.h"
#include "tool/review/vetrakinds.h"
#include "tool/review/vetratext.h"

namespace {

// Holds the absolute output root. main sets it from realpath before the first Seed call, and every
// seed path is built from it.
std::string out_dir;
// Counts the Seed calls that get past their write. main prints the total at the end.
int written = 0;

// Writes one seed to out_dir/target/name. The target directory is created on every call, so seeds
// can be made in any order.
void Seed(const std::string &target, const std::string &name,
          const std::string &bytes) {
  const std::string dir = out_dir + "/" + target;
  // The result is ignored on purpose: from the second seed of a target on, the directory already
  // exists. If creating it really failed, the WriteFile below fails and reports the path.
  mkdir(dir.c_str(), 0755);
  if (!fuzzkit::WriteFile(dir + "/" + name, bytes)) {
    fuzzkit::Fail("seeds", "cannot write " + dir + "/" + name);
  }
  ++written;
}

// Reads the whole file in binary mode. istreambuf_iterator copies every byte up to the end, NULs
// included.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fuzzkit::Fail("seeds", "cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the project's gzip coder over text and collects what it writes in 4096-byte passes. Errors
// collect in e and are checked once, after the loop.
std::string Gzip(const std::string &text) {
  GzipStream z;
  Error e;
  std::string out;
  char buf[4096];
  z.SetInput(text.data(), text.size());
  for (;;) {
    // Once all input has been taken, the end of input is declared one time only. Deflate can then
    // write the stream's end, and the InputFinished guard keeps later passes from declaring it
    // again.
    if (z.InputConsumed() && !z.InputFinished()) z.FinishInput();
    z.SetOutput(buf, sizeof buf);
    const int r = z.Deflate(&e);
    // OutputNext minus buf is how many bytes this pass wrote. This stays correct even when a pass
    // writes nothing.
    out.append(buf, static_cast<size_t>(z.OutputNext() - buf));
    // The loop stops only when Deflate returns 0, whatever it wrote on that last pass.
    if (r == 0) break;
  }
  if (e.Failed()) fuzzkit::Fail("seeds", "gzip failed");
  return out;
}

// A journal buffer whose write and read hooks do nothing. Records put through it stay in its own
// text, which Text() hands back, and no file is touched.
class TextJournal : public DbJournalBuf {
 public:
  void WriteText(const StrPtr &, Error *) override {}
  int ReadChunk(StrBuf *, Error *) override { return -1; }
};

// Control records as the journal writer writes them.
std::string ControlRecords() {
  TextJournal j;
  Error e;
  // The opening mark here and the closing kMarkEx mark at the end bracket the nx and dl records in
  // the text, in call order.
  j.PutMark(DbJournal::kMarkMx, &e, 7, 1700000000);
  DbJournalNx nx;
  nx.number = 3;
  nx.time = 1700000100;
  nx.text = "checkpoint";
  nx.numbers[0] = 42;
  nx.texts[0] = "ckp.1";
  j.PutNx(nx, &e);
  DbJournalDlPk dl;
  dl.op = DbJournal::kDl;
  dl.texts[0] = "db.have";
  dl.texts[1] = "//ws1/...";
  dl.number = 2;
  j.PutDlPk(dl, &e);
  j.PutMark(DbJournal::kMarkEx, &e, 7, 1700000200);
  // Each Put call shares e, so one check at the end covers all four records.
  if (e.Failed()) fuzzkit::Fail("seeds", "the journal writer failed");
  return std::string(j.Text().Text(), j.Text().Length());
}


// Plans of the peer-certificate target (see fuzz/peercert_fuzz.cc): flag
// bytes, the leaf's common name, its alternative names, the host and the
// address, and the changes of the leaf's bytes.
void PeerCertSeeds() {
  // The length is given because the bytes hold NULs. Built from a plain char pointer, the string
  // would stop at the first \x00, after two bytes instead of 17.
  const std::string localhost_names =
      std::string("\x02\x00localhost\n\x01\x7f\x00\x00\x01", 17);
  // Each plan starts with three flag bytes, given with an explicit length for the same reason. The
  // byte values are the peer-certificate target's to interpret.
  Seed("peercert", "trusted-chain",
       std::string("\x27\x00\x00", 3) + "localhost\n" + localhost_names +
           "localhost\n" + std::string("\x00\x00", 2));
  Seed("peercert", "untrusted-root",
       std::string("\xaa\x00\x00", 3) + "localhost\n" + localhost_names +
           "localhost\n" + std::string("\x00\x00", 2));
  // std::string("\x00", 1) yields one NUL byte. A bare "\x00" literal would add nothing.
  Seed("peercert", "self-signed",
       std::string("\x40\x00\x00", 3) + "localhost\n" +
           std::string("\x00", 1) + "localhost\n\xff\n");
  // The literal is split after \xff because the digit 1 that follows would otherwise be read as
  // part of the hex escape.
  Seed("peercert", "wildcard",
       std::string("\x25\x00\x00", 3) + "*.example.test\n" +
           std::string("\x00", 1) + "db.example.test\n\xff" "10.0.0.1\n");
  // The 19 bytes are 2 + "Edge\n" (5) + 1 + "a\0b\n" (4) + 2 + "abcde" (5). The splits end hex
  // escapes that would otherwise swallow the E and a that follow.
  Seed("peercert", "malformed-names",
       std::string("\x26\x00\x00", 3) + "edge\n" +
           std::string("\x03\x00" "Edge\n\x00" "a\0b\n\x03\x05" "abcde", 19) +
           "other\n\xff\n");
  Seed("peercert", "ipv6-address",
       std::string("\x65\x00\x00", 3) + "server\n" +
           std::string("\x02\x04\x02", 3) + std::string(15, '\0') + "\x01" +
           "elsewhere\n" + std::string("\x00\x01", 2));
  Seed("peercert", "expired-intermediate",
       std::string("\x27\x05\x00", 3) + "localhost\n" + localhost_names +
           "localhost\n" + std::string("\x00\x00", 2));
  Seed("peercert", "not-a-ca",
       std::string("\x2e\x80\x00", 3) + "localhost\n" + localhost_names +
           "localhost\n" + std::string("\x00\x00", 2));
  Seed("peercert", "stranger-signed",
       std::string("\x66\x40\x00", 3) + "localhost\n" + localhost_names +
           "localhost\n" + std::string("\x00\x00", 2));
  Seed("peercert", "changed-bytes",
       std::string("\xa6\x20\x03", 3) + "localhost\n" + localhost_names +
           "localhost\n" + std::string("\x00\x00", 2) +
           std::string("\x00\x40\x01\x01\x10\x80\x02\x00\x04", 9));
}

// One RPC variable as the send buffer writes it.
std::string RpcVar(const std::string &name, const std::string &value) {
  // Encodes through the real send buffer, so the seed's layout is whatever that buffer writes. The
  // bytes are copied out before the buffer goes away.
  RpcSendBuffer b;
  b.AddVar(StrPtr(name.data(), static_cast<uint32_t>(name.size())),
           StrPtr(value.data(), static_cast<uint32_t>(value.size())));
  const StrPtr bytes = b.Bytes();
  return std::string(bytes.Text(), bytes.Length());
}

// A frame header announcing n body bytes, with its check byte.
std::string RpcHeader(uint32_t n) {
  // Bytes 1 to 4 hold n, low byte first, and byte 0 is their XOR. For n = 10 the header is 0A 0A
  // 00 00 00.
  std::string h(5, '\0');
  for (int i = 0; i < 4; ++i) h[1 + i] = static_cast<char>(n >> (8 * i));
  h[0] = static_cast<char>(h[1] ^ h[2] ^ h[3] ^ h[4]);
  return h;
}

std::string RpcFrame(const std::string &body) {
  return RpcHeader(static_cast<uint32_t>(body.size())) + body;
}

// Raw deflate (no header, as the network buffer speaks it) ended by flush.
std::string RawDeflate(const std::string &bytes, int level, int flush) {
  // A windowBits of -15 asks zlib for raw deflate, with no zlib header or trailer. The output
  // string is sized from deflateBound plus 64 so that the single deflate call has room for
  // everything, flush included.
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fuzzkit::Fail("seeds", "no deflater");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64,
                  '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, flush);
  // Trims the string to what deflate actually wrote.
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// RPC frames whole and damaged the ways a peer's bytes can be, and
// compressed stretches of such frames.
void NetSeeds() {
  // A lone variable with no frame header. Later seeds use it as a leading variable or as an
  // unframed body.
  const std::string good = RpcVar("a", "x");
  // Two empty-named variables and a 4-byte value with NULs inside, ending in a func variable.
  const std::string call = RpcFrame(RpcVar("", "first") + RpcVar("", "second") +
                                    RpcVar("blob", std::string("n\0l\0", 4)) +
                                    RpcVar("func", "user-info"));
  std::string flipped = RpcFrame(RpcVar("func", "x"));
  // Flipping bit 4 of the check byte leaves the length bytes as they are, so the check no longer
  // matches them.
  flipped[0] = static_cast<char>(flipped[0] ^ 0x10);
  // A hand-spelled func variable: name, NUL, four bytes ending in 0x80, the value x and a NUL. The
  // explicit 9 keeps the NULs.
  std::string top_bit = good + std::string("func\0\0\0\0\x80", 9) + "x";
  top_bit += '\0';
  Seed("rpcparse", "call", call);
  Seed("rpcparse", "two-frames",
       RpcFrame(good + RpcVar("func", "x")) +
           RpcFrame(RpcVar("a", "1") + RpcVar("a", "2") + RpcVar("func", "y")));
  Seed("rpcparse", "body", good + RpcVar("", "arg") + RpcVar("func", "x"));
  // The announced length matches the 10 bytes that follow, but those bytes are not variables.
  Seed("rpcparse", "length-10", RpcHeader(10) + std::string(10, 'a'));
  // The header announces 536870911 (2^29 - 1) bytes, but only three follow.
  Seed("rpcparse", "length-too-big", RpcHeader(536870911) + "abc");
  Seed("rpcparse", "check-flipped", flipped);
  // The header announces 11 bytes, but only 4 arrive.
  Seed("rpcparse", "ends-in-body", RpcHeader(11) + "func");
  // After the name's NUL come only three bytes, where the value-without-nul seed below has four
  // before its value.
  Seed("rpcparse", "value-length-short",
       RpcFrame(good + std::string("func\0\x01\0", 7)));
  Seed("rpcparse", "value-without-nul",
       RpcFrame(good + std::string("func\0\1\0\0\0xy", 11)));
  Seed("rpcparse", "length-top-bit", RpcFrame(top_bit));
  // The name runs to the end of the frame with no terminating NUL.
  Seed("rpcparse", "name-without-nul", RpcFrame(good + "funcfuncfunc"));
  Seed("rpcparse", "no-func", RpcFrame(good + RpcVar("bb", "y")));
  // A peer that asks for compression and then sends no deflate data (0xFF
  // opens a block of the reserved type); and one whose deflate data is good.
  const std::string compress1 = RpcFrame(RpcVar("func", "compress1"));
  const std::string garbage(16, '\xff');
  Seed("rpcparse", "compress-garbage", compress1 + garbage);
  // The compress1 frame, then two calls deflated with a full flush, so the whole compressed
  // stretch can be inflated without a stream end.
  Seed("rpcparse", "compressed",
       compress1 + RawDeflate(call + call, Z_DEFAULT_COMPRESSION, Z_FULL_FLUSH));

  // This frame opens every dmremote stream.
  const std::string protocol =
      RpcFrame(RpcVar("server2", "30") + RpcVar("func", "protocol"));
  Seed("dmremote", "pipe-rows",
       protocol +
           RpcFrame(RpcVar("version", "3") + RpcVar("data", "row one") +
                    RpcVar("func", "dmr-DbPipe")) +
           RpcFrame(RpcVar("data", "row two") + RpcVar("func", "dmr-DbPipe")) +
           RpcFrame(RpcVar("depotFile0", "a") + RpcVar("error0", "held") +
                    RpcVar("depotFile9", "z") +
                    RpcVar("func", "dmr-GlobalLocked")) +
           RpcFrame(RpcVar("lockRec0", "l") + RpcVar("func", "dmr-GlobalLocks")) +
           RpcFrame(RpcVar("func", "release")));
  Seed("dmremote", "compress-garbage", protocol + compress1 + garbage);
  Seed("dmremote", "auth",
       RpcFrame(RpcVar("token0", "t0") + RpcVar("token1", "t1") +
                RpcVar("ticket1", "x") + RpcVar("strength", "1") +
                RpcVar("group0", "g") + RpcVar("protect0", "p") +
                RpcVar("ticketRec", "r") + RpcVar("func", "dmr-Auth")) +
           RpcFrame(RpcVar("token1", "s") + RpcVar("func", "dmr-Sequence")));
  Seed("dmremote", "errors",
       RpcFrame(RpcVar("data", "early") + RpcVar("func", "client-OutputError")) +
           RpcFrame(RpcVar("code0", "822221826") +
                    RpcVar("fmt0", "%text% and %'quoted'%") +
                    RpcVar("text", "peer") + RpcVar("func", "client-Message")) +
           RpcFrame(RpcVar("a", "1") + RpcVar("func", "client-FstatInfo")) +
           RpcFrame(RpcVar("pos", "5/10") + RpcVar("func", "journalWait")) +
           RpcFrame(RpcVar("serverAddress", "svr") + RpcVar("confirm", "ok") +
                    RpcVar("token", "t") + RpcVar("func", "client-Crypto")));

  // The forwarder: flags, the target's stream length (two bytes), the
  // target's stream, the client's. The target sets a flush mark, challenges
  // the login and ends; the client acknowledges, answers the login as a
  // plain client, as one that forges its own address, and as a forwarder
  // with two links before it.
  const std::string challenge =
      RpcFrame(RpcVar("serverAddress", "remote-svr") + RpcVar("token", "T1") +
               RpcVar("confirm", "crypto") + RpcVar("func", "client-Crypto"));
  const std::string target_stream =
      protocol +
      RpcFrame(RpcVar("fseq", "3000") + RpcVar("himark", "2000") +
               RpcVar("func", "flush1")) +
      challenge + RpcFrame(RpcVar("func", "release"));
  const std::string client_stream =
      RpcFrame(RpcVar("fseq", "3000") + RpcVar("himark", "1024") +
               RpcVar("func", "flush2")) +
      RpcFrame(RpcVar("token", "answer") + RpcVar("func", "crypto")) +
      RpcFrame(RpcVar("caddr", "127.0.0.9") + RpcVar("daddr", "127.0.0.8:1") +
               RpcVar("func", "crypto")) +
      RpcFrame(RpcVar("daddr0", "127.0.0.5:1") + RpcVar("dhash0", "AA") +
               RpcVar("daddr1", "127.0.0.6:1") + RpcVar("dhash2", "forged") +
               RpcVar("caddr2", "forged") + RpcVar("func", "crypto"));
  // The layout is the flags byte, then the target stream's length low byte first, then both
  // streams. For n = 300 the length bytes are 2C 01. Only lengths below 65536 fit in the two
  // bytes.
  const auto forwarder_seed = [&](char flags) {
    const size_t n = target_stream.size();
    return std::string(1, flags) + static_cast<char>(n & 0xFF) +
           static_cast<char>(n >> 8) + target_stream + client_stream;
  };
  Seed("rpcforwarder", "socket-client", forwarder_seed(0));
  Seed("rpcforwarder", "stdio-client-with-user", forwarder_seed(3));
  // The length bytes are zero, so the target's stream is empty. The client sends compress2, then
  // its stream as raw deflate.
  Seed("rpcforwarder", "compressing",
       std::string("\x02\x00\x00", 3) + RpcFrame(RpcVar("func", "compress2")) +
           RawDeflate(client_stream, Z_DEFAULT_COMPRESSION, Z_FULL_FLUSH));

  // The stdio transport: flags, piece size, the peer's bytes.
  const std::string stdio_frames = protocol + call + call;
  Seed("stdiotransport", "raw-closed", std::string("\x00\x07", 2) + call);
  Seed("stdiotransport", "frames-checked", std::string("\x13\x40", 2) +
                                               stdio_frames);
  Seed("stdiotransport", "frames-peer-stays", std::string("\x17\x00", 2) +
                                                  stdio_frames);
  Seed("stdiotransport", "raw-peer-stays", std::string("\x86\x02", 2) + call);
  Seed("stdiotransport", "frames-cut-short",
       std::string("\x01\x10", 2) + stdio_frames.substr(0, stdio_frames.size() - 3));

  // First byte: the transport's pass size; second: how many piece sizes
  // follow; then the sizes and the stream.
  const std::string frames = call + call + RpcFrame(good + RpcVar("func", "x"));
  const std::string flushed = RawDeflate(frames, Z_DEFAULT_COMPRESSION,
                                         Z_FULL_FLUSH);
  // The fuzz target reads 1 + byte % 8 piece sizes and makes each one 1 + b*b/8. Here the pass
  // size is 0 (all that fit), and there are two pieces: 1 + 4/8 = 1 and 1 + 25/8 = 4.
  Seed("netbufferinflate", "flushed",
       std::string("\x00\x01\x02\x05", 4) + flushed);
  // Passes of 3 bytes, and one piece of 1 + 64/8 = 9 bytes.
  Seed("netbufferinflate", "small-passes",
       std::string("\x03\x00\x08", 3) + flushed);
  // Pieces of 1 + 9/8 = 2 and 1 + 121/8 = 16 bytes. The stream is finished at level 9 and followed
  // by four stray bytes.
  Seed("netbufferinflate", "finished",
       std::string("\x00\x01\x03\x0b", 4) +
           RawDeflate(frames, 9, Z_FINISH) + "tail");
  // Passes of 7 bytes and one piece of 1 + 256/8 = 33 bytes. Level 0 gives stored blocks.
  Seed("netbufferinflate", "stored",
       std::string("\x07\x00\x10", 3) + RawDeflate(frames, 0, Z_SYNC_FLUSH));
  // One 4-byte piece over the first half of the flushed stream only.
  Seed("netbufferinflate", "cut-short",
       std::string("\x00\x00\x05", 3) + flushed.substr(0, flushed.size() / 2));
  // One piece of 1 + 65025/8 = 8129 bytes, the largest the target makes. Twenty thousand repeats
  // of one letter deflate to far fewer bytes.
  Seed("netbufferinflate", "repeats",
       std::string("\x00\x00\xff", 3) +
           RawDeflate(std::string(20000, 'q'), 6, Z_FULL_FLUSH));
}

}  // namespace

// Code-review keys and index entries as the merger's own writers spell
// them, with the offset 1000 (the target runs every input with offsets 0
// as well).
void VetraSeeds() {
  // The bytes 03 E8 in the middle are 1000, high byte first, followed by a final NUL.
  const std::string offset("\x00\x00\x03\xe8\x00", 5);
  // A key seed starts with byte 0, then the offset, the key, a newline and the JSON value.
  auto key = [&](const std::string &name, const std::string &k,
                 const std::string &value) {
    Seed("vetrarelocators", name, std::string(1, '\0') + offset + k + "\n" + value);
  };
  // An index entry seed starts with an odd byte, row << 1 | 1, where row is the id's place in
  // VetraIndexKindTable. For row 3 the byte is 7; a key seed's byte is 0.
  auto entry = [&](const std::string &name, int32_t id,
                   const std::string &word, const std::string &value) {
    uint8_t row = 0;
    while (VetraIndexKindTable[row].id != id) ++row;
    Seed("vetrarelocators", name,
         std::string(1, static_cast<char>(row << 1 | 1)) + offset + word +
             "\n" + value);
  };
  StrBuf a, b;
  // Each helper copies its StrBuf's text into a std::string right away, so a and b can be reused
  // from one call to the next.
  auto hex = [&](const char *text) {
    return std::string(hexEncode(StrPtr(text), false, &a));
  };
  auto inverted = [&](int32_t n) {
    return std::string(formatInvertedHex(n, &b));
  };
  key("review", "review-" + inverted(12),
      R"({"changes":[12,"13"],"versions":[{"change":"x","archiveChange":4,)"
      R"("testRuns":[1]}]})");
  key("comment", "comment-7",
      R"({"attachments":[1],"context":{"review":"3"},"topic":"reviews/4"})");
  key("activity", "activity-" + inverted(3),
      R"({"change":"5","description":"see //.vetra/attachments/0000000002-a.png",)"
      R"("link":[0,{"review":5}],"streams":["jobs-job12","sprint-3"],)"
      R"("target":"user bob","topic":"changes/5"})");
  // A dash right after the prefix, so the number part begins with a sign.
  key("fileinfo-sign", "fileInfo--12", "{}");
  key("fileinfo", "fileInfo-12-abc", R"({"review":"12"})");
  // The part after the prefix is not numeric.
  key("no-number", "comment-abc", "{}");
  key("ai", "ai-review-summary-1", R"({"01":{"s":1},"1":2,"topic":"t"})");
  key("jira", "jiraLinkage-1", R"({"title":"Review abc"})");
  key("project", "project-p", R"({"branches":[{"workflow":"x"},{"workflow":"3"}]})");
  // Two keys that differ only by a leading zero, as 01 and 1 do in the ai seed.
  key("user", "user-u", R"({"delayedComments":{"reviews/05":1,"reviews/5":2}})");
  key("count", "comment:count", "41");
  entry("index-other", 1301, hex("12"), "other-x");
  // A hex word of leading zeros, and a value whose number carries a sign.
  entry("index-sign", 1301, hex("007"), "other--1");
  // The value is the topic encoded with hexEncode's flag set, followed by two numbers.
  entry("index-topic", 1101, hex("reviews/12"),
        std::string(hexEncode(StrPtr("reviews/12"), true, &a)) + "-3-4");
  entry("index-jira", 1501, hex("job000001"), "vetra-jiraLinkage-12");
  entry("index-activity", 1003, hex("45"), "vetra-activity-" + inverted(3));
  entry("index-comment", 1102, hex("reviews/12"), "vetra-comment-0000000005");
  entry("index-fields", 1307, hex("change:12:main"), "db.review-" + inverted(1));
}

int main(int argc, char **argv) {
  // Anything but exactly two arguments prints the usage and exits with status 2.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FIXTURE.jnl OUT-DIR\n", argv[0]);
    return 2;
  }
  const std::string fixture = ReadFile(argv[1]);
  // realpath fails on a directory that does not exist. Its malloc'd result is copied into out_dir
  // and freed.
  char *real = realpath(argv[2], nullptr);
  if (!real) fuzzkit::Fail("seeds", std::string("no directory ") + argv[2]);
  out_dir = real;
  free(real);

  // Journal text: the fixture in pieces of a few records, and control
  // records. The first byte of a journal seed is the reader's chunk size.
  std::vector<std::string> lines;
  // Cuts the fixture after each newline that precedes "@pv@". For "@pv@ a\n@pv@ b\n" the first
  // find hits at 6, giving the piece "@pv@ a\n", and the rest becomes the last piece.
  for (size_t at = 0; at < fixture.size();) {
    size_t end = fixture.find("\n@pv@", at);
    end = end == std::string::npos ? fixture.size() : end + 1;
    lines.push_back(fixture.substr(at, end - at));
    at = end;
  }
  // Twelve pieces per seed, with n numbering the groups. Thirty pieces give records-0, records-1
  // and records-2, the last holding six.
  for (size_t i = 0, n = 0; i < lines.size(); i += 12, ++n) {
    std::string part;
    for (size_t k = i; k < i + 12 && k < lines.size(); ++k) part += lines[k];
    // The journal seed carries the chunk-size byte (63), and the replay seed has the same text
    // without it.
    Seed("journal", "records-" + std::to_string(n), std::string(1, 63) + part);
    Seed("replay", "records-" + std::to_string(n), part);
  }
  const std::string control = ControlRecords();
  Seed("journal", "control", std::string(1, 2) + control);
  // Takes the control text up to and including its first newline. If it had no newline, npos + 1
  // would wrap to 0 and nothing would be taken.
  Seed("replay", "markers",
       control.substr(0, control.find('\n') + 1) + lines[0]);

  // Table files: the fixture replayed into a root.
  const std::string &scratch = fuzzkit::ScratchDir();
  const std::string root = scratch + "/root";
  mkdir(root.c_str(), 0700);
  {
    // The braces end the session before the table files are read back from root.
    rootkit::RootSession session(root, 2);
    // An empty string means the replay succeeded.
    const std::string why = rootkit::ReplayJournal(&session, fixture, argv[1]);
    if (!why.empty()) fuzzkit::Fail("seeds", why);
  }
  const auto &tables = fuzzkit::kTableFileTables;
  for (size_t i = 0; i < std::size(tables); ++i) {
    // Keeps indices 0, 3, 6, 9 and so on.
    if (i % 3 != 0 && i != 6) continue;  // a few keep the corpus small
    // The first byte is the table's index in kTableFileTables, so the target knows which table the
    // file holds.
    Seed("tablefile", tables[i],
         std::string(1, static_cast<char>(i)) +
             ReadFile(root + "/" + tables[i]));
  }

  // Ticket files as the ticket file writes them.
  {
    const std::string path = scratch + "/tickets";
    Error e;
    const char *const entries[][3] = {
        {"host:1666", "alice", "0123456789ABCDEF0123456789ABCDEF"},
        {"10.0.0.1:1666", "bob:x", "FEDCBA"},
        {"ssl:edge:1666", "******", "AAAA"}};
    for (const auto &entry : entries) {
      // Every entry opens the same path with a fresh TicketFile, and the three share e, which is
      // checked once after the loop.
      TicketFile t{StrPtr(path.c_str())};
      t.StoreTicket(entry[0], entry[1], entry[2], false, &e);
    }
    if (e.Failed()) fuzzkit::Fail("seeds", "the ticket file failed");
    Seed("ticketfile", "three", ReadFile(path));
  }
  PeerCertSeeds();

  const std::string text =
      "//depot/main/src/a.c#3 - edit change 12 (text)\n"
      "//depot/main/src/b.c#1 - add change 14 (binary+F)\n";
  // Two bytes of run sizes, three that change one byte of the deflated
  // stream (its place as a fraction of the length, and the bits), then the
  // input.
  Seed("gzip", "stream", std::string("\x10\x20\x80\x00\x04", 5) + Gzip(text));
  // The explicit length keeps the three NUL bytes of the prefix.
  Seed("gzip", "empty-stream", std::string("\x01\x01\0\0\0", 5) + Gzip(""));
  // Text that was never gzipped, to exercise the coder's handling of a stream that is not gzip.
  Seed("gzip", "plain", std::string("\x03\x05\xFF\xF0\x01", 5) + text);
  std::string changed_crc = Gzip(text);
  // The last eight bytes of a gzip stream are the CRC-32 and then the length. This flips the low
  // bit of the CRC's first byte.
  changed_crc[changed_crc.size() - 8] ^= 0x01;
  Seed("gzip", "changed-crc",
       std::string("\x07\x09\xFF\xFF\x10", 5) + changed_crc);

  // Pattern, NUL, subject: 16 + 1 + 7 = 24 bytes.
  Seed("regexp", "groups", std::string("^(a|b)+[0-9]*c?$\0abba12c", 24));
  Seed("regexp", "words", std::string("\\<edit\\>.*(text|binary)\0") + text);
  // 17 pattern bytes, a NUL and 9 subject bytes make 27.
  Seed("regexp", "classes", std::string("[^/]+\\.(lck|map)$\0//x/y.map", 27));

  // The first byte becomes the fuzz target's first token room (byte % 8), here 3.
  Seed("json", "numbered",
       "\x03[404, \"NoSuchKey\", 503, \"SlowDown\", "
       "\"Throttled\"]");
  // A token room of 5, with escapes that the string decoder must turn into bytes.
  Seed("json", "nested",
       "\x05{\"a\": [1, -2.5e3, true, null], \"b\": {\"c\": "
       "\"\\u00e9\\ud83d\\ude00\\n\"}}");
  Seed("json", "patterns", "\x00[\"\\\\.tmp$\", \"^//depot/(a|b)/\"]");

  const std::string utf8 =
      "merge d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x98\x80\n";
  // Each charset seed starts with two control bytes, given with an explicit length because of the
  // NUL.
  Seed("charset", "utf8-to-utf16", std::string("\x00\x05", 2) + utf8);
  Seed("charset", "utf16-to-utf8",
       std::string("\x01\x07", 2) +
           std::string("\xFF\xFEh\0i\0 \0\xAC\x20=\xD8\x00\xDE", 16));
  Seed("charset", "utf8-validate", std::string("\x23\x03", 2) + utf8);
  Seed("charset", "utf8-to-latin1", std::string("\x04\x02", 2) + utf8);
  Seed("charset", "latin1-to-utf8", std::string("\x05\x01", 2) + "d\xE9j\xE0");

  Seed("options", "merge", std::string("\x01-t\0merge\0-f\0-y\0L\0R\0O", 24));
  Seed("options", "values",
       std::string("\x01-v\0db=3\0-j\0out.jnl\0-C1\0-u\0left\0a\0b\0c", 38));
  Seed("options", "kinds",
       std::string("\x02-n\0"
                   "12\0-e\0x\0-p+\0-d.\0--value=v\0--flag\0w",
                   36));

  // A leading byte, then newline-separated patterns and paths.
  Seed("pathpattern", "dots",
       "\x01//depot/.../*.c\n//depot/main/...\n//depot/main/src/a.c");
  Seed("pathpattern", "positional",
       "\x02//depot/%%1/x/%%2\n//depot/*/x/*\n//depot/a/x/b");
  // After the leading byte come mapping lines with different first characters, an "=" line,
  // another mapping, a "?" line, and then the paths to look up.
  Seed("viewmap", "client",
       "\x05 //depot/... //ws/...\n-//depot/tmp/... //ws/tmp/...\n"
       "+//depot/over/... //ws/...\n&//depot/d/... //ws/dd/...\n=\n"
       " //ws/... //other/...\n?\n//depot/a/b.c\n//ws/tmp/x\n//depot/over/y\n"
       "//ws/dd/z\n");
  Seed("viewmap", "stars",
       "\x12 //depot/*/src/%%1 //ws/%%1/*\n$//depot/x/... //ws/x/...\n=\n"
       "-//ws/... //ws/...\n?\n//depot/a/src/b\n//depot/x/q\n");

  NetSeeds();
  VetraSeeds();

  // The count covers every Seed call made, across all targets.
  std::printf("%d seeds written under %s\n", written, out_dir.c_str());
  return 0;
}
