/*
 * Reads the old LDAP configuration form files in the "ldap" directory and turns each into a
 * db.ldap row. ListOldLdapSpecs checks the directory, lists it and reads each file through
 * ReadOldLdapSpec. That parse goes through SpecForm, with LdapConfSpecData sending each field code
 * to a member of LdapSpecEntry and keeping the scrambled password apart so it can be unscrambled
 * afterwards. ToRow later scrambles the password again and copies the entry into an LdapRow, which
 * PutLdapRow writes only when it differs from the stored row. Tables of member pointers drive both
 * the field mapping and the copying of columns.
 */
#include "server/ldapspec.h"

#include <sys/stat.h>

#include <iterator>
#include <memory>

#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "db/dmvtype.h"
#include "foundation/filesys.h"
#include "foundation/identifiervalidator.h"
#include "foundation/mangler.h"
#include "foundation/md5.h"
#include "foundation/strtemplate.h"
#include "foundation/tunabletable.h"
#include "foundation/vvararray.h"
#include "platform/nativefile.h"
#include "schema/tablelist.h"
#include "server/msgspec.h"
#include "server/specform.h"
#include "server/specrow.h"

namespace {

constexpr const char *kLdapDir = "ldap";
// Owner read, write and execute only; CheckLdapDir compares the permission bits against this and
// sets it when they differ.
constexpr unsigned kOwnerOnly = 0700;

// Field codes of the old form.
enum OldLdapField : int {
  // The order follows the fields of kDescriptor, and the codes index kEntryTexts, so inserting a
  // field shifts every code after it.
  kName = 0,
  kHost,
  kPort,
  kEncryption,
  kBindMethod,
  kSimplePattern,
  kSearchBaseDN,
  kSearchFilter,
  kSearchScope,
  kSearchBindDN,
  kSearchPasswd,
  kSearchPasswdCrypt,
  kSaslRealm,
  kGroupBaseDN,
  kGroupSearchFilter,
  kGroupSearchScope,
};

std::unique_ptr<FileSys> FileAt(FileTypeCode type, const StrPtr &path) {
  std::unique_ptr<FileSys> f(FileSys::NewByType(type));
  f->SetPath(path);
  return f;
}

// The text file "ldap/<name>.zqs" once the directory passed its check; null
// when the check failed or the file does not exist.
std::unique_ptr<FileSys> ExistingSpecFile(const StrPtr &name, Error *e) {
  // A directory that does not exist adds no error and falls through to the file check below, which
  // then finds nothing.
  CheckLdapDir(e);
  if (e->Failed()) return nullptr;
  StrBuf path(kLdapDir);
  path.AppendText("/");
  path.AppendStr(name);
  path.AppendText(".zqs");
  std::unique_ptr<FileSys> file = FileAt(kFileTypeText, path);
  // A missing file gives null with e unchanged, so callers return 0 without an error.
  if (!(file->QueryStatus() & kFileExists)) return nullptr;
  return file;
}

// The entry's text of each field code; null for the numbers.
constexpr StrBuf LdapSpecEntry::*kEntryTexts[] = {
    &LdapSpecEntry::name,
    &LdapSpecEntry::host,
    nullptr,  // Port
    nullptr,  // Encryption
    nullptr,  // BindMethod
    &LdapSpecEntry::simple_pattern,
    &LdapSpecEntry::search_base_dn,
    &LdapSpecEntry::search_filter,
    nullptr,  // SearchScope
    &LdapSpecEntry::search_bind_dn,
    &LdapSpecEntry::search_passwd,
    nullptr,  // SearchPasswdCrypt: the provider's own
    &LdapSpecEntry::sasl_realm,
    &LdapSpecEntry::group_base_dn,
    &LdapSpecEntry::group_search_filter,
    nullptr,  // GroupSearchScope
};

// The entry's text of a text field; null for the others.
StrBuf *EntryText(LdapSpecEntry *entry, int code) {
  // Codes outside 0..15 and the numeric codes give null; for example code 2 (Port) has a null
  // slot, which is why callers try kNumberFields first.
  if (code < 0 || code >= static_cast<int>(std::size(kEntryTexts)) ||
      !kEntryTexts[code]) {
    return nullptr;
  }
  return &(entry->*kEntryTexts[code]);
}

// The numeric fields: their member, and the column type's text form and
// parser (which sets its own errors).
struct NumberField {
  int code;
  int32_t LdapSpecEntry::*member;
  const StrPtr &(*format)(const int32_t *value);
  void (*scan)(int32_t *value, const StrPtr &text, Error *e);
};
// Port is formatted as a plain integer but scanned with the port type's parser; both scope fields
// share one formatter and parser.
const NumberField kNumberFields[] = {
    {kPort, &LdapSpecEntry::port, DmvTypeInt::Format, DmvTypeLdapPort::Scan},
    {kEncryption, &LdapSpecEntry::encryption, DmvTypeLdapEncrypt::Format,
     DmvTypeLdapEncrypt::Scan},
    {kBindMethod, &LdapSpecEntry::bind_method, DmvTypeLdapBind::Format,
     DmvTypeLdapBind::Scan},
    {kSearchScope, &LdapSpecEntry::search_scope, DmvTypeLdapScope::Format,
     DmvTypeLdapScope::Scan},
    {kGroupSearchScope, &LdapSpecEntry::group_search_scope,
     DmvTypeLdapScope::Format, DmvTypeLdapScope::Scan},
};

// A linear search; a text field's code finds nothing and gives null.
const NumberField *NumberFieldOf(int code) {
  for (const NumberField &n : kNumberFields) {
    if (n.code == code) return &n;
  }
  return nullptr;
}

// The columns after LDname, with the member each is kept in.
struct TextColumn {
  const char *column;
  StrBuf LdapRow::*member;
};
struct IntColumn {
  const char *column;
  int32_t LdapRow::*member;
};
// LDname is left out because it is the key: RowFromTable and RowToTable handle it on their own,
// and LdapRowsDiffer never compares it.
constexpr TextColumn kTextColumns[] = {
    {"LDhost", &LdapRow::host},           {"LDpattern", &LdapRow::pattern},
    {"LDbasedn", &LdapRow::basedn},       {"LDfilter", &LdapRow::filter},
    {"LDbinddn", &LdapRow::binddn},       {"LDbindpass", &LdapRow::bindpass},
    {"LDrealm", &LdapRow::realm},         {"LDgrpbasedn", &LdapRow::grpbasedn},
    {"LDgrpfilter", &LdapRow::grpfilter}, {"LDattruid", &LdapRow::attruid},
    {"LDattremail", &LdapRow::attremail}, {"LDattrname", &LdapRow::attrname},
};
constexpr IntColumn kIntColumns[] = {
    {"LDport", &LdapRow::port},         {"LDssl", &LdapRow::ssl},
    {"LDtype", &LdapRow::type},         {"LDscope", &LdapRow::scope},
    {"LDgrpscope", &LdapRow::grpscope}, {"LDoptions", &LdapRow::options},
};

void RowFromTable(SpecRow &r, LdapRow *row) {
  row->name.Set(r.Text("LDname"));
  for (const TextColumn &c : kTextColumns)
    (row->*c.member).Set(r.Text(c.column));
  for (const IntColumn &c : kIntColumns) row->*c.member = r.Int(c.column);
}

void RowToTable(const LdapRow &row, SpecRow &r) {
  r.SetText("LDname", row.name);
  for (const TextColumn &c : kTextColumns) r.SetText(c.column, row.*c.member);
  for (const IntColumn &c : kIntColumns) r.SetInt(c.column, row.*c.member);
}

}  // namespace

