/*
 * Holds the built-in table of specification types and looks entries up by number or by name. Each
 * entry pairs an index, a name, a second name that several entries share, a form descriptor in the
 * SpecForm descriptor format, a header comment and four numbers. The header comments are
 * MessageIds with an info-severity code, each built by one macro. SpecTypeByIndex and
 * SpecTypeByName scan the table in order and return the first match; on a miss they return null,
 * after adding kUnknownSpecType to *e when e is given.
 */
#include "server/spectype.h"

#include <cstring>

#include "server/msgspec.h"

namespace {

// The forms' explanatory comments. Nothing matches on them, so their codes
// carry no subsystem or number; the info severity is what makes an error
// holding one format it (an empty error formats to nothing).
constexpr uint32_t kCommentCode = MessageCode(kSeverityInfo, 0, 0, 0, 0);
// QF_SPEC_COMMENT("A branch") pastes string literals into "# A branch specification.\n# Lines
// beginning with '#' are comments.\n", two lines each ended by a line feed. Each line starts with
// one '#' followed by a blank. SpecLexer, reading such text back, therefore skips both lines as
// plain comments rather than returning "##" comment tokens.
#define QF_SPEC_COMMENT(what) \
  "# " what " specification.\n# Lines beginning with '#' are comments.\n"
// In the branch descriptor, by the SpecForm rules, Branch has rq and ro while opt is still
// optional, so its opt becomes key. Update and Access carry ro alone, which gives always. Owner,
// with no type item, is a word field, and View is a wlist of two words per value with fmt C.
constexpr MessageId kCommentBranch = {kCommentCode,
                                      QF_SPEC_COMMENT("A branch")};
// In the change descriptor, Change with rq and ro becomes key, and Description with "type:text;rq"
// becomes required. Nine fields carry seq 1 to 9. JobStatus is a select with no val, so
// CheckSelect accepts any value for it.
constexpr MessageId kCommentChange = {kCommentCode,
                                      QF_SPEC_COMMENT("A changelist")};
// Same text as kCommentChange, kept as its own object for the changex entry. That descriptor drops
// JobStatus and the seq of Description, and its Jobs has code 209 and two words. By Differs it
// therefore does not equal change's Jobs, whose tag matches but whose code is 208.
constexpr MessageId kCommentChangex = {kCommentCode,
                                       QF_SPEC_COMMENT("A changelist")};
// In the client descriptor, Options is a line field, so CheckSelect, which only checks select
// fields, leaves its comma-separated "/" groups unchecked. SubmitOptions and LineEnd are selects:
// for example "LEAVEUNCHANGED" is accepted and rewritten to "leaveunchanged".
constexpr MessageId kCommentClient = {kCommentCode,
                                      QF_SPEC_COMMENT("A client workspace")};
// The client041 descriptor has no LimitView and no fmt C on View, and its Options and Type value
// lists are shorter than client's. Since Differs compares values, its Options field, with the same
// tag and code 309, differs from client's.
constexpr MessageId kCommentClient041 = {kCommentCode,
                                         QF_SPEC_COMMENT("A client workspace")};
// The clientx descriptor ends at View after LineEnd, leaving out Stream, StreamAtChange, ServerID,
// Type, Backup, ChangeView and LimitView. Its Options values are the same as client041's.
constexpr MessageId kCommentClientx = {kCommentCode,
                                       QF_SPEC_COMMENT("A client workspace")};
// In the depot descriptor, Depot has rq and ro and becomes key, while Type and Map carry rq alone
// and become required. Fields with no type item, such as Address or StreamDepth, are word fields,
// and SpecMap is a wlist of one word per value.
constexpr MessageId kCommentDepot = {kCommentCode, QF_SPEC_COMMENT("A depot")};
// This descriptor spells opt out as words: once, default, always and required. No field here also
// carries rq, ro or z, so those words stand as parsed, and fields without an opt item stay
// optional. ExtAllowedGroups and ExtZQUSER appear only in this entry.
constexpr MessageId kCommentExtensionglobal = {
    kCommentCode, QF_SPEC_COMMENT("An extension's global configuration")};
// The instance descriptor holds the global entry's fields without ExtAllowedGroups and ExtZQUSER,
// and adds ExtDebug (code 934), a word field with opt default.
constexpr MessageId kCommentExtensioninstance = {
    kCommentCode, QF_SPEC_COMMENT("An extension's instance configuration")};
// In the group descriptor, Group has rq and ro and becomes key. The limit fields such as
// MaxResults, Timeout and PasswordTimeout are word fields of len 12. Subgroups, Owners and Users
// are wlists with the default one word per value and opt default.
constexpr MessageId kCommentGroup = {kCommentCode, QF_SPEC_COMMENT("A group")};
// The hotfiles descriptor's one field is a wlist of one word, up to three, with fmt C.
// "opt:default" is read first, and the trailing "z" then makes opt empty once the last item is
// read.
constexpr MessageId kCommentHotfiles = {kCommentCode,
                                        QF_SPEC_COMMENT("A hot-files list")};
// In the job descriptor, Job and User carry rq alone and become required, while Date carries ro
// alone and becomes always. Status is a select whose preset "open" is one of its three
// alternatives.
constexpr MessageId kCommentJob = {kCommentCode, QF_SPEC_COMMENT("A job")};
// In the label descriptor, Options is a line field whose val holds two groups, and Revision is a
// word field of one word. View is a wlist with the default single word and fmt C, unlike branch's
// two-word View.
constexpr MessageId kCommentLabel = {kCommentCode, QF_SPEC_COMMENT("A label")};
// In the ldap descriptor, Encryption, BindMethod and both scope fields have values but no type
// item. They are therefore word fields, and CheckSelect lets any value through for them. Host and
// Port are rq word fields, so they become required, with len 128 and 5.
constexpr MessageId kCommentLdap = {kCommentCode,
                                    QF_SPEC_COMMENT("An LDAP configuration")};
// In the protect descriptor, Protections is a five-word wlist with "opt:default" then "z", so its
// opt is empty. "z" comes before len here, which does not matter because the z rule runs only
// after the last item.
constexpr MessageId kCommentProtect = {kCommentCode,
                                       QF_SPEC_COMMENT("A protections table")};
// In the remote descriptor, RemoteCharset sets "opt:optional", the same as the default value.
// RemoteID has rq and ro and becomes key, and Address carries rq alone and becomes required.
constexpr MessageId kCommentRemote = {kCommentCode,
                                      QF_SPEC_COMMENT("A remote")};
// In the repo descriptor, Repo has rq and ro and becomes key. Created, Pushed and ForkedFrom carry
// ro alone and become always. Options is a select between lfs and nolfs, checked ignoring case.
constexpr MessageId kCommentRepo = {kCommentCode,
                                    QF_SPEC_COMMENT("A repository")};
// In the server descriptor, ServerID has rq and ro and becomes key, while Type and Services carry
// rq alone and become required. Five fields are wlists, and Description and DistributedConfig are
// text fields.
constexpr MessageId kCommentServer = {kCommentCode,
                                      QF_SPEC_COMMENT("A server")};
// In the spec descriptor, Fields is a five-word wlist with rq, so it becomes required. Formats
// holds three words per value, and Words, Values, Presets, Openable and Maxwords hold two.
constexpr MessageId kCommentSpec = {kCommentCode,
                                    QF_SPEC_COMMENT("A spec form")};
// Same text as kCommentSpec, kept for the specw entry. That descriptor adds Required and Readonly
// as one-word wlists and leaves out Openable.
constexpr MessageId kCommentSpecw = {kCommentCode,
                                     QF_SPEC_COMMENT("A spec form")};
// In the stream descriptor, most fields carry open:isolate, and Paths, Remapped and Ignored carry
// open:propagate; any other open word would fail the parse. Paths is an rq wlist of two words, up
// to three. Type is a required select with seven alternatives.
constexpr MessageId kCommentStream = {kCommentCode,
                                      QF_SPEC_COMMENT("A stream")};
// The triggers descriptor's one field is a four-word wlist of len 64, whose opt ends up empty
// through the trailing "z".
constexpr MessageId kCommentTriggers = {kCommentCode,
                                        QF_SPEC_COMMENT("A triggers table")};
// The typemap descriptor is shaped like triggers, but with two words per value, fmt C and code
// 601.
constexpr MessageId kCommentTypemap = {kCommentCode,
                                       QF_SPEC_COMMENT("A file type map")};
// In the user descriptor, User has rq and ro and becomes key. Type, Update and Access carry ro
// alone and become always, while Email and FullName carry rq and become required. AuthMethod has
// values but no type, so it is a word field that CheckSelect does not check.
constexpr MessageId kCommentUser = {kCommentCode, QF_SPEC_COMMENT("A user")};

#undef QF_SPEC_COMMENT

// clang-format off
constexpr SpecTypeEntry kSpecTypes[] = {
    {0, "branch", "branch",
        "Branch;code:301;rq;ro;fmt:L;len:32;;"
        "Update;code:302;type:date;ro;fmt:L;len:20;;"
        "Access;code:303;type:date;ro;fmt:L;len:20;;"
        "Owner;code:304;fmt:R;len:32;;"
        "Description;code:306;type:text;len:128;;"
        "Options;code:309;type:line;len:32;val:unlocked/locked;;"
        "View;code:311;fmt:C;type:wlist;words:2;len:64;;",
     &kCommentBranch, 301, 349, 311, 311},
    {1, "change", "change",
        "Change;code:201;rq;ro;fmt:L;seq:1;len:10;;"
        "Date;code:202;type:date;ro;fmt:R;seq:3;len:20;;"
        "Client;code:203;ro;fmt:L;seq:2;len:32;;"
        "User;code:204;ro;fmt:L;seq:4;len:32;;"
        "Status;code:205;ro;fmt:R;seq:5;len:10;;"
        "Type;code:211;seq:6;type:select;fmt:L;len:10;val:public/restricted;;"
        "ImportedBy;code:212;type:line;ro;fmt:L;len:32;;"
        "Identity;code:213;type:line;;"
        "Description;code:206;type:text;rq;seq:7;;"
        "JobStatus;code:207;fmt:I;type:select;seq:9;;"
        "Jobs;code:208;type:wlist;seq:8;len:32;;"
        "Stream;code:214;type:line;len:64;;"
        "Files;code:210;type:llist;len:64;;",
     &kCommentChange, 201, 249, 214, 214},
    {2, "changex", "change",
        "Change;code:201;rq;ro;fmt:L;seq:1;len:10;;"
        "Date;code:202;type:date;ro;fmt:R;seq:3;len:20;;"
        "Client;code:203;ro;fmt:L;seq:2;len:32;;"
        "User;code:204;ro;fmt:L;seq:4;len:32;;"
        "Status;code:205;ro;fmt:R;seq:5;len:10;;"
        "Type;code:211;seq:6;type:select;fmt:L;len:10;val:public/restricted;;"
        "ImportedBy;code:212;type:line;ro;fmt:L;len:32;;"
        "Identity;code:213;type:line;;Description;code:206;type:text;rq;;"
        "Jobs;code:209;type:wlist;words:2;len:32;;"
        "Stream;code:214;type:line;len:64;;"
        "Files;code:210;type:llist;len:64;;",
     &kCommentChangex, 201, 249, 214, 214},
    {3, "client", "client",
        "Client;code:301;rq;ro;seq:1;len:32;;"
        "Update;code:302;type:date;ro;seq:2;fmt:L;len:20;;"
        "Access;code:303;type:date;ro;seq:4;fmt:L;len:20;;"
        "Owner;code:304;seq:3;fmt:R;len:32;;"
        "Host;code:305;seq:5;fmt:R;len:32;;"
        "Description;code:306;type:text;len:128;;"
        "Root;code:307;rq;type:line;len:64;;"
        "AltRoots;code:308;type:llist;len:64;;"
        "Options;code:309;type:line;len:64;val:noallwrite/allwrite,noclobber/clobber,nocompress/compress,unlocked/locked,nomodtime/modtime,normdir/rmdir,noaltsync/altsync;;"
        "SubmitOptions;code:313;type:select;fmt:L;len:25;val:submitunchanged/submitunchanged+reopen/revertunchanged/revertunchanged+reopen/leaveunchanged/leaveunchanged+reopen;;"
        "LineEnd;code:310;type:select;fmt:L;len:12;val:local/unix/mac/win/share;;"
        "Stream;code:314;type:line;len:64;;"
        "StreamAtChange;code:316;type:line;len:64;;"
        "ServerID;code:315;type:line;ro;len:64;;"
        "Type;code:318;type:select;len:10;val:writeable/readonly/graph/partitioned/partitioned-jnl;;"
        "Backup;code:319;type:select;len:10;val:enable/disable;;"
        "View;code:311;fmt:C;type:wlist;words:2;len:64;;"
        "ChangeView;code:317;type:llist;len:64;;"
        "LimitView;code:320;fmt:C;type:llist;len:64;;",
     &kCommentClient, 301, 349, 320, 320},
    {4, "client041", "client",
        "Client;code:301;rq;ro;seq:1;len:32;;"
        "Update;code:302;type:date;ro;seq:2;fmt:L;len:20;;"
        "Access;code:303;type:date;ro;seq:4;fmt:L;len:20;;"
        "Owner;code:304;seq:3;fmt:R;len:32;;"
        "Host;code:305;seq:5;fmt:R;len:32;;"
        "Description;code:306;type:text;len:128;;"
        "Root;code:307;rq;type:line;len:64;;"
        "AltRoots;code:308;type:llist;len:64;;"
        "Options;code:309;type:line;len:64;val:noallwrite/allwrite,noclobber/clobber,nocompress/compress,unlocked/locked,nomodtime/modtime,normdir/rmdir;;"
        "SubmitOptions;code:313;type:select;fmt:L;len:25;val:submitunchanged/submitunchanged+reopen/revertunchanged/revertunchanged+reopen/leaveunchanged/leaveunchanged+reopen;;"
        "LineEnd;code:310;type:select;fmt:L;len:12;val:local/unix/mac/win/share;;"
        "Stream;code:314;type:line;len:64;;"
        "StreamAtChange;code:316;type:line;len:64;;"
        "ServerID;code:315;type:line;ro;len:64;;"
        "Type;code:318;type:select;len:10;val:writeable/readonly/graph/partitioned;;"
        "Backup;code:319;type:select;len:10;val:enable/disable;;"
        "View;code:311;type:wlist;words:2;len:64;;"
        "ChangeView;code:317;type:llist;len:64;;",
     &kCommentClient041, 301, 349, 319, 319},
    {5, "clientx", "client",
        "Client;code:301;rq;ro;seq:1;len:32;;"
        "Update;code:302;type:date;ro;seq:2;fmt:L;len:20;;"
        "Access;code:303;type:date;ro;seq:4;fmt:L;len:20;;"
        "Owner;code:304;seq:3;fmt:R;len:32;;"
        "Host;code:305;seq:5;fmt:R;len:32;;"
        "Description;code:306;type:text;len:128;;"
        "Root;code:307;rq;type:line;len:64;;"
        "AltRoots;code:308;type:llist;len:64;;"
        "Options;code:309;type:line;len:64;val:noallwrite/allwrite,noclobber/clobber,nocompress/compress,unlocked/locked,nomodtime/modtime,normdir/rmdir;;"
        "SubmitOptions;code:313;type:select;fmt:L;len:25;val:submitunchanged/submitunchanged+reopen/revertunchanged/revertunchanged+reopen/leaveunchanged/leaveunchanged+reopen;;"
        "LineEnd;code:310;type:select;fmt:L;len:12;val:local/unix/mac/win/share;;"
        "View;code:311;type:wlist;words:2;len:64;;",
     &kCommentClientx, 301, 349, 313, 313},
    {6, "depot", "depot",
        "Depot;code:251;rq;ro;len:32;;Owner;code:252;len:32;;"
        "Date;code:253;type:date;ro;len:20;;"
        "Description;code:254;type:text;len:128;;Type;code:255;rq;len:10;;"
        "Address;code:256;len:64;;Suffix;code:258;len:64;;"
        "StreamDepth;code:260;len:64;;Map;code:257;rq;len:64;;"
        "SpecMap;code:259;type:wlist;len:64;;",
     &kCommentDepot, 251, 299, 260, 260},
    {7, "extensionglobal", "extension",
        "ExtName;code:901;type:line;opt:once;len:64;;"
        "ExtDescription;code:902;type:text;opt:once;len:128;;"
        "ExtVersion;code:903;type:line;opt:once;len:32;;"
        "ExtUUID;code:904;type:line;opt:once;len:36;;"
        "ExtRev;code:905;type:word;opt:once;len:20;;"
        "ExtMaxScriptTime;code:913;type:word;len:12;;"
        "ExtMaxScriptMem;code:914;type:word;len:12;;"
        "ExtAllowedGroups;code:915;type:wlist;len:32;opt:default;;"
        "ExtEnabled;code:916;type:word;opt:default;len:12;;"
        "ExtZQUSER;code:917;type:word;opt:default;len:12;;"
        "Name;code:906;type:line;opt:default;len:32;;"
        "Owner;code:907;type:word;opt:default;len:36;;"
        "Update;code:908;type:date;opt:always;fmt:L;len:20;;"
        "Description;code:909;type:text;opt:required;len:128;;"
        "ExtConfig;code:912;type:text;opt:required;len:256;;",
     &kCommentExtensionglobal, 901, 999, 917, 917},
    {8, "extensioninstance", "extension",
        "ExtName;code:901;type:line;opt:once;len:64;;"
        "ExtDescription;code:902;type:text;opt:once;len:128;;"
        "ExtVersion;code:903;type:line;opt:once;len:32;;"
        "ExtUUID;code:904;type:line;opt:once;len:36;;"
        "ExtRev;code:905;type:word;opt:once;len:20;;"
        "ExtMaxScriptTime;code:913;type:word;len:12;;"
        "ExtMaxScriptMem;code:914;type:word;len:12;;"
        "ExtEnabled;code:916;type:word;opt:default;len:12;;"
        "ExtDebug;code:934;type:word;opt:default;len:12;;"
        "Name;code:906;type:line;opt:default;len:32;;"
        "Owner;code:907;type:word;opt:default;len:36;;"
        "Update;code:908;type:date;opt:always;fmt:L;len:20;;"
        "Description;code:909;type:text;opt:required;len:128;;"
        "ExtConfig;code:912;type:text;opt:required;len:256;;",
     &kCommentExtensioninstance, 901, 999, 916, 916},
    {9, "group", "group",
        "Group;code:401;rq;ro;len:32;;"
        "Description;code:NNN;type:text;fmt:L:len:128;;"
        "MaxResults;code:402;type:word;len:12;;"
        "MaxScanRows;code:403;type:word;len:12;;"
        "MaxLockTime;code:407;type:word;len:12;;"
        "MaxOpenFiles;code:413;type:word;len:12;;"
        "MaxMemory;code:NNN;type:word;len:12;;"
        "Timeout;code:406;type:word;len:12;;"
        "IdleTimeout;code:NNN;type:word;len:12;;"
        "PasswordTimeout;code:409;type:word;len:12;;"
        "LdapConfig;code:410;type:line;len:128;;"
        "LdapSearchQuery;code:411;type:line;len:128;;"
        "LdapUserAttribute;code:412;type:line;len:128;;"
        "LdapUserDNAttribute;code:414;type:line;len:128;;"
        "Subgroups;code:404;type:wlist;len:32;opt:default;;"
        "Owners;code:408;type:wlist;len:32;opt:default;;"
        "Users;code:405;type:wlist;len:32;opt:default;;",
     &kCommentGroup, 401, 449, 414, 414},
    {10, "hotfiles", "hotfiles",
        "HotFiles;code:1051;fmt:C;type:wlist;words:1;maxwords:3;len:64;opt:default;z;;",
     &kCommentHotfiles, 1051, 1099, 1051, 1051},
    {11, "job", "job",
        "Job;code:101;rq;len:32;;"
        "Status;code:102;type:select;rq;len:10;pre:open;val:open/suspended/closed;;"
        "User;code:103;rq;len:32;pre:$user;;"
        "Date;code:104;type:date;ro;len:20;pre:$now;;"
        "Description;code:105;type:text;rq;pre:$blank;;",
     &kCommentJob, 101, 199, 101, 105},
    {12, "label", "label",
        "Label;code:301;rq;ro;fmt:L;len:32;;"
        "Update;code:302;type:date;ro;fmt:L;len:20;;"
        "Access;code:303;type:date;ro;fmt:L;len:20;;"
        "Owner;code:304;fmt:R;len:32;;"
        "Description;code:306;type:text;len:128;;"
        "Options;code:309;type:line;len:64;val:unlocked/locked,noautoreload/autoreload;;"
        "Revision;code:312;type:word;words:1;len:64;;"
        "ServerID;code:315;type:line;ro;len:64;;"
        "View;code:311;fmt:C;type:wlist;len:64;;",
     &kCommentLabel, 301, 349, 315, 315},
    {13, "ldap", "ldap",
        "Name;code:801;rq;len:32;;"
        "Host;code:802;rq;type:word;words:1;len:128;;"
        "Port;code:803;rq;type:word;words:1;len:5;;"
        "Encryption;code:804;rq;len:10;val:none/ssl/tls;;"
        "BindMethod;code:805;rq;len:10;val:simple/search/sasl;;"
        "Options;code:816;type:line;len:64;val:nodowncase/downcase,nogetattrs/getattrs,norealminusername/realminusername;;"
        "SimplePattern;code:806;type:line;len:128;;"
        "SearchBaseDN;code:807;type:line;len:128;;"
        "SearchFilter;code:808;type:line;len:128;;"
        "SearchScope;code:809;len:10;val:baseonly/children/subtree;;"
        "SearchBindDN;code:810;type:line;len:128;;"
        "SearchPasswd;code:811;type:line;len:128;;"
        "SaslRealm;code:812;type:word;words:1;len:128;;"
        "GroupBaseDN;code:813;type:line;len:128;;"
        "GroupSearchFilter;code:814;type:line;len:128;;"
        "GroupSearchScope;code:815;len:10;val:baseonly/children/subtree;;"
        "AttributeUid;code:817;type:word;len:128;;"
        "AttributeName;code:818;type:line;len:128;;"
        "AttributeEmail;code:819;type:word;len:128;;",
     &kCommentLdap, 801, 849, 819, 819},
    {15, "protect", "protect",
        "SubPath;code:502;ro;len:64;;"
        "Update;code:503;type:date;ro;fmt:L;len:20;;"
        "Protections;code:501;fmt:C;type:wlist;words:5;opt:default;z;len:64;;",
     &kCommentProtect, 501, 549, 503, 503},
    {16, "remote", "remote",
        "RemoteID;code:851;rq;ro;fmt:L;len:32;;"
        "Address;code:852;rq;type:line;len:32;;"
        "Owner;code:853;fmt:R;len:32;;RemoteUser;code:861;fmt:R;len:32;;"
        "Options;code:854;type:line;len:32;val:unlocked/locked,nocompress/compress,copyrcs/nocopyrcs;;"
        "Update;code:855;type:date;ro;fmt:L;len:20;;"
        "Access;code:856;type:date;ro;fmt:L;len:20;;"
        "Description;code:857;type:text;len:128;;"
        "LastFetch;code:858;fmt:L;len:10;;LastPush;code:859;fmt:L;len:10;;"
        "DepotMap;code:860;type:wlist;words:2;len:64;;"
        "ArchiveLimits;code:862;type:wlist;words:2;len:64;;"
        "RemoteCharset;code:863;opt:optional;type:line;len:32;;",
     &kCommentRemote, 851, 865, 863, 863},
    {17, "repo", "repo",
        "Repo;code:1001;rq;ro;fmt:L;len:128;;Owner;code:1002;fmt:R;len:32;;"
        "Created;code:1003;type:date;ro;fmt:L;len:20;;"
        "Pushed;code:1004;type:date;ro;fmt:R;len:20;;"
        "ForkedFrom;code:1005;ro;fmt:L;len:128;;"
        "Description;code:1006;type:text;len:128;;"
        "DefaultBranch;code:1007;fmt:L;len:32;;"
        "MirroredFrom;code:1008;fmt:R;len:32;;"
        "Options;code:1009;type:select;len:10;val:lfs/nolfs;;"
        "ZindoMirrorServerId;code:1010;fmt:L;len:32;;"
        "ZindoMirrorSecretToken;code:NNN;len:36;;"
        "ZindoMirrorStatus;code:NNN;len:8;;"
        "ZindoMirrorExcludedBranches;code:NNN;len:256;;"
        "ZindoMirrorHideFetchUrl;code:NNN;len:5;;",
     &kCommentRepo, 1001, 1050, 1010, 1010},
    {18, "server", "server",
        "ServerID;code:751;rq;ro;len:32;;Type;code:752;rq;len:32;;"
        "Name;code:753;type:line;len:32;;"
        "Address;code:754;type:line;len:32;;"
        "ExternalAddress;code:755;type:line;len:32;;"
        "Services;code:756;rq;len:128;;"
        "Options;code:764;type:line;len:32;val:nomandatory/mandatory;;"
        "ReplicatingFrom;code:765;type:line;len:32;;"
        "Description;code:757;type:text;len:128;;"
        "User;code:761;type:line;len:64;;"
        "AllowedAddresses;code:763;type:wlist;len:64;;"
        "UpdateCachedRepos;code:766;type:wlist;len:64;;"
        "ClientDataFilter;code:758;type:wlist;len:64;;"
        "RevisionDataFilter;code:759;type:wlist;len:64;;"
        "ArchiveDataFilter;code:760;type:wlist;len:64;;"
        "DistributedConfig;code:762;type:text;len:128;;",
     &kCommentServer, 751, 799, 766, 766},
    {19, "spec", "spec",
        "Fields;code:351;type:wlist;words:5;rq;;"
        "Words;code:352;type:wlist;words:2;;"
        "Formats;code:353;type:wlist;words:3;;"
        "Values;code:354;type:wlist;words:2;;"
        "Presets;code:355;type:wlist;words:2;;"
        "Openable;code:362;type:wlist;words:2;;"
        "Maxwords;code:361;type:wlist;words:2;;"
        "Comments;code:356;type:text;;",
     &kCommentSpec, 351, 399, 362, 362},
    {20, "specw", "spec",
        "Fields;code:351;type:wlist;words:5;rq;;"
        "Required;code:357;type:wlist;;Readonly;code:358;type:wlist;;"
        "Words;code:352;type:wlist;words:2;;"
        "Formats;code:353;type:wlist;words:3;;"
        "Values;code:354;type:wlist;words:2;;"
        "Presets;code:355;type:wlist;words:2;;"
        "Maxwords;code:361;type:wlist;words:2;;"
        "Comments;code:356;type:text;;",
     &kCommentSpecw, 351, 399, 358, 358},
    {21, "stream", "stream",
        "Stream;code:701;rq;ro;len:64;;"
        "Update;code:705;type:date;ro;fmt:L;len:20;;"
        "Access;code:706;type:date;ro;fmt:L;len:20;;"
        "Owner;code:704;len:32;open:isolate;;"
        "Name;code:703;rq;type:line;len:32;open:isolate;;"
        "Parent;code:702;rq;len:64;open:isolate;;"
        "Type;code:708;rq;type:select;len:32;open:isolate;val:mainline/virtual/development/release/task/sparsedev/sparserel;;"
        "Description;code:709;type:text;len:128;open:isolate;;"
        "Options;code:707;type:line;len:64;val:allsubmit/ownersubmit,unlocked/locked,toparent/notoparent,fromparent/nofromparent,mergedown/mergeany;open:isolate;;"
        "ParentView;code:NNN;rq;open:isolate;pre:inherit;val:noinherit/inherit;;"
        "Components;code:NNN;type:wlist;words:3;maxwords:4;len:64;open:propagate;fmt:C;;"
        "Paths;code:710;rq;type:wlist;words:2;maxwords:3;len:64;open:propagate;fmt:C;;"
        "Remapped;code:711;type:wlist;words:2;len:64;open:propagate;fmt:C;;"
        "Ignored;code:712;type:wlist;words:1;len:64;open:propagate;fmt:C;;"
        "View;code:713;type:wlist;words:2;len:64;;"
        "ChangeView;code:714;type:llist;ro;len:64;;",
     &kCommentStream, 701, 749, 714, 714},
    {22, "triggers", "triggers",
        "Triggers;code:551;type:wlist;words:4;len:64;opt:default;z;;",
     &kCommentTriggers, 551, 599, 551, 551},
    {23, "typemap", "typemap",
        "TypeMap;code:601;fmt:C;type:wlist;words:2;len:64;opt:default;z;;",
     &kCommentTypemap, 601, 619, 601, 601},
    {24, "user", "user",
        "User;code:651;rq;ro;seq:1;len:32;;Type;code:659;ro;fmt:R;len:10;;"
        "Email;code:652;fmt:R;rq;seq:3;len:32;;"
        "Update;code:653;fmt:L;type:date;ro;seq:2;len:20;;"
        "Access;code:654;fmt:L;type:date;ro;len:20;;"
        "FullName;code:655;fmt:R;type:line;rq;len:32;;"
        "JobView;code:656;type:line;len:64;;Password;code:657;len:32;;"
        "AuthMethod;code:662;fmt:L;len:10;val:quillmar/quillmar+2fa/ldap/ldap+2fa;;"
        "Reviews;code:658;type:wlist;len:64;;",
     &kCommentUser, 651, 699, 662, 662},
};
// clang-format on

}  // namespace

