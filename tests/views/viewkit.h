// Helpers of the view generator's tests: chains of path lines, maps and path
// records as texts, and a fixture that keeps the process-wide state and
// collects the debug output.
#ifndef QF_TESTS_VIEWS_VIEWKIT_H_
#define QF_TESTS_VIEWS_VIEWKIT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db/dbarray.h"
#include "db/dbtree.h"
#include "foundation/debug.h"
#include "foundation/strbuf.h"
#include "foundation/tunabletable.h"
#include "foundation/viewmap.h"
#include "schema/rowholders.h"
#include "views/streampathrecord.h"
#include "views/viewgen.h"

namespace viewkit {

// Stream types.
inline constexpr int kMainline = 0;
inline constexpr int kDevelopment = 2;
inline constexpr int kVirtual = 3;
inline constexpr int kSparseDev = 7;

// One stored path line of a stream.
struct PathLine {
  const char *stream;
  const char *parent;
  int stream_type;
  int type;
  const char *path;
  const char *target = "";
  int is_virtual = 0;
  int inherit = 0;
};

inline void InsertAll(ViewGen *gen, const std::vector<PathLine> &lines) {
  for (const PathLine &l : lines) {
    gen->InsertPath(l.stream, l.parent, l.is_virtual, l.type, l.path, l.target,
                    l.inherit, l.stream_type);
  }
}

// The lines of a map, highest precedence first: the kind's character
// ("-" exclusion, "+" overlay, "&" ditto; nothing for a map line) before
// the left text, a blank, the right text.
inline std::vector<std::string> Lines(const ViewMap *map) {
  std::vector<std::string> out;
  if (!map) return out;
  for (const ViewMapLine *l = map->Head(); l; l = l->next) {
    std::string s;
    if (l->map_flag != kMapFlagMap) s += MapFlagChar(l->map_flag);
    s += l->left.Text().Text();
    s += " ";
    s += l->right.Text().Text();
    out.push_back(s);
  }
  return out;
}

inline std::string Text(const void *row, StreamPathRecord::Column c) {
  StrPtr t = StreamPathRecord::Text(row, c);
  return std::string(t.Text(), t.Length());
}

// The records of a path tree in vfile order, each as
// "name|sourceSpec|vfile|dfile|pathType|how".
inline std::vector<std::string> Records(const DbTree &tree) {
  std::vector<std::string> out;
  for (VVarTreeNode *n = tree.FirstNode(); n; n = tree.NextNode(n)) {
    const void *r = n->item;
    out.push_back(Text(r, StreamPathRecord::kName) + "|" +
                  Text(r, StreamPathRecord::kSourceSpec) + "|" +
                  Text(r, StreamPathRecord::kVfile) + "|" +
                  Text(r, StreamPathRecord::kDfile) + "|" +
                  std::to_string(StreamPathRecord::Int(
                      r, StreamPathRecord::kPathType)) +
                  "|" +
                  std::to_string(
                      StreamPathRecord::Int(r, StreamPathRecord::kHow)));
  }
  return out;
}

// "flag VIdfile VIvfile" of every row of a db.view-layout array.
inline std::vector<std::string> ViewRows(const DbArray &rows) {
  std::vector<std::string> out;
  for (int i = 0; i < rows.Count(); ++i) {
    const ViewRow *r = reinterpret_cast<const ViewRow *>(rows.Row(i));
    out.push_back(std::to_string(r->VImapflag) + " " + r->VIdfile.Text() + " " +
                  r->VIvfile.Text());
  }
  return out;
}

// Garbage over the start of a table file.
inline void Damage(const std::string &path) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  const std::string junk(512, '\xA5');
  ASSERT_EQ(static_cast<ssize_t>(junk.size()),
            pwrite(fd, junk.data(), junk.size(), 0));
  close(fd);
}

// The message texts of an error, oldest first, placeholders filled.
inline std::vector<std::string> Messages(const Error &e) {
  std::vector<std::string> out;
  for (int i = 0; i < e.MessageCount(); ++i) {
    StrBuf text;
    text.ExpandFormat(e.MessageAt(i)->fmt, e.Variables());
    out.emplace_back(text.Text(), text.Length());
  }
  return out;
}

// Keeps the tunables and the case mode, and collects the debug output of
// the test's thread.
class ViewTest : public ::testing::Test {
 protected:
  ViewTest() : case_mode_(CaseMode::Get()) {
    hook_.SetCallback(&ViewTest::Take, &trace_);
    ZQDebugConfig::Install(&hook_);
  }
  ~ViewTest() override { CaseMode::Set(case_mode_); }

  bool Traced(const std::string &line) const {
    for (const std::string &l : trace_) {
      if (l == line) return true;
    }
    return false;
  }

  std::vector<std::string> trace_;

 private:
  static void Take(void *context, StrBuf *text) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(
        text->Text(), text->Length());
  }

  TunableSnapshot tunables_;
  int case_mode_;
  ZQDebugConfig hook_;
};

}  // namespace viewkit

#endif  // QF_TESTS_VIEWS_VIEWKIT_H_
