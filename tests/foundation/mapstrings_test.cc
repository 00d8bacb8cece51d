/*
 * Checks that BuildStrings(side) turns the non-exclusion patterns on one side of a ViewMap into a
 * list of fixed prefixes, each with a bits value, and that Dump prints that list through the
 * installed debug hook. Each case fills a table, builds the strings and compares a flat
 * "prefix:bits " rendering of every entry, in list order.
 */
#include "foundation/mapstrings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/debug.h"
#include "foundation/viewmap.h"

namespace mapstrings_test {

struct Line {
  const char *left;
  MapFlag flag;
};

// "prefix:bits " for every entry.
std::string Entries(const MapStrings &s) {
  std::string out;
  for (int i = 0; i < s.Count(); ++i) {
    StrPtr prefix;
    // Preset to -1 so that an entry whose bits Get never writes shows up as -1 in the rendering.
    int bits = -1;
    s.Get(i, &prefix, &bits);
    out += std::string(prefix.Text(), prefix.Length()) + ":" +
           std::to_string(bits) + " ";
  }
  return out;
}

TEST(MapStrings, PrefixesOfOneSide) {
  struct Case {
    std::vector<Line> lines;
    const char *want;
  };
  // Going by these cases, a "..." line gives bits 1, and a "*" or fixed line alone gives 0. A
  // deeper line folded under a "*" prefix also raises that prefix to 1.
  const Case kCases[] = {
      {{{"//depot/a/...", kMapFlagMap},
        {"//depot/a/b/*", kMapFlagMap},
        {"//depot/c/*", kMapFlagMap}},
       "//depot/a/:1 //depot/c/:0 "},
      {{{"//depot/a/...", kMapFlagExclusion}, {"//x/*", kMapFlagExclusion}},
       ""},
      {{{"//depot/f", kMapFlagMap}}, "//depot/f:0 "},
      // Lines under a shorter prefix fold into it; exclusions never count.
      {{{"//depot/*", kMapFlagMap},
        {"//depot/a/b", kMapFlagMap},
        {"//depot/secret/...", kMapFlagExclusion},
        {"//other/x", kMapFlagMap}},
       "//depot/:1 //other/x:0 "},
      {{{"//depot/a*", kMapFlagMap}, {"//depot/b*", kMapFlagDitto}},
       "//depot/a:0 //depot/b:0 "},
      {{}, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.want);
    ViewMap m;
    // Every line gets the same right side because only side 0 is read here.
    for (const Line &l : c.lines) m.AddLine(l.left, "//client/...", l.flag);
    std::unique_ptr<MapStrings> s(m.BuildStrings(0));
    EXPECT_EQ(Entries(*s), c.want);
  }

  // Side 1 of the same kind of table.
  ViewMap m;
  m.AddLine("//depot/a/...", "//c/x/*", kMapFlagMap);
  m.AddLine("//depot/b/...", "//c/y/...", kMapFlagMap);
  std::unique_ptr<MapStrings> s(m.BuildStrings(1));
  EXPECT_EQ(Entries(*s), "//c/x/:0 //c/y/:1 ");

  // An index outside the list gives an empty prefix.
  StrPtr prefix("junk");
  int bits = 7;
  s->Get(2, &prefix, &bits);
  EXPECT_EQ(prefix.Length(), 0u);
  EXPECT_EQ(bits, 0);
}

TEST(MapStrings, Dump) {
  ViewMap m;
  m.AddLine("//depot/a/...", "//c/...", kMapFlagMap);
  m.AddLine("//depot/c/*", "//c/...", kMapFlagMap);
  std::unique_ptr<MapStrings> s(m.BuildStrings(0));
  std::string text;
  ZQDebugConfig hook;
  hook.SetCallback(
      [](void *context, StrBuf *line) {
        static_cast<std::string *>(context)->append(line->Text(),
                                                    line->Length());
      },
      &text);
  ZQDebugConfig::Install(&hook);
  s->Dump();
  // The hook writes into the local string, so it is removed before that string goes out of scope.
  ZQDebugConfig::Install(nullptr);
  EXPECT_EQ(text,
            "strings for map:\n"
            "\t-> 0: //depot/a/ (1)\n"
            "\t-> 1: //depot/c/ (0)\n");
}

}  // namespace
