// The code-review relocators: a right-side "vetra-" key with its value,
// and a "db.ixtext" entry of one field code, as the merger renumbers them.
// Each input runs twice: with offsets taken from the input, where nothing
// may crash, and with every offset 0, where handling a record changes
// nothing after its first pass (a key and its value may take their written
// form then: ten digits, compact JSON) and an index entry comes back
// exactly as it was read, however often it is handled.
//
// Input: a byte picking key or entry (low bit) and the field code (the
// rest), five offset bytes, then the key or word up to a newline and the
// value.
#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/strbuf.h"
#include "fuzz/fuzzkit.h"
#include "tool/review/vetrakinds.h"
#include "tool/review/vetramerger.h"

namespace {

// A silent merger that relocates the right side by offset for every kind
// (change and job offsets as well).
void Prepare(VetraMerger *m, int32_t offset) {
  m->statistics = true;
  m->relocate = true;
  m->print_mask = 0;
  m->initMerger();
  for (const char *kind : {"activity", "comment", "shortlink", "testrun",
                           "testdef", "workflow", "attachment", "jira", "ai"}) {
    m->noteStatistic(StrPtr(kind), offset, 0);
  }
  m->computeOffsets();
  m->SetOffsets(offset, offset);
}

struct Texts {
  std::string first, second;
  bool operator!=(const Texts &o) const {
    return first != o.first || second != o.second;
  }
};

// One pass: the key (or word) and the value as the merger leaves them.
Texts Handle(VetraMerger *m, bool key, int32_t id, const Texts &in,
             bool *changed) {
  StrBuf a(StrPtr(in.first.data(), static_cast<uint32_t>(in.first.size())));
  StrBuf b(StrPtr(in.second.data(), static_cast<uint32_t>(in.second.size())));
  Error e;
  *changed = key ? m->handleKey(&a, &b, true, &e)
                 : m->handleIndexEntry(&a, id, &b, true, &e);
  return {std::string(a.Text(), a.Length()), std::string(b.Text(), b.Length())};
}

int32_t IndexCode(uint8_t pick) {
  int rows = 0;
  while (VetraIndexKindTable[rows].id != 0) ++rows;
  return VetraIndexKindTable[pick % rows].id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkit::Running running;
  static const bool quiet = [] {
    ProcessErrorReporter().SetTarget("/dev/null");
    return true;
  }();
  (void)quiet;
  fuzzkit::Input in(data, size);
  const uint8_t pick = in.Byte();
  const bool key = (pick & 1) == 0;
  const int32_t id = IndexCode(static_cast<uint8_t>(pick >> 1));
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = bits << 8 | in.Byte();
  const int32_t offset = static_cast<int32_t>(bits) >> (in.Byte() % 32);
  Texts record;
  record.first = in.Until('\n');
  record.second = in.Rest();
  if (key) record.first = "vetra-" + record.first;

  bool changed = false;
  {
    VetraMerger moved;
    Prepare(&moved, offset);
    Handle(&moved, key, id, record, &changed);
  }

  VetraMerger still;
  Prepare(&still, 0);
  const Texts first = Handle(&still, key, id, record, &changed);
  if (!key && (changed || first != record)) {
    fuzzkit::Fail("vetrarelocators",
                  "an index entry of code " + std::to_string(id) +
                      " changed with every offset 0");
  }
  Texts again = first;
  for (int pass = 0; pass < 2; ++pass) {
    again = Handle(&still, key, id, again, &changed);
    // Name the part that moved: a value can change under a key that holds.
    if (again.first != first.first) {
      fuzzkit::Fail("vetrarelocators",
                    "key '" + record.first +
                        "' moved again with every offset 0: '" + first.first +
                        "' then '" + again.first + "'");
    }
    if (again.second != first.second) {
      fuzzkit::Fail("vetrarelocators",
                    "the value of key '" + record.first +
                        "' changed again with every offset 0: '" +
                        first.second + "' then '" + again.second + "'");
    }
  }
  return 0;
}
