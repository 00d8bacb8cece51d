/*
 * Checks the spec type table through its two lookups, SpecTypeByIndex and SpecTypeByName, which
 * must hand back the same entry for a row. Each row's fields, descriptor length and MD5 digest pin
 * the table's contents. Each descriptor is then parsed by SpecForm, formatted, reparsed and
 * formatted again to show that it survives the round trip. Further tests format every row's
 * comment message into its whole text, keep two descriptors' exact wording, and check the error
 * text for indexes and names the table lacks.
 */
#include "server/spectype.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/md5.h"
#include "server/specform.h"
#include "tests/support/testkit.h"

namespace {

using testkit::Str;
using testkit::Text;

// Digest of the NUL-terminated text as the hex string FinishHex writes, so a descriptor of
// hundreds of bytes is pinned by one short expected value.
std::string Md5Hex(const char *text) {
  MD5 md5;
  md5.AddText(StrPtr(text));
  StrBuf hex;
  md5.FinishHex(&hex);
  return Str(hex);
}

TEST(SpecTypeTest, EveryRowWithItsDescriptor) {
  struct Case {
    int index;
    const char *name;
    const char *kind;
    int first, last, limit, start;
    const char *md5;  // of the descriptor
    size_t length;
  };
  // Index 14 has no row, and UnknownTypes checks that it is refused. Names are unique but kinds
  // are not: changex shares change, client041 and clientx share client, specw shares spec, and
  // both extension rows share extension.
  const Case kCases[] = {
      {0, "branch", "branch", 301, 349, 311, 311,
       "5ED5BAEAC9C107C533FD5AEEA6225A29", 293},
      {1, "change", "change", 201, 249, 214, 214,
       "E8626F47C979734EE03CAB5D73B2862B", 540},
      {2, "changex", "change", 201, 249, 214, 214,
       "57E9CCF9E5C685A8E83D8796C494CCEA", 492},
      {3, "client", "client", 301, 349, 320, 320,
       "A8A445CA69E048DCD11F9E4E3C8FE5D0", 1109},
      {4, "client041", "client", 301, 349, 319, 319,
       "AF9C322F3E0317B241A1AC7A22C221EE", 1025},
      {5, "clientx", "client", 301, 349, 313, 313,
       "B0BD795ECC8B3A136FBECD4306537D49", 741},
      {6, "depot", "depot", 251, 299, 260, 260,
       "505E2B48E4FF14F5CE3629B05EC7C1FD", 290},
      {7, "extensionglobal", "extension", 901, 999, 917, 917,
       "49CB56F1C9C5AA9BEACC7F87E771AE31", 717},
      {8, "extensioninstance", "extension", 901, 999, 916, 916,
       "78AFB5E484822EAA5CB1D4186D45F962", 659},
      {9, "group", "group", 401, 449, 414, 414,
       "9D0671EDC0390228C017A85658855BC4", 705},
      {10, "hotfiles", "hotfiles", 1051, 1099, 1051, 1051,
       "845C6B3736D9123D650E89555F8F0C94", 77},
      {11, "job", "job", 101, 199, 101, 105, "D73B2EAB80B4C1D1CDB97210525E6874",
       223},
      {12, "label", "label", 301, 349, 315, 315,
       "AE1979C6E1CE45C935EE0CA9079DAA0A", 391},
      {13, "ldap", "ldap", 801, 849, 819, 819,
       "DBB8F91F074F1AC328AE6613ED28F4E8", 913},
      {15, "protect", "protect", 501, 549, 503, 503,
       "C8790B7425C154BC7D3A63BDA4B2CD3A", 139},
      {16, "remote", "remote", 851, 865, 863, 863,
       "43828A77A2EE6F15DD54BDAF989D1606", 572},
      {17, "repo", "repo", 1001, 1050, 1010, 1010,
       "46AAD01BD5692068068FDB664BB92CA9", 566},
      {18, "server", "server", 751, 799, 766, 766,
       "74B23B564A2058DF806D857934C9EA77", 648},
      {19, "spec", "spec", 351, 399, 362, 362,
       "F58A15AAFA9BE4E1EBAE0B270DB42ADF", 289},
      {20, "specw", "spec", 351, 399, 358, 358,
       "518DDBBB6FB4DD7F1262A3758989C963", 311},
      {21, "stream", "stream", 701, 749, 714, 714,
       "D61DBA4E1862D7B469AD83D0C725C53C", 1003},
      {22, "triggers", "triggers", 551, 599, 551, 551,
       "02F2B76C984AED3823683FE20198A610", 59},
      {23, "typemap", "typemap", 601, 619, 601, 601,
       "0DE2DD2F2B9D8387D5BFA05476B4D922", 64},
      {24, "user", "user", 651, 699, 662, 662,
       "987F3EDE95E3FAEC8676676A06898F05", 411},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Error e;
    const SpecTypeEntry *t = SpecTypeByIndex(c.index, &e);
    ASSERT_NE(nullptr, t);
    EXPECT_FALSE(e.Failed());
    // The name lookup is given a null Error, since a hit needs no error sink, and it must return
    // the very entry pointer the index lookup gave.
    EXPECT_EQ(t, SpecTypeByName(StrPtr(c.name), nullptr));
    EXPECT_EQ(c.index, t->index);
    EXPECT_STREQ(c.name, t->name);
    EXPECT_STREQ(c.kind, t->kind);
    EXPECT_EQ(c.first, t->first_code);
    EXPECT_EQ(c.last, t->last_code);
    // builtin_limit equals start_code in every row but job, where the limit is 101 and the start
    // is 105.
    EXPECT_EQ(c.limit, t->builtin_limit);
    EXPECT_EQ(c.start, t->start_code);
    // Length and digest together fix the descriptor byte for byte, so any edit to the table's
    // text, even of whitespace, fails here.
    EXPECT_EQ(c.length, std::strlen(t->descriptor));
    EXPECT_EQ(c.md5, Md5Hex(t->descriptor));
    ASSERT_NE(nullptr, t->comment);
    // A comment message's format starts with '#', so each formatted line reads as a comment in a
    // form.
    EXPECT_EQ('#', t->comment->fmt[0]);

    // Parse, write, parse again: the same fields.
    SpecForm form(StrPtr(t->descriptor), StrPtr(), &e);
    // The same Error was checked clean after the lookup, so a failure here belongs to parsing the
    // descriptor.
    ASSERT_FALSE(e.Failed()) << Text(e);
    StrBuf written, again;
    form.Format(&written);
    SpecForm reread(written, StrPtr(), &e);
    ASSERT_FALSE(e.Failed()) << Text(e);
    reread.Format(&again);
    // A second format equal to the first shows that Format writes everything the parser needs to
    // rebuild the same form.
    EXPECT_EQ(Str(written), Str(again));
    ASSERT_EQ(form.Count(), reread.Count());
    for (int i = 0; i < form.Count(); ++i) {
      // Differs gives 0 when the two fields agree. len and fmt are compared on their own as well.
      EXPECT_EQ(0, form.FieldAt(i)->Differs(*reread.FieldAt(i)));
      EXPECT_EQ(form.FieldAt(i)->len, reread.FieldAt(i)->len);
      EXPECT_EQ(form.FieldAt(i)->fmt, reread.FieldAt(i)->fmt);
    }
  }
}

// A spec type's comment is stored as its message formatted without options;
// every one must give its whole text.
TEST(SpecTypeTest, EveryCommentFormatsToItsText) {
  struct Case {
    int index;
    const char *what;
  };
  const Case kCases[] = {
      {0, "A branch"},
      {1, "A changelist"},
      {2, "A changelist"},
      {3, "A client workspace"},
      {4, "A client workspace"},
      {5, "A client workspace"},
      {6, "A depot"},
      {7, "An extension's global configuration"},
      {8, "An extension's instance configuration"},
      {9, "A group"},
      {10, "A hot-files list"},
      {11, "A job"},
      {12, "A label"},
      {13, "An LDAP configuration"},
      {15, "A protections table"},
      {16, "A remote"},
      {17, "A repository"},
      {18, "A server"},
      {19, "A spec form"},
      {20, "A spec form"},
      {21, "A stream"},
      {22, "A triggers table"},
      {23, "A file type map"},
      {24, "A user"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.index);
    const SpecTypeEntry *t = SpecTypeByIndex(c.index, nullptr);
    ASSERT_NE(nullptr, t);
    Error comment;
    // The message carries no arguments, so Format(&text, 0) gives its bare text. An Error holding
    // only this message must not count as failed.
    comment.AddMessage(*t->comment);
    EXPECT_FALSE(comment.Failed());
    StrBuf text;
    comment.Format(&text, 0);
    // Every comment is two newline-ended lines: "# <what> specification." and then the fixed note
    // on '#' lines.
    EXPECT_EQ(std::string("# ") + c.what +
                  " specification.\n# Lines beginning with '#' are "
                  "comments.\n",
              Str(text));
  }
}

TEST(SpecTypeTest, OddDescriptorItemsAreKept) {
  const SpecTypeEntry *group = SpecTypeByName(StrPtr("group"), nullptr);
  ASSERT_NE(nullptr, group);
  // The group descriptor's Description item carries the text code:NNN where other items have a
  // number, and the table must keep it as it stands.
  EXPECT_NE(nullptr,
            std::strstr(group->descriptor,
                        "Description;code:NNN;type:text;fmt:L:len:128;;"));
  // Index 11 is job, whose whole descriptor is pinned: five fields coded 101 to 105, matching
  // job's first_code 101 and start_code 105 above.
  EXPECT_STREQ(
      "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;"
      "pre:open;val:open/suspended/closed;;User;code:103;rq;len:32;"
      "pre:$user;;Date;code:104;type:date;ro;len:20;pre:$now;;"
      "Description;code:105;type:text;rq;pre:$blank;;",
      SpecTypeByIndex(11, nullptr)->descriptor);
}

TEST(SpecTypeTest, UnknownTypes) {
  struct Case {
    int index;
    const char *name;  // null: look up by index
    const char *error;
  };
  // Index lookups miss below 0, above 24 and at the gap 14. The name "Job" with a capital misses,
  // as does the empty name, whose message then ends right after "type ".
  const Case kCases[] = {
      {14, nullptr, "Unknown spec type 14."},
      {-1, nullptr, "Unknown spec type -1."},
      {25, nullptr, "Unknown spec type 25."},
      {0, "Job", "Unknown spec type Job."},
      {0, "", "Unknown spec type ."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.error);
    Error e;
    // A non-null name picks the name lookup and its index is ignored, which is why those rows can
    // carry the valid index 0.
    const SpecTypeEntry *t = c.name ? SpecTypeByName(StrPtr(c.name), &e)
                                    : SpecTypeByIndex(c.index, &e);
    EXPECT_EQ(nullptr, t);
    EXPECT_EQ(c.error, Text(e));
  }
  // With a null Error, a miss still returns null.
  EXPECT_EQ(nullptr, SpecTypeByIndex(14, nullptr));
}

}  // namespace
