/*
 * Checks the row holder structs against the layouts they stand for, and two of their reset
 * methods. The layout test measures each member's byte offset with At. ExpectMatchesLayout then
 * compares names, offsets and sizeof with Row::Layout(), in column order. The reset tests fill a
 * row with distinct values and call either ResetTypeFlags on a stream row, under each setting of
 * the dm.stream.parentview tunable, or Clear on a domain row. They then check which columns were
 * cleared, which were kept and which were set.
 */
#include "schema/rowholders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "foundation/timestamp.h"
#include "foundation/tunabletable.h"

namespace rowholders_test {

// A column name paired with the byte offset, as At measures it, of the holder member meant to hold
// that column.
struct Member {
  const char *column;
  size_t offset;
};

// Where each member of a holder sits, by column name.
template <class Row>
Member At(const char *column, const Row &row, const void *member) {
  // The offset is the distance in bytes from the start of row to the member, found by subtracting
  // char pointers, so a member 8 bytes in gives 8; member must point inside row for the difference
  // to mean anything.
  return {column, static_cast<size_t>(static_cast<const char *>(member) -
                                      reinterpret_cast<const char *>(&row))};
}

// The holder's members must be the layout's columns, in order, at the
// layout's offsets, and the holder exactly one row long: a holder that
// drifts from its layout corrupts every row it is put as.
template <class Row>
void ExpectMatchesLayout(const Row &row, const std::vector<Member> &members) {
  const DbRecord &layout = Row::Layout();
  // ASSERT rather than EXPECT: a count mismatch stops the check here, before the loop could index
  // members past its end.
  ASSERT_EQ(static_cast<int>(members.size()), layout.Count());
  for (int i = 0; i < layout.Count(); ++i) {
    // Every failure reported inside this iteration carries the column name, so a drifted member is
    // named directly.
    SCOPED_TRACE(members[i].column);
    // Names are compared position by position, so a member listed out of layout order fails here
    // even when its offset is right.
    EXPECT_STREQ(members[i].column, layout.Attr(i).name);
    EXPECT_EQ(members[i].offset, static_cast<size_t>(layout.Attr(i).offset));
  }
  // The holder must be exactly one layout row long; padding or an extra member at the end changes
  // sizeof and fails this even when every listed offset matches.
  EXPECT_EQ(sizeof(Row), layout.RowSize());
  (void)row;
}

// Each block lists every member of one holder in layout order; a missing or extra member fails on
// the count, and a reordered or moved one fails on name or offset.
TEST(RowHoldersTest, MembersSitWhereTheLayoutsPutTheirColumns) {
  {
    // A fresh holder per block; only its member addresses are used, never its values.
    ConfigRow r;
    ExpectMatchesLayout(
        r, {At("CFsname", r, &r.CFsname), At("CFname", r, &r.CFname),
            At("CFvalue", r, &r.CFvalue)});
  }
  {
    ConfigHistoryRow r;
    ExpectMatchesLayout(
        r, {At("CXsname", r, &r.CXsname), At("CXname", r, &r.CXname),
            At("CXcount", r, &r.CXcount), At("CXdate", r, &r.CXdate),
            At("CXserver", r, &r.CXserver), At("CXuser", r, &r.CXuser),
            At("CXovalue", r, &r.CXovalue), At("CXnvalue", r, &r.CXnvalue),
            At("CXcomment", r, &r.CXcomment)});
  }
  {
    CounterRow r;
    ExpectMatchesLayout(
        r, {At("COname", r, &r.COname), At("COvalue", r, &r.COvalue)});
  }
  {
    ServerRow r;
    ExpectMatchesLayout(
        r, {At("SVid", r, &r.SVid), At("SVtype", r, &r.SVtype),
            At("SVname", r, &r.SVname), At("SVaddress", r, &r.SVaddress),
            At("SVexternalAddress", r, &r.SVexternalAddress),
            At("SVservices", r, &r.SVservices), At("SVdesc", r, &r.SVdesc),
            At("SVuser", r, &r.SVuser), At("SVoptions", r, &r.SVoptions),
            At("SVrplFrom", r, &r.SVrplFrom),
            At("SVfoverSeen", r, &r.SVfoverSeen)});
  }
  {
    UpgradeRecord r;
    ExpectMatchesLayout(
        r, {At("UPseq", r, &r.UPseq), At("UPname", r, &r.UPname),
            At("UPstate", r, &r.UPstate), At("UPstartdate", r, &r.UPstartdate),
            At("UPenddate", r, &r.UPenddate), At("UPinfo", r, &r.UPinfo)});
  }
  {
    // The members here are the same twelve columns that Dirty fills and that ResetTypeFlags is
    // checked against below.
    StreamRow r;
    ExpectMatchesLayout(
        r,
        {At("STstream", r, &r.STstream), At("STparent", r, &r.STparent),
         At("STtitle", r, &r.STtitle), At("STtype", r, &r.STtype),
         At("STpreview", r, &r.STpreview), At("STchange", r, &r.STchange),
         At("STcopychg", r, &r.STcopychg), At("STmergechg", r, &r.STmergechg),
         At("SThighchg", r, &r.SThighchg), At("SThash", r, &r.SThash),
         At("STstatus", r, &r.STstatus),
         At("STparentview", r, &r.STparentview)});
  }
  {
    DomainRow r;
    ExpectMatchesLayout(
        r, {At("DOname", r, &r.DOname), At("DOtype", r, &r.DOtype),
            At("DOextra", r, &r.DOextra), At("DOmount", r, &r.DOmount),
            At("DOmount2", r, &r.DOmount2), At("DOmount3", r, &r.DOmount3),
            At("DOowner", r, &r.DOowner), At("DOupdate", r, &r.DOupdate),
            At("DOaccess", r, &r.DOaccess), At("DOoptions", r, &r.DOoptions),
            At("DOdesc", r, &r.DOdesc), At("DOstream", r, &r.DOstream),
            At("DOserverid", r, &r.DOserverid),
            At("DOcontents", r, &r.DOcontents)});
  }
  {
    StashRow r;
    ExpectMatchesLayout(
        r, {At("SSclient", r, &r.SSclient), At("SSid", r, &r.SSid),
            At("SStype", r, &r.SStype), At("SSseq", r, &r.SSseq),
            At("SSchange", r, &r.SSchange)});
  }
  {
    ViewRow r;
    ExpectMatchesLayout(
        r, {At("VIname", r, &r.VIname), At("VIseq", r, &r.VIseq),
            At("VImapflag", r, &r.VImapflag), At("VIvfile", r, &r.VIvfile),
            At("VIdfile", r, &r.VIdfile), At("VIcomment", r, &r.VIcomment)});
  }
}

// A stream row with every column that a reset clears set.
StreamRow Dirty(int32_t type) {
  // Every value set is nonzero and distinct, so each column the reset clears shows up as 0.
  // STparentview starts at 9, which matches neither wanted value (0 or 1), so the test can see
  // that it was rewritten.
  StreamRow r;
  r.STstream = "//s/main";
  r.STparent = "//s/up";
  r.STtitle = "main";
  r.STtype = type;
  // STpreview and the three naming columns are set too, so the test can show that a reset leaves
  // them alone.
  r.STpreview = 77;
  r.STchange = 10;
  r.STcopychg = 11;
  r.STmergechg = 12;
  r.SThighchg = 13;
  r.SThash = 14;
  r.STstatus = 15;
  r.STparentview = 9;
  return r;
}

// The cases require the reset to drop bits 0x100 through 0xF00 from the type (0x101 gives 1, 0xF03
// gives 3) but to keep 0x1000 (0x1001 is returned unchanged). STparentview must become 1 for every
// case with tunable 0. With tunable 1 it becomes 1 only for types 3 and 4. With tunable 2 it
// becomes 1 for all but types 1 and 6 and 0x1001. Tunable 3 with type 1 also gives 1.
TEST(RowHoldersTest, ResetTypeFlagsClearsAVersionAndSetsTheParentView) {
  struct Case {
    int tunable;
    int32_t type;
    int32_t want_type;
    int32_t want_parentview;
  };
  // Types: 0 mainline, 1 release, 2 development, 3 virtual, 4 task,
  // 5 unloaded task, 6 sparserel, 7 sparsedev; 0x100 a deleted version.
  const Case kCases[] = {
      {0, 0, 0, 1}, {0, 0x101, 1, 1}, {0, 6, 6, 1},
      {1, 0, 0, 0}, {1, 1, 1, 0},     {1, 2, 2, 0},
      {1, 3, 3, 1}, {1, 4, 4, 1},     {1, 0x104, 4, 1},
      {1, 5, 5, 0}, {1, 6, 6, 0},     {1, 7, 7, 0},
      {2, 0, 0, 1}, {2, 1, 1, 0},     {2, 2, 2, 1},
      {2, 3, 3, 1}, {2, 4, 4, 1},     {2, 5, 5, 1},
      {2, 6, 6, 0}, {2, 0x106, 6, 0}, {2, 7, 7, 1},
      {3, 1, 1, 1}, {1, 0xF03, 3, 1}, {2, 0x1001, 0x1001, 0},
  };
  TunableSnapshot saved;
  for (const Case &c : kCases) {
    SCOPED_TRACE("parentview " + std::to_string(c.tunable) + " type " +
                 std::to_string(c.type));
    // Each case sets the tunable through its text form before building its row, so no case relies
    // on the setting left by the one before it.
    TunableTable::SetFromText(
        StrPtr(("dm.stream.parentview=" + std::to_string(c.tunable)).c_str()));
    StreamRow r = Dirty(c.type);
    // The returned value must be the cleaned type, and the next check requires the same value to
    // be stored back into STtype.
    EXPECT_EQ(c.want_type, r.ResetTypeFlags());
    EXPECT_EQ(c.want_type, r.STtype);
    EXPECT_EQ(c.want_parentview, r.STparentview);
    // Every change and status column is zeroed, whatever the type or tunable was.
    EXPECT_EQ(0, r.STchange);
    EXPECT_EQ(0, r.STcopychg);
    EXPECT_EQ(0, r.STmergechg);
    EXPECT_EQ(0, r.SThighchg);
    EXPECT_EQ(0, r.SThash);
    EXPECT_EQ(0, r.STstatus);
    // What names the stream and when it was previewed stay.
    EXPECT_STREQ("//s/main", r.STstream.Text());
    EXPECT_STREQ("//s/up", r.STparent.Text());
    EXPECT_STREQ("main", r.STtitle.Text());
    EXPECT_EQ(77, r.STpreview);
  }
}

// Clear must keep the name and the type, empty the eight text columns, zero options and contents,
// and stamp update and access with one current time.
TEST(RowHoldersTest, DomainClearKeepsNameAndTypeAndStampsNow) {
  DomainRow r;
  r.DOname = "ws1";
  r.DOtype = 'c';
  // Every text column that Clear empties starts non-empty, so a zero length afterwards proves it
  // was cleared.
  for (StrBuf *text : {&r.DOextra, &r.DOmount, &r.DOmount2, &r.DOmount3,
                       &r.DOowner, &r.DOdesc, &r.DOstream, &r.DOserverid}) {
    *text = "x";
  }
  r.DOupdate = 1;
  r.DOaccess = 2;
  r.DOoptions = 0x1234;
  r.DOcontents = 3;
  // The clock is read on both sides of Clear, so the stamp is checked to lie in [before, after];
  // this still holds when a second ticks over during the call.
  const int64_t before = Timestamp::CurrentSeconds();
  r.Clear();
  const int64_t after = Timestamp::CurrentSeconds();

  EXPECT_STREQ("ws1", r.DOname.Text());
  EXPECT_EQ('c', r.DOtype);
  for (const StrBuf *text :
       {&r.DOextra, &r.DOmount, &r.DOmount2, &r.DOmount3, &r.DOowner, &r.DOdesc,
        &r.DOstream, &r.DOserverid}) {
    EXPECT_EQ(0u, text->Length());
  }
  EXPECT_GE(r.DOupdate, before);
  EXPECT_LE(r.DOupdate, after);
  // Update and access must carry the same stamp, which a single clock value used for both
  // satisfies.
  EXPECT_EQ(r.DOupdate, r.DOaccess);
  EXPECT_EQ(0, r.DOoptions);
  EXPECT_EQ(0, r.DOcontents);
}

}  // namespace
