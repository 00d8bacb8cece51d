// The body of one RPC message: the buffer that builds an outgoing one and
// the buffer that holds and parses an incoming one.
//
// Body layout: a sequence of variables, each (little-endian):
//   size  field
//      n  name (no NUL inside; empty for a positional argument)
//      1  NUL
//      4  value length V (a receiver refuses the top bit set)
//      V  value bytes (any bytes, NUL included)
//      1  NUL
// A name may occur more than once; look-ups find the first. "func" names the
// function of a call and is written last.
//
// Values of secret variables (see IsSecretRpcName) never reach a trace.
#ifndef QF_NET_RPCBUFFER_H_
#define QF_NET_RPCBUFFER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"

// Whether a variable of this name carries a secret: names beginning
// "token", "ticket", "password" or "secret", or ending "Key".
bool IsSecretRpcName(const StrPtr &name);

// Where a body stopped parsing.
struct RpcParseFault {
  StrPtr name;         // the refused variable's name (up to the body's end)
  int64_t overrun = 0;  // how far it would pass the end of the body
};

// Splits size bytes at data into variables, calling visit(context, name,
// value) for each in order; the texts point into data. Returns true when the
// whole body parsed; otherwise fills *fault and returns false after the
// variables before the refused one. Reads nothing outside [data, data+size).
using RpcVariableVisitor = void (*)(void *context, const StrPtr &name,
                                    const StrPtr &value);
bool ParseRpcVariables(const char *data, size_t size,
                       RpcVariableVisitor visit, void *context,
                       RpcParseFault *fault);

// The body is built behind room for the frame header, so that the transport
// can send header and body as one write. A borrowed value is not copied in:
// the body keeps its place (the bytes around it are built as usual) and the
// transport sends it from the caller's memory.
class RpcSendBuffer {
 public:
  static constexpr uint32_t kHeaderRoom = 5;

  RpcSendBuffer() { frame_.Alloc(kHeaderRoom); }

  void AddVar(const StrPtr &name, const StrPtr &value);
  void AddVar(const char *name, const StrPtr &value) {
    AddVar(StrPtr(name), value);
  }
  // As AddVar, without copying the value: it must stay where it is, and
  // unchanged, until the message is sent or the buffer cleared.
  void AddBorrowedVar(const StrPtr &name, const StrPtr &value);
  // Opens a variable; the caller appends its value to Body(), then CloseVar.
  void StartVar(const StrPtr &name);
  void CloseVar();
  // Every named variable of a received message but "data" and "func".
  void CopyVarsFrom(StrDict *received);
  void Clear() {
    frame_.SetLength(kHeaderRoom);
    open_at_ = 0;
    borrowed_.clear();
  }
  void Release() {
    frame_ = StrBuf();
    frame_.Alloc(kHeaderRoom);
    open_at_ = 0;
    borrowed_ = std::vector<Borrowed>();
  }
  // Appending to it appends to the body.
  StrBuf *Body() { return &frame_; }
  // The whole body (borrowed values are copied in first).
  StrPtr Bytes() {
    Flatten();
    return StrPtr(frame_.Text() + kHeaderRoom, frame_.Length() - kHeaderRoom);
  }
  // The body's length, borrowed values included.
  uint64_t Length() const;
  bool HasBorrowed() const { return !borrowed_.empty(); }
  // Copies the borrowed values in.
  void Flatten();
  // The header room followed by the body, in the order they are sent: put
  // is called with each stretch built here and each borrowed value.
  template <typename Put>
  void ForEachPiece(Put put) const {
    uint32_t at = 0;
    for (const Borrowed &b : borrowed_) {
      put(frame_.Text() + at, b.at - at);
      put(b.data, b.length);
      at = b.at;
    }
    put(frame_.Text() + at, frame_.Length() - at);
  }
  // The header room followed by the body; whole only without borrowed
  // values.
  StrBuf *Frame() { return &frame_; }

 private:
  // A value sent from where it lies, in front of frame_'s byte at.
  struct Borrowed {
    uint32_t at;
    const char *data;
    uint32_t length;
  };

  StrBuf frame_;
  uint32_t open_at_ = 0;  // the open value's offset; 0 when none is open
  std::vector<Borrowed> borrowed_;
};

class RpcRecvBuffer {
 public:
  // Fills the variables and arguments from the body; a malformed variable
  // adds "partner is not a ... client/server" to e, keeping the earlier ones.
  void Parse(Error *e);
  void Clear() {
    body_.Clear();
    vars_.Reset();
    args_.clear();
  }
  int ArgCount() const { return static_cast<int>(args_.size()); }
  // Null at or past the count.
  StrPtr *Arg(int i) {
    return i >= 0 && i < ArgCount() ? &args_[i] : nullptr;
  }
  StrBuf *Body() { return &body_; }
  StrPtrDict *Vars() { return &vars_; }
  std::vector<StrPtr> *Args() { return &args_; }

 private:
  StrBuf body_;
  StrPtrDict vars_;
  std::vector<StrPtr> args_;
};

// Traces one variable as "<who> <name> = <value>" (rpc 3), values of 110
// bytes or more as "<big>" (rpc 3) or their first 40 bytes (rpc 9), secrets
// as "******".
void TraceRpcVariable(const char *who, const StrPtr &name,
                      const StrPtr &value);

#endif  // QF_NET_RPCBUFFER_H_
