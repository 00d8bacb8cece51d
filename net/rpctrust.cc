// The trust check of a connection to another server.
#include "foundation/debug.h"
#include "foundation/ticketfile.h"
#include "foundation/tunabletable.h"
#include "net/msgnet.h"
#include "net/netsslcredentials.h"
#include "net/rpc.h"

namespace {

// These are the user names under which the trust file keeps, per address, the accepted fingerprint
// and a replacement recorded ahead of time.
const StrPtr kTrustedUser("**++**");
const StrPtr kReplacementUser("++++++");

// kNone means no entry decided the outcome. kChanged means the recorded fingerprint differs and no
// replacement matches, with an error added to e.
enum class Verdict { kNone, kTrusted, kChanged };

// Step for one address: the recorded fingerprint, then a replacement
// recorded ahead of time (which becomes the recorded one).
Verdict CheckAddress(const StrPtr &trust_file, const StrPtr &address,
                     const StrPtr &fingerprint, Error *e) {
  bool differs = false;
  {
    TicketFile file(trust_file);
    const StrBuf *known = file.FindTicket(address, kTrustedUser);
    if (known && known->SameBytes(fingerprint)) return Verdict::kTrusted;
    // Only the fact that an entry exists is kept, because known is not used once its file object
    // goes away.
    differs = known != nullptr;
  }
  const StrBuf *replacement = nullptr;
  TicketFile file(trust_file);
  replacement = file.FindTicket(address, kReplacementUser);
  // A matching replacement is stored as the trusted fingerprint. The replacement entry is
  // rewritten only when that store succeeds. The result is kTrusted even if the store failed, with
  // the failure left on e.
  if (replacement && replacement->SameBytes(fingerprint)) {
    TicketFile store(trust_file);
    store.StoreTicket(address, kTrustedUser, fingerprint, false, e);
    if (!e->Failed()) {
      TicketFile drop(trust_file);
      drop.StoreTicket(address, kReplacementUser, StrPtr(), true, e);
    }
    return Verdict::kTrusted;
  }
  if (differs) {
    e->AddMessage(MsgNet::kTrustChanged).AddArg(address).AddArg(fingerprint);
    return Verdict::kChanged;
  }
  return Verdict::kNone;
}

}  // namespace

// Both address forms, 2 and then 6, are checked first, and the first verdict other than kNone ends
// the call. Next comes certificate validation, and only if that fails is kTrustUnknown added.
void Rpc::CheckServerTrust(Error *e, const StrPtr &trust_file) {
  if (!transport_) return;
  StrBuf fingerprint;
  transport_->GetPeerFingerprint(&fingerprint);
  // Without a peer fingerprint the call returns with no check and no error.
  if (fingerprint.IsEmpty()) return;
  NetSslCredentials *credentials = transport_->GetCredentials();
  const StrBuf numeric(transport_->GetPeerAddress(2));
  if (DebugLevel(kDebugRpc) >= 1) {
    TunableTable::DebugPrint("%sChecking host %s pubkey %s\n", Prefix(),
                             numeric.Text(), fingerprint.Text());
  }
  if (CheckAddress(trust_file, numeric, fingerprint, e) != Verdict::kNone) {
    return;
  }
  const StrBuf written(transport_->GetPeerAddress(6));
  if (CheckAddress(trust_file, written, fingerprint, e) != Verdict::kNone) {
    return;
  }
  const int validate = TunableTable::Value(kTunSslClientCertValidate);
  if (credentials && validate != 0 && !credentials->IsSelfSigned()) {
    const StrBuf address(transport_->GetPeerAddress(0));
    const StrBuf host(transport_->GetPeerAddress(4));
    if (DebugLevel(kDebugRpc) >= 1) {
      TunableTable::DebugPrint("%sChecking host %s/%s cert chain\n", Prefix(),
                               address.Text(), host.Text());
    }
    credentials->ValidateChain(validate == 2, e);
    // A fatal chain error ends the call as it is. A lesser failure falls through, so kTrustUnknown
    // is added after it.
    if (e->Severity() >= kSeverityFatal) return;
    if (!e->Failed()) {
      credentials->ValidateSubject(host, address, e);
      // A valid chain and subject trust the server without any entry in the trust file.
      if (!e->Failed()) return;
    }
  }
  e->AddMessage(MsgNet::kTrustUnknown).AddArg(numeric).AddArg(fingerprint);
}
