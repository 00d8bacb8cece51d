// The ticket file, which peers and other tools write too: the input is the
// file. Every address and user named in it is looked up; then a ticket is
// stored and must be what a fresh reader finds.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/ticketfile.h"
#include "fuzz/fuzzkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  const std::string path = fuzzkit::ScratchDir() + "/tickets.txt";
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (!fuzzkit::WriteFile(path, text)) fuzzkit::Fail("ticketfile", "no file");

  std::vector<std::pair<StrBuf, StrBuf>> asked;
  fuzzkit::Input in(data, size);
  while (!in.Empty() && asked.size() < 16) {
    const std::string line = in.Until('\n');
    const size_t eq = line.find('=');
    const size_t colon = line.rfind(':');
    if (eq == std::string::npos) continue;
    StrBuf address, user;
    address.Set(line.data(), static_cast<uint32_t>(eq));
    const size_t user_end =
        colon == std::string::npos || colon < eq ? line.size() : colon;
    user.Set(line.data() + eq + 1, static_cast<uint32_t>(user_end - eq - 1));
    asked.emplace_back(address, user);
  }
  {
    TicketFile tickets{StrPtr(path.c_str())};
    for (const auto &[address, user] : asked) tickets.FindTicket(address, user);
  }

  const StrPtr address("host:1666"), user("fuzz"), ticket("0123456789ABCDEF");
  {
    TicketFile tickets{StrPtr(path.c_str())};
    Error e;
    tickets.StoreTicket(address, user, ticket, false, &e);
    if (e.Failed()) return 0;
  }
  TicketFile fresh{StrPtr(path.c_str())};
  const StrBuf *found = fresh.FindTicket(address, user);
  if (!found || std::string(found->Text(), found->Length()) != ticket.Text()) {
    fuzzkit::Fail("ticketfile", "a stored ticket is not found again");
  }
  return 0;
}
