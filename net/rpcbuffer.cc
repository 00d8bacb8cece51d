/*
 * Builds and parses RPC message bodies in the name, NUL, length, value, NUL layout, and traces
 * their variables. RpcSendBuffer writes each variable behind the frame's header room and patches a
 * value's 4-byte length once its end is known. A borrowed value is only recorded, and is spliced
 * in when the pieces are walked. RpcRecvBuffer::Parse hands its body to ParseRpcVariables, whose
 * visitor sorts each variable into positional arguments or named variables. Both point into the
 * body, so the body must stay unchanged while they are in use.
 */
#include "net/rpcbuffer.h"

#include <cstring>

#include "foundation/debug.h"
#include "foundation/strcoding.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"

namespace {

constexpr uint32_t kBigValue = 110;
constexpr uint32_t kShownOfBig = 40;

bool RpcTrace(int level) { return DebugLevel(kDebugRpc) >= level; }

// Writes the low byte first, so 300 (0x12C) is written as 2C 01 00 00; GetLength reads the same
// order back.
void PutLength(char *at, uint32_t v) {
  at[0] = static_cast<char>(v);
  at[1] = static_cast<char>(v >> 8);
  at[2] = static_cast<char>(v >> 16);
  at[3] = static_cast<char>(v >> 24);
}

uint32_t GetLength(const char *at) {
  const auto *b = reinterpret_cast<const unsigned char *>(at);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
         uint32_t{b[3]} << 24;
}

// The visitor used by Parse. An empty name marks a positional argument, kept in arrival order; any
// other name goes to the named variables.
void VisitInto(void *context, const StrPtr &name, const StrPtr &value) {
  auto *buffer = static_cast<RpcRecvBuffer *>(context);
  if (name.IsEmpty()) {
    buffer->Args()->push_back(value);
  } else {
    buffer->Vars()->Store(name, value);
  }
  TraceRpcVariable("RpcRecvBuffer", name, value);
}

}  // namespace

bool IsSecretRpcName(const StrPtr &name) {
  static const char *const kPrefixes[] = {"token", "ticket", "password",
                                          "secret"};
  // These are prefix matches, so a name such as "tokenId" or "passwordHash" counts as secret too.
  for (const char *p : kPrefixes) {
    if (name.StartsWith(p, static_cast<uint32_t>(std::strlen(p)))) return true;
  }
  return name.EndsWith("Key", 3);
}

void TraceRpcVariable(const char *who, const StrPtr &name,
                      const StrPtr &value) {
  if (!RpcTrace(3)) return;
  StrBuf shown_name(name);
  // The secret check comes before the length checks, so a secret value is masked however long it
  // is.
  if (IsSecretRpcName(name)) {
    TunableTable::DebugPrint("%s %s = ******\n", who, shown_name.Text());
  } else if (value.Length() < kBigValue) {
    StrBuf shown(value);
    TunableTable::DebugPrint("%s %s = %s\n", who, shown_name.Text(),
                             shown.Text());
  } else if (RpcTrace(9)) {
    StrBuf shown("<truncated> ");
    StrBuf head;
    // Only reached for values of at least kBigValue bytes, so the first kShownOfBig bytes exist;
    // percent-encoding keeps binary bytes printable.
    PercentEncodeUnsafe(StrPtr(value.Text(), kShownOfBig), &head, true, false);
    shown.AppendStr(head);
    TunableTable::DebugPrint("%s %s = %s\n", who, shown_name.Text(),
                             shown.Text());
  } else {
    TunableTable::DebugPrint("%s %s = <big>\n", who, shown_name.Text());
  }
}

