// Typed row holders: one row of a table's current layout as a C++ struct,
// so that server code names columns as members instead of looking up
// offsets.
//
// Each holder's members are the layout's columns in layout order, with the
// storage the column type keeps in a row (texts and keys a RowText, int and
// the small enumerations int32_t, int8 uint8_t, dates, changes and 64-bit
// words int64_t), so the struct's bytes are exactly a row of the layout:
// Data() is handed to DbTable::Put, pipes and the journal as any row. The
// layout places its columns at run time; a test checks that every member
// sits where the layout puts its column and that the sizes agree.
//
// Construction clears a row (empty texts, zero numbers); destruction frees
// its texts.
//
// Thread rules: a holder belongs to one thread; the tunables read by
// StreamRow::ResetTypeFlags are the process's.
#ifndef QF_SCHEMA_ROWHOLDERS_H_
#define QF_SCHEMA_ROWHOLDERS_H_

#include <cstdint>

#include "foundation/strbuf.h"

class DbRecordIo;

// A text column's slot in a row: a StrBuf at the start of 24 bytes.
class RowText : public StrBuf {
 public:
  using StrBuf::StrBuf;
  using StrBuf::operator=;
  RowText() = default;

 private:
  [[maybe_unused]] char reserved_[24 - sizeof(StrBuf)] = {};
};
static_assert(sizeof(RowText) == 24, "a text column takes a 24-byte slot");

// "db.server" (table 9).
struct ServerRow {
  RowText SVid;
  int32_t SVtype = 0;
  RowText SVname;
  RowText SVaddress;
  RowText SVexternalAddress;
  int64_t SVservices = 0;
  RowText SVdesc;
  RowText SVuser;
  int32_t SVoptions = 0;
  RowText SVrplFrom;
  RowText SVfoverSeen;

  static const DbRecordIo &Layout();
  char *Data() { return reinterpret_cast<char *>(this); }
};

// "db.config" (table 0).
struct ConfigRow {
  RowText CFsname;
  RowText CFname;
  RowText CFvalue;

  static const DbRecordIo &Layout();
  char *Data() { return reinterpret_cast<char *>(this); }
};

// "db.configh" (table 1).
struct ConfigHistoryRow {
  RowText CXsname;
  RowText CXname;
  int32_t CXcount = 0;
  int64_t CXdate = 0;
  RowText CXserver;
  RowText CXuser;
  RowText CXovalue;
  RowText CXnvalue;
  RowText CXcomment;

  static const DbRecordIo &Layout();
  char *Data() { return reinterpret_cast<char *>(this); }
};

// "db.counters" and "db.nameval" (tables 2 and 3).
struct CounterRow {
  RowText COname;
  RowText COvalue;

  static const DbRecordIo &Layout();
  char *Data() { return reinterpret_cast<char *>(this); }
};

// "db.upgrades" (table 5): what the upgrade runner records of one step.
struct UpgradeRecord {
  // Values of UPstate.
  enum State : int32_t {
    kNeeded = 0,
    kPending = 1,
    kRunning = 2,
    kCompleted = 3,
    kIsolated = 4,
    kFailed = 5,
  };

  int32_t UPseq = 0;
  RowText UPname;
  int32_t UPstate = 0;
  int64_t UPstartdate = 0;
  int64_t UPenddate = 0;
  RowText UPinfo;

  static const DbRecordIo &Layout();
  char *Data() { return reinterpret_cast<char *>(this); }
};

// "db.stream" (table 21).
struct StreamRow {
  RowText STstream;
  RowText STparent;
  RowText STtitle;
  int32_t STtype = 0;
  int64_t STpreview = 0;
  int64_t STchange = 0;
  int64_t STcopychg = 0;
  int64_t STmergechg = 0;
  int64_t SThighchg = 0;
  int32_t SThash = 0;
  int32_t STstatus = 0;
  int32_t STparentview = 0;

  static const DbRecordIo &Layout();
  char *Data() { return reinterpret_cast<char *>(this); }

  // Makes the row a fresh version of its stream: the deleted-version bits
  // (0xF00) of STtype go, the change columns, SThash and STstatus become 0,
  // and STparentview is set from "dm.stream.parentview" (1: inherit only
  // for virtual and task streams; 2: inherit but for release and sparserel
  // streams; any other value: inherit). Returns the new STtype.
  int32_t ResetTypeFlags();
};

// "db.stash" (table 13).
struct StashRow {
  RowText SSclient;
  RowText SSid;
  uint8_t SStype = 0;
  int32_t SSseq = 0;
  int64_t SSchange = 0;

  static const DbRecordIo &Layout();
  char *Data() { return reinterpret_cast<char *>(this); }
};

// "db.view" (table 32) and the other view tables, which share its layout.
struct ViewRow {
  RowText VIname;
  int32_t VIseq = 0;
  int32_t VImapflag = 0;
  RowText VIvfile;
  RowText VIdfile;
  RowText VIcomment;

  static const DbRecordIo &Layout();
  char *Data() { return reinterpret_cast<char *>(this); }
};

// "db.domain" (table 27).
struct DomainRow {
  RowText DOname;
  uint8_t DOtype = 0;
  RowText DOextra;
  RowText DOmount;
  RowText DOmount2;
  RowText DOmount3;
  RowText DOowner;
  int64_t DOupdate = 0;
  int64_t DOaccess = 0;
  int32_t DOoptions = 0;
  RowText DOdesc;
  RowText DOstream;
  RowText DOserverid;
  int32_t DOcontents = 0;

  static const DbRecordIo &Layout();
  char *Data() { return reinterpret_cast<char *>(this); }

  // Empties every column but DOname and DOtype, and stamps DOupdate and
  // DOaccess with the current time, as a domain about to be written anew.
  void Clear();
};

#endif  // QF_SCHEMA_ROWHOLDERS_H_
