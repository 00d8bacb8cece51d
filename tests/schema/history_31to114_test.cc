// The layout history of tables 31 to 114: a row stored in every older
// version reads back through the engine in the current layout, with what
// its version lacks set by the converters and nothing left from the row a
// scan read before it; the tables kept in shared memory read their packed
// rows through the chain.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db/dbrecordio.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "schema/history.h"
#include "tests/schema/historykit.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/rootkit.h"

namespace history_31to114_test {

using historykit::Desc;
using historykit::Filler;
using historykit::HistoryTest;
using historykit::ValuesOf;

// Digests and object ids as the builder reads them and the dump writes them.
#define QF_D16 "0123456789ABCDEF0123456789ABCDEF"
// A second digest, distinct from QF_D16, so that a row with two digest columns shows each keeping
// its own value.
#define QF_E16 "FEDCBA9876543210FEDCBA9876543210"
// The all-zero digest, which the dump shows in the cases where an older version's row has no value
// for a digest column.
#define QF_Z16 "00000000000000000000000000000000"
// The 20-byte form, written as 40 hexadecimal digits, for the sha columns.
#define QF_S20 "0123456789ABCDEF0123456789ABCDEF01234567"
// Its all-zero form, shown in the send-queue rows of versions up to 2, which have no SQbsha.
#define QF_Z20 "0000000000000000000000000000000000000000"

// The rows of the revision and opened-file cases, less the columns a case
// names itself.
#define QF_REV                                                              \
  "REdfile=//d/a RErev=3 REaction=1 REchange=5 REdate=100 REdigest=" QF_D16 \
  " REafile=//d/a "
// The columns that every opened-file case shares; each case appends those its version adds. Each
// of these macros ends with a blank so that the next text starts a new column.
#define QF_WORKING                                                       \
  "WOcfile=//c/a WOdfile=//d/a WOclient=c WOuser=u WOwrev=3 WOchange=5 " \
  "WOmodtime=100 WOislocked=1 "
// Starts with a blank because the cases place it straight after "WOaction=1".
#define QF_WORKING_TAIL \
  " WOdigest=" QF_D16 " WOsize=10 WOtraitlot=8 WOtampered=1 WOctype=65540 "
// The change columns shared by versions 1 to 6; version 0 lacks CHroot and spells its row out.
#define QF_CHANGE                                                          \
  "CHchange=5 CHkey=6 CHclient=c CHuser=u CHdate=100 CHstatus=1 CHdesc=d " \
  "CHroot=//r/... "
// The repository columns that every listed version of db.repo has.
#define QF_REPO                                                       \
  "RPrepo=//r/a RPowner=o RPcreated=100 RPpushed=200 RPforked=//r/b " \
  "RPdesc=d RPbranch=br "
#define QF_PROTECT "PRseq=1 PRgroup=1 PRuser=u PRhost=h PRmapflag=0 "
// SQlbrrev holds "1.3" as text, which the dump quotes.
#define QF_SENDQ                                                        \
  "SQtaskid=1 SQseq=2 SQhandle=h SQdepotfile=//d/a SQclientfile=//c/a " \
  "SQrev=3 SQdtype=4 SQmodtime=100 SQdigest=" QF_D16                    \
  " SQsize=10 SQlbrfile=l "                                             \
  "SQlbrrev=1.3 SQlbrtype=5 SQflags=6 "
// The dump of QF_SENDQ's columns in the same order, texts between '@' signs, ending with the blank
// the next value needs.
#define QF_SENDQ_DUMP \
  "1 2 @h@ @//d/a@ @//c/a@ 3 4 100 " QF_D16 " 10 @l@ @1.3@ 5 6 "
// The monitor columns of version 0; the later versions add MOclient, MOhost, MOApp and MOlockinfo.
#define QF_MONITOR "MOid=1 MOuser=u MOfunc=f MOargs=a MOstart=100 MOrunstate=2 "

// The tables kept in shared memory, whose rows never reach a table file.
const std::set<std::string> kSharedMemoryTables = {"db.jnlack", "db.monitor"};

// The dump's form of a row (a current-layout row): every value followed by
// one blank, texts between '@' signs (no table of these two has octets).
std::string RowText(const DbRecordIo &io, const char *row) {
  std::string text;
  // Columns go in the current layout's order, so every expected text lists them in that order,
  // whatever order the version stored them in.
  for (int i = 0; i < io.Count(); ++i) {
    const DbAttr &a = io.Attr(i);
    const std::string storage = a.type->StorageName();
    // Texts, keys and RCS values are quoted; numbers, digests and the rest are written bare.
    const bool quoted =
        storage == "text" || storage == "key" || storage == "RCS";
    const std::string v = rootkit::FormatValue(a, row);
    // A blank follows every value, the last one included, so each expected text ends with a blank.
    text += quoted ? "@" + v + "@ " : v + " ";
  }
  return text;
}

// Reads a row of an older version of a shared-memory table through the
// chain: the row is packed in that version (every column, as a peer sends
// it) and unpacked into a current row that holds the filler's values.
std::string ReadThroughChain(const std::string &table, int version,
                             const RootBuilder::Values &values,
                             std::string *text) {
  // Returns an empty string on success, with *text set; otherwise it returns a description of the
  // first failure and leaves *text as it was.
  const DbRecordIo *current = Desc(table).recordIo;
  const DbRecordIo *layout =
      current->FindVersion(static_cast<uint32_t>(version));
  // The message serves as the failure text; a current-version case has no chain to go through.
  if (!layout || layout == current) return "no older layout of that version";
  // Both rows are freed at the end on every path, since a failure only sets the string.
  char *old_row = layout->NewRow();
  char *row = current->NewRow();
  std::string failure;
  for (const auto &[column, value] : values) {
    // Names are looked up in the older layout, so a case uses that version's column names.
    const int i = layout->IndexOf(column.c_str());
    failure = i < 0 ? "unknown column " + column
                    : rootkit::ScanValue(layout->Attr(i), value, old_row);
    // The first bad column stops the scan with its message.
    if (!failure.empty()) break;
  }
  // The filler's values land in the current row before unpacking, so any column the chain failed
  // to set would show a filler value in the text and not match.
  for (const auto &[column, value] : Filler(table)) {
    // Skips the filler once a failure is known.
    if (!failure.empty()) break;
    failure = rootkit::ScanValue(
        current->Attr(current->IndexOf(column.c_str())), value, row);
  }
  if (failure.empty()) {
    StrBuf packed;
    Error e;
    // Packs from column 0 through every column, with pack errors reported into e.
    layout->PackFields(old_row, 0, layout->Count(), &packed, &e);
    // The read position in the packed bytes, starting at the first.
    int position = 0;
    if (e.Failed()) {
      failure = rootkit::ErrorText(e);
    } else if (!layout->UnpackFields(packed, nullptr, &position,
                                     layout->Count(), row)) {
      failure = "the packed row does not unpack";
    } else {
      *text = RowText(*current, row);
    }
  }
  layout->FreeRow(old_row);
  current->FreeRow(row);
  return failure;
}

// Each case stores one row in one older version of a table and compares the row's current-layout
// dump with the expected text.
TEST_F(HistoryTest, EveryOlderVersionOfTables31To114ReadsUp) {
  // Cases of tables that share one chain of layouts alternate between those tables, as db.working
  // and db.workingx do from version 10 down to 0.
  struct Case {
    // The db.rev tables share one chain, so their cases together walk it from version 9 down to 0,
    // often one table per step.
    const char *table;
    // For each table the versions run from the newest listed down to 0; versions without a
    // converter read their columns as stored, as db.archive 0 and 1 show.
    int version;
    // Columns the version lacks are left out, and the expected text shows what stands in their
    // place: db.have.pt 2 has no HAtime and reads 0, and db.rev 4 has no REsize and reads -1.
    const char *values;    // column=value, by the version's column names
    // Some older versions change stored values too: a "%1" in the path of db.review 0, db.trigger
    // 0 and 1 and db.protect 0 to 3 reads as "%%1", while later versions keep it. db.resolve 0
    // turns RSres 5 into state 2, db.resolvex 0 turns RSres 0 into 1, and db.fix 0 turns FXstat992
    // 1 into "closed".
    const char *expected;  // the row as the dump writes it, after the table
  } const kCases[] = {
      {"db.review", 0, "RVuser=b RVseq=1 RVmapflag=2 RVdfile=//a/%1/x RVtype=3",
       "@b@ 1 2 @//a/%%1/x@ 3 "},
      {"db.integ", 0,
       "INtfile=b INffile=f INsfrev=1 INefrev=2 INtrev=3 INhow=4 INcomm=5 "
       "INres=6 INchange=70",
       "@b@ @f@ 1 2 3 4 5 6 70 "},
      {"db.integed", 0,
       "INtfile=b INffile=f INsfrev=1 INefrev=2 INstrev=3 INetrev=4 INhow=5 "
       "INchange=70",
       "@b@ @f@ 1 2 3 4 5 70 "},
      {"db.integtx", 0,
       "INtfile=b INffile=f INsfrev=1 INefrev=2 INstrev=3 INetrev=4 INhow=5 "
       "INchange=70",
       "@b@ @f@ 1 2 3 4 5 70 "},
      {"db.resolve", 1,
       "RStfile=b RSffile=f RSsfrev=1 RSefrev=2 RSstrev=3 RSetrev=4 RShow=5 "
       "RSstate=2 RSbfile=c RSbrev=6",
       "@b@ @f@ 1 2 3 4 5 2 @c@ 6 "},
      {"db.resolvex", 0,
       "RStfile=b RSffile=f RSsfrev=1 RSefrev=2 RSstrev=3 RSetrev=4 RShow=5 "
       "RSres=0 RSbfile=c RSbrev=6",
       "@b@ @f@ 1 2 3 4 5 1 @c@ 6 "},
      {"db.resolve", 0,
       "RStfile=b RSffile=f RSsfrev=1 RSefrev=2 RSstrev=3 RSetrev=4 RShow=5 "
       "RSres=5 RSbfile=c RSbrev=6",
       "@b@ @f@ 1 2 3 4 5 2 @c@ 6 "},
      {"db.have.rp", 3,
       "HAcfile=//ws/a/b.c HAdfile=//depot/a/b.c HArev=3 HAtype=4 HAtime=100",
       "@//ws/a/b.c@ @//depot/a/b.c@ 3 4 100 "},
      {"db.have.pt", 2, "HAcfile=//ws/x HAdfile=//depot/x HArev=3 HAtype=4",
       "@//ws/x@ @//depot/x@ 3 4 0 "},
      {"db.have", 1, "HAcfile=//ws/x HAdfile=//depot/x HArev=3 HAtype=259",
       "@//ws/x@ @//depot/x@ 3 65539 0 "},
      {"db.have", 0, "HAcfile=//ws/x HAdfile=//depot/x HArev=3",
       "@//ws/x@ @//depot/x@ 3 16711935 0 "},
      {"db.label", 0, "LAname=b LAfile=f LArev=3", "@b@ @f@ 3 "},
      {"db.locks", 2,
       "LOdfile=b LOclient=c LOuser=u LOaction=2 LOislocked=1 LOchange=9",
       "@b@ @c@ @u@ 2 1 9 "},
      {"db.locksg", 1, "LOdfile=b LOclient=c LOuser=u LOaction=2 LOislocked=1",
       "@b@ @c@ @u@ 2 1 0 "},
      {"db.locks", 0, "LOdfile=b LOclient=c LOuser=u LOislocked=1",
       "@b@ @c@ @u@ 1 1 0 "},
      // Versions 0, 1 and 2 have the same columns and no converter.
      {"db.archive", 1, "ARafile=b ARarev=1.3 ARdfile=d ARrev=3 ARatype=4",
       "@b@ @1.3@ @d@ 3 4 "},
      {"db.archive", 0, "ARafile=b ARarev=1.3 ARdfile=d ARrev=3 ARatype=4",
       "@b@ @1.3@ @d@ 3 4 "},
      // An octets column dumps as its length and its bytes in hexadecimal.
      {"db.scanctl", 0,
       "SCfile=b SCstate=1 SCseq=2 SCdirs=3 SCfiles=4 SCzeros=5 SCdirserr=6 "
       "SCpri=8 SCreqpause=9 SCerr=e",
       "@b@ 1 2 3 4 5 6 8 9 1 65 0 0 @@ @@ 0 0 "},
      {"db.storagesh", 1,
       "SRfile=b SRrev=1.3 SRtype=4 SRrefcount=2 SRdigest=" QF_D16
       " SRsize=10 SRserversz=11 SRcompcksum=" QF_E16 " SRdate=100",
       "@b@ @1.3@ 4 2 " QF_D16 " 10 11 " QF_E16 " 100 "},
      // Its SRcompcksum held a file size.
      {"db.storage", 0,
       "SRfile=b SRrev=1.3 SRtype=4 SRrefcount=2 SRdigest=" QF_D16
       " SRsize=10 SRserversz=11 SRcompcksum=12345 SRdate=100",
       "@b@ @1.3@ 4 2 " QF_D16 " 10 11 " QF_Z16 " 100 "},
      {"db.storageg", 0, "SGrepo=b SGsha=s SGtype=1 SGrefcount=2 SGdate=100",
       "@b@ @s@ 1 2 100 "},
      // The revision chain through each of the tables that share it.
      {"db.revtx", 9,
       QF_REV "REtype=65539 REmodtime=90 REsize=10 REtraitlot=8 REalazy=1 "
              "REarev=1.3 REatype=65537",
       "@//d/a@ 3 65539 1 5 100 90 " QF_D16 " 10 8 1 @//d/a@ @1.3@ 65537 "},
      {"db.revdx", 8,
       QF_REV "REtype=65539 REmodtime=90 REsize=10 REtraitlot=8 REalazy=1 "
              "REarev=1.3 REatype=65537",
       "@//d/a@ 3 65539 1 5 100 90 " QF_D16 " 10 8 1 @//d/a@ @1.3@ 65537 "},
      {"db.revhx", 7,
       QF_REV "REtype=65539 REmodtime=90 REsize=10 REtraitlot=8 REalazy=0 "
              "REarev=1.3 REatype=65537",
       "@//d/a@ 3 65539 1 5 100 90 " QF_D16 " 10 8 0 @//d/a@ @1.3@ 65537 "},
      // The archive file differs: a lazy copy.
      {"db.revpx", 6,
       "REdfile=//d/a RErev=3 REaction=1 REchange=5 REdate=100 REdigest=" QF_D16
       " REafile=//d/b REtype=65539 REmodtime=90 REsize=10 REtraitlot=8 "
       "REarev=1.3 REatype=65537",
       "@//d/a@ 3 65539 1 5 100 90 " QF_D16 " 10 8 1 @//d/b@ @1.3@ 65537 "},
      {"db.revtr", 6,
       QF_REV "REtype=65539 REmodtime=90 REsize=10 REtraitlot=8 REarev=1.3 "
              "REatype=65537",
       "@//d/a@ 3 65539 1 5 100 90 " QF_D16 " 10 8 0 @//d/a@ @1.3@ 65537 "},
      {"db.revsx", 5,
       QF_REV "REtype=259 REmodtime=90 REsize=10 REtraitlot=8 REarev=1.3 "
              "REatype=1",
       "@//d/a@ 3 65539 1 5 100 90 " QF_D16 " 10 8 0 @//d/a@ @1.3@ 1 "},
      {"db.rev", 4,
       QF_REV "REtype=259 REmodtime=90 REtraitlot=8 REarev=1.3 REatype=259",
       "@//d/a@ 3 65539 1 5 100 90 " QF_D16 " -1 8 0 @//d/a@ @1.3@ 65539 "},
      {"db.revtr", 4,
       QF_REV "REtype=259 REmodtime=90 REtraitlot=8 REarev=1.4 REatype=259",
       "@//d/a@ 3 65539 1 5 100 90 " QF_D16 " -1 8 1 @//d/a@ @1.4@ 65539 "},
      {"db.revsh", 3, QF_REV "REtype=259 REmodtime=90 REarev=1.3 REatype=259",
       "@//d/a@ 3 65539 1 5 100 90 " QF_D16 " -1 0 0 @//d/a@ @1.3@ 65539 "},
      // Versions 1 and 2 take the modification time from the date and
      // adjust the oldest file kinds; version 1 drops REishead.
      {"db.revbx", 2, QF_REV "REtype=289 REarev=1.3 REatype=3",
       "@//d/a@ 3 65540 1 5 100 100 " QF_D16 " -1 0 0 @//d/a@ @1.3@ 3 "},
      {"db.revux", 1, QF_REV "REtype=97 REishead=1 REarev=1.3 REatype=259",
       "@//d/a@ 3 68 1 5 100 100 " QF_D16 " -1 0 0 @//d/a@ @1.3@ 65539 "},
      {"db.revstg", 0,
       "REdfile=//d/a RErev=3 REtype=259 REishead=0 REaction=1 REchange=5 "
       "REdate=100 REafile=//d/a REarev=1.3 REatype=259",
       "@//d/a@ 3 65539 1 5 100 100 " QF_Z16 " -1 0 0 @//d/a@ @1.3@ 65539 "},
      {"db.revcx", 0, "RXchange=5 RXdfile=d RXrev=3 RXaction=1", "5 @d@ 3 1 "},
      {"db.revfs", 0, "RSdfile=b RSrev=3 RSctype=c REcsize=10",
       "@b@ 3 @c@ 10 "},
      // Opened files: each version back sets one more column.
      {"db.workingx", 10,
       QF_WORKING "WOhrev=2 WOvirtual=1 WOtype=65539 WOaction=1" QF_WORKING_TAIL
                  "WOmfile=m WOstatus=4",
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65539 1 5 100 1 " QF_D16
       " 10 8 1 65540 @m@ 4 "},
      {"db.working", 9,
       QF_WORKING "WOhrev=2 WOvirtual=1 WOtype=65539 WOaction=1" QF_WORKING_TAIL
                  "WOmfile=m",
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65539 1 5 100 1 " QF_D16
       " 10 8 1 65540 @m@ 0 "},
      {"db.workingx", 8,
       QF_WORKING
       "WOhrev=2 WOvirtual=1 WOtype=65539 WOaction=1" QF_WORKING_TAIL,
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65539 1 5 100 1 " QF_D16
       " 10 8 1 65540 @@ 0 "},
      {"db.working", 7,
       QF_WORKING
       "WOhrev=2 WOvirtual=1 WOtype=65539 WOaction=1 WOdigest=" QF_D16
       " WOsize=10 WOtraitlot=8 WOtampered=1",
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65539 1 5 100 1 " QF_D16
       " 10 8 1 65539 @@ 0 "},
      {"db.workingx", 6,
       QF_WORKING
       "WOhrev=2 WOvirtual=1 WOtype=65539 WOaction=1 WOdigest=" QF_D16
       " WOsize=10 WOtraitlot=8",
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65539 1 5 100 1 " QF_D16
       " 10 8 0 65539 @@ 0 "},
      {"db.working", 5,
       QF_WORKING "WOhrev=2 WOvirtual=1 WOtype=259 WOaction=1 WOdigest=" QF_D16
                  " WOsize=10 WOtraitlot=8",
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65539 1 5 100 1 " QF_D16
       " 10 8 0 65539 @@ 0 "},
      {"db.working", 4,
       QF_WORKING "WOhrev=2 WOvirtual=1 WOtype=259 WOaction=1 WOdigest=" QF_D16
                  " WOtraitlot=8",
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65539 1 5 100 1 " QF_D16
       " -1 8 0 65539 @@ 0 "},
      {"db.workingx", 3,
       QF_WORKING "WOhrev=2 WOvirtual=1 WOtype=259 WOaction=1 WOdigest=" QF_D16,
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65539 1 5 100 1 " QF_D16
       " -1 0 0 65539 @@ 0 "},
      {"db.working", 2, QF_WORKING "WOhrev=2 WOvirtual=1 WOtype=259 WOaction=1",
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65539 1 5 100 1 " QF_Z16
       " -1 0 0 65539 @@ 0 "},
      // Before WOvirtual: a branched or imported file with a have revision
      // is virtual; a have revision 1 of an add, branch, import or move/add
      // stands for none.
      {"db.working", 1, QF_WORKING "WOhrev=2 WOtype=259 WOaction=3",
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65539 3 5 100 1 " QF_Z16
       " -1 0 0 65539 @@ 0 "},
      {"db.working", 1, QF_WORKING "WOhrev=1 WOtype=259 WOaction=5",
       "@//c/a@ @//d/a@ @c@ @u@ 0 3 1 65539 5 5 100 1 " QF_Z16
       " -1 0 0 65539 @@ 0 "},
      {"db.working", 1, QF_WORKING "WOhrev=1 WOtype=259 WOaction=0",
       "@//c/a@ @//d/a@ @c@ @u@ 0 3 0 65539 0 5 100 1 " QF_Z16
       " -1 0 0 65539 @@ 0 "},
      {"db.working", 1, QF_WORKING "WOhrev=1 WOtype=259 WOaction=1",
       "@//c/a@ @//d/a@ @c@ @u@ 1 3 0 65539 1 5 100 1 " QF_Z16
       " -1 0 0 65539 @@ 0 "},
      {"db.working", 1, QF_WORKING "WOhrev=-1 WOtype=259 WOaction=3",
       "@//c/a@ @//d/a@ @c@ @u@ -1 3 0 65539 3 5 100 1 " QF_Z16
       " -1 0 0 65539 @@ 0 "},
      {"db.working", 1, QF_WORKING "WOhrev=0 WOtype=259 WOaction=5",
       "@//c/a@ @//d/a@ @c@ @u@ 0 3 0 65539 5 5 100 1 " QF_Z16
       " -1 0 0 65539 @@ 0 "},
      {"db.workingx", 0, QF_WORKING "WOhrev=2 WOtype=289 WOaction=5",
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65540 5 5 100 1 " QF_Z16
       " -1 0 0 65540 @@ 0 "},
      {"db.workingg", 0,
       QF_WORKING "WOhrev=2 WOvirtual=1 WOtype=65539 WOaction=1" QF_WORKING_TAIL
                  "WOmfile=m WOstatus=4 WObsha=" QF_S20 " WOrepo=//r/a",
       "@//c/a@ @//d/a@ @c@ @u@ 2 3 1 65539 1 5 100 1 " QF_D16
       " 10 8 1 65540 @m@ 4 " QF_S20 " @//r/a@ "},
      {"db.traits", 0, "TTtraitlot=5 TTname=n TTtype=1 TTvalue=v",
       "5 @n@ 1 1 76 "},
      {"db.trigger", 2,
       "TRseq=1 TRname=n TRmapflag=2 TRdfile=//d/%1 TRtrigger=3 TRaction=a",
       "1 @n@ 2 @//d/%1@ @unset@ 3 @a@ "},
      {"db.trigger", 1,
       "TRseq=1 TRname=n TRmapflag=2 TRdfile=//d/%1 TRtrigger=3 TRaction=a",
       "1 @n@ 2 @//d/%%1@ @unset@ 3 @a@ "},
      {"db.trigger", 0,
       "TRseq=1 TRname=n TRmapflag=2 TRdfile=//d/%1 TRaction=a",
       "1 @n@ 2 @//d/%%1@ @unset@ 0 @a@ "},
      {"db.changex", 6,
       QF_CHANGE "CHimporter=i CHidentity=id CHaccess=200 CHupdate=300 "
                 "CHstream=//s/m",
       "5 6 @c@ @u@ 100 1 @d@ @//r/...@ @i@ @id@ 200 300 @//s/m@ "},
      {"db.change", 5,
       QF_CHANGE "CHimporter=i CHidentity=id CHaccess=200 CHupdate=300",
       "5 6 @c@ @u@ 100 1 @d@ @//r/...@ @i@ @id@ 200 300 @@ "},
      {"db.changex", 4, QF_CHANGE "CHimporter=i CHidentity=id CHaccess=200",
       "5 6 @c@ @u@ 100 1 @d@ @//r/...@ @i@ @id@ 200 0 @@ "},
      {"db.change", 3, QF_CHANGE "CHimporter=i CHidentity=id",
       "5 6 @c@ @u@ 100 1 @d@ @//r/...@ @i@ @id@ 0 0 @@ "},
      {"db.changex", 2, QF_CHANGE,
       "5 6 @c@ @u@ 100 1 @d@ @//r/...@ @@ @@ 0 0 @@ "},
      {"db.change", 1, QF_CHANGE,
       "5 6 @c@ @u@ 100 1 @d@ @//r/...@ @@ @@ 0 0 @@ "},
      {"db.change", 0,
       "CHchange=5 CHkey=6 CHclient=c CHuser=u CHdate=100 CHstatus=1 CHdesc=d",
       "5 6 @c@ @u@ 100 1 @d@ @@ @@ @@ 0 0 @@ "},
      {"db.changeidx", 1, "CDidentity=i CDchange=5", "@i@ 5 "},
      {"db.desc", 0, "DEkey=5 DEdesc=d", "5 @d@ "},
      {"db.repo", 4,
       QF_REPO "RPmirror=m RPoptions=2 RPid=9 RPzindomrrserver=s "
               "RPzindomrrsecrettoken=t RPzindomrrstatus=3 "
               "RPzindomrrexcludedbranches=x RPzindomrrhidefetchurl=1",
       "@//r/a@ @o@ 100 200 @//r/b@ @d@ @br@ @m@ 2 9 @s@ @t@ 3 @x@ 1 "},
      {"db.repo", 3, QF_REPO "RPmirror=m RPoptions=2 RPid=9 RPzindomrrserver=s",
       "@//r/a@ @o@ 100 200 @//r/b@ @d@ @br@ @m@ 2 9 @s@ @@ 0 @@ 0 "},
      {"db.repo", 2, QF_REPO "RPmirror=m RPoptions=2 RPid=9",
       "@//r/a@ @o@ 100 200 @//r/b@ @d@ @br@ @m@ 2 9 @@ @@ 0 @@ 0 "},
      {"db.repo", 1, QF_REPO "RPmirror=m",
       "@//r/a@ @o@ 100 200 @//r/b@ @d@ @br@ @m@ 1 0 @@ @@ 0 @@ 0 "},
      {"db.repo", 0, QF_REPO,
       "@//r/a@ @o@ 100 200 @//r/b@ @d@ @br@ @@ 1 0 @@ @@ 0 @@ 0 "},
      {"db.refhist", 0,
       "RHrepo=//r/a RHname=n RHtype=1 RHaction=2 RHdate=100 RHuser=u "
       "RHref=" QF_S20 " RHsymref=s",
       "@//r/a@ @n@ 1 2 100 @u@ " QF_S20 " @s@ "},
      {"db.object", 0, "OBsha=" QF_S20 " OBtype=1 OBdata=x",
       QF_S20 " 1 1 78 0 "},
      {"db.graphindex", 1,
       "GIid=1 GIname=n GIdate=100 GIblobsha=" QF_S20 " GIcommitsha=" QF_S20
       " GIflags=2 GIsize=10 GItype=4 GIlfsoid=o",
       "1 @n@ 100 " QF_S20 " " QF_S20 " 2 10 4 @o@ "},
      {"db.graphindex", 0,
       "GIid=1 GIname=n GIdate=100 GIblobsha=" QF_S20 " GIcommitsha=" QF_S20
       " GIflags=2",
       "1 @n@ 100 " QF_S20 " " QF_S20 " 2 -1 65535 @@ "},
      {"db.pubkey", 0,
       "PKuser=u PKscope=s PKkey=k PKdigest=" QF_D16 " PKupdate=100",
       "@u@ @s@ @k@ " QF_D16 " 100 "},
      {"db.job", 0, "JOjob=j JOuser=u JOdate=100 JOstatus=1 JOdesc=d",
       "@j@ @u@ 100 1 @d@ "},
      {"db.jobpend", 0, "JOjob=j JOuser=u JOdate=100 JOstatus=1 JOdesc=d",
       "@j@ @u@ 100 1 @d@ "},
      {"db.fixrev", 1,
       "FXjob=j FXchange=5 FXdate=100 FXstatus=open FXclient=c FXuser=u",
       "@j@ 5 100 @open@ @c@ @u@ "},
      {"db.fix", 0,
       "FXjob=j FXchange=5 FXdate=100 FXstat992=1 FXclient=c FXuser=u",
       "@j@ 5 100 @closed@ @c@ @u@ "},
      {"db.boddate", 0, "BDkey=k BDattr=1 BDdate=100", "@k@ 1 100 "},
      {"db.bodresolve", 1,
       "BRtype=1 BRclient=c BRtokey=t BRattr=2 BRfromkey=f BRfromchange=5 "
       "BRbasekey=b BRbasechange=4 BRhow=3 BRstate=2",
       "1 @c@ @t@ 2 @f@ 5 @b@ 4 3 2 "},
      {"db.bodresolve", 0,
       "BRtype=1 BRclient=c BRtokey=t BRattr=2 BRfromkey=f BRfromchange=5 "
       "BRbasekey=b BRbasechange=4",
       "1 @c@ @t@ 2 @f@ 5 @b@ 4 6 0 "},
      {"db.bodresolvex", 0,
       "BXtype=1 BXshelf=9 BXtokey=t BXattr=2 BXfromkey=f BXfromchange=5 "
       "BXbasekey=b BXbasechange=4 BXhow=3 BXstate=2 BXclient=c",
       "1 9 @t@ 2 @f@ 5 @b@ 4 3 2 @c@ "},
      {"db.bodtext", 0, "BTkey=k BTattr=1 BTtext=t", "@k@ 1 0 @t@ "},
      {"db.bodtextcx", 0, "BCtype=1 BCkey=k BCchange=5 BCattr=2 BCtext=t",
       "1 @k@ 5 2 @t@ "},
      {"db.bodtextsx", 1,
       "BStype=1 BSshelf=5 BSkey=k BSattr=2 BStext=t BSworkchange=6 BSuser=u "
       "BSaction=2",
       "1 5 @k@ 2 @t@ 6 @u@ 2 "},
      {"db.bodtextsx", 0,
       "BStype=1 BSshelf=5 BSkey=k BSattr=2 BStext=t BSworkchange=6",
       "1 5 @k@ 2 @t@ 6 @@ 1 "},
      {"db.bodtextwx", 1,
       "BWtype=1 BWclient=c BWkey=k BWattr=2 BWtext=t BWworkchange=6 BWuser=u "
       "BWaction=2",
       "1 @c@ @k@ 2 @t@ 6 @u@ 2 "},
      {"db.bodtextwx", 0,
       "BWtype=1 BWclient=c BWkey=k BWattr=2 BWtext=t BWworkchange=6",
       "1 @c@ @k@ 2 @t@ 6 @@ 1 "},
      {"db.ixdate", 0, "IDdate=100 IDattr=1 IDvalue=v", "100 1 @v@ "},
      // Protections: versions 0 and 1 store an old level, versions 0 to 2
      // grant 0x80 with 0x40, versions 3 and 4 keep PRperm8 as stored.
      {"db.protect", 5,
       QF_PROTECT "PRperm=64 PRdfile=//d/%1 PRsubpath=s PRupdate=100",
       "1 1 @u@ @h@ 64 0 @//d/%1@ @s@ 100 "},
      {"db.protect", 4, QF_PROTECT "PRperm8=64 PRdfile=//d/%1",
       "1 1 @u@ @h@ 64 0 @//d/%1@ @@ 0 "},
      {"db.protect", 3, QF_PROTECT "PRperm8=64 PRdfile=//d/%1",
       "1 1 @u@ @h@ 64 0 @//d/%%1@ @@ 0 "},
      {"db.protect", 2, QF_PROTECT "PRperm8=64 PRdfile=//d/%1",
       "1 1 @u@ @h@ 192 0 @//d/%%1@ @@ 0 "},
      {"db.protect", 2, QF_PROTECT "PRperm8=31 PRdfile=//d/%1",
       "1 1 @u@ @h@ 31 0 @//d/%%1@ @@ 0 "},
      {"db.protect", 1, QF_PROTECT "PRperm8=2 PRdfile=//d/%1",
       "1 1 @u@ @h@ 31 0 @//d/%%1@ @@ 0 "},
      {"db.protect", 1, QF_PROTECT "PRperm8=64 PRdfile=//d/%1",
       "1 1 @u@ @h@ 0 0 @//d/%%1@ @@ 0 "},
      {"db.protect", 0,
       "PRseq=1 PRuser=u PRhost=h PRperm=3 PRmapflag=0 PRdfile=//d/%1",
       "1 0 @u@ @h@ 255 0 @//d/%%1@ @@ 0 "},
      {"db.protect", 0,
       "PRseq=1 PRuser=u PRhost=h PRperm=5 PRmapflag=0 PRdfile=//d/%1",
       "1 0 @u@ @h@ 39 0 @//d/%%1@ @@ 0 "},
      {"db.property", 0,
       "PXname=n PXsequence=5 PXatype=1 PXscope=s PXvalue=v PXdate=100 "
       "PXuser=u",
       "@n@ 5 1 @s@ @v@ 100 @u@ "},
      // The send queue: version 4 lacks the original archive's columns too.
      {"db.sendq.pt", 5,
       QF_SENDQ "SQclienttype=16 SQdepotrev=8 SQchange=9 SQdate=200 "
                "SQbsha=" QF_S20 " SQreposlot=11 SQsdigest=" QF_E16,
       QF_SENDQ_DUMP "16 8 9 200 " QF_S20 " 11 " QF_E16 " @@ @@ 65535 "},
      {"db.sendq", 4,
       QF_SENDQ "SQclienttype=16 SQdepotrev=8 SQchange=9 SQdate=200 "
                "SQbsha=" QF_S20 " SQreposlot=11 SQsdigest=" QF_E16,
       QF_SENDQ_DUMP "16 8 9 200 " QF_S20 " 11 " QF_E16 " @@ @@ 65535 "},
      {"db.sendq", 3,
       QF_SENDQ "SQclienttype=16 SQdepotrev=8 SQchange=9 SQdate=200 "
                "SQbsha=" QF_S20,
       QF_SENDQ_DUMP "16 8 9 200 " QF_S20 " 0 " QF_Z16 " @@ @@ 65535 "},
      {"db.sendq.pt", 2,
       QF_SENDQ "SQclienttype=16 SQdepotrev=8 SQchange=9 SQdate=200",
       QF_SENDQ_DUMP "16 8 9 200 " QF_Z20 " 0 " QF_Z16 " @@ @@ 65535 "},
      {"db.sendq", 1, QF_SENDQ "SQclienttype=16",
       QF_SENDQ_DUMP "16 0 0 0 " QF_Z20 " 0 " QF_Z16 " @@ @@ 65535 "},
      {"db.sendq", 0, QF_SENDQ,
       QF_SENDQ_DUMP "65535 0 0 0 " QF_Z20 " 0 " QF_Z16 " @@ @@ 65535 "},
      // Read from packed rows through the chain.
      {"db.jnlack", 1,
       "JAid=i JAupdate=100 JAservices=2 JApjnum=3 JAajnum=4 JApjoff=5 "
       "JAajoff=6 JAjcflags=8 JAalive=9 JAsvropts=10 JAfoverSeen=s",
       "@i@ 100 2 3 4 5 6 8 9 10 @s@ "},
      {"db.jnlack", 0,
       "JAid=i JAupdate=100 JAservices=2 JApjnum=3 JAajnum=4 JApjoff=5 "
       "JAajoff=6 JAjcflags=8 JAalive=9",
       "@i@ 100 2 3 4 5 6 8 9 0 @@ "},
      {"db.monitor", 3, QF_MONITOR "MOclient=c MOhost=h MOApp=a MOlockinfo=l",
       "1 @u@ @f@ @a@ 100 2 @c@ @h@ @a@ @l@ @@ @@ "},
      {"db.monitor", 2, QF_MONITOR "MOclient=c MOhost=h MOApp=a MOlockinfo=l",
       "1 @u@ @f@ @a@ 100 2 @c@ @h@ @a@ @l@ @@ @@ "},
      {"db.monitor", 1, QF_MONITOR "MOclient=c MOhost=h MOApp=a",
       "1 @u@ @f@ @a@ 100 2 @c@ @h@ @a@ @@ @@ @@ "},
      {"db.monitor", 0, QF_MONITOR, "1 @u@ @f@ @a@ 100 2 @@ @@ @@ @@ @@ @@ "},
  };
  // Rows from before REalazy derive it: db.revpx 6, with a different archive file, and db.revtr 4,
  // with REarev 1.4, read as 1, while the same file with REarev 1.3 reads as 0. The test below
  // covers the case mode's part.
  for (const Case &c : kCases) {
    // The trace names table, version and values, so a failing case can be told apart from the many
    // others.
    SCOPED_TRACE(std::string(c.table) + " version " +
                 std::to_string(c.version) + ": " + c.values);
    // These tables' rows are never written to a table file, so they are read through the chain in
    // memory rather than through a root.
    if (kSharedMemoryTables.count(c.table)) {
      std::string text;
      // An empty failure text means success; comparing with "" puts any failure's text into the
      // message.
      EXPECT_EQ(
          "", ReadThroughChain(c.table, c.version, ValuesOf(c.values), &text));
      EXPECT_EQ(c.expected, text);
      continue;
    }
    // Every other table goes through the shared helper with the case's own texts.
    historykit::ExpectReadsUp(c.table, c.version, c.values, c.expected);
  }
}

// The lazy-copy flag of an old revision compares its archive file with its
// depot file under the case mode of the root it is read in.
TEST_F(HistoryTest, LazyCopyFlagOfOldRevisionsFollowsTheCaseMode) {
  // The results show that mode 1 compares names regardless of case: //d/a against REdfile //d/A
  // reads as no lazy copy under mode 1 but as one under mode 0.
  struct Case {
    int mode;
    const char *afile;
    const char *arev;
    const char *alazy;
  } const kCases[] = {
      {1, "//d/a", "1.3", "0"}, {0, "//d/a", "1.3", "1"},
      {1, "//d/A", "1.3", "0"}, {0, "//d/A", "1.3", "0"},
      {1, "//d/a", "1.4", "1"}, {1, "//d/b", "1.3", "1"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.afile + " " + c.arev);
    // The root is built with the case's mode, and a new root per case keeps the rows apart.
    RootBuilder root(c.mode);
    // Version 4 rows have neither REalazy nor REsize, so the values read back for both are
    // derived, not stored.
    ASSERT_TRUE(root.PutVersion("db.rev", 4,
                                {{"REdfile", "//d/A"},
                                 {"RErev", "3"},
                                 {"REafile", c.afile},
                                 {"REarev", c.arev}}));
    std::vector<std::string> rows;
    // Each returned row holds the named columns joined by a blank, as in "0 -1".
    ASSERT_TRUE(root.Rows("db.rev", {"REalazy", "REsize"}, &rows));
    // REalazy is 0 only when REafile matches REdfile under the mode and REarev is 1.3; REsize
    // reads -1 in all six cases.
    EXPECT_EQ(rows, std::vector<std::string>{std::string(c.alazy) + " -1"});
  }
}

// A table holds rows of several versions at once; a scan reads each with the
// layout of its own version, whichever version the row before it had.
TEST_F(HistoryTest, RowsOfSeveralVersionsInOneTableReadEachWithItsOwnLayout) {
  RootBuilder root;
  struct Row {
    const char *dfile;
    int version;  // -1: the current version
  } const kRows[] = {{"//d/a", 4},  {"//d/b", 3}, {"//d/c", 4},
                     {"//d/d", -1}, {"//d/e", 0}, {"//d/f", 9}};
  // The versions alternate, 4 then 3 then 4, so neighbouring rows differ in layout in both
  // directions, and the current-version row sits between older ones.
  for (const Row &r : kRows) {
    // Every row carries the same values, so any difference in the results comes from its version
    // alone.
    const RootBuilder::Values values = {
        {"REdfile", r.dfile}, {"RErev", "3"},       {"REtype", "259"},
        {"REdate", "100"},    {"REafile", r.dfile}, {"REarev", "1.3"}};
    if (r.version < 0) {
      ASSERT_TRUE(root.Put("db.rev", values));
    } else {
      ASSERT_TRUE(root.PutVersion("db.rev", r.version, values));
    }
  }
  std::vector<std::string> rows;
  ASSERT_TRUE(
      root.Rows("db.rev", {"REdfile", "REtype", "REmodtime", "REsize"}, &rows));
  // Rows come back in REdfile order. The rows of versions 4, 3 and 0 read with REtype converted
  // and REsize -1, and the version 0 row takes REmodtime from REdate; the current-version row and
  // the version 9 row keep REtype 259 and REsize 0.
  EXPECT_EQ(rows,
            (std::vector<std::string>{"//d/a 65539 0 -1", "//d/b 65539 0 -1",
                                      "//d/c 65539 0 -1", "//d/d 259 0 0",
                                      "//d/e 65539 100 -1", "//d/f 259 0 0"}));
}

}  // namespace
