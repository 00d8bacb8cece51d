// The rename handlers of the code-review key kinds and the JSON operations
// they share. A handler rewrites a record only through its parsed document
// and writes the document back compactly, members sorted, only when it
// changed something; a value it cannot parse or walk is kept byte for byte
// together with its key.
#include "tool/review/vetrarenames.h"

#include <cstdio>
#include <string>
#include <utility>

#include "foundation/strbuf.h"
#include "tool/review/vetrakinds.h"
#include "tool/review/vetramerger.h"
#include "tool/review/vetratext.h"

namespace {

using nlohmann::json;

// Folds only the bytes A to Z, so two names that differ in case outside ASCII still compare
// unequal when renameTextMember ignores case.
std::string LowerAscii(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Copies exactly Length() bytes, so a text with an embedded zero byte keeps it.
std::string Text(const StrPtr &text) {
  return std::string(text.Text(), text.Length());
}

// The rule as the handlers read it.
struct Rule {
  // One of "user", "group" or "project"; every edit leaves the record unchanged for any other
  // type.
  std::string type;
  std::string old_name;
  std::string new_name;
};

// record[name] through the creating access (a missing member appears as
// null), which must then be a list or null.
json &CreatedList(json *record, const char *name) {
  // On a null record the access makes it an object and adds the member as null, and iterating null
  // visits nothing; on an array or scalar record it throws a JSON type error, which RenameRecord
  // catches.
  json &list = (*record)[name];
  // An object or scalar here throws as well, so the whole rename of this record is dropped rather
  // than walking the wrong shape.
  requireList(list);
  return list;
}

// What a kind's handler changes, by the rule's type: the parsed value and
// the record number text. Answers whether it changed either.
using RecordEdit = bool (*)(json &doc, std::string &number, const Rule &r);

// The frame of every handler: the operation check, the parse, and the
// write-back of a changed record.
bool RenameRecord(const StrPtr &op, const StrPtr &type, const StrPtr &old_name,
                  const StrPtr &new_name, const StrPtr &kind_name,
                  StrBuf *number_text, StrBuf *value, RecordEdit edit) {
  // applyRenames always passes "rename"; any other op leaves the record unchanged.
  if (!op.SameBytes(StrPtr("rename"))) {
    std::fputs("only the rename op is supported\n", stderr);
    return false;
  }
  bool parsed = false;
  json doc = parseRecordJson(*value, kind_name, *number_text, &parsed);
  // parseRecordJson has reported it; the value must not be lost to a
  // document that never held it, so the record stays as it is.
  if (!parsed) return false;
  // The edits work on std::string copies of the rule's texts.
  const Rule rule{Text(type), Text(old_name), Text(new_name)};
  // The key is edited as a copy and stored back only after the value has been written, so an edit
  // that throws leaves both key and value as they were.
  std::string number = Text(*number_text);
  try {
    // False means nothing changed, so members the edit may have created through the creating
    // access are not written out.
    if (!edit(doc, number, rule)) return false;
    // The strict handler throws on text that is not valid UTF-8 instead of writing it altered;
    // json's default object type keeps members in key order, which is how the output comes out
    // sorted.
    const std::string text =
        doc.dump(-1, ' ', false, json::error_handler_t::strict);
    value->Set(text.data(), static_cast<uint32_t>(text.size()));
  } catch (const json::exception &x) {
    std::printf("%s\n", x.what());
    std::fflush(stdout);
    return false;
  }
  number_text->Set(number.data(), static_cast<uint32_t>(number.size()));
  return true;
}

// Compares the whole key number text byte for byte, as in a group key "vetra-project-web" that
// EditGroup renames to "vetra-project-site".
bool RenameNumber(std::string *number, const std::string &old_name,
                  const std::string &new_name) {
  if (*number != old_name) return false;
  *number = new_name;
  return true;
}

// Shorthand for the fixed JSON pointers the edits look up.
json::json_pointer Ptr(const char *pointer) {
  return json::json_pointer(pointer);
}

}  // namespace

// A missing or null member is no change; a member holding a number or list makes get_ref throw, so
// RenameRecord keeps the record. With ignore_case, "Web" matches old name "web", and the new name
// is written exactly as the rule gives it.
bool renameTextMember(json *record, const char *member,
                      const std::string &old_name, const std::string &new_name,
                      bool ignore_case) {
  if (!record->is_object()) return false;
  const auto it = record->find(member);
  if (it == record->end() || it->is_null()) return false;
  const std::string &text = it->get_ref<const std::string &>();
  const bool equal =
      ignore_case ? LowerAscii(text) == LowerAscii(old_name) : text == old_name;
  if (!equal) return false;
  *it = new_name;
  return true;
}

// Renames a key of the object stored under member, as {"approvals":{"ann":1}} with ann to bob
// becomes {"approvals":{"bob":1}}; a missing member or one that is not an object is no change.
bool renameMemberKey(json *record, const char *member,
                     const std::string &old_name, const std::string &new_name) {
  if (!record->is_object()) return false;
  const auto it = record->find(member);
  return it != record->end() && renameObjectKey(&*it, old_name, new_name);
}

// If new_name is already a member, its value is replaced by the moved one.
bool renameObjectKey(json *object, const std::string &old_name,
                     const std::string &new_name) {
  if (!object->is_object()) return false;
  const auto it = object->find(old_name);
  if (it == object->end()) return false;
  // Moving a member onto itself and then erasing the old name would drop
  // it.
  if (old_name == new_name) return true;
  // The value is moved out before the erase, which invalidates the iterator.
  json moved = std::move(*it);
  object->erase(it);
  (*object)[new_name] = std::move(moved);
  return true;
}

// For an object this walks its values, not its keys; only elements that are strings equal to
// old_name are replaced, and all such elements are replaced.
bool replaceInList(json *list, const std::string &old_name,
                   const std::string &new_name) {
  if (!list->is_array() && !list->is_object()) return false;
  bool changed = false;
  for (json &element : *list) {
    if (element.is_string() &&
        element.get_ref<const std::string &>() == old_name) {
      element = new_name;
      changed = true;
    }
  }
  return changed;
}

// A pointer that does not resolve is no change rather than a throw from at().
bool replaceInListAt(json *record, const json::json_pointer &pointer,
                     const std::string &old_name, const std::string &new_name) {
  if (!record->contains(pointer)) return false;
  return replaceInList(&record->at(pointer), old_name, new_name);
}

// A stream splits at its last dash into prefix and name, as "user-ann" into "user" and "ann" or
// "group-vetra-project-web" into "group-vetra-project" and "web"; it is renamed only when its name
// matches and its prefix fits the rule's type. A stream that is not a string throws through
// get_ref.
bool renameStreams(json *record, const std::string &type,
                   const std::string &old_name, const std::string &new_name) {
  if (!record->is_object()) return false;
  const auto streams = record->find("streams");
  if (streams == record->end()) return false;
  bool changed = false;
  for (json &stream : *streams) {
    const std::string &text = stream.get_ref<const std::string &>();
    const size_t dash = text.rfind('-');
    const std::string prefix = text.substr(0, dash);
    const std::string name =
        dash == std::string::npos ? std::string() : text.substr(dash + 1);
    const bool fits =
        (type == "user" && (prefix == "user" || prefix == "personal")) ||
        (type == "group" && prefix == "group") ||
        (type == "project" &&
         (prefix == "project" || prefix == "group-vetra-project"));
    if (name == old_name && fits) {
      // The prefix is kept, so "personal-ann" becomes "personal-bob".
      stream = prefix + "-" + new_name;
      changed = true;
    }
  }
  return changed;
}

// Only user rules apply, and only to the three lists under details.reviewers; replaceInList
// ignores any of them that is not a list or object.
bool renameOptionalReviewers(json *record, const std::string &type,
                             const std::string &old_name,
                             const std::string &new_name) {
  if (type != "user" || !record->contains(Ptr("/details/reviewers"))) {
    return false;
  }
  json &reviewers = record->at(Ptr("/details/reviewers"));
  if (!reviewers.is_object()) return false;
  bool changed = false;
  for (const char *list :
       {"addedOptional", "madeOptional", "madeRequireOptional"}) {
    const auto it = reviewers.find(list);
    if (it != reviewers.end()) {
      changed |= replaceInList(&*it, old_name, new_name);
    }
  }
  return changed;
}

// Null passes because the creating access makes a missing member null; the text follows the JSON
// library's own type errors, so the printed message reads like theirs.
void requireList(const json &value) {
  if (value.is_null() || value.is_array()) return;
  throw json::type_error::create(
      302, std::string("type must be array, but is ") + value.type_name(),
      &value);
}

namespace {

// The edits of the kinds (RecordEdit).

bool EditActivity(json &doc, std::string &, const Rule &r) {
  // Every rename for the type is tried with |=, so one match does not stop the others.
  const std::string &o = r.old_name;
  const std::string &n = r.new_name;
  bool changed = false;
  if (r.type == "user") {
    changed |= renameStreams(&doc, r.type, o, n);
    changed |= renameTextMember(&doc, "user", o, n, false);
    changed |= renameTextMember(&doc, "behalfOf", o, n, false);
    changed |= renameOptionalReviewers(&doc, r.type, o, n);
  } else if (r.type == "group") {
    changed |= renameStreams(&doc, r.type, o, n);
  } else if (r.type == "project") {
    changed |= renameMemberKey(&doc, "projects", o, n);
    changed |= renameStreams(&doc, r.type, o, n);
    const auto link = doc.find("link");
    if (link != doc.end() && link->is_object()) {
      const auto project = link->find("project");
      // A json compared with a string is equal only when it holds that string, so a link project
      // of any other type stays.
      if (project != link->end() && *project == o) {
        *project = n;
        changed = true;
      }
    }
  }
  return changed;
}

// Only user rules: the comment's author and its likes and readBy lists.
bool EditComment(json &doc, std::string &, const Rule &r) {
  if (r.type != "user") return false;
  bool changed = renameTextMember(&doc, "user", r.old_name, r.new_name, false);
  changed |= replaceInListAt(&doc, Ptr("/likes"), r.old_name, r.new_name);
  changed |= replaceInListAt(&doc, Ptr("/readBy"), r.old_name, r.new_name);
  return changed;
}

// readBy here is an object keyed by user name, so the key is renamed, not a list element.
bool EditFileInfo(json &doc, std::string &, const Rule &r) {
  return r.type == "user" &&
         renameMemberKey(&doc, "readBy", r.old_name, r.new_name);
}

// A user rename reaches the owners list, each branch's default participant, approval and moderator
// keys and the top defaults' reviewer keys; a project rename changes the key and the name and id
// members, these two ignoring case.
bool EditProject(json &doc, std::string &number, const Rule &r) {
  const std::string &o = r.old_name;
  const std::string &n = r.new_name;
  bool changed = false;
  if (r.type == "user") {
    changed |= replaceInListAt(&doc, Ptr("/owners"), o, n);
    // A doc without branches gains a null member here that the loop skips; a doc that is not an
    // object throws and is kept.
    for (json &branch : CreatedList(&doc, "branches")) {
      if (!branch.is_object()) continue;
      const auto defaults = branch.find("defaults");
      if (defaults == branch.end()) continue;
      for (const char *member : {"participants", "approvals", "moderators"}) {
        changed |= renameMemberKey(&*defaults, member, o, n);
      }
    }
    const auto defaults = doc.find("defaults");
    if (defaults != doc.end()) {
      changed |= renameMemberKey(&*defaults, "reviewers", o, n);
    }
  } else if (r.type == "group") {
    // The contains check keeps the lookup from adding branches to a doc that lacks them.
    if (doc.is_object() && doc.contains("branches")) {
      changed |=
          replaceInListAt(&doc, Ptr("/branches/moderators-groups"), o, n);
    }
  } else if (r.type == "project") {
    changed |= RenameNumber(&number, o, n);
    changed |= renameTextMember(&doc, "name", o, n, true);
    changed |= renameTextMember(&doc, "id", o, n, true);
  }
  return changed;
}

// A group rule renames the group's own key and name; a project rule renames the project's group,
// as project web to site turns "vetra-project-web" into "vetra-project-site".
bool EditGroup(json &doc, std::string &number, const Rule &r) {
  std::string o = r.old_name;
  std::string n = r.new_name;
  if (r.type == "project") {
    // A project's own group is named after it.
    o = "vetra-project-" + o;
    n = "vetra-project-" + n;
  } else if (r.type != "group") {
    return false;
  }
  bool changed = RenameNumber(&number, o, n);
  changed |= renameTextMember(&doc, "name", o, n, false);
  return changed;
}

// A user rule renames the user's own key and the followed users; a project rule only the followed
// projects. A group rule changes nothing.
bool EditUser(json &doc, std::string &number, const Rule &r) {
  const std::string &o = r.old_name;
  const std::string &n = r.new_name;
  if (r.type == "user") {
    bool changed = RenameNumber(&number, o, n);
    changed |= replaceInListAt(&doc, Ptr("/follows/user"), o, n);
    return changed;
  }
  return r.type == "project" &&
         replaceInListAt(&doc, Ptr("/follows/project"), o, n);
}

bool EditReview(json &doc, std::string &, const Rule &r) {
  const std::string &o = r.old_name;
  const std::string &n = r.new_name;
  bool changed = false;
  if (r.type == "user") {
    changed |= renameTextMember(&doc, "author", o, n, false);
    changed |= renameMemberKey(&doc, "approvals", o, n);
    changed |= renameMemberKey(&doc, "participants", o, n);
    // A version that is not an object passes through the three calls unchanged, as each checks for
    // an object first.
    for (json &version : CreatedList(&doc, "versions")) {
      changed |= renameTextMember(&version, "user", o, n, false);
      changed |= renameMemberKey(&version, "participants", o, n);
      changed |= renameMemberKey(&version, "approvals", o, n);
    }
  } else if (r.type == "group") {
    changed |= replaceInListAt(&doc, Ptr("/groups"), o, n);
  } else if (r.type == "project") {
    changed |= renameMemberKey(&doc, "projects", o, n);
    // A project's group in the review's groups list is renamed with the prefix, as EditGroup
    // renames the group itself.
    changed |= replaceInListAt(&doc, Ptr("/groups"), "vetra-project-" + o,
                               "vetra-project-" + n);
  }
  return changed;
}

// Only user rules, on the owners list alone.
bool EditOwners(json &doc, std::string &, const Rule &r) {
  return r.type == "user" &&
         replaceInListAt(&doc, Ptr("/owners"), r.old_name, r.new_name);
}

bool EditAiSummary(json &doc, std::string &, const Rule &r) {
  if (r.type != "user") return false;
  // The summary keeps its users five objects down, each level's first
  // member (in key order) leading to the next.
  json::json_pointer users;
  const json *level = &doc;
  // For {"12":{"a":{"b":{"c":{"d":{...}}}}}} the walk builds /12/a/b/c/d and the users list is
  // read at /12/a/b/c/d/users.
  for (int depth = 0; depth < 5; ++depth) {
    if (!level->is_object() || level->empty()) {
      throw json::type_error::create(
          302,
          std::string("type must be an object with a member, but is ") +
              level->type_name(),
          level);
    }
    // begin() is the member with the smallest key, as members are kept in key order.
    users /= level->begin().key();
    level = &level->begin().value();
  }
  return replaceInListAt(&doc, users / "users", r.old_name, r.new_name);
}

// Kinds with nothing to rename use this, so renameIgnore always answers false and counts no hit.
bool EditNothing(json &, std::string &, const Rule &) { return false; }

}  // namespace

// The handlers differ only in their edit.
#define QF_RENAME_HANDLER(name, edit)                                         \
  bool name(const VetraKeyKind &, const StrPtr &op, const StrPtr &type,       \
            const StrPtr &old_name, const StrPtr &new_name,                   \
            const StrPtr &kind_name, StrBuf *number_text, StrBuf *value) {    \
    return RenameRecord(op, type, old_name, new_name, kind_name, number_text, \
                        value, edit);                                         \
  }
// Each handler takes the arguments applyRenames passes to a kind's rename handler.
QF_RENAME_HANDLER(renameActivity, EditActivity)
QF_RENAME_HANDLER(renameComment, EditComment)
QF_RENAME_HANDLER(renameFileInfo, EditFileInfo)
QF_RENAME_HANDLER(renameProject, EditProject)
QF_RENAME_HANDLER(renameGroup, EditGroup)
QF_RENAME_HANDLER(renameUser, EditUser)
QF_RENAME_HANDLER(renameReview, EditReview)
QF_RENAME_HANDLER(renameOwners, EditOwners)
QF_RENAME_HANDLER(renameAiSummary, EditAiSummary)
QF_RENAME_HANDLER(renameIgnore, EditNothing)
#undef QF_RENAME_HANDLER

void VetraMerger::addRenameRule(const StrPtr &type, const StrPtr &old_name,
                                const StrPtr &new_name) {
  // Rules are applied in the order they are added, each starting with no hits.
  rename_rules_.push_back(
      RenameRule{StrBuf(type), StrBuf(old_name), StrBuf(new_name), 0});
}

// Every rule is tried in turn on the same key and value, so a later rule sees what earlier ones
// renamed: rules a to b then b to c turn a into c. renamed_count_ counts rule hits, not records,
// so one record changed by two rules adds two.
bool VetraMerger::applyRenames(const VetraKeyKind &kind,
                               const StrPtr &kind_name, StrBuf *number_text,
                               StrBuf *value) {
  if (!kind.rename) return false;
  bool changed = false;
  for (RenameRule &rule : rename_rules_) {
    if (kind.rename(kind, StrPtr("rename"), rule.type, rule.old_name,
                    rule.new_name, kind_name, number_text, value)) {
      changed = true;
      ++renamed_count_;
      ++rule.hits;
    }
  }
  return changed;
}
