// The relocators of the code-review key kinds: each moves a right-side
// record's number by its kind's offset and the numbers inside its JSON value
// that name other records by theirs.
//
// A value that is not JSON, or whose shape a relocator cannot work on (an
// array where an object is read, a number where a text is read), is kept
// byte for byte: the JSON library's error text is printed and the record
// only takes its new number.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/strbuf.h"
#include "tool/review/vetrajson.h"
#include "tool/review/vetrakinds.h"
#include "tool/review/vetramerger.h"
#include "tool/review/vetratext.h"

namespace {

using nlohmann::json;

int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) +
                              static_cast<uint32_t>(b));
}

// The record number text moved by offset, as ten digits.
void MoveNumber(StrBuf *number_text, int32_t offset) {
  formatDecimal10(Add32(parseDecimal(*number_text), offset), number_text);
}

// Parses the value, lets edit change the document and, when edit answers
// true, writes the document back compactly with its members sorted.
template <typename Edit>
Relocation EditValue(const StrPtr &kind_name, const StrBuf &number_text,
                     StrBuf *value, Edit &&edit) {
  bool parsed = false;
  json doc = parseRecordJson(*value, kind_name, number_text, &parsed);
  if (!parsed) return Relocation::kKeyOnly;
  try {
    if (edit(doc)) {
      const std::string text =
          doc.dump(-1, ' ', false, json::error_handler_t::strict);
      value->Set(text.data(), static_cast<uint32_t>(text.size()));
    }
  } catch (const json::exception &x) {
    std::printf("%s\n", x.what());
    std::fflush(stdout);
    return Relocation::kKeyOnly;
  }
  return Relocation::kRelocated;
}

// A list element read as a number: integers, booleans and truncated reals.
// False for a number that does not fit 32 bits that way: it names no record
// this merge numbers, and cut down to 32 bits it would become another
// number. Any other element throws, as the JSON library does.
bool ElementNumber(const json &element, int32_t *n) {
  if (element.is_number_unsigned()) {
    const uint64_t v = element.get<uint64_t>();
    if (v > uint64_t{INT32_MAX}) return false;
    *n = static_cast<int32_t>(v);
  } else if (element.is_number_integer()) {
    const int64_t v = element.get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *n = static_cast<int32_t>(v);
  } else if (element.is_number_float()) {
    const double v = std::trunc(element.get<double>());
    if (!(v >= INT32_MIN && v <= INT32_MAX)) return false;
    *n = static_cast<int32_t>(v);
  } else {
    *n = element.get<int32_t>();
  }
  return true;
}

// Each number element moved; one past 32 bits keeps its value, as a text
// that holds no number keeps its text.
template <typename Move>
void MoveElements(json *list, Move move) {
  for (json &element : *list) {
    int32_t n = 0;
    if (ElementNumber(element, &n)) element = move(n);
  }
}
void MoveElements(json *list, int32_t offset) {
  MoveElements(list, [offset](int32_t n) { return Add32(n, offset); });
}

// The number at pointer moved and stored there as an integer. A text that
// holds no number stays as it is: read as 0 it would lose its text and move
// again on every merge.
template <typename Move>
void MoveNumberAt(json *doc, const char *pointer, Move move) {
  const json::json_pointer at(pointer);
  if (doc->contains(at) && doc->at(at).is_string()) {
    const std::string &text = doc->at(at).get_ref<const std::string &>();
    if (!readsAsNumber(StrPtr(text.data(), static_cast<uint32_t>(text.size())))) {
      return;
    }
  }
  int32_t n = 0;
  if (getNumberAt(*doc, pointer, &n)) {
    (*doc)[json::json_pointer(pointer)] = move(n);
  }
}

// A changelist or review number moved through the merger, which notes
// which changelists the record names.
struct MoveChange {
  const VetraMerger &merger;
  int32_t operator()(int32_t n) const { return merger.moveChange(n); }
};

void MapTopicMember(const VetraMerger &merger, json *member) {
  if (!member->is_string()) return;
  std::string topic = member->get<std::string>();
  if (mapTopic(merger, &topic)) *member = topic;
}

}  // namespace

Relocation relocateReview(VetraMerger &m, const VetraKeyKind &,
                          const StrPtr &kind_name, StrBuf *number,
                          StrBuf *value) {
  const MoveChange co{m};
  formatDecimal10(co(parseDecimal(*number)), number);
  return EditValue(kind_name, *number, value, [&](json &doc) {
    for (const char *list : {"changes", "commits"}) {
      if (doc.contains(list)) MoveElements(&doc[list], co);
    }
    if (doc.is_object() && doc.contains("versions")) {
      for (json &version : doc["versions"]) {
        MoveNumberAt(&version, "/change", co);
        MoveNumberAt(&version, "/archiveChange", co);
        if (version.is_object() && version.contains("testRuns")) {
          MoveElements(&version["testRuns"],
                       m.Offset(VetraMerger::kTestRun));
        }
      }
    }
    return true;
  });
}

