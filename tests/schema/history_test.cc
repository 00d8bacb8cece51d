// The layout history of tables 0 to 30: rows stored in every older version
// read back through the engine in the current layout, rows written in an
// older version come back through a journal, versions no layout has are
// refused, and the value conversions the converters share.
#include "schema/history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "db/dbjournal.h"
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "db/dbtablelocker.h"
#include "db/dbvtype.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "schema/recordconvert.h"
#include "schema/tablelist.h"
#include "tests/e2e/runprogram.h"
#include "tests/schema/historykit.h"
#include "tests/support/rootbuilder.h"
#include "tests/support/rootkit.h"

namespace {

using historykit::Desc;
using historykit::HistoryTest;
using historykit::ValuesOf;

// --- Shared conversions ---

TEST_F(HistoryTest, FileAndGroupTypeWordsConvertBothWays) {
  // Each case names one converter, an input and the expected output, so a single table covers all
  // four type-word converters. Worked example: FileTypeFromOld takes 0x0103 to 0x00010003, because
  // the high byte moves up to bits 16 to 23 and the low byte stays put. FileTypeToOld folds it
  // back the same way.
  struct Case {
    const char *what;
    // All four converters share the int32_t(int32_t) signature, and only a function of exactly
    // that signature fits here.
    int32_t (*f)(int32_t);
    int32_t in;
    // The group cases show the two directions are not inverses. Old types 2, 4 and 5 all read up
    // as 5, and 5 writes back as 2, so a round trip through the old form keeps only three distinct
    // values.
    int32_t out;
  } const kCases[] = {
      {"from old", FileTypeFromOld, 0x0103, 0x00010003},
      {"from old, unset", FileTypeFromOld, 0xFFFF, 0x00FF00FF},
      {"from old, low byte only", FileTypeFromOld, 0x0021, 0x00000021},
      {"to old", FileTypeToOld, 0x00010003, 0x0103},
      {"to old, unset", FileTypeToOld, 0x00FF00FF, 0xFFFF},
      {"to old drops bits 8 to 15", FileTypeToOld, 0x00011203, 0x0103},
      {"to old, old spelling", FileTypeToOld, 0x01780000, 0x7800},
      {"to old, old spelling needs bit 0x01000000", FileTypeToOld, 0x00780000,
       0x7800},
      {"to old, not the old spelling with 0x10000", FileTypeToOld, 0x01090000,
       0x0900},
      {"adjust 0x21", AdjustOldFileType, 0x0121, 0x0104},
      {"adjust 0x61", AdjustOldFileType, 0x0061, 0x0044},
      {"adjust leaves 0x23", AdjustOldFileType, 0x0023, 0x0023},
      {"adjust leaves 0x29", AdjustOldFileType, 0x0029, 0x0029},
      {"group from old 0", GroupTypeFromOld, 0, 1},
      {"group from old 1", GroupTypeFromOld, 1, 2},
      {"group from old 2", GroupTypeFromOld, 2, 5},
      {"group from old 4", GroupTypeFromOld, 4, 5},
      {"group from old 5", GroupTypeFromOld, 5, 5},
      {"group to old 0", GroupTypeToOld, 0, 0},
      {"group to old 1", GroupTypeToOld, 1, 0},
      {"group to old 2", GroupTypeToOld, 2, 1},
      {"group to old 4", GroupTypeToOld, 4, 2},
      {"group to old 5", GroupTypeToOld, 5, 2},
  };
  // EXPECT rather than ASSERT lets every failing case be reported in one run, and "what" labels
  // each failure.
  for (const Case &c : kCases) {
    EXPECT_EQ(c.out, c.f(c.in)) << c.what;
  }
}

// LazyCopyFlag gives 0 only when the depot file matches the archive file under the current case
// mode and the archive revision reads as "1." followed by the same revision number; anything else
// gives 1. Under mode 0, "//depot/A" against "//depot/a" gives 1, while mode 1 folds case and
// gives 0. "1.30" against revision 3 gives 1, so the comparison is not a prefix match. Revision
// 12345678901 needs more than 32 bits yet still matches, and an empty archive revision never
// matches.
TEST_F(HistoryTest, LazyCopyFlagComparesUnderTheCaseMode) {
  // The mode is stored per case, because the case mode decides whether differing letter case still
  // counts as the same file.
  struct Case {
    int mode;
    const char *dfile;
    // The revision is 64-bit, so the 11-digit case proves the comparison does not truncate to 32
    // bits.
    int64_t rev;
    const char *afile;
    const char *arev;
    int32_t flag;
  } const kCases[] = {
      {0, "//depot/a", 3, "//depot/a", "1.3", 0},
      {0, "//depot/a", 3, "//depot/a", "1.4", 1},
      {0, "//depot/a", 3, "//depot/b", "1.3", 1},
      {0, "//depot/A", 3, "//depot/a", "1.3", 1},
      {1, "//depot/A", 3, "//depot/a", "1.3", 0},
      {1, "//depot/A", 3, "//depot/a", "1.30", 1},
      {1, "//depot/a", 12345678901, "//depot/a", "1.12345678901", 0},
      {1, "//depot/a", 3, "//depot/a", "", 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.dfile) + " " + c.afile + " " + c.arev);
    // Each case sets the mode itself before its call, so no case depends on the mode left behind
    // by the one before it.
    CaseMode::Set(c.mode);
    // StrPtr wraps the C strings in place; every comparison argument comes straight from the case
    // row.
    EXPECT_EQ(c.flag, LazyCopyFlag(StrPtr(c.dfile), c.rev, StrPtr(c.afile),
                                   StrPtr(c.arev)));
  }
}

// --- Reading stored rows of older versions ---