const char LdapConfSpecData::kDescriptor[] =
    "Name;len:32;;Host;len:128;;Port;len:5;;"
    "Encryption;len:10;val:none/ssl/tls;;"
    "BindMethod;len:10;val:simple/search/sasl;;"
    "SimplePattern;type:line;len:128;;SearchBaseDN;type:line;len:128;;"
    "SearchFilter;type:line;len:128;;"
    "SearchScope;len:10;val:baseonly/subtree/children;;"
    "SearchBindDN;type:line;len:128;;SearchPasswd;type:line;len:128;;"
    "SearchPasswdCrypt;type:line;len:128;;SaslRealm;len:128;;"
    "GroupBaseDN;type:line;len:128;;GroupSearchFilter;type:line;len:128;;"
    "GroupSearchScope;len:10;val:baseonly/subtree/children;;";

// Texts compare byte for byte, so a change of letter case alone counts as a difference.
int LdapRowsDiffer(const LdapRow &a, const LdapRow &b) {
  for (const TextColumn &c : kTextColumns) {
    if (!(a.*c.member).SameBytes(b.*c.member)) return 1;
  }
  for (const IntColumn &c : kIntColumns) {
    if (a.*c.member != b.*c.member) return 1;
  }
  return 0;
}

// The key depends on both the name and the setting's text, so renaming a configuration or changing
// the setting yields a different key.
void LdapScrambleKey(const StrPtr &name, StrBuf *key) {
  StrBuf setting = TunableTable::TextValue(kTunAuthLdapScramblekey);
  MD5 md5;
  md5.AddText(name);
  md5.AddText(setting);
  md5.FinishHex(key);
}