Relocation relocateActivity(VetraMerger &m, const VetraKeyKind &,
                            const StrPtr &kind_name, StrBuf *number,
                            StrBuf *value) {
  const MoveChange co{m};
  MoveNumber(number, m.Offset(VetraMerger::kActivity));
  return EditValue(kind_name, *number, value, [&](json &doc) {
    MoveNumberAt(&doc, "/change", co);
    MoveNumberAt(&doc, "/link/1/review", co);
    MoveNumberAt(&doc, "/link/1/change", co);
    for (json &stream : doc["streams"]) {
      std::string name = stream.get<std::string>();
      if (mapTopic(m, &name)) stream = name;
    }
    const std::string description = getMemberText(doc, "description");
    if (!description.empty()) {
      doc["description"] = m.relocateAttachmentRefs(description);
    }
    std::string target = getMemberText(doc, "target");
    if (relocateTargetText(m, &target)) doc["target"] = target;
    std::string topic = getMemberText(doc, "topic");
    if (mapTopic(m, &topic)) doc["topic"] = topic;
    return true;
  });
}

Relocation relocateComment(VetraMerger &m, const VetraKeyKind &,
                           const StrPtr &kind_name, StrBuf *number,
                           StrBuf *value) {
  const MoveChange co{m};
  MoveNumber(number, m.Offset(VetraMerger::kComment));
  return EditValue(kind_name, *number, value, [&](json &doc) {
    relocateIdList(m, &doc, "", "attachments");
    MoveNumberAt(&doc, "/context/review", co);
    MoveNumberAt(&doc, "/change", co);
    MapTopicMember(m, &doc["topic"]);
    return true;
  });
}

Relocation relocateWorkflow(VetraMerger &m, const VetraKeyKind &,
                            const StrPtr &kind_name, StrBuf *number,
                            StrBuf *value) {
  MoveNumber(number, m.Offset(VetraMerger::kWorkflow));
  const auto id = static_cast<uint32_t>(parseDecimal(*number));
  return EditValue(kind_name, *number, value, [&](json &doc) {
    doc["id"] = id;
    return true;
  });
}

Relocation relocateTestRun(VetraMerger &m, const VetraKeyKind &,
                           const StrPtr &kind_name, StrBuf *number,
                           StrBuf *value) {
  MoveNumber(number, m.Offset(VetraMerger::kTestRun));
  return EditValue(kind_name, *number, value, [&](json &doc) {
    MoveNumberAt(&doc, "/change", MoveChange{m});
    return true;
  });
}

Relocation relocateTestDefinition(VetraMerger &m, const VetraKeyKind &,
                                  const StrPtr &, StrBuf *number, StrBuf *) {
  MoveNumber(number, m.Offset(VetraMerger::kTestDef));
  return Relocation::kRelocated;
}

Relocation relocateShortLink(VetraMerger &m, const VetraKeyKind &,
                             const StrPtr &, StrBuf *number, StrBuf *) {
  MoveNumber(number, m.Offset(VetraMerger::kShortLink));
  return Relocation::kRelocated;
}

Relocation relocateFileInfo(VetraMerger &m, const VetraKeyKind &,
                            const StrPtr &kind_name, StrBuf *number,
                            StrBuf *value) {
  const MoveChange co{m};
  const int32_t review = co(parseDecimal(*number));
  const char *dash = static_cast<const char *>(
      std::memchr(number->Text(), '-', number->Length()));
  StrBuf moved;
  if (dash) {
    formatDecimal(review, &moved);
    moved.AppendBytes(dash, static_cast<uint32_t>(number->End() - dash));
  } else {
    formatDecimal10(review, &moved);
  }
  *number = moved;
  return EditValue(kind_name, *number, value, [&](json &doc) {
    MoveNumberAt(&doc, "/review", co);
    return true;
  });
}

Relocation relocateUser(VetraMerger &m, const VetraKeyKind &,
                        const StrPtr &kind_name, StrBuf *number,
                        StrBuf *value) {
  return EditValue(kind_name, *number, value, [&](json &doc) {
    if (!doc.is_object() || !doc.contains("delayedComments")) return true;
    json &delayed = doc["delayedComments"];
    if (!delayed.is_object()) return true;
    json renamed = json::object();
    bool changed = false;
    for (auto &[name, member] : delayed.items()) {
      int review = 0;
      // A name with "reviews/" elsewhere than at its start, or without a
      // number after it, keeps its name; so does one that spells its number
      // otherwise than it is written back ("reviews/05", "reviews/5x"), which
      // would land on the member of the plain number or lose its text.
      if (name.find("reviews/") != std::string::npos &&
          std::sscanf(name.c_str(), "reviews/%d", &review) == 1 &&
          name == "reviews/" + std::to_string(review)) {
        renamed["reviews/" + std::to_string(m.moveChange(review))] = member;
        changed = true;
      } else {
        renamed[name] = member;
      }
    }
    if (changed) delayed = std::move(renamed);
    return true;
  });
}