TEST_F(HistoryTest, EveryOlderVersionReadsUpIntoTheCurrentLayout) {
  // Each case stores one row in an older version under that version's own column names, then reads
  // it through the current layout. The dump shows strings wrapped in @ and numbers bare, each
  // followed by a space. Worked example: group version 2 stores GRtype=1, which reads up as 2,
  // agreeing with GroupTypeFromOld(1)==2. Its missing timeout becomes 43200, while version 4 keeps
  // its stored 50.
  struct Case {
    const char *table;
    int version;
    // A column named here that the version does not have is left out of the stored row. That is
    // why the group version 5 value GRmaxl=30 reads back as 0, and why DPextra=subdir vanishes in
    // depot version 0 while "subdirs" survives.
    const char *values;    // column=value, by the version's column names
    // The trailing fields a version lacks appear as their empty forms, @@ or 0. Integer columns
    // that became text columns show up quoted, as COival=-5 reading as @-5@. In view version 0 a
    // "%1" comes back doubled as "%%1", whereas streamview version 1 keeps it unchanged.
    const char *expected;  // the row as the dump writes it, after the table
  } const kCases[] = {
      {"db.configh", 0,
       "CXsname=b CXname=n CXcount=1 CXdate=100 CXserver=srv CXuser=u "
       "CXovalue=o CXnvalue=v",
       "@b@ @n@ 1 100 @srv@ @u@ @o@ @v@ @@ "},
      {"db.counters", 0, "COname=b COival=-5", "@b@ @-5@ "},
      {"db.nameval", 0, "COname=b COival=2147483647", "@b@ @2147483647@ "},
      {"db.upgrades", 0,
       "UPseq=2 UPname=n UPstate=3 UPstartdate=100 UPenddate=200 UPinfo=i",
       "2 @n@ 3 100 200 @i@ "},
      {"db.upgrades.rp", 0, "UPseq=2 UPname=n UPstartdate=100",
       "2 @n@ 0 100 0 @@ "},
      {"db.topology", 3,
       "SVaddr=b SVdaddr=d SVid=i SVdate=100 SVtype=t SVencryption=e SVuser=u "
       "SVlsdate=50 SVrectype=2 SVtaddr=ta SVtdaddr=td SVtid=ti",
       "@b@ @d@ @i@ 100 @t@ @e@ @u@ 50 2 @ta@ @td@ @ti@ @@ "},
      // Version 2 lacks SVversion too.
      {"db.topology", 2,
       "SVaddr=b SVdaddr=d SVid=i SVdate=100 SVtype=t SVencryption=e SVuser=u "
       "SVlsdate=50 SVrectype=2 SVtaddr=ta SVtdaddr=td SVtid=ti",
       "@b@ @d@ @i@ 100 @t@ @e@ @u@ 50 2 @ta@ @td@ @ti@ @@ "},
      {"db.topology", 1,
       "SVaddr=b SVdaddr=d SVid=i SVdate=100 SVtype=t SVencryption=e SVuser=u "
       "SVlsdate=50",
       "@b@ @d@ @i@ 100 @t@ @e@ @u@ 50 0 @@ @@ @@ @@ "},
      {"db.topology", 0,
       "SVaddr=b SVdaddr=d SVid=i SVdate=100 SVtype=t SVencryption=e SVuser=u",
       "@b@ @d@ @i@ 100 @t@ @e@ @u@ 0 0 @@ @@ @@ @@ "},
      {"db.server", 2,
       "SVid=b SVtype=1 SVname=n SVaddress=a SVexternalAddress=x SVservices=5 "
       "SVdesc=d SVuser=u",
       "@b@ 1 @n@ @a@ @x@ 5 @d@ @u@ 0 @@ @@ "},
      {"db.server", 1,
       "SVid=b SVtype=1 SVname=n SVaddress=a SVservices=5 SVdesc=d SVuser=u",
       "@b@ 1 @n@ @a@ @@ 5 @d@ @u@ 0 @@ @@ "},
      {"db.server", 0,
       "SVid=b SVtype=1 SVname=n SVaddress=a SVservices=5 SVdesc=d",
       "@b@ 1 @n@ @a@ @@ 5 @d@ @@ 0 @@ @@ "},
      {"db.remote", 2,
       "RMid=b RMowner=o RMoptions=1 RMaddress=a RMdesc=d RMupdate=100 "
       "RMaccess=200 RMfetch=3 RMpush=4 RMrmtuser=r",
       "@b@ @o@ 1 @a@ @d@ 100 200 3 4 @r@ 0 "},
      {"db.remote", 1,
       "RMid=b RMowner=o RMoptions=1 RMaddress=a RMdesc=d RMupdate=100 "
       "RMaccess=200 RMfetch=3 RMpush=4 RMrmtuser=r",
       "@b@ @o@ 1 @a@ @d@ 100 200 3 4 @r@ 0 "},
      {"db.remote", 0,
       "RMid=b RMowner=o RMoptions=1 RMaddress=a RMdesc=d RMupdate=100 "
       "RMaccess=200 RMfetch=3 RMpush=4",
       "@b@ @o@ 1 @a@ @d@ 100 200 3 4 @@ 0 "},
      {"db.rmtview", 0, "VRid=b VRseq=1 VRmapflag=2 VRlfile=l VRrfile=r",
       "@b@ 1 2 @l@ @r@ 0 "},
      {"db.stash", 0, "SSclient=b SSid=i SStype=1 SSseq=2 SSchange=30",
       "@b@ @i@ 1 2 30 "},
      {"db.user", 7,
       "USuser=b USemail=e USjobview=j USupdate=100 USaccess=200 USfullname=F "
       "USpassword=P USstrength=3 USticket=T USenddate=300 UStype=1 "
       "USpassdate=400 USpassexpire=500 USattempts=2 USauth=1",
       "@b@ @e@ @j@ 100 200 @F@ @P@ 3 @T@ 300 1 400 500 2 1 "},
      {"db.user", 6,
       "USuser=b USemail=e USjobview=j USupdate=100 USaccess=200 USfullname=F "
       "USpassword=P USstrength=3 USticket=T USenddate=300 UStype=1 "
       "USpassdate=400 USpassexpire=500 USattempts=2",
       "@b@ @e@ @j@ 100 200 @F@ @P@ 3 @T@ 300 1 400 500 2 0 "},
      {"db.user", 5,
       "USuser=b USemail=e USjobview=j USupdate=100 USaccess=200 USfullname=F "
       "USpassword=P USstrength=3 USticket=T USenddate=300 UStype=1 "
       "USpassdate=400 USpassexpire=500",
       "@b@ @e@ @j@ 100 200 @F@ @P@ 3 @T@ 300 1 400 500 0 0 "},
      {"db.user", 4,
       "USuser=b USemail=e USjobview=j USupdate=100 USaccess=200 USfullname=F "
       "USpassword=P USstrength=3 USticket=T USenddate=300 UStype=1 "
       "USpassdate=400",
       "@b@ @e@ @j@ 100 200 @F@ @P@ 3 @T@ 300 1 400 0 0 0 "},
      {"db.user.rp", 3,
       "USuser=b USemail=e USjobview=j USupdate=100 USaccess=200 USfullname=F "
       "USpassword=P USstrength=3 USticket=T USenddate=300",
       "@b@ @e@ @j@ 100 200 @F@ @P@ 3 @T@ 300 0 0 0 0 0 "},
      {"db.user", 2,
       "USuser=b USemail=e USjobview=j USupdate=100 USaccess=200 USfullname=F "
       "USpassword=P",
       "@b@ @e@ @j@ 100 200 @F@ @P@ 0 @@ 0 0 0 0 0 0 "},
      {"db.user", 0,
       "USuser=b USemail=e USojobview=9 USupdate=100 USaccess=200 USfullname=F",
       "@b@ @e@ @@ 100 200 @F@ @@ 0 @@ 0 0 0 0 0 0 "},
      {"db.ticket", 0,
       "UTuser=b UThost=h UTticket=t UTstate=1 UTtoken=k UTupdate=100",
       "@b@ @h@ @t@ 1 @k@ 100 "},
      {"db.group", 10,
       "GRuser=b GRgroup=g GRtype=2 GRmaxr=10 GRmaxs=20 GRmaxl=30 GRmaxf=40 "
       "GRtimeout=50 GRpasstimeout=60 GRmaxmem=70",
       "@b@ @g@ 2 10 20 30 40 50 60 70 0 "},
      {"db.group", 9,
       "GRuser=b GRgroup=g GRtype=2 GRmaxr=10 GRmaxs=20 GRmaxl=30 GRmaxf=40 "
       "GRtimeout=50 GRpasstimeout=60",
       "@b@ @g@ 2 10 20 30 40 50 60 0 0 "},
      {"db.group", 8,
       "GRuser=b GRgroup=g GRtype=2 GRmaxr=10 GRmaxs=20 GRmaxl=30 "
       "GRtimeout=50 GRpasstimeout=60",
       "@b@ @g@ 2 10 20 30 0 50 60 0 0 "},
      {"db.group", 7,
       "GRuser=b GRgroup=g GRtype=2 GRmaxr=10 GRmaxs=20 GRmaxl=30 GRtimeout=50",
       "@b@ @g@ 2 10 20 30 0 50 0 0 0 "},
      // Versions up to 6 store the old group type; version 5 drops GRmaxl.
      {"db.group", 6,
       "GRuser=b GRgroup=g GRtype=1 GRmaxr=10 GRmaxs=20 GRmaxl=30 GRtimeout=50",
       "@b@ @g@ 2 10 20 30 0 50 0 0 0 "},
      {"db.group", 5,
       "GRuser=b GRgroup=g GRtype=0 GRmaxr=10 GRmaxs=20 GRmaxl=30 GRtimeout=50",
       "@b@ @g@ 1 10 20 0 0 50 0 0 0 "},
      {"db.group", 4,
       "GRuser=b GRgroup=g GRtype=4 GRmaxr=10 GRmaxs=20 GRtimeout=50",
       "@b@ @g@ 5 10 20 0 0 50 0 0 0 "},
      {"db.group", 3, "GRuser=b GRgroup=g GRtype=0 GRmaxr=10 GRmaxs=20",
       "@b@ @g@ 1 10 20 0 0 43200 0 0 0 "},
      {"db.group", 2, "GRuser=b GRgroup=g GRtype=1 GRmaxr=10",
       "@b@ @g@ 2 10 0 0 0 43200 0 0 0 "},
      {"db.group", 1, "GRuser=b GRgroup=g GRmaxr=10",
       "@b@ @g@ 2 10 0 0 0 43200 0 0 0 "},
      {"db.group", 0, "GRuser=b GRgroup=g", "@b@ @g@ 2 0 0 0 0 43200 0 0 0 "},
      {"db.groupx", 1,
       "GXgroup=b GXlconf=c GXlgrpqry=q GXluidattr=u GXludnattr=n",
       "@b@ @c@ @q@ @u@ @n@ @@ "},
      {"db.groupx", 0, "GXgroup=b GXlconf=c GXlgrpqry=q GXluidattr=u",
       "@b@ @c@ @q@ @u@ @@ @@ "},
      {"db.depot", 1, "DPname=b DPtype=0 DPextra=subdir DPmap=m",
       "@b@ 0 @subdir@ @m@ @@ "},
      {"db.depot", 0, "DPname=b DPtype=0 DPextra=subdir DPmap=m",
       "@b@ 0 @@ @m@ @@ "},
      {"db.depot", 0, "DPname=b DPtype=0 DPextra=subdirs DPmap=m",
       "@b@ 0 @subdirs@ @m@ @@ "},
      {"db.stream", 2,
       "STstream=b STparent=p STtitle=t STtype=258 STpreview=100 STchange=1 "
       "STcopychg=2 STmergechg=3 SThighchg=4 SThash=5 STstatus=6 "
       "STparentview=0",
       "@b@ @p@ @t@ 258 100 1 2 3 4 5 6 0 "},
      {"db.stream", 1,
       "STstream=b STparent=p STtitle=t STtype=258 STpreview=100 STchange=1 "
       "STcopychg=2 STmergechg=3 SThighchg=4 SThash=5 STstatus=6",
       "@b@ @p@ @t@ 258 100 1 2 3 4 5 6 1 "},
      {"db.stream", 0,
       "STstream=b STparent=p STtitle=t STtype=3841 STpreview=100",
       "@b@ @p@ @t@ 1 100 0 0 0 0 0 0 1 "},
      {"db.streamview", 1,
       "VIname=b VIseq=1 VImapflag=2 VIvfile=//a/%1 VIdfile=//b/%1",
       "@b@ 1 2 @//a/%1@ @//b/%1@ @@ "},
      {"db.view", 0, "VIname=b VIseq=1 VImapflag=2 VIvfile=//a/%1 VIdfile=%x",
       "@b@ 1 2 @//a/%%1@ @%x@ @@ "},
      {"db.haveview", 0, "VIname=b VIseq=1 VIdfile=//b/%1/%2",
       "@b@ 1 0 @@ @//b/%%1/%%2@ @@ "},
      {"db.streamviewx", 1,
       "SXdfile=b SXvfile=v SXmapflag=2 SXstream=s SXchange=c SXsource=o "
       "SXpath=1 SXcompPfs=p",
       "@b@ @v@ 2 @s@ @c@ @o@ 1 @p@ 17 "},
      {"db.streamviewx", 1,
       "SXdfile=b SXvfile=v SXmapflag=2 SXstream=s SXchange=c SXsource=o "
       "SXpath=1",
       "@b@ @v@ 2 @s@ @c@ @o@ 1 @@ 0 "},
      {"db.streamviewx", 0,
       "SXdfile=b SXvfile=v SXmapflag=2 SXstream=s SXchange=c SXsource=o "
       "SXpath=1",
       "@b@ @v@ 2 @s@ @c@ @o@ 1 @@ 0 "},
      {"db.integedss", 2,
       "SItokey=b SIattr=1 SIfromkey=f SIendfromchange=10 SIendtochange=20 "
       "SIstartfromchange=5 SIstarttochange=15 SIbasekey=k SIbasechange=3 "
       "SIhow=2 SIchange=30",
       "@b@ 1 @f@ 10 20 5 15 @k@ 3 2 30 "},
      // Its columns stand in another order than the current key's.
      {"db.integedss", 1,
       "SItokey=b SIattr=1 SIfromkey=f SIendfromchange=10 SIendtochange=20 "
       "SIstartfromchange=5 SIstarttochange=15 SIbasekey=k SIbasechange=3 "
       "SIhow=2 SIchange=30",
       "@b@ 1 @f@ 10 20 5 15 @k@ 3 2 30 "},
      {"db.integedss", 0,
       "SItokey=b SIattr=1 SIfromkey=f SIendfromchange=40 SIbasekey=k "
       "SIbasechange=3 SIhow=2 SIchange=30",
       "@b@ 1 @f@ 30 40 0 0 @k@ 3 2 30 "},
      {"db.domain", 7,
       "DOname=b DOtype=100 DOextra=x DOmount=m DOmount2=m2 DOmount3=m3 "
       "DOowner=o DOupdate=100 DOaccess=200 DOoptions=3 DOdesc=D DOstream=s "
       "DOserverid=i DOcontents=4",
       "@b@ 100 @x@ @m@ @m2@ @m3@ @o@ 100 200 3 @D@ @s@ @i@ 4 "},
      {"db.domain", 6,
       "DOname=b DOtype=100 DOextra=x DOmount=m DOmount2=m2 DOmount3=m3 "
       "DOowner=o DOupdate=100 DOaccess=200 DOoptions=3 DOdesc=D DOstream=s "
       "DOserverid=i DOpartition=9",
       "@b@ 100 @x@ @m@ @m2@ @m3@ @o@ 100 200 3 @D@ @s@ @i@ 0 "},
      {"db.domain", 5,
       "DOname=b DOtype=100 DOextra=x DOmount=m DOmount2=m2 DOmount3=m3 "
       "DOowner=o DOupdate=100 DOaccess=200 DOoptions=3 DOdesc=D DOstream=s",
       "@b@ 100 @x@ @m@ @m2@ @m3@ @o@ 100 200 3 @D@ @s@ @@ 0 "},
      // A depot ("d", 100) of these versions loses its options.
      {"db.domain", 4,
       "DOname=b DOtype=100 DOextra=x DOmount=m DOmount2=m2 DOmount3=m3 "
       "DOowner=o DOupdate=100 DOaccess=200 DOoptions=3 DOdesc=D",
       "@b@ 100 @x@ @m@ @m2@ @m3@ @o@ 100 200 0 @D@ @@ @@ 0 "},
      {"db.domain", 3,
       "DOname=b DOtype=99 DOextra=x DOmount=m DOmount2=m2 DOmount3=m3 "
       "DOowner=o DOupdate=100 DOaccess=200 DOoptions=3 DOmapstate=8 DOdesc=D",
       "@b@ 99 @x@ @m@ @m2@ @m3@ @o@ 100 200 3 @D@ @@ @@ 0 "},
      {"db.domain", 2,
       "DOname=b DOtype=99 DOextra=x DOmount=m DOowner=o DOupdate=100 "
       "DOaccess=200 DOoptions=3 DOmapstate=8 DOdesc=D",
       "@b@ 99 @x@ @m@ @@ @@ @o@ 100 200 3 @D@ @@ @@ 0 "},
      {"db.domain", 1,
       "DOname=b DOtype=100 DOextra=x DOmount=m DOowner=o DOupdate=100 "
       "DOaccess=200 DOoptions=3 DOdesc=D",
       "@b@ 100 @x@ @m@ @@ @@ @o@ 100 200 0 @D@ @@ @@ 0 "},
      {"db.domain", 0,
       "DOname=b DOtype=99 DOextra=x DOmount=m DOowner=o DOupdate=100 "
       "DOoptions=3 DOdesc=D",
       "@b@ 99 @x@ @m@ @@ @@ @o@ 100 0 3 @D@ @@ @@ 0 "},
      {"db.template", 2,
       "TVname=b TVchange=5 TVseq=1 TVparent=p TVtype=2 TVpath=3 TVvfile=v "
       "TVdfile=d TVcmap=7",
       "@b@ 5 1 @p@ 2 3 @v@ @d@ @7@ "},
      {"db.template", 1,
       "TVname=b TVchange=5 TVseq=1 TVparent=p TVtype=2 TVpath=3 TVvfile=v "
       "TVdfile=d TVccmap=0",
       "@b@ 5 1 @p@ 2 3 @v@ @d@ @default@ "},
      {"db.template", 1, "TVname=b TVccmap=12", "@b@ 0 0 @@ 0 0 @@ @@ @12@ "},
      {"db.template", 0,
       "TVname=b TVchange=5 TVseq=1 TVparent=p TVtype=2 TVpath=3 TVvfile=v "
       "TVdfile=d",
       "@b@ 5 1 @p@ 2 3 @v@ @d@ @@ "},
      {"db.templatesx", 2,
       "TSshelf=5 TSname=b TSseq=1 TSwchange=6 TSparent=p TStype=2 TSpath=3 "
       "TSvfile=v TSdfile=d TScmap=c TSochange=7 TSuser=u TSaction=2",
       "5 @b@ 1 6 @p@ 2 3 @v@ @d@ @c@ 7 @u@ 2 "},
      {"db.templatesx", 1,
       "TSshelf=5 TSname=b TSseq=1 TSwchange=6 TSparent=p TStype=2 TSpath=3 "
       "TSvfile=v TSdfile=d TScmap=c TSochange=7",
       "5 @b@ 1 6 @p@ 2 3 @v@ @d@ @c@ 7 @@ 1 "},
      {"db.templatesx", 0,
       "TSshelf=5 TSname=b TSseq=1 TSwchange=6 TSparent=p TStype=2 TSpath=3 "
       "TSvfile=v TSdfile=d TScmap=c",
       "5 @b@ 1 6 @p@ 2 3 @v@ @d@ @c@ 0 @@ 1 "},
      {"db.templatewx", 2,
       "TWclient=b TWname=n TWseq=1 TWwchange=6 TWparent=p TWtype=2 TWpath=3 "
       "TWvfile=v TWdfile=d TWcmap=c TWochange=7 TWuser=u TWaction=2",
       "@b@ @n@ 1 6 @p@ 2 3 @v@ @d@ @c@ 7 @u@ 2 "},
      {"db.templatewx", 1,
       "TWclient=b TWname=n TWseq=1 TWwchange=6 TWparent=p TWtype=2 TWpath=3 "
       "TWvfile=v TWdfile=d TWcmap=c TWochange=7",
       "@b@ @n@ 1 6 @p@ 2 3 @v@ @d@ @c@ 7 @@ 1 "},
      {"db.templatewx", 0,
       "TWclient=b TWname=n TWseq=1 TWwchange=6 TWparent=p TWtype=2 TWpath=3 "
       "TWvfile=v TWdfile=d TWcmap=c",
       "@b@ @n@ 1 6 @p@ 2 3 @v@ @d@ @c@ 0 @@ 1 "},
  };
  // The stored-and-read check itself lives in historykit::ExpectReadsUp; this loop only feeds it
  // the cases. The trace names the table, version and values, because many cases share a table.
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.table) + " version " +
                 std::to_string(c.version) + ": " + c.values);
    historykit::ExpectReadsUp(c.table, c.version, c.values, c.expected);
  }
}

