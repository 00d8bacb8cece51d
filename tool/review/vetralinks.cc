/*
 * Turns one code-review record's JSON value into label pairs handed to VetraMerger::addXref.
 * collectLinks filters by kind name and nesting depth, parses the value without exceptions, and
 * builds a LinkWalk whose label is the record's kind and zero-trimmed number. Walk then dispatches
 * on the kind to helpers that each read one member shape and call Link once per target. Links
 * reach the merger in the order the walk visits members, and a json exception thrown mid-walk ends
 * the walk with the earlier links already handed over.
 */
#include "tool/review/vetralinks.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/strbuf.h"
#include "tool/review/vetrajson.h"
#include "tool/review/vetrakinds.h"
#include "tool/review/vetramerger.h"
#include "tool/review/vetrarenames.h"
#include "tool/review/vetratext.h"

namespace {

using nlohmann::json;

// The links of one record: every pair starts at the record's label.
class LinkWalk {
 public:
  // Builds the record's own label once, and every Link call reuses it as the source; kind "review"
  // with number text "0001234" skips three zeros and gives "review:1234".
  LinkWalk(VetraMerger &merger, const StrPtr &kind_name,
           const StrPtr &number_text)
      : merger_(merger), label_(kind_name.Text(), kind_name.Length()) {
    // One character always stays, so "0000000000" is "0".
    uint32_t skip = 0;
    while (skip + 1 < number_text.Length() && number_text[skip] == '0') ++skip;
    label_ += ':';
    label_.append(number_text.Text() + skip, number_text.Length() - skip);
  }

  void Link(const std::string &target, bool both_ways) {
    // The StrPtr views only need to live for the call, because addXref copies both texts into its
    // own strings.
    merger_.addXref(StrPtr(label_.data(), static_cast<uint32_t>(label_.size())),
                    StrPtr(target.data(), static_cast<uint32_t>(target.size())),
                    both_ways);
  }

  // word and the number, when record[name] is there and not null.
  void NumberMember(const json &record, const char *name, const char *word,
                    bool both_ways) {
    const auto it = record.find(name);
    // A missing or null member gives no link; a value that is not a number makes get throw a json
    // exception, which collectLinks catches.
    if (it == record.end() || it->is_null()) return;
    Link(word + std::to_string(it->get<int64_t>()), both_ways);
  }

  // word and the number at pointer, read with getNumberAt.
  void NumberAt(const json &record, const char *pointer, const char *word) {
    int32_t n = 0;
    // Links only when getNumberAt reports success, and these links are always both ways.
    if (getNumberAt(record, pointer, &n)) Link(word + std::to_string(n), true);
  }

  // word and each number of the list record[name].
  void NumberList(const json &record, const char *name, const char *word,
                  bool both_ways) {
    // For a missing list Member returns a null value, and iterating a null json visits nothing, so
    // no link results.
    for (const json &element : Member(record, name)) {
      Link(word + std::to_string(element.get<int64_t>()), both_ways);
    }
  }

  // word and each text of the list at pointer, when it is a list.
  void TextListAt(const json &record, const char *pointer, const char *word) {
    const json::json_pointer at(pointer);
    // contains with a pointer does not throw on a missing path, so a record without the list, or
    // with something other than a list there, gives no link; a non-string element makes get_ref
    // throw.
    if (!record.contains(at) || !record.at(at).is_array()) return;
    for (const json &element : record.at(at)) {
      Link(word + element.get_ref<const std::string &>(), true);
    }
  }

  // "projects": each project's non-empty branch names.
  void Projects(const json &record, bool both_ways) {
    const auto projects = record.find("projects");
    if (projects == record.end() || projects->is_null()) return;
    for (const auto &[project, branches] :
         projects->get_ref<const json::object_t &>()) {
      // Each project's value must be a list of branch names; an empty name is skipped, so
      // {"web":["main",""]} gives the one link "project:web/main".
      requireList(branches);
      for (const json &branch : branches) {
        const std::string &name = branch.get_ref<const std::string &>();
        if (!name.empty()) Link("project:" + project + "/" + name, both_ways);
      }
    }
  }

  // record[name]: a list, or null when missing or null.
  static const json &Member(const json &record, const char *name) {
    // A function-local static gives a null value whose reference outlives the call.
    static const json kNone;
    const auto it = record.find(name);
    if (it == record.end()) return kNone;
    requireList(*it);
    return *it;
  }