Relocation relocateProject(VetraMerger &m, const VetraKeyKind &,
                           const StrPtr &kind_name, StrBuf *number,
                           StrBuf *value) {
  const int32_t wo = m.Offset(VetraMerger::kWorkflow);
  return EditValue(kind_name, *number, value, [&](json &doc) {
    for (json &branch : doc["branches"]) {
      if (!branch.contains(json::json_pointer("/workflow"))) continue;
      json &workflow = branch["workflow"];
      if (workflow.is_number_integer()) {
        workflow = Add32(workflow.get<int32_t>(), wo);
      } else if (workflow.is_string() &&
                 readsAsNumber(StrPtr(
                     workflow.get_ref<const std::string &>().data(),
                     static_cast<uint32_t>(
                         workflow.get_ref<const std::string &>().size())))) {
        // A text that holds no number keeps its text.
        const std::string &text = workflow.get_ref<const std::string &>();
        workflow = Add32(
            safeStoi(StrPtr(text.data(), static_cast<uint32_t>(text.size()))),
            wo);
      }
    }
    MoveNumberAt(&doc, "/context/review", MoveChange{m});
    return true;
  });
}

Relocation relocateCount(VetraMerger &m, const VetraKeyKind &,
                         const StrPtr &kind_name, StrBuf *, StrBuf *value) {
  VetraMerger::Kind kind;
  if (!VetraMerger::countKind(kind_name, &kind)) return Relocation::kNone;
  formatDecimal(Add32(parseDecimal(*value), m.Offset(kind)), value);
  return Relocation::kRelocated;
}

Relocation relocateAttachment(VetraMerger &m, const VetraKeyKind &,
                              const StrPtr &kind_name, StrBuf *number,
                              StrBuf *value) {
  MoveNumber(number, m.Offset(VetraMerger::kAttachment));
  return EditValue(kind_name, *number, value, [&](json &doc) {
    bool changed = relocateIdList(m, &doc, "references", "comment");
    const std::string depot_file = getMemberText(doc, "depotFile");
    if (!depot_file.empty()) {
      std::string moved = m.relocateAttachmentRefs(depot_file);
      if (moved != depot_file) {
        doc["depotFile"] = std::move(moved);
        changed = true;
      }
    }
    return changed;
  });
}

Relocation relocateAiSummary(VetraMerger &m, const VetraKeyKind &,
                             const StrPtr &kind_name, StrBuf *number,
                             StrBuf *value) {
  MoveNumber(number, m.Offset(VetraMerger::kAi));
  return EditValue(kind_name, *number, value, [&](json &doc) {
    if (!doc.is_object() || doc.empty()) {
      throw json::type_error::create(
          302,
          std::string("type must be an object with a member, but is ") +
              doc.type_name(),
          &doc);
    }
    const std::string old_name = doc.begin().key();
    const StrPtr old_text(old_name.data(),
                          static_cast<uint32_t>(old_name.size()));
    const int32_t number = safeStoi(old_text);
    const int32_t moved = m.moveChange(number);
    const std::string new_name = std::to_string(moved);
    // A name that holds no number keeps its text, and a moved member never
    // takes the place of another ("01" and "1"). A number that does not
    // move keeps its text too: rewritten ("01" as "1") the member may sort
    // behind another, which the next merge would take for the review's.
    if (readsAsNumber(old_text) && moved != number &&
        new_name != old_name && !doc.contains(new_name)) {
      json member = std::move(doc[old_name]);
      doc.erase(old_name);
      doc[new_name] = std::move(member);
    }
    MapTopicMember(m, &doc["topic"]);
    return true;
  });
}

Relocation relocateJiraLinkage(VetraMerger &m, const VetraKeyKind &,
                               const StrPtr &kind_name, StrBuf *number,
                               StrBuf *value) {
  MoveNumber(number, m.Offset(VetraMerger::kJira));
  return EditValue(kind_name, *number, value, [&](json &doc) {
    const std::string title = getMemberText(doc, "title");
    const size_t blank = title.find(' ');
    if ((title.rfind("Review", 0) != 0 && title.rfind("Commit", 0) != 0) ||
        blank == std::string::npos) {
      return false;
    }
    size_t end = title.find(' ', blank + 1);
    if (end == std::string::npos) end = title.size();
    const std::string word = title.substr(blank + 1, end - blank - 1);
    // A title without a number there keeps its text.
    if (!readsAsNumber(
            StrPtr(word.data(), static_cast<uint32_t>(word.size())))) {
      return false;
    }
    const int32_t moved = m.moveChange(
        safeStoi(StrPtr(word.data(), static_cast<uint32_t>(word.size()))));
    doc["title"] = title.substr(0, blank + 1) + std::to_string(moved) +
                   title.substr(end);
    return true;
  });
}

