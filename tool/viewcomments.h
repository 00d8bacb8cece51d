// The comments of the view lines a merge writes. The have-map step rewrites
// a client's view lines with empty comments; the merge notes each commented
// line as it writes it and afterwards puts every comment back on the
// rewritten line of the same kind and paths.
//
// Thread rules: one thread.
#ifndef QF_TOOL_VIEWCOMMENTS_H_
#define QF_TOOL_VIEWCOMMENTS_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ViewComments {
 public:
  struct Line {
    int32_t flag;
    std::string dfile, vfile, comment;
  };
  using ByViewName = std::map<std::string, std::vector<Line>>;

  // A line of the view named view, written with a comment.
  void Note(std::string view, Line line) {
    by_view_[std::move(view)].push_back(std::move(line));
  }
  // The noted lines by view name, each view's in the order written.
  const ByViewName &ByView() const { return by_view_; }

 private:
  ByViewName by_view_;
};

#endif  // QF_TOOL_VIEWCOMMENTS_H_