// A zeroed digest as the journal writes it.
#define Z16 "00000000000000000000000000000000"

// Journal text of older versions reads up through the same converters. The
// old change column of "db.template" can hold the change values past 31 bits
// only here: its stored form keeps 31 bits.
TEST_F(HistoryTest, OlderVersionsInJournalTextReadUp) {
  // Each case is one journal line of an older version and the whole dump expected after replaying
  // it. The dump is always written at the current version, so "@pv@ 1" comes back as "@pv@ 3".
  struct Case {
    const char *record;  // a pv record of an older version
    // Worked examples from the cases: in template version 1 the change column value
    // 9223372036854775806 dumps as @now@, 9223372036854775807 as empty, and 3000000000 as its
    // text. In rev version 4 the type 259 (0x0103) dumps as 65539 (0x00010003), exactly as
    // FileTypeFromOld converts it.
    const char *dumped;  // the row as the dump writes it
  } const kCases[] = {
      {"@pv@ 1 @db.template@ @b@ 5 1 @p@ 2 3 @v@ @d@ 0 \n",
       "@pv@ 3 @db.template@ @b@ 5 1 @p@ 2 3 @v@ @d@ @default@ \n"},
      {"@pv@ 1 @db.template@ @b@ 5 1 @p@ 2 3 @v@ @d@ 9223372036854775806 \n",
       "@pv@ 3 @db.template@ @b@ 5 1 @p@ 2 3 @v@ @d@ @now@ \n"},
      {"@pv@ 1 @db.template@ @b@ 5 1 @p@ 2 3 @v@ @d@ 9223372036854775807 \n",
       "@pv@ 3 @db.template@ @b@ 5 1 @p@ 2 3 @v@ @d@ @@ \n"},
      {"@pv@ 1 @db.template@ @b@ 5 1 @p@ 2 3 @v@ @d@ 3000000000 \n",
       "@pv@ 3 @db.template@ @b@ 5 1 @p@ 2 3 @v@ @d@ @3000000000@ \n"},
      {"@pv@ 0 @db.nameval@ @b@ -5 \n", "@pv@ 1 @db.nameval@ @b@ @-5@ \n"},
      {"@pv@ 2 @db.topology@ @b@ @@ @@ 3000000000 @@ @@ @@ 1 0 @@ @@ @@ \n",
       "@pv@ 4 @db.topology@ @b@ @@ @@ 3000000000 @@ @@ @@ 1 0 @@ @@ @@ @@ \n"},
      {"@pv@ 4 @db.rev@ @//d/a@ 3 259 1 5 100 90 " Z16
       " 8 @//d/a@ @1.3@ 259 \n",
       "@pv@ 10 @db.rev@ @//d/a@ 3 65539 1 5 100 90 " Z16
       " -1 8 0 @//d/a@ @1.3@ 65539 \n"},
      // A journal holds the depot path whole in every version.
      {"@pv@ 3 @db.have@ @//ws/a/b.c@ @//depot/a/b.c@ 3 4 100 \n",
       "@pv@ 4 @db.have@ @//ws/a/b.c@ @//depot/a/b.c@ 3 4 100 \n"},
      {"@pv@ 0 @db.fix@ @j@ 5 100 1 @c@ @u@ \n",
       "@pv@ 2 @db.fix@ @j@ 5 100 @closed@ @c@ @u@ \n"},
  };
  // A fresh RootBuilder per case keeps rows from earlier cases out of this dump, so the dump holds
  // just the one replayed row.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.record);
    RootBuilder root;
    // A failed ASSERT returns from the whole test, not just from this case, so the cases after a
    // failing replay go unchecked.
    ASSERT_TRUE(root.Replay(c.record));
    std::string dump;
    ASSERT_TRUE(root.Dump(&dump));
    // The comparison takes the full dump text, so any extra row or marker line would fail here as
    // well.
    EXPECT_EQ(c.dumped, dump);
  }
}

