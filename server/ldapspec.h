// Old LDAP configuration spec files and the rows of db.ldap they become.
//
// Older servers kept each LDAP configuration as a form text in the file
// "ldap/<name>.zqs" under the server root; an upgrade step moves them into
// db.ldap: per file of ListOldLdapSpecs it calls LdapSpecEntry::ToRow,
// PutLdapRow and RemoveOldLdapSpec, stopping at the first error.
//
// The bind password is kept scrambled (foundation's Mangler) under a key
// built when it is used: the upper-case hex MD5 of the configuration's name
// followed by the setting "auth.ldap.scramblekey"; the text scrambled is the
// password followed by the name. Neither the password, its scrambled text,
// the key nor the setting is ever put into a message or a trace. An old
// file that cannot be read is skipped with its error dropped, since that
// error may quote the file's lines.
//
// Paths are relative to the current directory: the caller stands in the
// server root. Thread rules: one thread.
#ifndef QF_SERVER_LDAPSPEC_H_
#define QF_SERVER_LDAPSPEC_H_

#include <cstdint>
#include <vector>

#include "db/datamanager.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "server/specdata.h"

// One db.ldap row (LDname ... LDattrname).
struct LdapRow {
  StrBuf name;
  StrBuf host;
  int32_t port = 0;
  int32_t ssl = 0;   // 0 none, 1 ssl, 2 tls
  int32_t type = 0;  // bind method: 0 simple, 1 search, 2 sasl
  StrBuf pattern;
  StrBuf basedn;
  StrBuf filter;
  int32_t scope = 0;  // 0 baseonly, 1 subtree, 2 children
  StrBuf binddn;
  StrBuf bindpass;  // scrambled
  StrBuf realm;
  StrBuf grpbasedn;
  StrBuf grpfilter;
  int32_t grpscope = 0;
  int32_t options = 0;
  StrBuf attruid;
  StrBuf attremail;
  StrBuf attrname;
};

// 1 when any column but the name differs (texts byte for byte), else 0.
int LdapRowsDiffer(const LdapRow &a, const LdapRow &b);

// One old LDAP configuration; owned by the list that holds it.
struct LdapSpecEntry {
  // Fills *row: the name (checked as an LDAP name) and the other columns;
  // a plain search password is scrambled into the bind password and then
  // emptied. Options are 0 and the attribute names empty.
  void ToRow(LdapRow *row, Error *e);

  StrBuf name;
  StrBuf host;
  int32_t port = 0;
  int32_t encryption = 0;
  int32_t bind_method = 0;
  StrBuf simple_pattern;
  StrBuf search_base_dn;
  StrBuf search_filter;
  int32_t search_scope = 0;
  StrBuf search_bind_dn;
  StrBuf search_passwd;
  StrBuf search_passwd_scrambled;
  StrBuf sasl_realm;
  StrBuf group_base_dn;
  StrBuf group_search_filter;
  int32_t group_search_scope = 0;
};

using LdapSpecList = std::vector<LdapSpecEntry *>;

// The provider of an old spec file's form: fields by code (0 Name to 15
// GroupSearchScope) to the entry's attributes; code 11 (SearchPasswdCrypt)
// to a text of its own.
class LdapConfSpecData : public SpecData {
 public:
  // The old files' form definition.
  static const char kDescriptor[];

  explicit LdapConfSpecData(LdapSpecEntry *entry) : entry_(entry) {}
  ~LdapConfSpecData() override;

  int GetWords(SpecFormField *field, int index, char **words,
               const char **comment) override;
  void SetWords(SpecFormField *field, int index, char **words,
                Error *e) override;

  const StrBuf &PasswdCrypt() const { return passwd_crypt_; }

 private:
  LdapSpecEntry *entry_;  // not owned
  StrBuf passwd_crypt_;
  StrBuf formatted_;  // a number's text handed out by GetWords
};

// Whether "ldap" in the current directory is a usable directory: 0 without
// error when it does not exist; 0 with the fatal "LDAP configuration
// directory must have 700 permissions." when it is no directory or its
// mode cannot be made 0700; else 1, its mode 0700.
int CheckLdapDir(Error *e);
// The readable old specs, each read (a file that is not is skipped). Never
// null; free with FreeLdapSpecList.
LdapSpecList *ListOldLdapSpecs(Error *e);
// Reads "ldap/<entry name>.zqs" into *entry: 1 when read.
int ReadOldLdapSpec(LdapSpecEntry *entry, Error *e);
// Puts row into db.ldap unless a row of that name with the same columns is
// stored: 1 when written.
int PutLdapRow(DataManager *dm, const LdapRow &row, Error *e);
// Removes "ldap/<entry name>.zqs": 1 when removed.
int RemoveOldLdapSpec(LdapSpecEntry *entry, Error *e);
void FreeLdapSpecList(LdapSpecList *list);

// The key that a configuration's bind password is scrambled under.
void LdapScrambleKey(const StrPtr &name, StrBuf *key);

#endif  // QF_SERVER_LDAPSPEC_H_