// Matches the entry's own index, not its array position. The indexes run 0 to 13 and then 15 to
// 24, so 15 finds "protect", which sits at position 14, and 14 finds nothing.
const SpecTypeEntry *SpecTypeByIndex(int index, Error *e) {
  for (const SpecTypeEntry &t : kSpecTypes) {
    // The pointer is into the static table and stays valid for the life of the program.
    if (t.index == index) return &t;
  }
  // With a null e a miss is silent, and only the null return reports it.
  if (e) e->AddMessage(MsgSpec::kUnknownSpecType).AddArgInt(index);
  return nullptr;
}

// Matches only the entry's first name, exactly and case-sensitively. "changex" finds the entry
// with index 2, while "change" finds index 1, even though changex's second name is also "change".
const SpecTypeEntry *SpecTypeByName(const StrPtr &name, Error *e) {
  for (const SpecTypeEntry &t : kSpecTypes) {
    // Comparing lengths first keeps memcmp within t.name and stops a shorter name such as "clie"
    // from matching "client". Only Length() bytes of name are read, so name need not be
    // NUL-terminated.
    if (std::strlen(t.name) == name.Length() &&
        std::memcmp(t.name, name.Text(), name.Length()) == 0) {
      return &t;
    }
  }
  // The message carries the name as given, so a caller can show which name failed.
  if (e) e->AddMessage(MsgSpec::kUnknownSpecType).AddArg(name);
  return nullptr;
}
