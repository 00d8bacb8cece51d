#include "foundation/ticketfile.h"

#include <cstring>

#include "foundation/error.h"
#include "foundation/filesys.h"

namespace {

constexpr char kWildcardUser[] = "******";

// Users that begin with one of these end at the first ":" of the line, so
// that their tickets may hold ":".
bool IsMarkerUser(const char *text, uint32_t length) {
  static const char *const kMarkers[] = {"******", "**++**", "++++++"};
  for (const char *marker : kMarkers) {
    if (length >= 6 && std::memcmp(text, marker, 6) == 0) return true;
  }
  return false;
}

bool IsWildcardUser(const StrPtr &user) {
  return user.SameBytes(StrPtr(kWildcardUser));
}

bool SameAddress(const StrPtr &a, const StrPtr &b) {
  if (a.Length() != b.Length()) return false;
  for (uint32_t i = 0; i < a.Length(); ++i) {
    if (FoldChar(static_cast<unsigned char>(a[i])) !=
        FoldChar(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// An address without a ":" names a port on this host.
void NormalizeAddress(const StrPtr &address, StrBuf *out) {
  out->Clear();
  if (!std::memchr(address.Text(), ':', address.Length())) {
    out->AppendText("localhost:");
  }
  out->AppendStr(address);
}

}  // namespace

TicketFile::TicketFile(const StrPtr &path) : path_(path) {}

TicketFile::~TicketFile() = default;

bool TicketFile::Open() {
  if (used_) return false;
  used_ = true;
  if (path_.IsEmpty()) return false;
  file_.reset(FileSys::NewByType(kFileTypeText | kFileTypeLineEndCrOrCrLf));
  file_->SetPath(path_);
  return !(file_->QueryStatus() & kFileDirectory);
}

void TicketFile::ParseLine(const StrPtr &line) {
  const char *text = line.Text();
  const char *equals =
      static_cast<const char *>(std::memchr(text, '=', line.Length()));
  if (!equals) return;
  const char *rest = equals + 1;
  const uint32_t rest_length =
      line.Length() - static_cast<uint32_t>(rest - text);
  const char *colon = nullptr;
  if (IsMarkerUser(rest, rest_length)) {
    colon = static_cast<const char *>(std::memchr(rest, ':', rest_length));
  } else {
    colon = static_cast<const char *>(memrchr(rest, ':', rest_length));
  }
  if (!colon) return;

  auto entry = std::make_unique<TicketEntry>();
  entry->address.AppendBytes(text, static_cast<uint32_t>(equals - text));
  entry->user.AppendBytes(rest, static_cast<uint32_t>(colon - rest));
  entry->ticket.AppendBytes(colon + 1,
                            static_cast<uint32_t>(line.End() - colon - 1));
  entries_.push_back(std::move(entry));
}

void TicketFile::Load(Error *e) {
  entries_.clear();
  if (!(file_->QueryStatus() & kFileExists)) return;
  file_->Open(kFileRead, e);
  if (e->Failed()) return;
  // Read translates CR LF and a lone CR alike to '\n' (ReadLine would keep
  // a lone CR inside the line); a line may span any number of chunks.
  StrBuf text;
  char chunk[4096];
  for (;;) {
    const int64_t got = file_->Read(chunk, sizeof(chunk), e);
    if (got <= 0 || e->Failed()) break;
    // The carried text holds no '\n'; only the new bytes are searched.
    uint32_t scan = text.Length();
    text.AppendBytes(chunk, static_cast<uint32_t>(got));
    uint32_t start = 0;
    for (;;) {
      const char *from = text.Text() + start;
      const char *lf = static_cast<const char *>(
          std::memchr(text.Text() + scan, '\n', text.Length() - scan));
      if (!lf) break;
      ParseLine(StrPtr(from, static_cast<uint32_t>(lf - from)));
      start = static_cast<uint32_t>(lf - text.Text()) + 1;
      scan = start;
    }
    if (start > 0) {
      const uint32_t left = text.Length() - start;
      std::memmove(text.Data(), text.Text() + start, left);
      text.SetLength(left);
    }
  }
  if (!e->Failed() && text.Length() > 0) ParseLine(text);
  Error ignored;
  file_->Close(e->Failed() ? &ignored : e);
}

TicketEntry *TicketFile::FindEntry(const StrPtr &address, const StrPtr &user) {
  const bool wildcard = IsWildcardUser(user);
  for (const auto &entry : entries_) {
    if (entry->removed || !SameAddress(entry->address, address)) continue;
    if (wildcard || IsWildcardUser(entry->user) ||
        CompareByCaseMode(entry->user.Text(), StrBuf(user).Text()) == 0) {
      return entry.get();
    }
  }
  return nullptr;
}

const StrBuf *TicketFile::FindTicket(const StrPtr &address,
                                     const StrPtr &user) {
  if (!Open()) return nullptr;
  Error e;
  Load(&e);
  if (e.Failed()) return nullptr;
  StrBuf normalized;
  NormalizeAddress(address, &normalized);
  TicketEntry *entry = FindEntry(normalized, user);
  return entry ? &entry->ticket : nullptr;
}

void TicketFile::StoreTicket(const StrPtr &address, const StrPtr &user,
                             const StrPtr &ticket, bool remove, Error *e) {
  if (!Open()) return;
  std::unique_ptr<FileSys> lock(file_->AcquireLockFile(e));
  if (!lock) return;

  // Entries that could not be read would be lost by the rewrite.
  Load(e);
  if (e->Failed()) return;

  StrBuf normalized;
  NormalizeAddress(address, &normalized);
  TicketEntry *entry = FindEntry(normalized, user);
  if (remove) {
    if (entry) entry->removed = true;
  } else if (entry) {
    entry->user = user;
    entry->ticket = ticket;
  } else {
    auto added = std::make_unique<TicketEntry>();
    added->address = normalized;
    added->user = user;
    added->ticket = ticket;
    entries_.push_back(std::move(added));
  }
  Write(e);
  // Deleting the lock file object releases the lock.
}

void TicketFile::Write(Error *e) {
  std::unique_ptr<FileSys> temp(FileSys::NewByType(kFileTypeText));
  // Marked until the rename has put it in place, so that every way out
  // before that (a failure, an interrupt) removes it.
  temp->MarkTemporary();
  temp->TempNameBeside(path_);
  temp->Open(kFileWrite, e);
  StrBuf line;
  for (const auto &entry : entries_) {
    if (e->Failed()) break;
    if (entry->removed) continue;
    line.Clear();
    line.AppendStr(entry->address);
    line.AppendChar('=');
    line.AppendStr(entry->user);
    line.AppendChar(':');
    line.AppendStr(entry->ticket);
    line.AppendChar('\n');
    line.NulTerminate();
    temp->Write(line.Text(), line.Length(), e);
  }
  if (!e->Failed()) temp->Close(e);
  // A partly written file must never replace a good one.
  if (!e->Failed()) temp->Rename(file_.get(), e);
  if (e->Failed()) {
    temp->DiscardIfTemporary();
    return;
  }
  file_->SetPermissions(2, e);
}