// Every table that changed its row format has a chain, each link of an
// older version than the one before it (two of version 0 for the
// counters); a table that shares its layout shares the chain.
TEST_F(HistoryTest, ChainsDescendAndEndWhereTheHistoryBegins) {
  // Each case lists a table's chain with the current layout first. db.changeidx ends at version 1,
  // so version 0 has no link there, and db.counters and db.nameval carry two links of version 0.
  struct Case {
    const char *table;
    std::vector<int> versions;  // current first
  } const kCases[] = {
      {"db.config", {1}},
      {"db.configh", {1, 0}},
      {"db.counters", {1, 0, 0}},
      {"db.nameval", {1, 0, 0}},
      {"db.upgrades", {1, 0}},
      {"db.logger", {0}},
      {"db.ldap", {0}},
      {"db.topology", {4, 3, 2, 1, 0}},
      {"db.server", {3, 2, 1, 0}},
      {"db.svrview", {0}},
      {"db.remote", {3, 2, 1, 0}},
      {"db.rmtview", {1, 0}},
      {"db.stash", {1, 0}},
      {"db.user", {8, 7, 6, 5, 4, 3, 2, 0}},
      {"db.ticket", {1, 0}},
      {"db.group", {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"db.groupx", {2, 1, 0}},
      {"db.depot", {2, 1, 0}},
      {"db.stream", {3, 2, 1, 0}},
      {"db.streamrelation", {0}},
      {"db.repoview", {2, 1, 0}},
      {"db.streamviewx", {2, 1, 0}},
      {"db.streamq", {0}},
      {"db.integedss", {3, 2, 1, 0}},
      {"db.domain", {8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"db.template", {3, 2, 1, 0}},
      {"db.templatesx", {3, 2, 1, 0}},
      {"db.templatewx", {3, 2, 1, 0}},
      {"db.review", {1, 0}},
      {"db.integ", {1, 0}},
      {"db.integtx", {1, 0}},
      {"db.resolvex", {2, 1, 0}},
      {"db.resolveg", {0}},
      {"db.have.pt", {4, 3, 2, 1, 0}},
      {"db.label", {1, 0}},
      {"db.locksg", {3, 2, 1, 0}},
      {"db.excl", {1}},
      {"db.exclg", {0}},
      {"db.exclgx", {0}},
      {"db.archive", {2, 1, 0}},
      {"db.archmap", {0}},
      {"db.scandir", {0}},
      {"db.scanctl", {1, 0}},
      {"db.storage", {2, 1, 0}},
      {"db.storageg", {1, 0}},
      {"db.storagesx", {0}},
      {"db.revsh", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"db.revtr", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"db.revcx", {1, 0}},
      {"db.revfs", {1, 0}},
      {"db.workingx", {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"db.workingg", {1, 0}},
      {"db.haveg", {0}},
      {"db.traits", {1, 0}},
      {"db.trigger", {3, 2, 1, 0}},
      {"db.changex", {7, 6, 5, 4, 3, 2, 1, 0}},
      {"db.changeidx", {2, 1}},
      {"db.desc", {1, 0}},
      {"db.repo", {5, 4, 3, 2, 1, 0}},
      {"db.refhist", {1, 0}},
      {"db.ref", {0}},
      {"db.refcntadjust", {0}},
      {"db.object", {1, 0}},
      {"db.graphindex", {2, 1, 0}},
      {"db.graphperm", {0}},
      {"db.submodule", {0}},
      {"db.pubkey", {1, 0}},
      {"db.jobpend", {1, 0}},
      {"db.jobdesc", {0}},
      {"db.fixrev", {2, 1, 0}},
      {"db.boddate", {1, 0}},
      {"db.bodresolve", {2, 1, 0}},
      {"db.bodresolvex", {1, 0}},
      {"db.bodtext", {1, 0}},
      {"db.bodtextcx", {1, 0}},
      {"db.bodtexthx", {0}},
      {"db.bodtextsx", {2, 1, 0}},
      {"db.bodtextwx", {2, 1, 0}},
      {"db.ixdate", {1, 0}},
      {"db.uxtext", {0}},
      {"db.ixtexthx", {0}},
      {"db.protect", {6, 5, 4, 3, 2, 1, 0}},
      {"db.property", {1, 0}},
      {"db.message", {0}},
      {"db.sendq.pt", {6, 5, 4, 3, 2, 1, 0}},
      {"db.jnlack", {2, 1, 0}},
      {"db.monitor", {4, 3, 2, 1, 0}},
  };
  // The trace names the table, because versions alone would not show which chain failed.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.table);
    std::vector<int> versions;
    // The walk begins at the table's current layout and follows Older() until it returns null. The
    // current version therefore always lands first, followed by each older link in turn.
    for (const DbRecordIo *io = Desc(c.table).recordIo; io; io = io->Older()) {
      // Versions are cast to int only so they compare against the int vectors in the cases.
      versions.push_back(static_cast<int>(io->Version()));
    }
    EXPECT_EQ(c.versions, versions);
  }
  // The first layout of version 0 is the one a look-up finds.
  EXPECT_EQ(&DbCountersV0RecordIo,
            Desc("db.counters").recordIo->FindVersion(0));
  // The two version-0 counter links are told apart only by release level, 20 against 0. The
  // journal-writing test shows they write the "upgrade" counter differently.
  EXPECT_EQ(20u, DbCountersV0RecordIo.ReleaseLevel());
  EXPECT_EQ(0u, DbCountersV0Release0RecordIo.ReleaseLevel());
}

// --- Versions no layout has ---

// Gets one row by its key under a read lock in an open session.
std::string GetRow(rootkit::RootSession *session, const std::string &table,
                   const std::string &key_column, const std::string &key,
                   const std::string &column, std::string *value) {
  // Returns "" on success, "not found" when the key is absent without an error, and otherwise the
  // error text. The value is written only when the row is found, so callers must check the
  // returned text before trusting the value.
  const int number = rootkit::FindTable(table);
  // The record layout comes from the table list entry of the same number, so the row is built in
  // the current layout.
  const DbRecordIo *io = GetDbTableList()[number].recordIo;
  // The table is requested for reading and only fetched after LockAll succeeds. A lock failure
  // returns before any row is allocated, so nothing is left to free on that path.
  DbTableLocker locker(session->Set());
  DbTable *t = locker.GetDb(number, DbTable::kRead);
  Error e;
  if (!locker.LockAll(&e)) return rootkit::ErrorText(e);
  // The row is allocated by the layout and must go back to the same layout's FreeRow on every path
  // after this point.
  char *row = io->NewRow();
  // A key that fails to scan is reported as a test failure, but the Get still runs with whatever
  // the row then holds.
  EXPECT_EQ("", rootkit::ScanValue(io->Attr(io->IndexOf(key_column.c_str())),
                                   key, row));
  // Get returns nonzero when a row is found and may also set the error. The error is what
  // separates a refused row from a row that is simply absent.
  const int found = t->Get(row, &e);
  if (found)
    *value = rootkit::FormatValue(io->Attr(io->IndexOf(column.c_str())), row);
  // The row is freed before the result is chosen, so neither return below leaks it.
  io->FreeRow(row);
  if (!found && !e.Failed()) return "not found";
  return rootkit::ErrorText(e);
}

// Each case stores three rows, a, b and c: a and c in the current version, and b tagged with a
// version the table's chain lacks. Worked example: db.user version 1 falls in the gap of its chain
// 8,7,6,5,4,3,2,0, while version 9 lies above its current 8.
TEST_F(HistoryTest, VersionsWithoutALayoutAreRefusedAndOtherRowsReadOn) {
  struct Case {
    const char *table;
    const char *key_column;
    const char *value_column;
    // Row b keeps the current layout's bytes and only its version tag differs, so the refusal
    // comes from the version alone and not from the content.
    int version;  // stored with the current layout's columns
    // The default values serve string columns, and the changeidx case overrides them with numbers.
    const char *values[3] = {"x", "y", "z"};  // of rows a, b (refused), c
  } const kCases[] = {
      {"db.user", "USuser", "USemail", 1},
      {"db.user", "USuser", "USemail", 9},
      {"db.config", "CFname", "CFvalue", 0},
      // The chain holds version 1 only.
      {"db.changeidx", "CDidentity", "CDchange", 0, {"1", "2", "3"}},
      {"db.rev", "REdfile", "REafile", 11},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.version));
    // The current version comes from the head of the chain, and row b is written in that layout.
    const int current = static_cast<int>(Desc(c.table).recordIo->Version());
    RootBuilder root;
    ASSERT_TRUE(root.Put(c.table,
                         {{c.key_column, "a"}, {c.value_column, c.values[0]}}));
    ASSERT_TRUE(root.PutVersion(
        c.table, current, {{c.key_column, "b"}, {c.value_column, c.values[1]}},
        c.version));
    ASSERT_TRUE(root.Put(c.table,
                         {{c.key_column, "c"}, {c.value_column, c.values[2]}}));
    // The get and the scan both carry this same text, behind their own prefixes.
    const std::string refused = std::string(c.table) + " record format " +
                                std::to_string(c.version) +
                                " unsupported!\nDatabase must be 98.1 "
                                "through 2026.1 format.";

    // The session opens over the built root, and an open failure stops the test before any lookup.
    rootkit::RootSession session(root.Dir(), 1);
    ASSERT_EQ("", session.Failure());
    std::string value;
    // A get of b fails with the refusal, and value is left untouched.
    EXPECT_EQ("dbget: " + refused, GetRow(&session, c.table, c.key_column, "b",
                                          c.value_column, &value));
    // Rows a and c on either side of the refused row still read with their own values, so one bad
    // row does not block the gets of the others.
    for (const char *key : {"a", "c"}) {
      EXPECT_EQ("", GetRow(&session, c.table, c.key_column, key, c.value_column,
                           &value));
      EXPECT_EQ(key[0] == 'a' ? c.values[0] : c.values[2], value);
    }
    std::vector<std::string> seen;
    // The scan stops at the refused row and returns the refusal prefixed by the table name. The
    // callback is only counted, and its row pointer is not used.
    EXPECT_EQ(std::string(c.table) + ": dbscan: " + refused,
              session.ScanRows(rootkit::FindTable(c.table),
                               [&](char *) { seen.push_back("row"); }));
    // With keys a, b and c, exactly one row reaches the callback before the scan stops at b, so c
    // is never delivered by the scan.
    EXPECT_EQ(1u, seen.size());
  }
}

