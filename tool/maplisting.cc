// The listings of the summary changelist's map file: every entry of a map
// in the map's own order (side, then old value), each root's entries under
// a header naming the root.
#include "librarian/lbr.h"
#include "tool/changemap.h"
#include "tool/jobmap.h"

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

}  // namespace

void ChangeMap::WriteListing(Lbr *lbr, Error *e) {
  WriteEntries<ChangeMapEntry>(
      *this, "Changes", lbr, e,
      [](const ChangeMapEntry &entry, StrBuf *text) {
        text->AppendText("\tChange ");
        text->AppendInt64(entry.old_change);
        text->AppendText("\tis now\tChange ");
        text->AppendInt64(entry.new_change);
        text->AppendText("\n");
      });
}

void JobMap::WriteListing(Lbr *lbr, Error *e) {
  WriteEntries<JobMapEntry>(*this, "Jobs", lbr, e,
                            [](const JobMapEntry &entry, StrBuf *text) {
                              text->AppendText("\tJob ");
                              text->AppendStr(entry.old_name);
                              text->AppendText("\tis now\t ");
                              text->AppendStr(entry.new_name);
                              text->AppendText("\n");
                            });
}