Relocation followAttachmentFiles(VetraMerger &m, const VetraKeyKind &kind,
                                 StrBuf *value) {
  const char *member = kind.relocate == relocateAttachment ? "depotFile"
                       : kind.relocate == relocateActivity ? "description"
                                                           : nullptr;
  if (!member || recordJsonTooDeep(*value)) return Relocation::kNone;
  json doc = json::parse(value->Text(), value->End(), nullptr, false, false);
  if (!doc.is_object()) return Relocation::kNone;
  const auto it = doc.find(member);
  if (it == doc.end() || !it->is_string()) return Relocation::kNone;
  const std::string &text = it->get_ref<const std::string &>();
  std::string moved = m.relocateAttachmentRefs(text);
  if (moved == text) return Relocation::kNone;
  *it = std::move(moved);
  try {
    const std::string out =
        doc.dump(-1, ' ', false, json::error_handler_t::strict);
    value->Set(out.data(), static_cast<uint32_t>(out.size()));
  } catch (const json::exception &) {
    return Relocation::kNone;
  }
  return Relocation::kValueOnly;
}

namespace {

struct Moved {
  const char *name;
  int kind;  // -1: the change offset
};
constexpr Moved kMoved[] = {
    {"review", -1},
    {"reviews", -1},
    {"change", -1},
    {"changes", -1},
    {"fileinfo", -1},
    {"activity", VetraMerger::kActivity},
    {"comment", VetraMerger::kComment},
    {"shortlink", VetraMerger::kShortLink},
    {"testrun", VetraMerger::kTestRun},
    {"testdef", VetraMerger::kTestDef},
    {"workflow", VetraMerger::kWorkflow},
    {"attachment", VetraMerger::kAttachment},
    {"attachments", VetraMerger::kAttachment},
    {"jira", VetraMerger::kJira},
    {"ai", VetraMerger::kAi},
};

}  // namespace

bool VetraMerger::knowsKind(const StrPtr &kind_name) {
  for (const Moved &k : kMoved) {
    if (kind_name.SameBytes(StrPtr(k.name))) return true;
  }
  return false;
}

bool VetraMerger::movesWithChange(const StrPtr &kind_name) {
  for (const Moved &k : kMoved) {
    if (k.kind < 0 && kind_name.SameBytes(StrPtr(k.name))) return true;
  }
  return false;
}

int32_t VetraMerger::moveChange(int32_t n) const {
  if (noting_) named_changes_.push_back(n);
  return Add32(n, change_offset_);
}

int32_t VetraMerger::relocateKey(const StrPtr &kind_name, int32_t n) const {
  for (const Moved &k : kMoved) {
    if (kind_name.SameBytes(StrPtr(k.name))) {
      return Add32(n, k.kind < 0 ? change_offset_ : offsets_[k.kind]);
    }
  }
  const std::string name(kind_name.Text(), kind_name.Length());
  std::printf("unexpected keyname: %s in relocateKey\n", name.c_str());
  std::fflush(stdout);
  return 0;
}

std::string VetraMerger::relocateAttachmentRefs(const std::string &text) const {
  // The last reference wins, and a text with a line break holds none.
  if (text.find_first_of("\r\n") != std::string::npos) return text;
  for (const char *marker :
       {"//.vetra/attachments/", "\\/\\/.vetra\\/attachments\\/"}) {
    const size_t length = std::strlen(marker);
    for (size_t at = text.rfind(marker); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind(marker, at - 1)) {
      const size_t digits = at + length;
      if (text.size() < digits + 11 || text[digits + 10] != '-') continue;
      bool all_digits = true;
      for (size_t i = digits; i < digits + 10; ++i) {
        all_digits = all_digits && text[i] >= '0' && text[i] <= '9';
      }
      if (!all_digits) continue;
      const std::string number = text.substr(digits, 10);
      noteAttachment(safeStoi(StrPtr(number.data(), 10)));
      char moved[16];
      std::snprintf(
          moved, sizeof(moved), "%010d",
          Add32(safeStoi(StrPtr(number.data(), 10)), offsets_[kAttachment]));
      return text.substr(0, digits) + moved + text.substr(digits + 10);
    }
  }
  return text;
}
