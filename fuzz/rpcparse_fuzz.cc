// RPC bodies and frames from a peer. The bytes are parsed as one body, which
// must visit only names and values inside it, laid end to end with their
// NULs; and they are received as a stream of frames over an in-memory
// transport, where each header decides alone whether its frame arrives, an
// arrived body is the bytes that followed its header, and the receive buffer
// parses it exactly as the body parser does. A "compress1" frame switches
// the rest of the stream to deflate data, as the dispatcher does; from there
// on a receive gives a whole frame or fails, and a failed one leaves no
// unread input that a later receive would stumble on again.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "fuzz/fuzzkit.h"
#include "fuzz/memtransport.h"
#include "net/rpcbuffer.h"
#include "net/rpctransport.h"

namespace {

constexpr const char *kTarget = "rpcparse";

struct Visited {
  StrPtr name;
  StrPtr value;
};

void Collect(void *context, const StrPtr &name, const StrPtr &value) {
  static_cast<std::vector<Visited> *>(context)->push_back({name, value});
}

bool Inside(const StrPtr &text, const char *begin, size_t size) {
  return text.Text() >= begin &&
         text.Text() + text.Length() <= begin + size;
}

// Parses size bytes at data as a body and checks where every part lies.
bool ParseChecked(const char *data, size_t size, std::vector<Visited> *out) {
  RpcParseFault fault;
  const bool whole = ParseRpcVariables(data, size, Collect, out, &fault);
  const char *next = data;
  for (const Visited &v : *out) {
    if (!Inside(v.name, data, size) || !Inside(v.value, data, size)) {
      fuzzkit::Fail(kTarget, "a variable lies outside the body");
    }
    if (v.name.Text() != next || v.name.Text()[v.name.Length()] != '\0' ||
        v.value.Text() != v.name.Text() + v.name.Length() + 5) {
      fuzzkit::Fail(kTarget, "a variable does not follow the one before");
    }
    if (v.value.Text()[v.value.Length()] != '\0') {
      fuzzkit::Fail(kTarget, "a value without its NUL was accepted");
    }
    next = v.value.Text() + v.value.Length() + 1;
  }
  if (whole && next != data + size) {
    fuzzkit::Fail(kTarget, "a body parsed whole leaves bytes over");
  }
  if (!whole && (fault.name.Text() != next ||
                 fault.name.Text() + fault.name.Length() > data + size ||
                 fault.overrun < 0)) {
    fuzzkit::Fail(kTarget, "the fault names no variable of the body");
  }
  return whole;
}

// What the receive buffer made of a body must be what the parser visited.
void CheckReceived(RpcRecvBuffer *in, bool parsed, bool whole,
                   const std::vector<Visited> &visited) {
  if (parsed != whole) {
    fuzzkit::Fail(kTarget, "the receive buffer and the parser disagree");
  }
  const StrBuf &body = *in->Body();
  size_t args = 0;
  for (const Visited &v : visited) {
    if (v.name.IsEmpty()) {
      StrPtr *arg = in->Arg(static_cast<int>(args++));
      if (!arg || !arg->SameBytes(v.value) ||
          !Inside(*arg, body.Text(), body.Length())) {
        fuzzkit::Fail(kTarget, "an argument was lost or changed");
      }
      continue;
    }
    StrPtr *value = in->Vars()->Lookup(v.name);
    if (!value || !Inside(*value, body.Text(), body.Length())) {
      fuzzkit::Fail(kTarget, "a variable was lost");
    }
  }
  // A name given more than once finds its first value.
  for (size_t i = 0; i < visited.size(); ++i) {
    const Visited &v = visited[i];
    if (v.name.IsEmpty()) continue;
    bool first = true;
    for (size_t k = 0; k < i && first; ++k) {
      first = !visited[k].name.SameBytes(v.name);
    }
    if (first && !in->Vars()->Lookup(v.name)->SameBytes(v.value)) {
      fuzzkit::Fail(kTarget, "a look-up finds a later value");
    }
  }
  if (static_cast<size_t>(in->ArgCount()) != args) {
    fuzzkit::Fail(kTarget, "arguments that were never sent");
  }
}

// 1 when a whole frame starts at `at`, 0 when no header does, -1 otherwise.
int Expected(const unsigned char *data, size_t size, size_t at,
             int64_t *length) {
  if (size - at < 5) return 0;
  *length = RpcFrameLength(data + at);
  if (*length < 0) return -1;
  return size - at - 5 >= static_cast<size_t>(*length) ? 1 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  fuzzkit::Running running;
  fuzzkit::SmallNetBuffers();
  const char *bytes = reinterpret_cast<const char *>(data);

  std::vector<Visited> visited;
  ParseChecked(bytes, size, &visited);

  RpcTransport transport(new fuzzkit::MemoryTransport(bytes, size, 0));
  size_t at = 0;
  for (int frame = 0; frame < 64; ++frame) {
    RpcRecvBuffer in;
    Error receive_error, send_error;
    if (transport.ReceiveCompressed()) {
      const int got =
          transport.ReceiveMessage(&in, &receive_error, &send_error);
      if (got == 1) continue;
      if (transport.HasBufferedInput()) {
        fuzzkit::Fail(kTarget, "a failed receive left unread input");
      }
      break;
    }
    int64_t length = 0;
    const int expected = Expected(data, size, at, &length);
    const int got = transport.ReceiveMessage(&in, &receive_error, &send_error);
    if (got != expected) {
      fuzzkit::Fail(kTarget, "a frame header was judged apart from its bytes");
    }
    if (got != 1) {
      if (got < 0 && !receive_error.Failed()) {
        fuzzkit::Fail(kTarget, "a refused frame gave no error");
      }
      break;
    }
    const StrBuf &body = *in.Body();
    if (body.Length() != static_cast<uint64_t>(length) ||
        std::memcmp(body.Text(), bytes + at + 5, body.Length()) != 0) {
      fuzzkit::Fail(kTarget, "a body is not the bytes after its header");
    }
    at += 5 + static_cast<size_t>(length);

    std::vector<Visited> direct;
    const bool whole = ParseChecked(body.Text(), body.Length(), &direct);
    Error e;
    in.Parse(&e);
    CheckReceived(&in, !e.Failed(), whole, direct);
    StrPtr *func = e.Failed() ? nullptr : in.Vars()->Lookup(StrPtr("func"));
    if (func && func->SameBytes(StrPtr("compress1"))) {
      transport.StartReceiveCompression(&e);
    }
  }
  return 0;
}