bool ParseRpcVariables(const char *data, size_t size, RpcVariableVisitor visit,
                       void *context, RpcParseFault *fault) {
  // Worked example: name "a" with value "xy" is 9 bytes ('a', NUL, 02 00 00 00, 'x', 'y', NUL).
  // Here length_at is 2, value_at is 6 and end is 9, which becomes the next pos. Offsets are
  // 64-bit, so adding a length just under 2^31 cannot wrap.
  uint64_t pos = 0;
  while (pos < size) {
    const char *name_at = data + pos;
    const void *nul = std::memchr(name_at, 0, size - pos);
    // A name with no NUL before the body's end is reported with overrun 1, the missing terminator.
    if (!nul) {
      fault->name = StrPtr(name_at, static_cast<uint32_t>(size - pos));
      fault->overrun = 1;
      return false;
    }
    uint64_t name_length = static_cast<const char *>(nul) - name_at;
    StrPtr name(name_at, static_cast<uint32_t>(name_length));
    uint64_t length_at = pos + name_length + 1;
    if (length_at + 4 > size) {
      fault->name = name;
      fault->overrun = static_cast<int64_t>(length_at + 4 - size);
      return false;
    }
    uint64_t value_length = GetLength(data + length_at);
    uint64_t value_at = length_at + 4;
    uint64_t end = value_at + value_length + 1;
    // Refuses a length with the top bit set, a value whose closing NUL would lie past the body, or
    // a byte after the value that is not NUL. Only the last case has an overrun of 0.
    if ((value_length & 0x80000000u) || end > size || data[end - 1] != 0) {
      fault->name = name;
      fault->overrun = end > size ? static_cast<int64_t>(end - size) : 0;
      return false;
    }
    visit(context, name,
          StrPtr(data + value_at, static_cast<uint32_t>(value_length)));
    pos = end;
  }
  return true;
}

void RpcSendBuffer::StartVar(const StrPtr &name) {
  // Opening a variable first closes any still-open one, so a caller may chain StartVar calls
  // without calling CloseVar between them.
  if (open_at_) CloseVar();
  frame_.AppendStr(name);
  frame_.AppendChar('\0');
  // Reserves the length field that CloseVar fills in. open_at_ is then the value's start offset,
  // which is never 0, because the header room comes before every variable.
  frame_.Alloc(4);
  open_at_ = frame_.Length();
}

void RpcSendBuffer::CloseVar() {
  if (!open_at_) return;
  // The length is what was appended to Body() since StartVar. For example, a value opened at
  // offset 12 with 7 bytes appended gets 7 written at offset 8.
  PutLength(frame_.Data() + open_at_ - 4, frame_.Length() - open_at_);
  frame_.AppendChar('\0');
  open_at_ = 0;
}

void RpcSendBuffer::AddVar(const StrPtr &name, const StrPtr &value) {
  StartVar(name);
  frame_.AppendStr(value);
  CloseVar();
  TraceRpcVariable("RpcSendBuffer", name, value);
}

void RpcSendBuffer::AddBorrowedVar(const StrPtr &name, const StrPtr &value) {
  if (open_at_) CloseVar();
  frame_.AppendStr(name);
  frame_.AppendChar('\0');
  PutLength(frame_.Alloc(4), value.Length());
  // The length is written now, but only the value's position is recorded. The recorded offset is
  // that of the trailing NUL, and the value is spliced in front of it when the pieces are walked.
  borrowed_.push_back({frame_.Length(), value.Text(), value.Length()});
  frame_.AppendChar('\0');
  TraceRpcVariable("RpcSendBuffer", name, value);
}

uint64_t RpcSendBuffer::Length() const {
  uint64_t n = frame_.Length() - kHeaderRoom;
  for (const Borrowed &b : borrowed_) n += b.length;
  return n;
}

void RpcSendBuffer::Flatten() {
  if (borrowed_.empty()) return;
  StrBuf whole;
  // ForEachPiece starts at offset 0, so the flattened frame still begins with the header room.
  ForEachPiece([&](const char *p, uint32_t n) { whole.AppendBytes(p, n); });
  frame_ = std::move(whole);
  borrowed_.clear();
}

void RpcSendBuffer::CopyVarsFrom(StrDict *received) {
  StrPtr name;
  StrPtr value;
  for (int i = 0; received->EntryAt(i, &name, &value); ++i) {
    if (name.SameBytes(StrPtr("data")) || name.SameBytes(StrPtr("func"))) {
      continue;
    }
    AddVar(name, value);
  }
}

void RpcRecvBuffer::Parse(Error *e) {
  // Earlier results are cleared first, so a reused buffer does not keep the previous message's
  // arguments or variables.
  vars_.Reset();
  args_.clear();
  RpcParseFault fault;
  if (ParseRpcVariables(body_.Text(), body_.Length(), VisitInto, this,
                        &fault)) {
    return;
  }
  if (RpcTrace(3)) {
    StrBuf name(fault.name);
    TunableTable::DebugPrint("Rpc Buffer parse failure %s %d!\n", name.Text(),
                             static_cast<int>(fault.overrun));
  }
  e->AddMessage(MsgNet::kRpcNotPartner);
}