TEST_F(HistoryTest, ReplayNamesTheLineAndTheVersionNoLayoutHas) {
  e2e::TempDir work;
  ASSERT_TRUE(std::filesystem::create_directory(work.path() + "/root"));
  {
    // The stream sits in its own block so the file is closed and flushed before the program reads
    // it.
    std::ofstream out(work.path() + "/in.jnl", std::ios::binary);
    out << "@pv@ 8 @db.user@ @a@ @@ @@ 0 0 @@ @@ 0 @@ 0 0 0 0 0 0 \n"
           "@pv@ 1 @db.user@ @b@ @@ @@ 0 0 @@ @@ 0 @@ 0 0 0 0 0 0 \n";
  }
  // The program runs inside the temporary directory, so "root" and "in.jnl" resolve relative to
  // it.
  e2e::ProgramResult put =
      e2e::RunProgramIn(work.path(), QF_JNL2ROOT, {"root", "in.jnl"}, "");
  // Exit status 1 and the message name both the input file and the line number, so the failing
  // line can be located without reading the whole journal.
  EXPECT_EQ(1, put.status);
  EXPECT_EQ("qf-jnl2root: in.jnl:2: db.user has no layout of version 1\n",
            put.err);
}

// --- Writing rows in older versions ---

// A journal whose text stays in memory, without transaction markers.
class TextJournal : public DbJournalBuf {
 public:
  // Buffered text reaches WriteText when the buffer fills or when Flush is called. The test
  // flushes before it reads Text().
  TextJournal() { SetBufferSize(4096); }
  // Dropping marks keeps the collected text to the record lines alone, so it can be compared line
  // for line.
  void PutMark(int, Error *, int32_t, int64_t) override {}
  void WriteText(const StrPtr &text, Error *) override {
    text_.append(text.Text(), text.Length());
  }
  // Returns -1 on every call, because this journal is only ever written.
  int ReadChunk(StrBuf *, Error *) override { return -1; }
  const std::string &Text() const { return text_; }

