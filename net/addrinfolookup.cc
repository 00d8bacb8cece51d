/*
 * Runs one resolver call for a host and a service with the stored flags and family. The result
 * list is kept until the next look-up or destruction, and a failure code becomes a message that
 * carries the system's text for it.
 */
#include "net/addrinfolookup.h"

#include "foundation/errorreporter.h"
#include "net/msgnet.h"
#include "platform/socket.h"

namespace {

// The resolver's message is cut to what the system's formatter would give.
constexpr uint32_t kMaxErrorText = 1023;

}  // namespace

AddrInfoLookup::AddrInfoLookup(const StrPtr &host, const StrPtr &service)
    : host_(host), service_(service) {}

AddrInfoLookup::~AddrInfoLookup() { Free(); }

void AddrInfoLookup::Free() {
  platform::SocketFreeResolved(result_);
  result_ = nullptr;
}

bool AddrInfoLookup::Lookup(Error *e) {
  // Freeing first means a failed look-up leaves Result() null instead of an earlier list.
  Free();
  code_ =
      platform::SocketResolve(host_.IsEmpty() ? nullptr : host_.Text(),
                              service_.IsEmpty() ? nullptr : service_.Text(),
                              flags_, family_, &result_);
  if (code_ == 0) return true;
  StrBuf text;
  SystemErrorTextFor(&text, code_);
  // The text is cut before the terminator is added.
  if (text.Length() > kMaxErrorText) text.SetLength(kMaxErrorText);
  text.NulTerminate();
  e->AddMessage(MsgNet::kResolveFailed).AddArg(text);
  return false;
}
