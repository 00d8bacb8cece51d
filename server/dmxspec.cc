/*
 * Keeps a spec form's text, comment and field-code map in "db.bodtext" and gives codes to fields
 * that have none. Init reads the stored records once: the spec text (or the default descriptor),
 * the comment, and the global and start counters. When the stored texts differ from the defaults,
 * it merges in default fields the customised spec lacks. LoadSpecFieldMap fills the tag-to-code
 * map and its inverse through ReadSpecPairs. Validate checks for the built-in default fields,
 * codes the uncoded fields through AutoAssign, and calls WriteSpecRecords when anything was merged
 * or assigned and option bit 1 is clear. WriteSpecRecords writes only under a write lock, and only
 * when the texts differ from what is stored.
 */
#include "server/dmxspec.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "db/dbtable.h"
#include "db/dbtablelocker.h"
#include "foundation/debug.h"
#include "schema/tablelist.h"
#include "server/msgspec.h"
#include "server/specrow.h"

namespace {

// The key under which the global slot is read and written. Every other slot is keyed by the spec
// name.
constexpr const char *kGlobalMaxKey = "globalMaxFieldCode";

bool Tracing() { return DebugLevel(kDebugSpec) >= 4; }

// Reads row (key, attr, bulk 0) of a locked db.bodtext into *text: 1 when
// found.
int ReadBodText(DbTable *t, const StrPtr &key, int attr, StrBuf *text,
                Error *e) {
  // All three key columns are set, so the Get is an exact lookup. Only bulk 0 is ever read or
  // written in this file.
  SpecRow row(t->RecordIo());
  row.SetText("BTkey", key);
  row.SetInt("BTattr", attr);
  row.SetInt("BTbulk", 0);
  if (!t->Get(row.Row(), e)) return 0;
  text->Set(row.Text("BTtext"));
  return 1;
}

// Writes or replaces the same key shape that ReadBodText reads. The caller must hold the table
// locked for write.
void PutBodText(DbTable *t, const StrPtr &key, int attr, const StrPtr &text,
                Error *e) {
  SpecRow row(t->RecordIo());
  row.SetText("BTkey", key);
  row.SetInt("BTattr", attr);
  row.SetInt("BTbulk", 0);
  row.SetText("BTtext", text);
  t->Put(row.Row(), e);
}

// A stored counter: read as the C conversion reads it (saturating), then
// kept to the 32-bit range of field codes, so that counting on from it
// cannot overflow.
int64_t DecimalOf(const StrPtr &text) {
  // Example: "5000000000" becomes 2147483647.
  int64_t v = 0;
  ParseInt64Checked(text.Text(), &v);
  return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

}  // namespace

// Parses a stored "tag:code;" record for attr into dict and returns 1. When attr is 2 and no
// record is stored, dict is filled instead from the codes of the form parsed from definition, and
// 0 is returned. For any other attr, a missing record returns 0 with dict untouched.
int DataManager::ReadSpecPairs(const StrPtr &spec, const StrPtr &definition,
                               StrDict *dict, Error *e, int attr) {
  StrBuf text;
  {
    DbTableLocker locker(TableSet());
    DbTable *t = locker.GetDb(kTableBodtext, DbTable::kRead);
    if (!t || !locker.LockAll(e)) return 0;
    if (!ReadBodText(t, spec, attr, &text, e)) {
      if (e->Failed() || attr != 2) return 0;
      // The lock is released before definition is parsed, because that step needs no table.
      locker.UnlockAll();
      SpecForm form(definition, StrPtr(), e);
      if (!e->Failed()) form.ExportCodes(dict, e, true);
      return 0;
    }
  }
  // The text is cut in place: each ';' and the first ':' of an item become NULs. Example:
  // "Status:102;Type:103" stores Status→102 and Type→103. An item without ':' stores an empty
  // value, and an empty item, as in ";;", ends the parse.
  char *p = text.Data();
  while (*p) {
    char *item = p;
    char *semi = std::strchr(p, ';');
    if (semi) {
      *semi = 0;
      p = semi + 1;
    } else {
      p += std::strlen(p);
    }
    char *colon = std::strchr(item, ':');
    const char *value = "";
    if (colon) {
      *colon = 0;
      value = colon + 1;
    }
    if (!*item) break;
    dict->Store(StrPtr(item), StrPtr(value));
  }
  return 1;
}

DmxSpec::DmxSpec(DataManager *dm, const StrPtr &name,
                 const StrPtr &default_descriptor,
                 const StrPtr &default_comment, Error *e) {
  Init(dm, name, default_descriptor, default_comment, e);
}

// Only the letters 's' and 'j', or a zero letter with a non-empty name, choose a type; anything
// else is an internal error. The type's own name and descriptor then drive Init. The spec text is
// parsed into form_, and Validate may write records back.
DmxSpec::DmxSpec(DataManager *dm, char type_letter, const StrPtr &type_name,
                 Error *e) {
  if (type_letter == 's') {
    type_ = SpecTypeByIndex(21, e);
  } else if (type_letter == 'j') {
    type_ = SpecTypeByIndex(11, e);
  } else if (type_letter == 0 && !type_name.IsEmpty()) {
    type_ = SpecTypeByName(type_name, e);
  } else {
    e->AddMessage(MsgSpec::kInternalError).AddArgText("Unknown DmxSpec type");
    return;
  }
  if (e->Failed()) return;
  Init(dm, StrPtr(type_->name), StrPtr(type_->descriptor), StrPtr(), e);
  if (e->Failed()) return;
  form_.Parse(SpecRecord(), e);
  if (e->Failed()) {
    e->AddMessage(MsgSpec::kTemplateUnusable).AddArg(name_);
    return;
  }
  Validate(e);
}

DmxSpec::~DmxSpec() = default;

// Swaps key and value of every entry, so tag→code becomes code→tag.
void DmxSpec::InvertInto(StrDict *from, StrDict *to) {
  StrPtr name, value;
  for (int i = 0; from->EntryAt(i, &name, &value); ++i) to->Store(value, name);
}

void DmxSpec::Init(DataManager *dm, const StrPtr &name,
                   const StrPtr &default_descriptor,
                   const StrPtr &default_comment, Error *e) {
  dm_ = dm;
  global_max_ = 10000;
  start_code_ = 0;
  DbTableLocker locker(dm->TableSet());
  DbTable *t = locker.GetDb(kTableBodtext, DbTable::kRead);
  if (!t || !locker.LockAll(e)) return;

  // Attribute numbers in slot order. Every slot but the global one is keyed by the spec name.
  const int attrs[kSlotCount] = {0, 1, 2, 4, 3};
  for (int i = 0; i < kSlotCount; ++i) {
    records_[i].key.Set(i == kGlobalSlot ? StrPtr(kGlobalMaxKey) : name);
    records_[i].attr = attrs[i];
  }
  default_descriptor_.Set(default_descriptor);
  default_comment_.Set(default_comment);

  Record &spec = records_[kSpecSlot];
  spec_in_bodtext_ = ReadBodText(t, spec.key, spec.attr, &spec.text, e);
  if (!spec_in_bodtext_) spec.text.Set(default_descriptor_);
  if (Tracing()) {
    const bool nnn = std::strstr(default_descriptor_.Text(), "code:NNN;") ||
                     std::strstr(default_descriptor_.Text(), "code:0;");
    TunableTable::DebugPrint(
        "DmxSpec::Init: spec=%s defaultSpecContainsNNN=%d  specInBodText=%d\n"
        "specRec:\n%s\n",
        name.Text(), nnn ? 1 : 0, spec_in_bodtext_ ? 1 : 0, spec.text.Text());
  }

  // A read that failed ends the reading: the table refuses every later
  // call with a failed error, which would only bury the reason under its
  // complaints.
  Record &comment = records_[kCommentSlot];
  if (!e->Failed() &&
      !ReadBodText(t, comment.key, comment.attr, &comment.text, e)) {
    comment.text.Set(default_comment_);
  }
  Record &global = records_[kGlobalSlot];
  if (!e->Failed() &&
      ReadBodText(t, global.key, global.attr, &global.text, e)) {
    global_max_ = DecimalOf(global.text);
  }
  Record &start = records_[kStartSlot];
  if (!e->Failed() && ReadBodText(t, start.key, start.attr, &start.text, e)) {
    start_code_ = DecimalOf(start.text);
  }
  locker.UnlockAll();
  if (e->Failed()) return;

  // Set when either stored text is not byte-identical to its default. Only then is the field map
  // built from the stored spec and the defaults merged in.
  differs_ = !spec.text.SameBytes(default_descriptor_) ||
             !comment.text.SameBytes(default_comment_);
  form_.SetComment(comment.text);

  // The type is looked up by name here only when the constructor has not already chosen it.
  if (!type_) type_ = SpecTypeByName(name, e);
  if (e->Failed()) return;
  // AutoAssign increments before it uses the counter, so the first new code is one above this
  // starting value.
  next_code_ = start_code_ ? start_code_ : type_->start_code;
  name_.Set(name);
  LoadSpecFieldMap(name, e);
  if (differs_ && !e->Failed()) merge_count_ = mergeDefaultAndCustomSpecs(e);
}

// Rebuilds all three maps from scratch. The tag map comes from the stored attr-2 record or, when
// there is none, from the codes of the stored spec (if customised) or of the default descriptor.
// The extra pairs come from the attr-5 record, and WriteSpecRecords writes them back as they are.
void DmxSpec::LoadSpecFieldMap(const StrPtr &name, Error *e) {
  tag_to_code_.Reset();
  code_to_tag_.Reset();
  extra_pairs_.Reset();
  const StrPtr definition =
      differs_ ? StrPtr(SpecRecord()) : StrPtr(default_descriptor_);
  const int found = dm_->ReadSpecPairs(name, definition, &tag_to_code_, e, 2);
  if (e->Failed()) return;
  if (found && Tracing()) {
    TunableTable::DebugPrint(
        "DmxSpec::LoadSpecFieldMap:fieldMapFromBodText=%d dss: %s\n", found,
        default_descriptor_.Text());
  }
  InvertInto(&tag_to_code_, &code_to_tag_);
  dm_->ReadSpecPairs(name, StrPtr(), &extra_pairs_, e, 5);
}

// Gives an uncoded field the next code not already in code_to_tag_. Once the counter passes the
// type's last code, the global maximum is incremented and used instead. Example: last_code 150,
// next_code_ 149, code 150 taken, 151 free. The counter steps to 150 (taken), then to 151, which
// is free. Since 151 > 150, the code becomes ++global_max_, so 10001 when global_max_ was 10000.
int DmxSpec::AutoAssign(SpecFormField *field) {
  if (field->code == 0) {
    ++next_code_;
    for (;;) {
      NumText code(next_code_);
      if (!code_to_tag_.Lookup(code)) break;
      int64_t candidate = next_code_;
      if (next_code_ > type_->last_code && next_code_ < 10000) {
        candidate = ++global_max_;
      }
      next_code_ = candidate + 1;
    }
    if (next_code_ > type_->last_code) next_code_ = ++global_max_;
    field->code = static_cast<int32_t>(next_code_);
  }
  // The tag becomes the fixed name. If the tag is already a key of the tag map, "-ZQ" is appended
  // to the tag once, and fixed keeps the old tag.
  field->fixed = field->tag;
  if (Tracing()) {
    TunableTable::DebugPrint(
        "DmxSpec::AutoAssign: auto assign tag=%s code=%d fixed=%s\n",
        field->tag.Text(), field->code, field->fixed.Text());
  }
  StrPtr name, value;
  for (int i = 0; tag_to_code_.EntryAt(i, &name, &value); ++i) {
    if (!name.SameBytes(field->tag)) continue;
    field->tag.AppendText("-ZQ");
    if (Tracing()) {
      TunableTable::DebugPrint(
          "DmxSpec::AutoAssign: tag collision tag=%s fixed=%s\n",
          field->tag.Text(), field->fixed.Text());
    }
    break;
  }
  return field->code;
}

// Walks the default descriptor's fields against the customised spec and returns how many were
// added. The return value becomes merge_count_.
int DmxSpec::mergeDefaultAndCustomSpecs(Error *e) {
  if (Tracing()) {
    TunableTable::DebugPrint(
        "DmxSpec:mergeDefaultAndCustomSpecs\n    dss=%s\n  specRec=%s\n",
        default_descriptor_.Text(), SpecRecord().Text());
  }
  SpecForm defaults(default_descriptor_, StrPtr(), e);
  if (e->Failed()) return 0;
  SpecForm custom(SpecRecord(), StrPtr(), e);
  if (e->Failed()) return 0;

  int count = 0;
  for (int i = 0; i < defaults.Count(); ++i) {
    SpecFormField *d = defaults.FieldAt(i);
    // A default coded above the type's start code stops the whole merge with the new-field-code
    // message and a count of 0.
    if (d->code > type_->start_code) {
      if (Tracing()) {
        TunableTable::DebugPrint(
            "DmxSpec:mergeDefaultAndCustomSpecs dsp->code=%d code=%s\n",
            d->code, "default");
      }
      e->AddMessage(MsgSpec::kNewFieldCode).AddArgText("default");
      count = 0;
      break;
    }
    // A default whose tag the custom spec has is skipped when its code is built-in, or when a
    // custom field already uses its tag as fixed name. Otherwise it gets a code and is added at
    // its position in the defaults.
    if (custom.FindTag(d->tag, nullptr)) {
      const bool builtin = d->code >= 1 && d->code <= type_->start_code;
      if (builtin || custom.FindField(0, nullptr, &d->tag)) {
        if (Tracing()) {
          TunableTable::DebugPrint(
              "DmxSpec:mergeDefaultAndCustomSpecs already have %d %s\n",
              d->code, d->tag.Text());
        }
        continue;
      }
      AutoAssign(d);
      custom.AddField(*d, i);
      ++count;
      continue;
    }
    if (Tracing()) {
      TunableTable::DebugPrint(
          "DmxSpec::mergeDefaultAndCustomSpecs def spec elem %s not in "
          "customSpec\n",
          d->tag.Text());
    }
    // A default missing from the custom spec is added only when it has no code. A coded one stays
    // out, and is traced as renamed when its code already maps to a tag.
    if (d->code == 0) {
      AutoAssign(d);
      custom.AddField(*d, i);
      ++count;
    } else if (StrPtr *renamed = code_to_tag_.Lookup(NumText(d->code))) {
      if (Tracing()) {
        TunableTable::DebugPrint(
            "DmxSpec:mergeDefaultAndCustomSpecs already have %d %s rename to "
            "%s\n",
            d->code, d->tag.Text(), renamed->Text());
      }
    }
  }

  // Nothing was added, so the spec text and the maps stay as loaded.
  if (count <= 0) {
    if (Tracing()) {
      TunableTable::DebugPrint(
          "DmxSpec:mergeDefaultAndCustomSpecs nothing to merge\n");
    }
    return count;
  }
  if (Tracing()) {
    TunableTable::DebugPrint(
        "DmxSpec::mergeDefaultAndCustomSpecs preMerge %s\n",
        SpecRecord().Text());
  }
  // The merged form replaces the spec text in memory only. Writing it is left to WriteSpecRecords.
  custom.Format(&records_[kSpecSlot].text);
  if (Tracing()) {
    TunableTable::DebugPrint(
        "DmxSpec::mergeDefaultAndCustomSpecs postMerge %s\n",
        SpecRecord().Text());
  }
  // The merged form's codes are exported over the tag map, and the inverse is rebuilt so that
  // AutoAssign sees them.
  custom.ExportCodes(&tag_to_code_, e, true);
  if (Tracing()) {
    TunableTable::DebugPrint("DmxSpec::mergeDefaultAndCustomSpecs\n");
    StrPtr name, value;
    for (int i = 0; tag_to_code_.EntryAt(i, &name, &value); ++i) {
      TunableTable::DebugPrint("%s : %d \n", name.Text(),
                               static_cast<int>(DecimalOf(value)));
    }
    for (int i = 0; i < custom.Count(); ++i) {
      const SpecFormField *f = custom.FieldAt(i);
      TunableTable::DebugPrint("%s : %d : %s %s \n", f->tag.Text(), f->code,
                               f->fixed.Text(), SpecTypeWord(f->type));
    }
  }
  InvertInto(&tag_to_code_, &code_to_tag_);
  return count;
}

// Adds at most one missing-builtin-field message. It names the first default field coded up to
// builtin_limit that form_ lacks.
void DmxSpec::Validate(Error *e) {
  if (e->Failed()) return;
  SpecForm defaults(default_descriptor_, StrPtr(), e);
  if (e->Failed()) return;

  for (int i = 0; i < defaults.Count(); ++i) {
    const SpecFormField *d = defaults.FieldAt(i);
    if (d->code > type_->builtin_limit) continue;
    if (d->code && form_.FindField(d->code, nullptr)) continue;
    // A default without a code has no fixed name of its own: it is present
    // under the fixed name that its tag became when it got a code, or still
    // under its tag while it has none.
    if (!d->code && (form_.FindField(0, nullptr, &d->tag) ||
                     form_.FindTag(d->tag, nullptr))) {
      continue;
    }
    if (!e->HasMessage(MsgSpec::kMissingBuiltinField)) {
      e->AddMessage(MsgSpec::kMissingBuiltinField).AddArg(d->tag);
    }
  }

  // Every uncoded field of form_ gets a code. The sum is used only as a flag that some code was
  // handed out.
  int sum = 0;
  for (int i = 0; i < form_.Count(); ++i) {
    SpecFormField *f = form_.FieldAt(i);
    if (f->code) continue;
    sum += AutoAssign(f);
    if (Tracing()) {
      TunableTable::DebugPrint(
          "DmxSpec::Validate: field %s has newcode=%d fixed=%s\n",
          f->tag.Text(), f->code, f->fixed.Text());
    }
  }

  // Records are written back only when option bit 1 is clear and a merge or an assignment changed
  // something.
  if (!(dm_->Options() & 1) && (merge_count_ || sum)) WriteSpecRecords(e);
}

// Returns 1 after writing, and 0 when nothing needed writing or something failed. First it formats
// form_ into the spec slot. It skips the write when spec and comment equal the defaults and no
// spec was stored. Under the write lock it skips again when the stored spec and comment already
// match.
int DmxSpec::WriteSpecRecords(Error *e) {
  if (e->Failed()) return 0;
  StrBuf canonical;
  {
    SpecForm defaults(default_descriptor_, StrPtr(), e);
    if (e->Failed()) return 0;
    defaults.Format(&canonical);
  }
  Record &spec = records_[kSpecSlot];
  Record &comment = records_[kCommentSlot];
  form_.Format(&spec.text);
  if (canonical.SameBytes(spec.text) &&
      comment.text.SameBytes(form_.Comment()) && !spec_in_bodtext_) {
    return 0;
  }
  comment.text.Set(form_.Comment());
  form_.SetComment(comment.text);
  Record &map = records_[kMapSlot];
  // The map slot is rebuilt from form_'s codes, in the "tag:code;" form that ReadSpecPairs parses.
  map.text.Clear();
  map.text.NulTerminate();
  FieldCodesText(&map.text);

  DbTableLocker locker(dm_->TableSet());
  DbTable *t = locker.GetDb(kTableBodtext, DbTable::kWrite);
  if (!t || !locker.LockAll(e)) return 0;
  StrBuf stored_spec, stored_comment;
  if (ReadBodText(t, spec.key, spec.attr, &stored_spec, e) &&
      ReadBodText(t, comment.key, comment.attr, &stored_comment, e) &&
      stored_spec.SameBytes(spec.text) &&
      stored_comment.SameBytes(comment.text)) {
    return 0;
  }
  if (e->Failed()) return 0;

  // Spec, comment and map are written together. The extra pairs are written back under the spec
  // name with attr 5, as "name:value;".
  PutBodText(t, spec.key, spec.attr, spec.text, e);
  PutBodText(t, comment.key, comment.attr, comment.text, e);
  PutBodText(t, map.key, map.attr, map.text, e);
  if (extra_pairs_.Count()) {
    StrBuf pairs;
    StrPtr name, value;
    for (int i = 0; extra_pairs_.EntryAt(i, &name, &value); ++i) {
      pairs.AppendStr(name);
      pairs.AppendText(":");
      pairs.AppendStr(value);
      pairs.AppendText(";");
    }
    PutBodText(t, StrPtr(name_), 5, pairs, e);
  }
  // The global slot is written only when next_code_ is 10000 or more, and it stores next_code_.
  // The start slot is always rewritten from start_code_.
  if (next_code_ >= 10000) {
    Record &global = records_[kGlobalSlot];
    global.text.AssignInt64(next_code_);
    PutBodText(t, global.key, global.attr, global.text, e);
  }
  Record &start = records_[kStartSlot];
  start.text.AssignInt64(start_code_);
  PutBodText(t, start.key, start.attr, start.text, e);
  return e->Failed() ? 0 : 1;
}

// Example: fields Status with code 102 and Type with code 103 give "Status:102;Type:103;;". An
// empty form adds nothing.
void DmxSpec::FieldCodesText(StrBuf *out) const {
  for (int i = 0; i < form_.Count(); ++i) {
    const SpecFormField *f = form_.FieldAt(i);
    out->AppendStr(f->tag);
    out->AppendText(":");
    out->AppendInt(f->code);
    out->AppendText(";");
  }
  if (form_.Count()) out->AppendText(";");
}