 private:
  // Everything written accumulates here until the object is destroyed.
  std::string text_;
};

// Each case fills a current-layout row, writes it as a journal record in an older layout, and
// replays that record. The replayed row is then dumped back in the current layout. "written" shows
// what the older layout keeps, and "back" shows what reading up restores.
TEST_F(HistoryTest, RowsWrittenInOlderVersionsComeBackThroughTheJournal) {
  struct Case {
    const char *table;
    // The older link to write with; it is not necessarily the chain's oldest. The db.rev cases use
    // versions 5 through 8 to show each mapping its own actions.
    const DbRecordIo *layout;
    const char *values;   // the current row, by current column names
    // Worked examples: counter text "abc" is written as 0 and "12x" as 12. The "upgrade" counter,
    // matched in any letter case, is written as 9 by the release-0 link when its value is 12, but
    // 8 stays 8. rev version 5 writes atype 0x01780000 (24641536) as 0x7800 (30720), and that
    // reads back as 0x00780000 (7864320), so the bit 0x01000000 is lost on the round trip.
    const char *written;  // the journal line after "@pv@ N @table@ "
    // Values the older layout cannot hold come back in their converted form rather than the
    // original. Group type 1 is written as 0 and reads back as 1, but resolve state 1 with how 8
    // is written as 3 and reads back as 2.
    const char *back;     // the row replayed, as the dump writes it
  } const kCases[] = {
      {"db.counters", &DbCountersV0RecordIo, "COname=b COvalue=abc", "@b@ 0 ",
       "@b@ @0@ "},
      {"db.counters", &DbCountersV0RecordIo, "COname=b COvalue=-5", "@b@ -5 ",
       "@b@ @-5@ "},
      {"db.nameval", &DbCountersV0RecordIo, "COname=b COvalue=12x", "@b@ 12 ",
       "@b@ @12@ "},
      {"db.counters", &DbCountersV0RecordIo, "COname=upgrade COvalue=12",
       "@upgrade@ 12 ", "@upgrade@ @12@ "},
      {"db.counters", &DbCountersV0Release0RecordIo,
       "COname=upgrade COvalue=12", "@upgrade@ 9 ", "@upgrade@ @9@ "},
      {"db.counters", &DbCountersV0Release0RecordIo,
       "COname=UPGRADE COvalue=12", "@UPGRADE@ 9 ", "@UPGRADE@ @9@ "},
      {"db.counters", &DbCountersV0Release0RecordIo, "COname=upgrade COvalue=8",
       "@upgrade@ 8 ", "@upgrade@ @8@ "},
      {"db.counters", &DbCountersV0Release0RecordIo, "COname=other COvalue=12",
       "@other@ 12 ", "@other@ @12@ "},
      {"db.template", &DbTemplateV1RecordIo, "TVname=b TVcmap=now",
       "@b@ 0 0 @@ 0 0 @@ @@ 9223372036854775806 ",
       "@b@ 0 0 @@ 0 0 @@ @@ @now@ "},
      {"db.template", &DbTemplateV1RecordIo, "TVname=b",
       "@b@ 0 0 @@ 0 0 @@ @@ 9223372036854775807 ", "@b@ 0 0 @@ 0 0 @@ @@ @@ "},
      {"db.template", &DbTemplateV1RecordIo, "TVname=b TVcmap=12",
       "@b@ 0 0 @@ 0 0 @@ @@ 12 ", "@b@ 0 0 @@ 0 0 @@ @@ @12@ "},
      {"db.template", &DbTemplateV1RecordIo, "TVname=b TVcmap=x",
       "@b@ 0 0 @@ 0 0 @@ @@ 9223372036854775807 ", "@b@ 0 0 @@ 0 0 @@ @@ @@ "},
      // "into" and "by" hows keep the larger end in SIendfromchange.
      {"db.integedss", &DbIntegedssV0RecordIo,
       "SItokey=b SIfromkey=f SIendfromchange=10 SIendtochange=20 SIbasekey=k "
       "SIhow=1 SIchange=30",
       "@b@ 0 @f@ 20 @k@ 0 1 10 ", "@b@ 0 @f@ 10 20 0 0 @k@ 0 1 10 "},
      {"db.integedss", &DbIntegedssV0RecordIo,
       "SItokey=b SIfromkey=f SIendfromchange=20 SIendtochange=10 SIhow=29",
       "@b@ 0 @f@ 20 @@ 0 29 10 ", "@b@ 0 @f@ 10 20 0 0 @@ 0 29 10 "},
      {"db.integedss", &DbIntegedssV0RecordIo,
       "SItokey=b SIfromkey=f SIendfromchange=20 SIendtochange=10 SIhow=2",
       "@b@ 0 @f@ 10 @@ 0 2 20 ", "@b@ 0 @f@ 10 20 0 0 @@ 0 2 20 "},
      {"db.group", &DbGroupV3RecordIo, "GRuser=b GRgroup=g GRtype=1 GRmaxr=4",
       "@b@ @g@ 0 4 0 ", "@b@ @g@ 1 4 0 0 0 43200 0 0 0 "},
      {"db.group", &DbGroupV3RecordIo, "GRuser=b GRgroup=g GRtype=2 GRmaxr=4",
       "@b@ @g@ 1 4 0 ", "@b@ @g@ 2 4 0 0 0 43200 0 0 0 "},
      {"db.group", &DbGroupV3RecordIo, "GRuser=b GRgroup=g GRtype=5 GRmaxr=4",
       "@b@ @g@ 2 4 0 ", "@b@ @g@ 5 4 0 0 0 43200 0 0 0 "},
      {"db.group", &DbGroupV8RecordIo,
       "GRuser=b GRgroup=g GRtype=3 GRtimeout=6 GRpasstimeout=7",
       "@b@ @g@ 3 0 0 0 6 7 ", "@b@ @g@ 3 0 0 0 0 6 7 0 0 "},
      {"db.group", &DbGroupV8RecordIo, "GRuser=b GRgroup=g GRtype=5",
       "@b@ @g@ 5 0 0 0 0 0 ", "@b@ @g@ 5 0 0 0 0 0 0 0 0 "},
      // The old resolved flag from the how, else from the state.
      {"db.resolve", &DbResolveV0RecordIo, "RStfile=b RShow=13 RSstate=1",
       "@b@ @@ 0 0 0 0 13 2 @@ 0 ", "@b@ @@ 0 0 0 0 13 2 @@ 0 "},
      {"db.resolve", &DbResolveV0RecordIo, "RStfile=b RShow=8 RSstate=1",
       "@b@ @@ 0 0 0 0 8 3 @@ 0 ", "@b@ @@ 0 0 0 0 8 2 @@ 0 "},
      {"db.resolvex", &DbResolveV0RecordIo, "RStfile=b RShow=24 RSstate=1",
       "@b@ @@ 0 0 0 0 24 4 @@ 0 ", "@b@ @@ 0 0 0 0 24 2 @@ 0 "},
      {"db.resolve", &DbResolveV0RecordIo, "RStfile=b RShow=1 RSstate=2",
       "@b@ @@ 0 0 0 0 1 1 @@ 0 ", "@b@ @@ 0 0 0 0 1 2 @@ 0 "},
      {"db.resolve", &DbResolveV0RecordIo, "RStfile=b RShow=1 RSstate=1",
       "@b@ @@ 0 0 0 0 1 0 @@ 0 ", "@b@ @@ 0 0 0 0 1 1 @@ 0 "},
      {"db.have", &DbHaveRpV1RecordIo,
       "HAcfile=//c/a HAdfile=//d/a HAtype=65539", "@//c/a@ @//d/a@ 0 259 ",
       "@//c/a@ @//d/a@ 0 65539 0 "},
      // Actions the older versions lack become the nearest they know.
      {"db.rev", &DbRevV8RecordIo, "REdfile=b REaction=9",
       "@b@ 0 0 6 0 0 0 " Z16 " 0 0 0 @@ @@ 0 ",
       "@b@ 0 0 6 0 0 0 " Z16 " 0 0 0 @@ @@ 0 "},
      {"db.rev", &DbRevV8RecordIo, "REdfile=b REaction=7",
       "@b@ 0 0 7 0 0 0 " Z16 " 0 0 0 @@ @@ 0 ",
       "@b@ 0 0 7 0 0 0 " Z16 " 0 0 0 @@ @@ 0 "},
      {"db.rev", &DbRevV7RecordIo, "REdfile=b REaction=7",
       "@b@ 0 0 2 0 0 0 " Z16 " 0 0 0 @@ @@ 0 ",
       "@b@ 0 0 2 0 0 0 " Z16 " 0 0 0 @@ @@ 0 "},
      {"db.revtx", &DbRevV6RecordIo, "REdfile=b REaction=8 REtype=65539",
       "@b@ 0 65539 0 0 0 0 " Z16 " 0 0 @@ @@ 0 ",
       "@b@ 0 65539 0 0 0 0 " Z16 " 0 0 1 @@ @@ 0 "},
      {"db.rev", &DbRevV5RecordIo,
       "REdfile=b REaction=9 REtype=65539 REatype=24641536 REafile=b "
       "REarev=1.0",
       "@b@ 0 259 6 0 0 0 " Z16 " 0 0 @b@ @1.0@ 30720 ",
       "@b@ 0 65539 6 0 0 0 " Z16 " 0 0 0 @b@ @1.0@ 7864320 "},
      {"db.working", &DbWorkingV5RecordIo, "WOcfile=b WOtype=65539",
       "@b@ @@ @@ @@ 0 0 0 259 0 0 0 0 " Z16 " 0 0 ",
       "@b@ @@ @@ @@ 0 0 0 65539 0 0 0 0 " Z16 " 0 0 0 65539 @@ 0 "},
      {"db.change", &DbChangeV1RecordIo, "CHchange=5 CHstatus=3",
       "5 0 @@ @@ 0 1 @@ @@ ", "5 0 @@ @@ 0 1 @@ @@ @@ @@ 0 0 @@ "},
      {"db.change", &DbChangeV0RecordIo, "CHchange=5 CHstatus=2",
       "5 0 @@ @@ 0 2 @@ ", "5 0 @@ @@ 0 2 @@ @@ @@ @@ 0 0 @@ "},
      {"db.changex", &DbChangeV1RecordIo, "CHchange=5 CHstatus=4",
       "5 0 @@ @@ 0 0 @@ @@ ", "5 0 @@ @@ 0 0 @@ @@ @@ @@ 0 0 @@ "},
      {"db.protect", &DbProtectV4RecordIo, "PRseq=1 PRperm=300",
       "1 0 @@ @@ 44 0 @@ ", "1 0 @@ @@ 44 0 @@ @@ 0 "},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.table) + " version " +
                 std::to_string(c.layout->Version()) + ": " + c.values);
    const DbRecordIo *current = Desc(c.table).recordIo;
    char *row = current->NewRow();
    // ValuesOf splits the "column=value" text. Each value must scan into its current column, or
    // this case stops here.
    for (const auto &[column, text] : ValuesOf(c.values)) {
      ASSERT_EQ(
          "", rootkit::ScanValue(
                  current->Attr(current->IndexOf(column.c_str())), text, row));
    }
    TextJournal journal;
    Error e;
    // PutRecord converts the current row into the given layout as a pv record. Nothing is
    // guaranteed to be in the text until Flush.
    journal.PutRecord(StrPtr(c.table), c.layout, DbJournal::kPv, row, &e);
    journal.Flush(&e);
    // The row is freed before the error is checked, so a failing write does not leak it.
    current->FreeRow(row);
    ASSERT_FALSE(e.Failed()) << rootkit::ErrorText(e);
    const std::string table = std::string(" @") + c.table + "@ ";
    // The whole journal text must equal this one line, which shows that the conversion produced
    // exactly one record and no marks.
    EXPECT_EQ("@pv@ " + std::to_string(c.layout->Version()) + table +
                  c.written + "\n",
              journal.Text());

    // Replaying into a fresh root and dumping completes the round trip. The dump's version is the
    // current one, not the layout the record was written with.
    RootBuilder root;
    ASSERT_TRUE(root.Replay(journal.Text()));
    std::string dump;
    ASSERT_TRUE(root.Dump(&dump));
    EXPECT_EQ(
        "@pv@ " + std::to_string(current->Version()) + table + c.back + "\n",
        dump);
  }
}

}  // namespace