 private:
  VetraMerger &merger_;
  std::string label_;
};

void ActivityLinks(LinkWalk *w, const json &doc) {
  w->NumberMember(doc, "change", "change:", true);
  // An activity always names what it is about.
  const json &link = doc.at("link");
  // doc.at throws when "link" is absent, so the walk ends after the change link. The array form is
  // [what, details], and only the heads "review", "change" and "project" link.
  if (link.is_array()) {
    if (!link.empty()) {
      const std::string &what = link[0].get_ref<const std::string &>();
      if (what == "review") {
        w->NumberAt(doc, "/link/1/review", "review:");
      } else if (what == "change") {
        w->NumberAt(doc, "/link/1/change", "change:");
      } else if (what == "project" &&
                 doc.contains(json::json_pointer("/link/1/project"))) {
        const std::string &project =
            doc.at(json::json_pointer("/link/1/project"))
                .get_ref<const std::string &>();
        if (!project.empty()) w->Link("project:" + project, true);
      }
    }
  } else if (doc.contains(json::json_pointer("/link/project"))) {
    w->Link("project:" + doc.at(json::json_pointer("/link/project"))
                             .get_ref<const std::string &>(),
            true);
  }
  w->Projects(doc, true);
  // Stream links go one way only, from the activity to the stream.
  for (const json &stream : LinkWalk::Member(doc, "streams")) {
    w->Link("stream:" + stream.get_ref<const std::string &>(), false);
  }
}

// Each branch object's "name" gives a branch link and a non-empty string "workflow" gives a
// workflow link, in the object's member order; entries that are not objects are skipped.
void ProjectLinks(LinkWalk *w, const json &doc) {
  for (const json &branch : LinkWalk::Member(doc, "branches")) {
    if (!branch.is_object()) continue;
    for (const auto &[name, member] : branch.items()) {
      if (name == "name") {
        w->Link("branch:" + member.get_ref<const std::string &>(), true);
      } else if (name == "workflow" && member.is_string() &&
                 !member.get_ref<const std::string &>().empty()) {
        w->Link("workflow:" + member.get_ref<const std::string &>(), true);
      }
    }
  }
}

void Walk(LinkWalk *w, const std::string &kind, const json &doc) {
  if (kind == "review") {
    // Changes and commits both become one-way "change:" targets.
    w->NumberList(doc, "changes", "change:", false);
    w->NumberList(doc, "commits", "change:", false);
    w->Projects(doc, true);
  } else if (kind == "activity") {
    ActivityLinks(w, doc);
  } else if (kind == "comment") {
    const auto topic = doc.find("topic");
    if (topic != doc.end() && !topic->is_null() &&
        !topic->get_ref<const std::string &>().empty()) {
      w->Link("topic:" + topic->get_ref<const std::string &>(), true);
    }
  } else if (kind == "testrun") {
    w->NumberMember(doc, "change", "change:", true);
  } else if (kind == "fileinfo") {
    w->NumberAt(doc, "/review", "review:");
  } else if (kind == "vetrauser") {
    w->TextListAt(doc, "/follows/user", "user:");
    w->TextListAt(doc, "/follows/project", "project:");
  } else if (kind == "project") {
    ProjectLinks(w, doc);
  }
}

// Must list the same kinds that Walk dispatches on; a kind missing here is never parsed.
bool HasLinks(const std::string &kind) {
  for (const char *k : {"review", "activity", "comment", "testrun", "fileinfo",
                        "vetrauser", "project"}) {
    if (kind == k) return true;
  }
  return false;
}

}  // namespace

void collectLinks(VetraMerger &merger, const VetraKeyKind &,
                  const StrPtr &kind_name, const StrPtr &number_text,
                  const StrPtr &value) {
  const std::string kind(kind_name.Text(), kind_name.Length());
  // Kinds without links and values nested too deeply are dropped before any parse is tried.
  if (!HasLinks(kind) || recordJsonTooDeep(value)) return;
  // With allow_exceptions false, a parse failure returns a discarded value instead of throwing;
  // comments are not accepted.
  const json doc =
      json::parse(value.Text(), value.End(), nullptr, false, false);
  if (doc.is_discarded()) return;
  LinkWalk walk(merger, kind_name, number_text);
  try {
    Walk(&walk, kind, doc);
  } catch (const json::exception &) {
    // The links found before the fault stay; the record is not reported.
  }
}