void LdapSpecEntry::ToRow(LdapRow *row, Error *e) {
  if (!search_passwd.IsEmpty()) {
    StrBuf key, text(search_passwd);
    LdapScrambleKey(name, &key);
    // The name is appended to the password before scrambling; ReadOldLdapSpec checks for it as a
    // suffix after unscrambling.
    text.AppendStr(name);
    Mangler().ScrambleText(text, key, &search_passwd_scrambled, e);
    // Only the scrambled form stays in the entry; the plain buffer is emptied and terminated so
    // its text reads as empty.
    search_passwd.Clear();
    search_passwd.NulTerminate();
  }
  row->name.Set(name);
  // A failed name check adds to e, but the remaining columns are still filled.
  IdentifierValidator(row->name).Check(13, e);
  row->host.Set(host);
  row->port = port;
  row->ssl = encryption;
  row->type = bind_method;
  row->pattern.Set(simple_pattern);
  row->basedn.Set(search_base_dn);
  row->filter.Set(search_filter);
  row->scope = search_scope;
  row->binddn.Set(search_bind_dn);
  // When search_passwd was empty, the bind password takes whatever scrambled text the entry
  // already held.
  row->bindpass.Set(search_passwd_scrambled);
  row->realm.Set(sasl_realm);
  row->grpbasedn.Set(group_base_dn);
  row->grpfilter.Set(group_search_filter);
  row->grpscope = group_search_scope;
  row->options = 0;
  row->attruid.Clear();
  row->attremail.Clear();
  row->attrname.Clear();
}

LdapConfSpecData::~LdapConfSpecData() = default;

// Returns words[0][0]: 0 for an empty value, otherwise the non-zero first character.
int LdapConfSpecData::GetWords(SpecFormField *field, int, char **words,
                               const char **) {
  const StrPtr *text = nullptr;
  if (const NumberField *n = NumberFieldOf(field->code)) {
    text = &n->format(&(entry_->*n->member));
  } else if (field->code == kSearchPasswdCrypt) {
    // passwd_crypt_ holds what SetWords stored while a file was parsed.
    text = &passwd_crypt_;
  } else {
    text = EntryText(entry_, field->code);
    if (!text) return 0;
  }
  // The formatters' texts live in shared slots: hand out a copy.
  formatted_.Set(*text);
  words[0] = formatted_.Data();
  return words[0][0];
}

void LdapConfSpecData::SetWords(SpecFormField *field, int, char **words,
                                Error *e) {
  // Only the first word is used; the index argument is ignored.
  const StrPtr value(words[0]);
  if (const NumberField *n = NumberFieldOf(field->code)) {
    n->scan(&(entry_->*n->member), value, e);
  } else if (field->code == kSearchPasswdCrypt) {
    passwd_crypt_.Set(value);
  } else if (StrBuf *text = EntryText(entry_, field->code)) {
    text->Set(value);
  }
}

int CheckLdapDir(Error *e) {
  std::unique_ptr<FileSys> dir = FileAt(kFileTypeBinary, StrPtr(kLdapDir));
  const int status = dir->QueryStatus();
  if (!(status & kFileExists)) return 0;
  if (!(status & kFileDirectory)) {
    e->AddMessage(MsgSpec::kLdapDirPermissions);
    return 0;
  }
  // The file layer's permission codes switch only write bits, so the
  // owner-only mode is set through the native layer.
  struct stat st;
  // The 07777 mask also covers the setuid, setgid and sticky bits; for example mode 0755 is
  // changed to 0700, while a failed stat or chmod reports the permissions error.
  if (platform::NativeStat(kLdapDir, &st) != 0 ||
      ((st.st_mode & 07777) != kOwnerOnly &&
       platform::NativeChmod(kLdapDir, kOwnerOnly) != 0)) {
    e->AddMessage(MsgSpec::kLdapDirPermissions);
    return 0;
  }
  return 1;
}

