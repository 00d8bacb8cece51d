/*
 * Reads the shared pieces of a stream chain walk. Template rows are decoded column by column into
 * a TemplateLine. Stream names go into a set ordered by CompareByCaseMode. A stream spec body is
 * searched for its ParentView field. ReportMissingStream picks the message for a stream absent at
 * a given step, and WithoutDots trims a trailing dots pattern without copying.
 */
#include "views/streamchain.h"

#include "db/dbarray.h"
#include "db/dbrecordio.h"
#include "db/dmvvalues.h"
#include "schema/tablelist.h"
#include "server/dmxspec.h"
#include "server/msgserver.h"
#include "server/specform.h"
#include "views/columnrow.h"
#include "views/msgviews.h"

namespace streamchain {

namespace {

const DbRecord &TemplateLayout() {
  return *GetDbTableList()[kTableTemplate].recordIo;
}

}  // namespace

// Each text field points into row, so the row must outlive the line; the path column is narrowed
// to 32 bits.
TemplateLine::TemplateLine(const char *row) {
  const DbRecord &l = TemplateLayout();
  name = columnrow::Text(l, row, "TVname");
  parent = columnrow::Text(l, row, "TVparent");
  vfile = columnrow::Text(l, row, "TVvfile");
  dfile = columnrow::Text(l, row, "TVdfile");
  cmap = columnrow::Text(l, row, "TVcmap");
  change = columnrow::Num(l, row, "TVchange");
  type = columnrow::Num(l, row, "TVtype");
  path = static_cast<int32_t>(columnrow::Num(l, row, "TVpath"));
}

bool NameSet::Less::operator()(const std::string &a,
                               const std::string &b) const {
  // Names that CompareByCaseMode reports equal are one set entry, so Insert of such a name returns
  // false.
  return CompareByCaseMode(a.c_str(), b.c_str()) < 0;
}

bool NameSet::Insert(const StrPtr &name) {
  return names_.emplace(name.Text(), name.Length()).second;
}

bool NameSet::Contains(const StrPtr &name) const {
  return names_.count(std::string(name.Text(), name.Length())) != 0;
}

void ParentViewFromBody(DataManager *dm, const DbArray &body, int32_t *inherit,
                        Error *e) {
  DmxSpec fields(dm, 's', StrPtr(), e);
  if (e->Failed()) return;
  const DbRecord &layout = *GetDbTableList()[kTableBodtext].recordIo;
  for (int i = 0; i < body.Count(); ++i) {
    const char *row = body.Row(i);
    const int32_t attr =
        static_cast<int32_t>(columnrow::Num(layout, row, "BTattr"));
    const SpecFormField *f = fields.Form()->FindField(attr, nullptr);
    if (!f || !f->tag.SameBytes(StrPtr("ParentView"))) continue;
    // Scanning into a copy leaves *inherit unchanged when ScanParentView fails; the function
    // returns after the first ParentView row either way.
    int32_t value = *inherit;
    ScanParentView(&value, columnrow::Text(layout, row, "BTtext"), e);
    if (!e->Failed()) *inherit = value;
    return;
  }
}

void ReportMissingStream(int step, const StrPtr &current, const StrPtr &stream,
                         Error *e) {
  if (step == 0) {
    e->AddMessage(MsgServer::kDomainMissing).AddArgText("Stream").AddArg(stream);
  } else {
    e->AddMessage(MsgViews::kMissingInHierarchy).AddArg(current).AddArg(stream);
  }
}

StrPtr WithoutDots(const StrPtr &text) {
  const uint32_t n = text.Length();
  // The four-byte form is tried first, so "//a/b/..." yields "//a/b" rather than "//a/b/";
  // "//a/b..." falls to the three-byte form, and shorter text comes back unchanged.
  if (n >= 4 && StrPtr(text.Text() + n - 4, 4).SameBytes(StrPtr("/..."))) {
    return StrPtr(text.Text(), n - 4);
  }
  if (n >= 3 && StrPtr(text.Text() + n - 3, 3).SameBytes(StrPtr("..."))) {
    return StrPtr(text.Text(), n - 3);
  }
  return text;
}

}  // namespace streamchain
