// Message table of the network layer (texts and codes are fixed: peers and
// logs match on them).
#ifndef QF_NET_MSGNET_H_
#define QF_NET_MSGNET_H_

#include "foundation/error.h"

// Holds only static constexpr MessageId entries. Each pairs a code, built from a severity, three
// further numbers and kModule, with a text whose %name% fields are the arguments callers add. No
// two entries share the last number passed to MessageCode.
class MsgNet {
 public:
  // The network's module of the message space.
  static constexpr int kModule = 3;

  // A port text whose host holds a comma.
  static constexpr MessageId kPortInvalid{
      MessageCode(kSeverityFatal, 1, 38, kModule, 101),
      "ZQPORT for this server is not valid: %zqport%."};
  // A port text that names neither a host separator nor a port.
  static constexpr MessageId kPortMissing{
      MessageCode(kSeverityError, 1, 1, kModule, 102),
      "This network address '%addr%' does not include a port name or "
      "number."};
  // A failed name resolution, with the resolver's text.
  static constexpr MessageId kResolveFailed{
      MessageCode(kSeverityError, 1, 38, kModule, 103), "%errortext%"};
  // The TCP transport and endpoint.
  static constexpr MessageId kTcpReceiveFailed{
      MessageCode(kSeverityError, 0, 38, kModule, 15), "TCP receive failed."};
  // Send-side counterpart of kTcpReceiveFailed; takes no argument.
  static constexpr MessageId kTcpSendFailed{
      MessageCode(kSeverityError, 0, 38, kModule, 16), "TCP send failed."};
  // Takes no argument; its text blames the client for the interrupted receive.
  static constexpr MessageId kTcpInterrupted{
      MessageCode(kSeverityError, 0, 38, kModule, 21),
      "TCP receive interrupted by client."};
  // No argument; the text reports a client TLS set-up against a server that is not using TLS.
  static constexpr MessageId kTcpPeerUsesTls{
      MessageCode(kSeverityError, 0, 38, kModule, 31),
      "Failed client SSL connection setup, server not using SSL."};
  // %operation% names the TCP operation, and %seconds% names the configured limit it went past.
  static constexpr MessageId kTcpMaxWait{
      MessageCode(kSeverityError, 2, 38, kModule, 39),
      "TCP %operation% exceeded maximum configured duration of %seconds% "
      "seconds."};
  // %service% carries the port number that was found out of range.
  static constexpr MessageId kTcpPortRange{
      MessageCode(kSeverityError, 1, 38, kModule, 104),
      "TCP port number %service% is out of range."};
  // %host% is the host the connect was made to.
  static constexpr MessageId kTcpConnectFailed{
      MessageCode(kSeverityError, 1, 38, kModule, 105),
      "TCP connect to %host% failed."};
  // %service% is what the listen was attempted on.
  static constexpr MessageId kTcpListenFailed{
      MessageCode(kSeverityError, 1, 38, kModule, 106),
      "TCP listen on %service% failed."};
  // No argument, so an accept failure names no endpoint.
  static constexpr MessageId kTcpAcceptFailed{
      MessageCode(kSeverityError, 0, 38, kModule, 107),
      "TCP connection accept failed."};
  // TLS credentials and context set-up.
  static constexpr MessageId kSslCreateCtx{
      MessageCode(kSeverityError, 1, 38, kModule, 29),
      "Fail create ctx on %service%."};
  // Fatal; it names the two credential files in its fixed text instead of taking arguments.
  static constexpr MessageId kSslNoCredentialFiles{
      MessageCode(kSeverityFatal, 0, 38, kModule, 36),
      "Either privatekey.txt or certificate.txt files do not exist."};
  // Fatal and argument-free, for a public key that cannot be obtained for token generation.
  static constexpr MessageId kSslNoPublicKey{
      MessageCode(kSeverityFatal, 0, 38, kModule, 40),
      "Unable to get public key for token generation."};
  // Fatal: ZQSSLDIR is unset or does not name a valid directory.
  static constexpr MessageId kSslDirInvalid{
      MessageCode(kSeverityFatal, 0, 38, kModule, 41),
      "ZQSSLDIR not defined or does not reference a valid directory."};
  // Fatal; one message covers both the directory and the key and certificate files.
  static constexpr MessageId kSslDirNotSecure{
      MessageCode(kSeverityFatal, 0, 38, kModule, 42),
      "ZQSSLDIR directory or key and certificate files not secure."};
  // Fatal; no argument says which date bound failed.
  static constexpr MessageId kSslCertDateRange{
      MessageCode(kSeverityFatal, 0, 38, kModule, 45),
      "Certificate date range invalid."};
  // Fatal; unlike kSslNoCredentialFiles, it does not name the files.
  static constexpr MessageId kSslNoCredentials{
      MessageCode(kSeverityFatal, 0, 38, kModule, 46),
      "SSL credentials do not exist."};
  // %sslversion% is the lowest library version accepted.
  static constexpr MessageId kSslLibraryVersion{
      MessageCode(kSeverityError, 1, 38, kModule, 51),
      "SSL library must be at least version %sslversion%."};
  // Lists the accepted key types in its text; the key itself is not an argument.
  static constexpr MessageId kSslKeyType{
      MessageCode(kSeverityError, 0, 38, kModule, 55),
      "Fail load key, not of type RSA/EC/ED25519/ED448."};
  // Fatal and argument-free, for a certificate that fails validation.
  static constexpr MessageId kSslCertInvalid{
      MessageCode(kSeverityFatal, 0, 38, kModule, 76),
      "Certificate failed validation."};
  // Fatal and argument-free, for a certificate that is malformed.
  static constexpr MessageId kSslCertMalformed{
      MessageCode(kSeverityFatal, 0, 38, kModule, 77),
      "Certificate is malformed."};
  // Takes the certificate's %subject% and the ZQPORT value it was compared with.
  static constexpr MessageId kSslSubjectMismatch{
      MessageCode(kSeverityError, 2, 38, kModule, 78),
      "Certificate's subject (%subject%) doesn't match ZQPORT (%port%)."};
  // An error, not fatal, unlike kSslCertInvalid and kSslCertMalformed above.
  static constexpr MessageId kSslChainInvalid{
      MessageCode(kSeverityError, 0, 38, kModule, 79),
      "Certificate chain failed validation."};
  // The TLS endpoint and transport, and TLS send and receive.
  static constexpr MessageId kSslReceiveFailed{
      MessageCode(kSeverityError, 0, 38, kModule, 25), "SSL receive failed."};
  // Send-side counterpart of kSslReceiveFailed; takes no argument.
  static constexpr MessageId kSslSendFailed{
      MessageCode(kSeverityError, 0, 38, kModule, 26), "SSL send failed."};
  // %service% names the endpoint on which the operation is invalid for TLS.
  static constexpr MessageId kSslListenCheck{
      MessageCode(kSeverityError, 1, 38, kModule, 28),
      "Invalid operation for SSL on %service%."};
  // The text spans two lines, and the second tells the client to add the TLS protocol prefix to
  // ZQPORT.
  static constexpr MessageId kSslPeerNotTls{
      MessageCode(kSeverityError, 0, 38, kModule, 33),
      "Failed client connect, server using SSL.\nClient must add SSL "
      "protocol prefix to ZQPORT."};
  // %error% follows "failed" directly; it gives the same prefix advice as kSslPeerNotTls.
  static constexpr MessageId kSslAcceptFailedPrefix{
      MessageCode(kSeverityError, 1, 38, kModule, 38),
      "SSL connection accept failed %error%.\n\tClient must add SSL protocol "
      "prefix to ZQPORT."};
  // %protocolHost% is a plain field, while the braced %protocolError% sits in the bracketed part
  // on an indented line.
  static constexpr MessageId kSslProtocolError{
      MessageCode(kSeverityError, 2, 38, kModule, 56),
      "SSL protocol error (fix the TLS settings): "
      "%protocolHost%[\n\t    {%protocolError%}]."};
  // Takes %acceptFailedError% and %failReason%, with field names distinct from those of the other
  // accept messages.
  static constexpr MessageId kSslAcceptFailed{
      MessageCode(kSeverityError, 2, 38, kModule, 80),
      "SSL connection accept failed %acceptFailedError% %failReason%."};
  // Timeout variant of the accept failure, with its own %acceptTimeoutError% field.
  static constexpr MessageId kSslAcceptTimeout{
      MessageCode(kSeverityError, 1, 38, kModule, 81),
      "SSL connection accept failed (timeout) %acceptTimeoutError%."};
  // %hostFailed% and %connectFailedError% are plain fields; %failReason% sits in the bracketed,
  // braced tail.
  static constexpr MessageId kSslConnectFailed{
      MessageCode(kSeverityError, 3, 38, kModule, 82),
      "SSL connect to %hostFailed% failed "
      "%connectFailedError%[ {%failReason%}]."};
  // %hostTimeout% is the host whose connect timed out.
  static constexpr MessageId kSslConnectTimeout{
      MessageCode(kSeverityError, 1, 38, kModule, 83),
      "SSL connect to %hostTimeout% timed out."};
  // %hostEOF% names the peer that sent end-of-file, after which the text says the connection is
  // closed.
  static constexpr MessageId kSslReceivedEof{
      MessageCode(kSeverityError, 1, 38, kModule, 84),
      "SSL received EOF from %hostEOF%, closing connection."};
  // The network buffer.
  static constexpr MessageId kInflateInit{
      MessageCode(kSeverityFatal, 0, 33, kModule, 110), "InflateInit failed!"};
  // Fatal and argument-free, like all four compression messages here.
  static constexpr MessageId kDeflateInit{
      MessageCode(kSeverityFatal, 0, 33, kModule, 111), "DeflateInit failed!"};
  // Failure of a deflate step, kept separate from kDeflateInit's set-up failure.
  static constexpr MessageId kDeflateFailed{
      MessageCode(kSeverityFatal, 0, 33, kModule, 112), "Deflate failed!"};
  // Inflate counterpart of kDeflateFailed.
  static constexpr MessageId kInflateFailed{
      MessageCode(kSeverityFatal, 0, 33, kModule, 113), "Inflate failed!"};
  // The RPC frame and its variables.
  static constexpr MessageId kRpcBufferTooBig{
      MessageCode(kSeverityFatal, 0, 38, kModule, 114),
      "Rpc buffer too big to send!"};
  // Takes no argument; its text says the partner is not a client or server of this system.
  static constexpr MessageId kRpcNotPartner{
      MessageCode(kSeverityError, 0, 38, kModule, 115),
      "RpcTransport: partner is not a Quillmar client/server."};
  // No argument; it carries the same RpcTransport prefix as kRpcNotPartner.
  static constexpr MessageId kRpcPartialRead{
      MessageCode(kSeverityError, 0, 38, kModule, 116),
      "RpcTransport: partial message read"};
  // RPC calls and dispatch.
  static constexpr MessageId kRpcReconnect{
      MessageCode(kSeverityFatal, 0, 38, kModule, 117),
      "Can't connect an existing connection!"};
  // Fatal, like kRpcReconnect; both reject a connect on an rpc in the wrong state.
  static constexpr MessageId kRpcUnopened{
      MessageCode(kSeverityFatal, 0, 38, kModule, 118),
      "Connection attempt on unopened rpc!"};
  // An error rather than fatal, with no argument.
  static constexpr MessageId kRpcPartnerExited{
      MessageCode(kSeverityError, 0, 38, kModule, 119),
      "Partner exited unexpectedly."};
  // Fatal; %function% is the name of the internal function that was not registered.
  static constexpr MessageId kRpcUnregistered{
      MessageCode(kSeverityFatal, 1, 38, kModule, 120),
      "Internal function '%function%' unregistered!"};
  // %operation% names the operation that failed.
  static constexpr MessageId kRpcOperationFailed{
      MessageCode(kSeverityError, 1, 38, kModule, 121),
      "Operation '%operation%' failed."};
  // The trust check of connections to other servers.
  static constexpr MessageId kTrustChanged{
      MessageCode(kSeverityError, 2, 38, kModule, 122),
      "******* WARNING ZQPORT IDENTIFICATION HAS CHANGED! *******\n"
      "It is possible that someone is intercepting your connection\n"
      "to the Quillmar ZQPORT '%host%'\n"
      "If this is not a scheduled key change, then you should contact\n"
      "your Quillmar administrator.\n"
      "The fingerprint for the mismatched key sent to your client is\n"
      "%key%[\nTo allow connection use the '%cmd%' command.]"};
  // Takes the same fields as kTrustChanged: %host%, the %key% fingerprint, and, on the bracketed
  // line, the %cmd% command that allows connecting.
  static constexpr MessageId kTrustUnknown{
      MessageCode(kSeverityError, 2, 38, kModule, 123),
      "The authenticity of '%host%' can't be established,\n"
      "this may be your first attempt to connect to this ZQPORT.\n"
      "The fingerprint for the key sent to your client is\n"
      "%key%[\nTo allow connection use the '%cmd%' command.]"};
  // Connections to other servers and their remote librarian.
  static constexpr MessageId kTrustForwardFailed{
      MessageCode(kSeverityError, 1, 38, kModule, 124),
      "%server% cannot forward your request; target failed SSL/trust "
      "verification."};
  // Argument-free; its text asks for the service user to be logged in on the remote server.
  static constexpr MessageId kRemoteRefused{
      MessageCode(kSeverityError, 0, 33, kModule, 125),
      "Remote server refused request. Please verify that service user is "
      "correctly logged in to remote server, then retry."};
  // %depot% is its only field.
  static constexpr MessageId kRemoteAccessFailed{
      MessageCode(kSeverityError, 1, 33, kModule, 126),
      "Remote depot '%depot%' archive access failed."};
  // No argument, for a remote server too old to support remote access.
  static constexpr MessageId kRemoteTooOld{
      MessageCode(kSeverityError, 0, 37, kModule, 127),
      "Remote server is too old to support remote access.  Install a new "
      "server."};
  // A bare %text% field, so the caller supplies the whole message.
  static constexpr MessageId kRemoteOutput{
      MessageCode(kSeverityError, 1, 33, kModule, 128), "%text%"};
  // %file1% is the depot file expected, and %file2% is the one received in its place.
  static constexpr MessageId kIndexMismatch{
      MessageCode(kSeverityError, 2, 33, kModule, 129),
      "Index mismatch! Wrong depotFile: expected '%file1%', got '%file2%'"};
  // Fatal, as is kRemoteDelete; %path% names the file that cannot be checked in remotely.
  static constexpr MessageId kRemoteCheckin{
      MessageCode(kSeverityFatal, 1, 33, kModule, 130),
      "%path% - can't checkin remote file!"};
  // %path% names the remote file that cannot be deleted.
  static constexpr MessageId kRemoteDelete{
      MessageCode(kSeverityFatal, 1, 33, kModule, 131),
      "%path% - can't delete remote file!"};
  // A fetched revision longer than the size this server asked for.
  static constexpr MessageId kRemoteOversize{
      MessageCode(kSeverityError, 2, 33, kModule, 132),
      "Remote server sent more than the %size% bytes announced for "
      "'%depotFile%'."};
};

#endif  // QF_NET_MSGNET_H_
