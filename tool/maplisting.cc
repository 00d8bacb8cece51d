// The listings of the summary changelist's map file: every entry of a map
// in the map's own order (side, then old value), each root's entries under
// a header naming the root; an entry that went to the rejects journal says
// so instead of naming a number or name the output does not give it.
#include <string>

#include "librarian/lbr.h"
#include "tool/changemap.h"
#include "tool/divertedrows.h"
#include "tool/jobmap.h"
#include "tool/merger.h"

namespace {

// Walks map's entries, writing each one's line (led by a header where the
// side's root changes) in one librarian write.
template <typename Entry, typename Line>
void WriteEntries(const MergeMap &map, const char *kind, Lbr *lbr, Error *e,
                  Line line) {
  AVLIterator it(&map);
  const StrPtr *header_path = nullptr;
  StrBuf text;
  while (void *payload = it.Next(e)) {
    const Entry &entry = *static_cast<const Entry *>(payload);
    const StrPtr &path = map.RootPath(entry.side);
    text.Clear();
    if (!header_path || !header_path->SameBytes(path)) {
      text.AppendText("\n");
      text.AppendText(kind);
      text.AppendText(" from ");
      text.AppendStr(path);
      text.AppendText(" database\n\n");
      header_path = &path;
    }
    line(entry, &text);
    lbr->Write(text.Text(), text.Length(), e);
    if (e->Failed()) return;
  }
}

// What stands for an entry that went to the rejects journal: it has no
// number or name in the output, and listing the one the map gave it would
// send a reader to another entity, or to none.
constexpr char kRejectedLine[] = "\twas rejected (rejects.jnl)\n";

}  // namespace

void ChangeMap::WriteListing(
    Lbr *lbr, const std::function<bool(int32_t, int64_t)> &rejected,
    Error *e) {
  WriteEntries<ChangeMapEntry>(
      *this, "Changes", lbr, e,
      [&rejected](const ChangeMapEntry &entry, StrBuf *text) {
        text->AppendText("\tChange ");
        text->AppendInt64(entry.old_change);
        if (rejected(entry.side, entry.old_change)) {
          text->AppendText(kRejectedLine);
          return;
        }
        text->AppendText("\tis now\tChange ");
        text->AppendInt64(entry.new_change);
        text->AppendText("\n");
      });
}

void JobMap::WriteListing(
    Lbr *lbr, const std::function<bool(int32_t, const StrPtr &)> &rejected,
    Error *e) {
  WriteEntries<JobMapEntry>(
      *this, "Jobs", lbr, e, [&rejected](const JobMapEntry &entry, StrBuf *text) {
        text->AppendText("\tJob ");
        text->AppendStr(entry.old_name);
        if (rejected(entry.side, entry.old_name)) {
          text->AppendText(kRejectedLine);
          return;
        }
        text->AppendText("\tis now\t ");
        text->AppendStr(entry.new_name);
        text->AppendText("\n");
      });
}

bool Merger::ChangeWentToRejects(int32_t side, int64_t old) const {
  if (side == kRowRight && rejected_.HasChange(old)) return true;
  return diverted_ && diverted_->sides[side].pending.count(old) != 0;
}

bool Merger::JobWentToRejects(int32_t side, const StrPtr &old) const {
  if (side != kRowRight) return false;
  return rejected_.FindJob(old) || rejected_.HasLeavingJob(old);
}
