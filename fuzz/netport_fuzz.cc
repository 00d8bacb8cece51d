// Port texts from the command line, settings and peers: "[prefix:][host:]port"
// with bracketed IPv6 hosts, zones and MAC-address hosts. The parse reads
// only inside the text (NULs included), every question about the result
// answers, and the address-text tests run on each part. The adapter list is
// replaced by an empty one so that a MAC-looking host never reaches the
// system's interfaces.
#include <cstdint>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "fuzz/fuzzkit.h"
#include "net/netportparser.h"
#include "platform/socket.h"

namespace {

bool NoAdapters(std::vector<platform::NetAdapter> *out) {
  out->clear();
  return true;
}

void CheckTexts(const StrPtr &text) {
  bool bracketed = false;
  (void)IsIPv4Text(text, true);
  (void)IsIPv4Text(text, false);
  (void)IsIPv6Text(text);
  (void)IsMacAddressText(text, &bracketed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  platform::SetNetAdapterSourceForTesting(NoAdapters);
  // A copy, so that a NUL follows the text as every StrPtr promises.
  StrBuf text;
  text.Set(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size));

  NetPortParser parser{StrPtr(text)};
  Error e;
  (void)parser.CheckValid(&e);
  (void)parser.PortNumber();
  (void)parser.MayUseIPv4();
  (void)parser.MayUseIPv6();
  (void)parser.IPv4Only();
  (void)parser.IPv6Only();
  (void)parser.UsesRfc3484Order();
  (void)parser.PrefersIPv6();
  (void)parser.NamesIPv6();
  (void)parser.IsJsh();
  (void)parser.IsRsh();
  (void)parser.IsSsl();
  if (parser.PortText().Length() != text.Length())
    fuzzkit::Fail("netport", "the port text is not the text given");

  CheckTexts(text);
  CheckTexts(parser.Host());
  CheckTexts(parser.Port());
  CheckTexts(parser.HostPort());

  NetPortParser copy(parser);
  if (copy.Type() != parser.Type()) fuzzkit::Fail("netport", "a copy parses apart");
  platform::SetNetAdapterSourceForTesting(nullptr);
  return 0;
}