LdapSpecList *ListOldLdapSpecs(Error *e) {
  auto *list = new LdapSpecList;
  // An empty list comes back both when the directory is absent (e untouched) and when it fails the
  // check (e holds the error).
  if (!CheckLdapDir(e) || e->Failed()) return list;
  std::unique_ptr<FileSys> dir = FileAt(kFileTypeText, StrPtr(kLdapDir));
  std::unique_ptr<StrBufList> names(dir->ListDirectory(e));
  if (!names || e->Failed()) return list;
  for (int i = 0; i < names->Count(); ++i) {
    auto entry = std::make_unique<LdapSpecEntry>();
    // For example "corp.zqs" gives "corp"; a file without the suffix keeps its whole name, so the
    // ".zqs" path built from it is not found and the file is skipped.
    ReplaceAll(&entry->name, *names->At(i), StrPtr(".zqs"), "");
    // A file's own error may quote its lines (a password among them): it
    // is dropped with the file.
    Error own;
    // The list takes ownership only of entries read without error; the others are freed with their
    // unique_ptr.
    if (ReadOldLdapSpec(entry.get(), &own) && !own.Failed()) {
      list->push_back(entry.release());
    }
  }
  return list;
}

int ReadOldLdapSpec(LdapSpecEntry *entry, Error *e) {
  std::unique_ptr<FileSys> file = ExistingSpecFile(entry->name, e);
  if (!file) return 0;
  StrBuf text;
  file->LoadFile(&text, e);
  // An error from Close also makes the read fail.
  file->Close(e);
  if (e->Failed()) return 0;

  LdapConfSpecData data(entry);
  SpecForm form(StrPtr(LdapConfSpecData::kDescriptor), StrPtr(), e);
  form.ParseForm(text, &data, e, true);
  // Unscrambling runs only after a clean parse that found a SearchPasswdCrypt value; its errors
  // stay in a local Error, so a bad scrambled text leaves search_passwd as parsed and the read
  // still succeeds.
  if (!e->Failed() && !data.PasswdCrypt().IsEmpty()) {
    StrBuf key, plain;
    LdapScrambleKey(entry->name, &key);
    Error local;
    Mangler().UnscrambleText(data.PasswdCrypt(), key, &plain, &local);
    // For example, name "corp" and unscrambled "abccorp" (7 bytes) keep the first 7 - 4 = 3 bytes,
    // "abc"; without the suffix nothing is set.
    if (!local.Failed() &&
        plain.EndsWith(entry->name.Text(), entry->name.Length())) {
      entry->search_passwd.Set(plain.Text(),
                               plain.Length() - entry->name.Length());
    }
  }
  return e->Failed() ? 0 : 1;
}

int PutLdapRow(DataManager *dm, const LdapRow &row, Error *e) {
  DbTableLocker locker(dm->TableSet());
  DbTable *t = locker.GetDb(kTableLdap, DbTable::kWrite);
  if (!t || !locker.LockAll(e)) return 0;
  SpecRow stored(t->RecordIo());
  stored.SetText("LDname", row.name);
  // The look-up is by LDname; when the row exists and every other column matches, nothing is
  // written and 0 is returned without an error.
  if (t->Get(stored.Row(), e)) {
    LdapRow old;
    RowFromTable(stored, &old);
    if (!LdapRowsDiffer(old, row)) return 0;
  }
  if (e->Failed()) return 0;
  // A new row is filled from all columns, so nothing from the stored row carries over into the
  // write.
  SpecRow fresh(t->RecordIo());
  RowToTable(row, fresh);
  t->Put(fresh.Row(), e);
  return e->Failed() ? 0 : 1;
}

int RemoveOldLdapSpec(LdapSpecEntry *entry, Error *e) {
  // A missing file, or a directory that fails its check, returns 0 before anything is removed.
  std::unique_ptr<FileSys> file = ExistingSpecFile(entry->name, e);
  if (!file) return 0;
  file->Remove(e);
  return e->Failed() ? 0 : 1;
}

// Null is accepted; each entry is deleted before the vector itself.
void FreeLdapSpecList(LdapSpecList *list) {
  if (!list) return;
  for (LdapSpecEntry *entry : *list) delete entry;
  delete list;
}
