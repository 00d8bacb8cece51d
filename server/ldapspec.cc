#include "server/ldapspec.h"

#include <sys/stat.h>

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
constexpr unsigned kOwnerOnly = 0700;

// Field codes of the old form.
enum OldLdapField : int {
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

// "ldap/<name>.zqs".
void SpecFilePath(const StrPtr &name, StrBuf *path) {
  path->Set(StrPtr(kLdapDir));
  path->AppendText("/");
  path->AppendStr(name);
  path->AppendText(".zqs");
}

std::unique_ptr<FileSys> FileAt(FileTypeCode type, const StrPtr &path) {
  std::unique_ptr<FileSys> f(FileSys::NewByType(type));
  f->SetPath(path);
  return f;
}

// The entry's text of a text field; null for the numbers and unknown codes.
StrBuf *EntryText(LdapSpecEntry *entry, int code) {
  switch (code) {
    case kName:
      return &entry->name;
    case kHost:
      return &entry->host;
    case kSimplePattern:
      return &entry->simple_pattern;
    case kSearchBaseDN:
      return &entry->search_base_dn;
    case kSearchFilter:
      return &entry->search_filter;
    case kSearchBindDN:
      return &entry->search_bind_dn;
    case kSearchPasswd:
      return &entry->search_passwd;
    case kSaslRealm:
      return &entry->sasl_realm;
    case kGroupBaseDN:
      return &entry->group_base_dn;
    case kGroupSearchFilter:
      return &entry->group_search_filter;
    default:
      return nullptr;
  }
}

void RowFromTable(SpecRow &r, LdapRow *row) {
  row->name.Set(r.Text("LDname"));
  row->host.Set(r.Text("LDhost"));
  row->port = r.Int("LDport");
  row->ssl = r.Int("LDssl");
  row->type = r.Int("LDtype");
  row->pattern.Set(r.Text("LDpattern"));
  row->basedn.Set(r.Text("LDbasedn"));
  row->filter.Set(r.Text("LDfilter"));
  row->scope = r.Int("LDscope");
  row->binddn.Set(r.Text("LDbinddn"));
  row->bindpass.Set(r.Text("LDbindpass"));
  row->realm.Set(r.Text("LDrealm"));
  row->grpbasedn.Set(r.Text("LDgrpbasedn"));
  row->grpfilter.Set(r.Text("LDgrpfilter"));
  row->grpscope = r.Int("LDgrpscope");
  row->options = r.Int("LDoptions");
  row->attruid.Set(r.Text("LDattruid"));
  row->attremail.Set(r.Text("LDattremail"));
  row->attrname.Set(r.Text("LDattrname"));
}

void RowToTable(const LdapRow &row, SpecRow &r) {
  r.SetText("LDname", row.name);
  r.SetText("LDhost", row.host);
  r.SetInt("LDport", row.port);
  r.SetInt("LDssl", row.ssl);
  r.SetInt("LDtype", row.type);
  r.SetText("LDpattern", row.pattern);
  r.SetText("LDbasedn", row.basedn);
  r.SetText("LDfilter", row.filter);
  r.SetInt("LDscope", row.scope);
  r.SetText("LDbinddn", row.binddn);
  r.SetText("LDbindpass", row.bindpass);
  r.SetText("LDrealm", row.realm);
  r.SetText("LDgrpbasedn", row.grpbasedn);
  r.SetText("LDgrpfilter", row.grpfilter);
  r.SetInt("LDgrpscope", row.grpscope);
  r.SetInt("LDoptions", row.options);
  r.SetText("LDattruid", row.attruid);
  r.SetText("LDattremail", row.attremail);
  r.SetText("LDattrname", row.attrname);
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

int LdapRowsDiffer(const LdapRow &a, const LdapRow &b) {
  const bool same =
      a.host.SameBytes(b.host) && a.port == b.port && a.ssl == b.ssl &&
      a.type == b.type && a.pattern.SameBytes(b.pattern) &&
      a.basedn.SameBytes(b.basedn) && a.filter.SameBytes(b.filter) &&
      a.scope == b.scope && a.binddn.SameBytes(b.binddn) &&
      a.bindpass.SameBytes(b.bindpass) && a.realm.SameBytes(b.realm) &&
      a.grpbasedn.SameBytes(b.grpbasedn) &&
      a.grpfilter.SameBytes(b.grpfilter) && a.grpscope == b.grpscope &&
      a.options == b.options && a.attruid.SameBytes(b.attruid) &&
      a.attremail.SameBytes(b.attremail) && a.attrname.SameBytes(b.attrname);
  return same ? 0 : 1;
}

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
    text.AppendStr(name);
    Mangler().ScrambleText(text, key, &search_passwd_scrambled, e);
    search_passwd.Clear();
    search_passwd.NulTerminate();
  }
  row->name.Set(name);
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

int LdapConfSpecData::GetWords(SpecFormField *field, int, char **words,
                               const char **) {
  const StrPtr *text = nullptr;
  switch (field->code) {
    case kPort:
      text = &DmvTypeInt::Format(&entry_->port);
      break;
    case kEncryption:
      text = &DmvTypeLdapEncrypt::Format(&entry_->encryption);
      break;
    case kBindMethod:
      text = &DmvTypeLdapBind::Format(&entry_->bind_method);
      break;
    case kSearchScope:
      text = &DmvTypeLdapScope::Format(&entry_->search_scope);
      break;
    case kGroupSearchScope:
      text = &DmvTypeLdapScope::Format(&entry_->group_search_scope);
      break;
    case kSearchPasswdCrypt:
      text = &passwd_crypt_;
      break;
    default:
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
  const StrPtr value(words[0]);
  switch (field->code) {
    case kPort:
      DmvTypeLdapPort::Scan(&entry_->port, value, e);
      return;
    case kEncryption:
      DmvTypeLdapEncrypt::Scan(&entry_->encryption, value, e);
      return;
    case kBindMethod:
      DmvTypeLdapBind::Scan(&entry_->bind_method, value, e);
      return;
    case kSearchScope:
      DmvTypeLdapScope::Scan(&entry_->search_scope, value, e);
      return;
    case kGroupSearchScope:
      DmvTypeLdapScope::Scan(&entry_->group_search_scope, value, e);
      return;
    case kSearchPasswdCrypt:
      passwd_crypt_.Set(value);
      return;
    default:
      if (StrBuf *text = EntryText(entry_, field->code)) text->Set(value);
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
  if (!CheckLdapDir(e) || e->Failed()) return list;
  std::unique_ptr<FileSys> dir = FileAt(kFileTypeText, StrPtr(kLdapDir));
  std::unique_ptr<StrBufList> names(dir->ListDirectory(e));
  if (!names || e->Failed()) return list;
  for (int i = 0; i < names->Count(); ++i) {
    auto entry = std::make_unique<LdapSpecEntry>();
    ReplaceAll(&entry->name, *names->At(i), StrPtr(".zqs"), "");
    // A file's own error may quote its lines (a password among them): it
    // is dropped with the file.
    Error own;
    if (ReadOldLdapSpec(entry.get(), &own) && !own.Failed()) {
      list->push_back(entry.release());
    }
  }
  return list;
}

int ReadOldLdapSpec(LdapSpecEntry *entry, Error *e) {
  CheckLdapDir(e);
  if (e->Failed()) return 0;
  StrBuf path;
  SpecFilePath(entry->name, &path);
  std::unique_ptr<FileSys> file = FileAt(kFileTypeText, path);
  if (!(file->QueryStatus() & kFileExists)) return 0;
  StrBuf text;
  file->LoadFile(&text, e);
  file->Close(e);
  if (e->Failed()) return 0;

  LdapConfSpecData data(entry);
  SpecForm form(StrPtr(LdapConfSpecData::kDescriptor), StrPtr(), e);
  form.ParseForm(text, &data, e, true);
  if (!e->Failed() && !data.PasswdCrypt().IsEmpty()) {
    StrBuf key, plain;
    LdapScrambleKey(entry->name, &key);
    Error local;
    Mangler().UnscrambleText(data.PasswdCrypt(), key, &plain, &local);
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
  if (t->Get(stored.Row(), e)) {
    LdapRow old;
    RowFromTable(stored, &old);
    if (!LdapRowsDiffer(old, row)) return 0;
  }
  if (e->Failed()) return 0;
  SpecRow fresh(t->RecordIo());
  RowToTable(row, fresh);
  t->Put(fresh.Row(), e);
  return e->Failed() ? 0 : 1;
}

int RemoveOldLdapSpec(LdapSpecEntry *entry, Error *e) {
  CheckLdapDir(e);
  if (e->Failed()) return 0;
  StrBuf path;
  SpecFilePath(entry->name, &path);
  std::unique_ptr<FileSys> file = FileAt(kFileTypeText, path);
  if (!(file->QueryStatus() & kFileExists)) return 0;
  file->Remove(e);
  return e->Failed() ? 0 : 1;
}

void FreeLdapSpecList(LdapSpecList *list) {
  if (!list) return;
  for (LdapSpecEntry *entry : *list) delete entry;
  delete list;
}
