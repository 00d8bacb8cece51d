// The code-review product's own tables and where it keeps attachments.
//
// The 18 "vdb." tables are not tables of a server root: they appear in no
// server table list and no root opens them. They are declared so that
// code-review records can be written as journal rows of these tables; the
// list keeps the row form of the server table list and continues its
// numbering, so table n (115 to 132) is row n - 115.
//
// Every layout is version 0 with no older layout; every key orders rows by
// the first column, ascending.
//
//   number  name              columns                               row size
//      115  "vdb.review"      RVid (change), RVjson                       32
//      116  "vdb.activity"    ACid (int), ACjson                          32
//      117  "vdb.comment"     CMid, CMjson                                32
//      118  "vdb.workflow"    WFid, WFjson                                32
//      119  "vdb.testrun"     TRid, TRjson                                32
//      120  "vdb.testdef"     TDid, TDjson                                32
//      121  "vdb.fileinfo"    FIid, FIdigest, FIjson                      56
//      122  "vdb.shortlink"   SLid, SLjson                                32
//      123  "vdb.user"        USname (text), USjson                       48
//      124  "vdb.group"       GPname, GPjson                              48
//      125  "vdb.project"     PRname, PRjson                              48
//      126  "vdb.counter"     SCname, SCcount (int)                       32
//      127  "vdb.attachment"  ATid, ATjson                                32
//      128  "vdb.ai"          AIid, AIjson                                32
//      129  "vdb.cache"       CAname, CAvalue                             48
//      130  "vdb.slock"       LKname, LKvalue                             48
//      131  "vdb.jira"        JIid, JIjson                                32
//      132  "vdb.table"       STattr (int), STsubject, STname,
//                             STtarget, STindex                          104
//
// Thread rules: constant after start-up.
#ifndef QF_SCHEMA_VETRATABLES_H_
#define QF_SCHEMA_VETRATABLES_H_

#include "db/dbtabledesc.h"
#include "foundation/strbuf.h"

// The first code-review table number and how many there are.
constexpr int kFirstVetraTable = 115;
constexpr int kVetraTableCount = 18;

// 18 rows and a closing row whose name is null.
extern const DbTableDesc VetraTableList[kVetraTableCount + 1];

// The first row of VetraTableList.
const DbTableDesc *GetVetraTableList();

// ".vetra/attachments": where the code-review product keeps attachment
// files, relative to a server root.
extern const StrPtr AttachmentsDir;

#endif  // QF_SCHEMA_VETRATABLES_H_
