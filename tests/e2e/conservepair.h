// A seeded generator of pairs of small source roots for the conservation
// test, as journal text that qf-jnl2root replays, and of the option sets a
// pair is merged with.
//
// A pair shares one case mode. Each side holds counters, changelists with
// gaps in their numbers (descriptions, revisions with traits, change-index
// rows; the last maybe pending with an opened file, maybe one of the side's
// revisions, its lock, exclusive lock and a scheduled resolve), a shelf now
// and then (shelved files and revisions with traits, a shelved resolve),
// clients with views and have lists, labels, sometimes streams whose change
// columns name the side's changes (with a child stream, a relation and an
// integration record between them, a client of a stream, spec bodies), rows
// naming the side's revisions (have, label contents, integration records), depots
// (sometimes a spec depot: a left local depot and a right spec depot of one
// name, or a spec depot on each side under two names), users with review
// lines in a group, jobs with fixes, job texts and index entries, keys,
// remote specs with their views, revisions and shelves of an extension file
// held by one or both sides, and code-review records: a review of a change
// and comments on the review and on a job (of "job" and six digits or of a
// name the job map keeps). Now and then the sides hold a depot of one name
// but another type (a stream depot with a stream, or a graph depot with
// repos, refs, a fork and a submodule, against a local one), and unload
// depots with unloaded clients and their data files. Names are drawn partly
// from pools that both sides share, in random letter case, so that entities of
// the two sides meet by name (exactly, or only under the case-folding mode
// 1); within one side two names differing only in case occur in modes 0 and
// 2, where they are different keys.
//
// Every value a row holds besides its names and references tells its side
// ("l" or "r"), so that a row of the output can be traced to the source row
// it came from.
//
// Some pairs keep the archives of a few depots outside the root, as a server
// with its own archive store does: such a depot's Map is an absolute path
// into a folder that the journal text names by kOutsideMark and the test
// makes outside the output root (with files already in it), and which the
// run must leave as it found it.
#ifndef QF_TESTS_E2E_CONSERVEPAIR_H_
#define QF_TESTS_E2E_CONSERVEPAIR_H_

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db/dbrecord.h"
#include "db/dbrecordio.h"
#include "db/dbtabledesc.h"
#include "db/dbvtype.h"
#include "schema/tablelist.h"
#include "tests/support/testkit.h"

// Whether the merge takes a table at all: the tool's own list (the tables
// drawn from their layouts are the ones it merges).
bool TableIsMerged(int table);

namespace conservation {

// One line of journal text: a put of the current layout of table. It keeps
// its values as the journal's reader splits them, so that the generator can
// tell the keys it has written.
class JournalLine {
 public:
  JournalLine(int version, const std::string &table) : table_(table) {
    text_ = "@pv@ " + std::to_string(version) + " @" + table + "@ ";
  }
  JournalLine &Text(const std::string &value) {
    text_ += '@';
    for (char c : value) {
      if (c == '@') text_ += '@';
      text_ += c;
    }
    text_ += "@ ";
    values_.push_back(value);
    return *this;
  }
  JournalLine &Num(int64_t value) {
    text_ += std::to_string(value) + " ";
    values_.push_back(std::to_string(value));
    return *this;
  }
  // A value as the journal writes it (a binary one: its length and its
  // encoded bytes).
  JournalLine &Raw(const std::string &value) {
    text_ += value + " ";
    size_t at = 0;
    while (at < value.size()) {
      const size_t end = std::min(value.find(' ', at), value.size());
      values_.push_back(value.substr(at, end - at));
      at = end + 1;
    }
    return *this;
  }
  std::string Line() const { return text_ + "\n"; }
  const std::string &Table() const { return table_; }
  const std::vector<std::string> &Values() const { return values_; }

 private:
  std::string table_;
  std::string text_;
  std::vector<std::string> values_;
};

// What a drawn row names, as the generator drew it: a user, a domain
// entity, a group, a repo, a server spec, a remote spec or an LDAP spec by
// name; a change, job or traitlot of the side; a revision ("file#rev"), a
// file or a shelved file ("//<shelf>/...") of the side. column is the
// value's place in the row.
struct Named {
  std::string kind;
  std::string value;
  int column;
};

// A row the generator drew from its table's layout, and what it names. A
// row whose first column names an entity (by the column's type) is that
// entity's row, unless it holds a group (a member row is its group's):
// owner says so. The checker judges these rows by this record
// alone.
struct Drawn {
  std::string line;  // the journal line, as written
  std::vector<Named> names;
  bool owned = false;  // names[0] is the row's owner
};

// A name as the case mode tells keys apart: folded in mode 1; mode 2 orders
// by the folded name but breaks ties by the exact one, so, as in mode 0,
// names differing only in case are different keys.
inline std::string Folded(const std::string &name, int case_mode) {
  if (case_mode != 1) return name;
  std::string folded = name;
  for (char &c : folded) c = static_cast<char>(std::tolower(c));
  return folded;
}

// The key of the code-review record of review (or change) number.
inline std::string ReviewKey(int64_t number) {
  char key[32];
  std::snprintf(key, sizeof key, "vetra-review-%08x",
                static_cast<unsigned>(~static_cast<uint32_t>(number)));
  return key;
}

// Stands in the journal text for the folder outside the output root that
// absolute depot Maps point into; the test puts the folder's path there.
inline constexpr char kOutsideMark[] = "/qf-outside-root";

struct Pair {
  int case_mode = 1;
  std::string journal[2];
  bool has_streams = false;
  bool has_review = false;      // code-review keys ("vetra-")
  // Both sides hold a user of one name, so that the run must choose one
  // side's record (-ul, -ur, -f) and the rows the other side's record owns
  // leave with it.
  bool shared_user = false;
  std::vector<Drawn> drawn[2];  // the rows drawn from layouts, by side
  // The folders below kOutsideMark that absolute depot Maps name.
  std::set<std::string> outside_maps;
};

class PairMaker {
 public:
  PairMaker(uint64_t seed, int case_mode)
      : random_(seed),
        counter_random_(seed ^ 0x5bd1e995u),
        map_random_(seed ^ 0x2545f4914f6cdd1dull) {
    pair_.case_mode = case_mode;
  }

  Pair Make() {
    // Which shared entities the pair has decides how often the two sides
    // meet; one pair in three shares none, so that plain runs pass the
    // pre-merge checks.
    clash_ = Chance(0.6);
    pair_.has_streams = Chance(0.3);
    extension_file_ = Chance(0.35);
    pair_.has_review = Chance(0.3);
    pair_.shared_user = Chance(0.45);
    // Spec depots: none; a left local depot and a right spec depot of one
    // name; or a spec depot on each side under different names, the right
    // one a second depot of a type a server holds once.
    spec_depots_ = clash_ && Chance(0.4) ? Between(1, 2) : 0;
    // Which sides keep archives outside the root (bit 1 left, bit 2 right),
    // from a generator of its own, so that a seed's other shapes stay as
    // they were.
    outside_sides_ = MapChance(0.25) ? 1 + static_cast<int>(map_random_() % 3) : 0;
    DrawDepotContents();
    for (int side = 0; side < 2; ++side) MakeSide(side);
    // A stream depot's stream is merged by the offset type alone.
    if (other_depots_[0] != 0) pair_.has_streams = true;
    return pair_;
  }

 private:
  // A revision a side holds, which other rows may name.
  struct Rev {
    std::string file;
    int rev;
    int64_t change;
  };

  bool Chance(double p) { return std::uniform_real_distribution<>(0, 1)(random_) < p; }
  bool MapChance(double p) {
    return std::uniform_real_distribution<>(0, 1)(map_random_) < p;
  }

  // A depot's Map: its own folder under the root, or, on a side that keeps
  // archives elsewhere, now and then an absolute path outside the output
  // root: most often for the right "depot", whose row replaces the left's
  // and where the summary's map file goes (a left one refuses the run
  // unless the right's replaces it).
  std::string DepotMap(int side, const std::string &name) {
    const double p = name != "depot" ? 0.4 : side == 1 ? 0.8 : 0.3;
    if (!(outside_sides_ & (1 << side)) || !MapChance(p)) return name + "/...";
    const std::string folder = std::string(side == 0 ? "l-" : "r-") + name;
    pair_.outside_maps.insert(folder);
    return std::string(kOutsideMark) + "/" + folder + "/...";
  }
  int Between(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
  }
  template <typename T>
  const T &Pick(const std::vector<T> &from) {
    return from[Between(0, static_cast<int>(from.size()) - 1)];
  }
  // name in a random letter case.
  std::string AnyCase(const std::string &name) {
    switch (Between(0, 2)) {
      case 0:
        return name;
      case 1: {
        std::string upper = name;
        for (char &c : upper) c = static_cast<char>(std::toupper(c));
        return upper;
      }
      default: {
        std::string mixed = name;
        mixed[0] = static_cast<char>(std::toupper(mixed[0]));
        return mixed;
      }
    }
  }

  // A name for an entity of side: from the shared pool (in any case) when
  // the pair clashes and the draw says so, else one of the side's own. A
  // name that one side already holds in the name space (domains: "") under
  // the case mode is drawn again.
  std::string Name(const std::vector<std::string> &pool, const std::string &own,
                   const std::string &space = "") {
    for (int tries = 0; tries < 8; ++tries) {
      std::string name =
          clash_ && Chance(0.5) ? AnyCase(Pick(pool)) : own + std::to_string(Between(1, 3));
      if (taken_.insert(space + Folded(name, pair_.case_mode)).second) return name;
    }
    return "";
  }

  void Put(int side, const JournalLine &line) {
    pair_.journal[side] += line.Line();
    keys_.insert(KeyOf(line));
  }

  // The table-list index of a table's name, -1 for none.
  static int TableIndex(const std::string &name) {
    const DbTableDesc *list = GetDbTableList();
    for (int t = 0; list[t].name; ++t) {
      if (name == list[t].name) return t;
    }
    return -1;
  }

  // The row's key as the side's table tells keys apart: its key columns'
  // values, folded as the case mode folds names (over-cautious for the
  // few columns that compare exactly).
  std::string KeyOf(const JournalLine &line) const {
    const int table = TableIndex(line.Table());
    const int count = table < 0 ? 0 : GetDbTableList()[table].recordDb->Count();
    std::string key = line.Table();
    for (int i = 0; i < count && i < static_cast<int>(line.Values().size());
         ++i) {
      key += '|' + Folded(line.Values()[i], pair_.case_mode);
    }
    return key;
  }

  // The side's streams among its domain entities.
  std::vector<std::string> SideStreams() const {
    std::vector<std::string> streams;
    for (const std::string &name : domains_) {
      if (name.rfind("//", 0) == 0) streams.push_back(name);
    }
    return streams;
  }

  // A name from a pool both sides share (in a letter case of its own under
  // the case modes that fold or order by folded names), or one of the side's
  // own.
  std::string Pooled(const std::vector<std::string> &pool,
                     const std::string &own) {
    if (Chance(0.6)) {
      const std::string &name = Pick(pool);
      return pair_.case_mode != 0 && Chance(0.3) ? AnyCase(name) : name;
    }
    return own + std::to_string(Between(1, 2));
  }

  // Rows of every table the merge takes, each drawn from the table's
  // layout: every column's value from its column type, so that a table
  // added to the list is drawn with no code of its own. Names come from the
  // pools the hand-made shapes use (so that they meet the side's entities
  // and the other side's namesakes), keys now and then from a pool both
  // sides share (so that rows of the two sides meet by key), change, job
  // and traitlot numbers from the side's own, revisions from the side's.
  void LayoutRows(int side, const std::vector<int64_t> &changes,
                  const std::vector<std::string> &jobs) {
    const DbTableDesc *list = GetDbTableList();
    for (int table = 0; list[table].name; ++table) {
      if (!TableIsMerged(table) || !Chance(0.3)) continue;
      for (int tries = 0; tries < 3; ++tries) {
        if (LayoutRow(side, table, changes, jobs, tries == 2)) break;
      }
    }
  }

  // A domain column that names a stream: a parent, and the stream a
  // stream's own tables (templates, relations, views) are of.
  static bool NamesStream(const std::string &table, const DbAttr &attr) {
    const std::string name = attr.name;
    auto ends = [&](const char *tail) {
      const size_t n = std::strlen(tail);
      return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
    };
    // A stream's own record is drawn new; it names its parent.
    if (table == "db.stream") return ends("parent");
    if (ends("parent") || ends("stream")) return true;
    if (table.rfind("db.template", 0) == 0) return ends("name");
    return table.rfind("db.stream", 0) == 0 && table != "db.stream";
  }

  // A column of the user type that holds a group's name (its name says
  // so: "...group").
  static bool IsGroupColumn(const DbAttr &attr) {
    const std::string name = attr.name;
    return std::string(attr.type->TypeName()) == "user" && name.size() > 5 &&
           name.compare(name.size() - 5, 5, "group") == 0;
  }

  // fresh: a change or job of a key column is one the side lacks (a new
  // job; a change number in a gap of the side's), for tables whose rows of
  // every change or job the side holds exist already.
  bool LayoutRow(int side, int table, const std::vector<int64_t> &changes,
                 const std::vector<std::string> &jobs, bool fresh) {
    const std::string tag = side == 0 ? "l" : "r";
    const DbTableDesc &desc = GetDbTableList()[table];
    const DbRecordIo &layout = *desc.recordIo;
    const int key_count = desc.recordDb->Count();
    // A changelist's record is in one of the change tables: a second
    // record of a number the side's "db.change" holds is no server's.
    if (table == kTableChangex) fresh = true;
    JournalLine line(static_cast<int>(layout.Version()), desc.name);
    Drawn drawn;
    const Rev *rev = nullptr;  // the revision the last file column drew
    bool range = false;        // two revision columns follow that file
    int64_t row_change = -1;   // the change the row's change columns hold
    int64_t next_traitlot = next_traitlot_;
    std::vector<int64_t> traitlots;
    int64_t fresh_job = 0;  // a numbered job drawn new
    // The tables of shelved files and their resolves: the first file column
    // is a shelf path ("//<shelf>/<depot file>"), of one of the side's
    // shelves, and the row's changes and client are that shelf. A shelved
    // file's path is new, its depot file the one the next file column holds; a
    // resolve's names one of the side's shelved files.
    const bool shelved = table == kTableWorkingx || table == kTableResolvex;
    // A row holding a group is the group's, not its first column's: a
    // member row names a user it does not belong to.
    bool group_row = false;
    for (int i = 0; i < layout.Count(); ++i)
      group_row = group_row || IsGroupColumn(layout.Attr(i));
    int64_t shelf = 0;
    std::string shelf_path;
    const Rev *shelved_rev = nullptr;
    std::string shelved_file;
    std::string new_path;  // of a shelved file drawn here
    // A row of one of the side's revisions (its file and revision columns)
    // holds that revision's change in its change columns, as a server
    // writes every record of a revision at the change that made it.
    const Rev *row_rev = nullptr;
    int row_rev_column = -1;
    // (A shelved revision is its shelf's, drawn as any other row.)
    if (!shelved && table != kTableRevsh && !revisions_.empty()) {
      auto type_of = [&](int c) {
        return c < layout.Count() ? std::string(layout.Attr(c).type->TypeName())
                                  : std::string();
      };
      for (int c = 0; c + 1 < layout.Count() && row_rev_column < 0; ++c) {
        if (type_of(c) == "file" && type_of(c + 1) == "rev" &&
            type_of(c + 2) != "rev") {
          row_rev_column = c;
        }
      }
      if (row_rev_column >= 0) {
        row_rev = &Pick(revisions_);
        row_change = row_rev->change;
      }
    }
    // A shelved revision is its shelf's: a file of the shelf at the shelf's
    // change, not one of the side's submitted revisions.
    if (table == kTableRevsh) {
      if (shelves_.empty()) return false;
      row_change = Pick(shelves_);
    }
    // A spec resolve of a shelf is that pending change's, made in its
    // client.
    std::string shelf_client;
    if (table == kTableBodresolvex) {
      if (shelves_.empty()) return false;
      row_change = Pick(shelves_);
      shelf_client = shelf_clients_[row_change];
    }
    // A graph permission line is a repo's, under the repo's graph depot.
    std::string perm_repo;
    if (table == kTableGraphperm) {
      if (repos_.empty()) return false;
      perm_repo = Pick(repos_);
    }
    const std::vector<std::string> streams = SideStreams();
    if (shelved) {
      if (table == kTableWorkingx) {
        if (shelves_.empty()) return false;
        shelf = Pick(shelves_);
        shelved_rev =
            !revisions_.empty() && Chance(0.5) ? &Pick(revisions_) : nullptr;
        shelved_file = shelved_rev ? shelved_rev->file
                                   : "//depot/" + tag + "/w" +
                                         std::to_string(Between(1, 3));
        shelf_path = "//" + std::to_string(shelf) + shelved_file.substr(1);
        new_path = shelf_path;
      } else {
        if (shelved_.empty()) return false;
        std::tie(shelf, shelf_path) = Pick(shelved_);
      }
    }
    for (int i = 0; i < layout.Count(); ++i) {
      const DbAttr &attr = layout.Attr(i);
      const std::string type = attr.type->TypeName();
      const std::string storage = attr.type->StorageName();
      const bool key = i < key_count;
      auto named = [&](const std::string &kind, const std::string &value) {
        drawn.names.push_back({kind, value, i});
        if (i == 0 && !group_row) drawn.owned = true;
      };
      const std::string own =
          tag + "-" + attr.name + "-" + std::to_string(Between(1, 3));
      if (type == "user" && IsGroupColumn(attr)) {
        // Groups and users share the column type; a group is its member
        // rows, which both sides' rows of one key meet in.
        const std::string group = Pooled({"dev"}, tag + "grp");
        named("group", group);
        line.Text(group);
      } else if (type == "user") {
        // The user both sides hold, most often as a row's first column,
        // so that rows a user owns or names meet the run's choice of one
        // side's record.
        const std::string user =
            !shared_user_.empty() && Chance(i == 0 ? 0.7 : 0.5)
                ? shared_user_
                : Pooled({"bob", "amy"}, tag + "u");
        named("user", user);
        line.Text(user);
      } else if (type == "domain" && shelved) {
        line.Text(std::to_string(shelf));
      } else if (type == "domain" && !shelf_client.empty()) {
        named("domain", shelf_client);
        line.Text(shelf_client);
      } else if (type == "domain" && !perm_repo.empty()) {
        // The repo's depot, by which the line is found; the repo owns it.
        line.Text(perm_repo.substr(2, perm_repo.find('/', 2) - 2));
      } else if (type == "domain" && NamesStream(desc.name, attr)) {
        const std::string column = attr.name;
        const bool parent = column.find("parent") != std::string::npos;
        // A change's stream is its client's, and a template's parent its
        // stream's: what the side's shapes hold, which a drawn row cannot
        // know; such a row names none.
        if (column == "CHstream") {
          line.Text("");
        } else if (streams.empty() || parent) {
          if (!parent) return false;
          line.Text("none");
        } else {
          const std::string stream = Pick(streams);
          named("domain", stream);
          line.Text(stream);
        }
      } else if (type == "domain" && std::string(attr.name) == "CHclient") {
        // A changelist is made in a client.
        if (clients_.empty()) return false;
        const std::string client = Pick(clients_);
        named("domain", client);
        line.Text(client);
      } else if (type == "domain" && i == 0 && table == kTableStream) {
        // A stream's own record is a stream's: one of a name no client or
        // label of the side holds, at times one the other side draws too.
        const std::string stream =
            Pooled({"//streams/lay"}, "//streams/" + tag + "lay");
        named("domain", stream);
        line.Text(stream);
      } else if (type == "domain" && i == 0 && !group_row &&
                 table != kTableDomain && table != kTableStream) {
        // A row under a domain entity is one the side holds: a server keeps
        // no view, lock or have line of a client it lacks.
        if (domains_.empty()) return false;
        const std::string name = Pick(domains_);
        named("domain", name);
        line.Text(name);
      } else if (type == "domain" || type == "domainCIDR") {
        const std::string name = !domains_.empty() && Chance(0.6)
                                     ? Pick(domains_)
                                     : Pooled({"ws", "dev", "bld"}, tag + "ws");
        // A host pattern (of a protection line) names no entity, and the
        // client a fix was made from is history, kept as it was (as a
        // submitted change's client is).
        if (type == "domain" && std::string(attr.name) != "FXclient")
          named("domain", name);
        line.Text(name);
      } else if (type == "reponame") {
        const std::string repo =
            !repos_.empty() && Chance(0.7)
                ? Pick(repos_)
                : "//gd/" + Pooled({"p0"}, tag + "p") + ".git";
        named("repo", repo);
        line.Text(repo);
      } else if (type == "serverID") {
        const std::string server = Pooled({"edge1"}, tag + "svr");
        named("server", server);
        line.Text(server);
      } else if (type == "remoteID") {
        const std::string remote = Pooled({"origin"}, tag + "rmt");
        named("remote", remote);
        line.Text(remote);
      } else if (type == "ldap") {
        const std::string ldap = Pooled({"corp"}, tag + "ldap");
        named("ldap", ldap);
        line.Text(ldap);
      } else if (type == "job" && key && fresh) {
        char job[16];
        fresh_job = Between(6, 9);
        std::snprintf(job, sizeof job, "job%06d", static_cast<int>(fresh_job));
        if (!taken_.insert("job:" + Folded(job, pair_.case_mode)).second)
          return false;
        named("job", job);
        line.Text(job);
      } else if (type == "job") {
        if (jobs.empty()) return false;
        const std::string job = Pick(jobs);
        named("job", job);
        line.Text(job);
      } else if (type == "change" && row_change < 0 && key && fresh &&
                 !shelved) {
        // A change the side lacks: a row no mapping reaches.
        int64_t gap = 0;
        for (int64_t n = 1; !changes.empty() && n < changes.back() && gap == 0;
             ++n) {
          if (std::find(changes.begin(), changes.end(), n) == changes.end())
            gap = n;
        }
        if (gap == 0) return false;
        row_change = gap;
        line.Num(gap);
      } else if (type == "change") {
        // The changes a row names are one change: a change's own key, a
        // stream's or resolve's changes, as a server holds them for a
        // row made at one change.
        if (row_change < 0)
          row_change = shelved ? shelf : changes.empty() ? 0 : Pick(changes);
        const int64_t change = row_change;
        // A row keyed by a change needs one: a side without changes draws
        // none.
        if (key && change == 0) return false;
        if (change != 0 &&
            std::find(changes.begin(), changes.end(), change) != changes.end())
          named("change", std::to_string(change));
        line.Num(change);
      } else if (type == "traitlot" && i == 0) {
        // The lot's own row: a lot the side's rows name.
        if (traitlots_.empty()) return false;
        const int64_t traitlot = Pick(traitlots_);
        named("traitlot", std::to_string(traitlot));
        line.Num(traitlot);
      } else if (type == "traitlot") {
        // A new traitlot, written below once the row is sure to be.
        const int64_t traitlot = Chance(0.6) ? next_traitlot++ : 0;
        if (traitlot != 0) {
          traitlots.push_back(traitlot);
          named("traitlot", std::to_string(traitlot));
        }
        line.Num(traitlot);
      } else if (type == "file" && !shelf_path.empty()) {
        // The shelf the path names owns the row; a resolve names the
        // shelved file too.
        named("change", std::to_string(shelf));
        if (table == kTableResolvex) named("shelved", shelf_path);
        line.Text(shelf_path);
        shelf_path.clear();
      } else if (type == "file") {
        std::string file;
        if (!shelved_file.empty()) {
          rev = shelved_rev;
          file.swap(shelved_file);
        } else if (i == row_rev_column) {
          rev = row_rev;
          file = rev->file;
        } else if (table == kTableRevsh) {
          rev = nullptr;
          file = "//depot/" + tag + "/sh" + std::to_string(Between(1, 3));
        } else {
          rev = revisions_.empty() ? nullptr : &Pick(revisions_);
          file = rev ? rev->file
                     : "//depot/" + tag + "/n" + std::to_string(Between(1, 3));
        }
        auto is_rev = [&](int column) {
          return column < layout.Count() &&
                 std::string(layout.Attr(column).type->TypeName()) == "rev";
        };
        // A file with one revision column names that revision. With two,
        // the columns hold the revision's predecessor and the revision
        // (an integration's or resolve's range, an opened file's have and
        // working revisions): which of them the row names the layout does
        // not tell, so the row is recorded as naming the file alone.
        const bool with_rev = is_rev(i + 1) && !is_rev(i + 2);
        range = is_rev(i + 1) && is_rev(i + 2);
        if (rev)
          named(with_rev ? "revision" : "file",
                with_rev ? file + "#" + std::to_string(rev->rev) : file);
        line.Text(file);
      } else if (type == "mapping" && !perm_repo.empty()) {
        named("repo", perm_repo);
        line.Text(perm_repo);
        perm_repo.clear();
      } else if (type == "mapping") {
        line.Text("//depot/" + tag + "/m" + std::to_string(Between(1, 3)) +
                  "/...");
      } else if (type == "rev") {
        if (range && rev) {
          line.Num(rev->rev - 1);
          range = false;
          continue;
        }
        line.Num(rev ? rev->rev : Between(0, 2));
        rev = nullptr;
      } else if (type == "date") {
        line.Num(1700000000 + Between(0, 99));
      } else if (type == "refname") {
        line.Text("refs/heads/" +
                  (key && Chance(0.5) ? std::string("main") : tag + "b"));
      } else if (storage == "key" || storage == "text") {
        // A key column from a pool both sides share now and then; every
        // other value tells its side.
        line.Text(key && Chance(0.5)
                      ? std::string(attr.name) + "-" + AnyCase("k") +
                            std::to_string(Between(1, 2))
                      : own);
      } else if (storage == "octet") {
        std::string digest(32, '0');
        digest[30] = static_cast<char>('0' + Between(0, 9));
        digest[31] = static_cast<char>('1' + side);
        line.Text(digest);
      } else if (storage == "octet20") {
        line.Raw(Sha(side, static_cast<char>('a' + Between(0, 5))));
      } else if (storage == "octets") {
        line.Raw(side == 0 ? "1 41" : "1 42");
      } else if (storage == "rcs") {
        line.Text("1." + std::to_string(Between(1, 9)));
      } else if (type == "int" || type == "filesize") {
        line.Num(key ? Between(0, 3) : 10 + side);
      } else {
        // A value of a symbolic kind: its first one.
        line.Num(0);
      }
    }
    if (keys_.count(KeyOf(line))) return false;
    if (table == kTableWorkingx) shelved_.push_back({shelf, new_path});
    for (int64_t traitlot : traitlots) {
      next_traitlot_ = traitlot;
      Traits(side, tag);
    }
    next_traitlot_ = next_traitlot;
    drawn.line = line.Line();
    top_job_ = std::max(top_job_, fresh_job);
    Put(side, line);
    pair_.drawn[side].push_back(drawn);
    return true;
  }

  void MakeSide(int side) {
    taken_.clear();
    keys_.clear();
    domains_.clear();
    clients_.clear();
    repos_.clear();
    traitlots_.clear();
    revisions_.clear();
    shelves_.clear();
    shelf_clients_.clear();
    shelved_.clear();
    next_traitlot_ = 1;
    top_job_ = 0;
    const std::string tag = side == 0 ? "l" : "r";
    const int64_t base_date = 1700000000;
    std::vector<int64_t> changes;
    std::vector<std::string> clients;
    std::vector<std::string> jobs;
    std::vector<std::string> streams;

    // Depots: the default depot on both sides, of the same type, as real
    // servers have it; the stream depot and the extension depot likewise.
    auto depot = [&](const std::string &name, int type) {
      taken_.insert(Folded(name, pair_.case_mode));
      Put(side, JournalLine(2, "db.depot").Text(name).Num(type).Text("")
                    .Text(DepotMap(side, name)).Text(""));
      Domain(side, name, 'd', "", "", "depot " + name, "admin");
    };
    depot("depot", 0);
    if (pair_.has_streams) depot("streams", 3);
    const bool extension = extension_file_ && (side == 0 ? true : Chance(0.7));
    if (extension) depot(".zq-extensions", 8);
    std::string spec_depot;
    if (spec_depots_ != 0) {
      spec_depot = side == 1 && spec_depots_ == 2 ? "rspec" : "spec";
      depot(spec_depot, side == 0 && spec_depots_ == 1 ? 0 : 2);
    }
    if (clash_ && Chance(0.3)) {
      // A depot of this side whose name may be the other side's client.
      const std::string name = Name({"ws", "bld"}, tag + "dp");
      if (!name.empty()) {
        Put(side, JournalLine(2, "db.depot").Text(name).Num(0).Text("")
                      .Text(DepotMap(side, name)).Text(""));
        // Depots of one name are one depot: the same rows on both sides,
        // but for a Map outside the root.
        Domain(side, name, 'd', "", "", "depot " + name, "admin");
      }
    }

    // Clients, each with a view and a have list.
    const int client_count = Between(1, 3);
    for (int i = 0; i < client_count; ++i) {
      const std::string name = Name({"ws", "bld", "dev"}, tag + "ws");
      if (name.empty()) continue;
      clients.push_back(name);
      Domain(side, name, 'c', "host-" + tag, "/home/" + tag + "/" + name,
             tag + " client");
      const int lines = Between(1, 3);
      for (int seq = 0; seq < lines; ++seq) {
        Put(side, JournalLine(2, "db.view")
                      .Text(name)
                      .Num(seq)
                      .Num(seq == 2 ? 1 : 0)
                      .Text("//" + name + "/" + tag + std::to_string(seq) + "/...")
                      .Text("//depot/" + tag + "/" + name + std::to_string(seq) + "/...")
                      .Text(""));
      }
      for (int f = 0; f < Between(0, 2); ++f) {
        Put(side, JournalLine(4, "db.have")
                      .Text("//" + name + "/" + tag + "h" + std::to_string(f))
                      .Text("//depot/" + tag + "/" + name + "h" + std::to_string(f))
                      .Num(1)
                      .Num(0)
                      .Num(base_date + f));
      }
    }
    if (clients.empty()) clients.push_back("none");

    // Changelists with gaps; the last may be pending on a client, with an
    // opened file, its lock and a scheduled resolve. Now and then a side
    // has none at all, though its change counter is set: its references to
    // changes then have nothing to map to.
    int64_t number = Between(1, 3);
    const int change_count = Chance(0.08) ? 0 : Between(1, 5);
    for (int i = 0; i < change_count; ++i) {
      const std::string client = Pick(clients);
      const bool pending =
          i == change_count - 1 && client != "none" && Chance(0.35);
      const int64_t date = base_date + Between(0, 8) * 1000;
      Change(side, number, client, date, pending);
      if (pending) {
        OpenedWithLocks(side, tag, client, number);
      } else {
        Revision(side, "//depot/" + tag + "/f" + std::to_string(number), 1,
                 number, date, tag);
      }
      changes.push_back(number);
      number += Between(1, 3);
    }
    std::vector<int64_t> submitted;
    for (const Rev &r : revisions_) submitted.push_back(r.change);
    // Revisions of the extension file, held by one or both sides.
    int extension_revs = 0;
    if (extension) {
      for (int64_t change : submitted) {
        if (Chance(0.4)) continue;
        Revision(side, "//.zq-extensions/ext/main.lua", ++extension_revs,
                 change, base_date + 500, tag);
      }
    }
    // A spec depot's file.
    if (!spec_depot.empty() && !submitted.empty()) {
      Revision(side, "//" + spec_depot + "/client/" + tag + "ws.p4s", 1,
               Pick(submitted), base_date + 700, tag);
    }

    // A shelf: a pending change on a client whose shelved files (one of the
    // side's own, and now and then the extension file) have shelved
    // revisions with traits, and a shelved resolve.
    if (clients[0] != "none" && Chance(0.6)) {
      const int64_t shelf = number;
      number += Between(1, 3);
      const std::string &shelf_client = Pick(clients);
      Change(side, shelf, shelf_client, base_date + 9000, true);
      changes.push_back(shelf);
      shelves_.push_back(shelf);
      shelf_clients_[shelf] = shelf_client;
      std::vector<std::string> files = {"//depot/" + tag + "/s" + std::to_string(shelf)};
      if (extension && Chance(0.9)) files.push_back("//.zq-extensions/ext/main.lua");
      for (const std::string &file : files) {
        const int rev = file[2] == '.' ? 2 : 1;
        const int64_t traitlot = Chance(0.6) ? Traits(side, tag) : 0;
        const std::string path = "//" + std::to_string(shelf) + file.substr(1);
        Working("db.workingx", side, path, file, std::to_string(shelf), shelf,
                traitlot);
        shelved_.push_back({shelf, path});
        ShelvedRevision(side, file, rev, shelf, traitlot, tag);
      }
      if (!revisions_.empty()) {
        Resolve("db.resolvex", side,
                "//" + std::to_string(shelf) + files.back().substr(1));
      }
    }

    // Rows naming revisions: have lists, label contents and integration
    // records.
    auto any_revision = [&]() -> const Rev & { return Pick(revisions_); };
    if (!revisions_.empty()) {
      for (int f = 0; f < Between(0, 2) && clients[0] != "none"; ++f) {
        const Rev &r = any_revision();
        Put(side, JournalLine(4, "db.have")
                      .Text("//" + Pick(clients) + "/" + tag + "v" + std::to_string(f))
                      .Text(r.file).Num(r.rev).Num(0).Num(base_date + f));
      }
      if (revisions_.size() > 1 && Chance(0.6)) {
        const Rev &from = any_revision();
        const Rev &to = any_revision();
        if (from.file != to.file) {
          Put(side, JournalLine(1, "db.integed").Text(to.file).Text(from.file)
                        .Num(from.rev - 1).Num(from.rev).Num(to.rev - 1).Num(to.rev)
                        .Num(2).Num(to.change));
        }
      }
    }

    // Labels, some naming a changelist, with a view line and contents.
    for (int i = 0; i < Between(0, 2); ++i) {
      const std::string name = Name({"rel1", "rel2"}, tag + "rel");
      if (name.empty()) continue;
      const std::string extra =
          Chance(0.6) ? "@" + std::to_string(AnyChange(changes) + Between(0, 1)) : "";
      Domain(side, name, 'l', extra, "", tag + " label");
      Put(side, JournalLine(2, "db.view").Text(name).Num(0).Num(0)
                    .Text("//depot/" + tag + "/...").Text("//depot/" + tag + "/...").Text(""));
      for (int f = 0; f < Between(1, 2); ++f) {
        Put(side, JournalLine(1, "db.label").Text(name)
                      .Text("//depot/" + tag + "/lab" + std::to_string(f)).Num(f + 1));
      }
      if (!revisions_.empty() && Chance(0.7)) {
        const Rev &r = any_revision();
        Put(side, JournalLine(1, "db.label").Text(name).Text(r.file).Num(r.rev));
      }
    }

    // Streams (which only the offset type merges), with a view line; their
    // change columns name changes of the side.
    if (pair_.has_streams) {
      for (int i = 0; i < Between(1, 2); ++i) {
        const std::string short_name = Name({"main", "dev"}, tag + "st");
        if (short_name.empty()) continue;
        const std::string name = "//streams/" + short_name;
        auto change_or_none = [&]() -> int64_t {
          return changes.empty() || Chance(0.4) ? 0 : Pick(changes);
        };
        Domain(side, name, 's', "", "", tag + " stream");
        Put(side, JournalLine(3, "db.stream").Text(name).Text("none")
                      .Text(tag + " " + short_name).Num(1).Num(0)
                      .Num(AnyChange(changes)).Num(change_or_none())
                      .Num(change_or_none()).Num(change_or_none())
                      .Num(0).Num(0).Num(0));
        Put(side, JournalLine(2, "db.view").Text(name).Num(0).Num(0)
                      .Text(name + "/...").Text("//depot/" + tag + "/st/...").Text(""));
        streams.push_back(name);
      }
      StreamFamily(side, tag, streams, changes);
    }

    // An unloaded client now and then.
    if (Chance(0.08)) {
      const std::string name = Name({"old"}, tag + "old");
      if (!name.empty()) {
        Domain(side, name, 'C', "", "", tag + " unloaded");
        UnloadedIndexEntry(side, name, tag);
      }
    }

    // Users with review lines, in groups; the first one the user both
    // sides hold when the pair has one (in a letter case of the side's own
    // under case mode 1, where the two spellings are one user).
    shared_user_.clear();
    if (pair_.shared_user) {
      shared_user_ = pair_.case_mode == 1 ? AnyCase("bob") : "bob";
      taken_.insert("user:" + Folded(shared_user_, pair_.case_mode));
    }
    if (const bool users = Chance(0.75); users || pair_.shared_user) {
      const std::string group = Name({"dev"}, tag + "grp", "group:");
      for (int i = 0; i < Between(1, 2); ++i) {
        const std::string user = i == 0 && pair_.shared_user
                                     ? shared_user_
                                     : Name({"bob", "amy"}, tag + "u", "user:");
        if (user.empty()) continue;
        Put(side, JournalLine(8, "db.user")
                      .Text(user)
                      .Text(tag + "@" + user)
                      .Text("")
                      .Num(base_date)
                      .Num(base_date)
                      .Text(tag + " " + user)
                      .Text("")
                      .Num(0)
                      .Text("")
                      .Num(0)
                      .Num(0)
                      .Num(0)
                      .Num(0)
                      .Num(0)
                      .Num(0));
        for (int seq = 0; seq < Between(0, 2); ++seq) {
          Put(side, JournalLine(1, "db.review").Text(user).Num(seq).Num(0)
                        .Text("//depot/" + tag + "/rv" + std::to_string(seq) + "/...")
                        .Num(0));
        }
        if (!group.empty() && Chance(0.7)) {
          Put(side, JournalLine(11, "db.group").Text(user).Text(group).Num(0)
                        .Num(side == 0 ? 100 : 200).Num(-1).Num(-1).Num(-1)
                        .Num(43200).Num(0).Num(-1).Num(0));
        }
      }
    }

    // Jobs: numbered names with gaps and free ones (each holding a digit),
    // with fixes, texts and index entries.
    for (int i = 0; i < Between(0, 3); ++i) {
      std::string job;
      if (Chance(0.7)) {
        char numbered[16];
        const int number = Between(1, 5);
        std::snprintf(numbered, sizeof numbered, "job%06d", number);
        job = numbered;
        if (!taken_.insert("job:" + Folded(job, pair_.case_mode)).second) continue;
        top_job_ = std::max<int64_t>(top_job_, number);
      } else {
        job = Pick(std::vector<std::string>{"JOB000002", "Job000001", "fix-login2", "FIX-LOGIN2"});
        if (!taken_.insert("job:" + Folded(job, pair_.case_mode)).second) continue;
      }
      jobs.push_back(job);
      Put(side, JournalLine(1, "db.job").Text(job).Text(tag + "user")
                    .Num(base_date + i).Num(0).Text(tag + " job " + job));
      Put(side, JournalLine(2, "db.fix").Text(job).Num(AnyChange(changes))
                    .Num(base_date + i).Text("closed").Text(tag + "fixclient").Text(tag + "user"));
      Put(side, JournalLine(1, "db.bodtext").Text(job).Num(101).Num(0).Text(job));
      Put(side, JournalLine(1, "db.bodtext").Text(job).Num(105).Num(0).Text(tag + " text of " + job));
      Put(side, JournalLine(0, "db.ixtext").Text(job).Num(101).Text(job));
      Put(side, JournalLine(0, "db.ixtext").Text(tag + "word").Num(105).Text(job));
    }
    OtherFormJob(side, tag, base_date, changes, &jobs);

    // Keys and remote specs with their view lines.
    for (int i = 0; i < Between(0, 2); ++i) {
      const std::string name = Name({"k1", "k2"}, tag + "key");
      if (!name.empty()) Put(side, JournalLine(1, "db.nameval").Text(name).Text(tag + "-value"));
    }
    if (Chance(0.3)) {
      const std::string name = Name({"origin"}, tag + "rmt");
      if (!name.empty()) {
        Put(side, JournalLine(3, "db.remote").Text(name).Text(tag + "user").Num(0)
                      .Text(tag + "host:1666").Text(tag + " remote").Num(base_date)
                      .Num(base_date).Num(0).Num(0).Text("").Num(0));
        for (int seq = 0; seq < Between(1, 2); ++seq) {
          Put(side, JournalLine(1, "db.rmtview").Text(name).Num(seq).Num(0)
                        .Text("//depot/" + tag + "/rm" + std::to_string(seq) + "/...")
                        .Text("//depot/...").Num(0));
        }
      }
    }

    // Code-review data: a review of a change, a comment on it and one on a
    // job, with their index entries. Every record tells its side, so that
    // the change, review or job it names can be traced. The newest change,
    // which may be pending on a client -f blasts, is reviewed most often.
    if (pair_.has_review && !changes.empty()) {
      const int64_t change = Chance(0.5) ? changes.back() : Pick(changes);
      const std::string side_member = ",\"side\":\"" + tag + "\"}";
      Put(side, JournalLine(1, "db.nameval").Text(ReviewKey(change))
                    .Text("{\"changes\":[" + std::to_string(change) + "]" + side_member));
      // Index entries: the review by its change, each comment by its topic.
      Put(side, JournalLine(0, "db.ixtext").Text(testkit::Hex(std::to_string(change)))
                    .Num(1301).Text(ReviewKey(change)));
      std::vector<std::string> topics = {"reviews/" + std::to_string(change)};
      if (!jobs.empty() && Chance(0.7)) topics.push_back("jobs/" + Pick(jobs));
      for (size_t i = 0; i < topics.size(); ++i) {
        char comment[32];
        std::snprintf(comment, sizeof comment, "vetra-comment-%010d", static_cast<int>(i + 1));
        Put(side, JournalLine(1, "db.nameval").Text(comment)
                      .Text("{\"topic\":\"" + topics[i] + "\"" + side_member));
        Put(side, JournalLine(0, "db.ixtext").Text(testkit::Hex(topics[i])).Num(1102).Text(comment));
      }
      Put(side, JournalLine(1, "db.nameval").Text("vetra-comment:count")
                    .Text(std::to_string(topics.size())));
    }

    DepotContents(side, clients);
    LayoutRows(side, changes, jobs);

    Put(side, JournalLine(1, "db.counters").Text("change").Text(std::to_string(changes.empty() ? number + 2 : changes.back())));
    Put(side, JournalLine(1, "db.counters").Text("upgrade").Text("60"));
    Put(side, JournalLine(1, "db.counters").Text("journal").Text(std::to_string(Between(1, 9))));
    // A server that handed out traitlots or numbered jobs counts them, as
    // "change" counts changes.
    if (!traitlots_.empty()) {
      const int64_t top = *std::max_element(traitlots_.begin(), traitlots_.end());
      Put(side, JournalLine(1, "db.counters").Text("traits").Text(std::to_string(top)));
    }
    if (top_job_ != 0) {
      Put(side, JournalLine(1, "db.counters").Text("job").Text(std::to_string(top_job_)));
    }
    OrdinaryCounters(side);
  }

  // Ordinary counters (none the merge computes) from a pool both sides
  // share, in any letter case: a value of its side ("1..." left, "2..."
  // right), or the value both sides hold alike. Drawn from a generator of
  // their own, so that the other shapes of a seed stay as they were.
  void OrdinaryCounters(int side) {
    auto chance = [&](double p) {
      return std::uniform_real_distribution<>(0, 1)(counter_random_) < p;
    };
    const char *const kPool[] = {"foo", "barCount"};
    for (const char *name : kPool) {
      if (!chance(0.4)) continue;
      std::string cased = name;
      if (chance(0.3)) cased[0] = static_cast<char>(std::toupper(cased[0]));
      const std::string value =
          chance(0.3) ? "7"
                      : std::to_string((side + 1) * 100 + counter_random_() % 50);
      Put(side, JournalLine(1, "db.counters").Text(cased).Text(value));
    }
  }

  // A job whose name holds digits but is not "job" and six of them, so
  // that the job map keeps it: the code-review comment that may name it
  // must keep naming it, record and index entry alike.
  void OtherFormJob(int side, const std::string &tag, int64_t base_date,
                    const std::vector<int64_t> &changes,
                    std::vector<std::string> *jobs) {
    if (!Chance(0.3)) return;
    const std::string job =
        Pick(std::vector<std::string>{"job0000123", "job12"});
    if (!taken_.insert("job:" + Folded(job, pair_.case_mode)).second) return;
    jobs->push_back(job);
    Put(side, JournalLine(1, "db.job").Text(job).Text(tag + "user")
                  .Num(base_date).Num(0).Text(tag + " job " + job));
    Put(side, JournalLine(2, "db.fix").Text(job).Num(AnyChange(changes))
                  .Num(base_date).Text("closed").Text(tag + "fixclient").Text(tag + "user"));
    Put(side, JournalLine(1, "db.bodtext").Text(job).Num(101).Num(0).Text(job));
    Put(side, JournalLine(0, "db.ixtext").Text(job).Num(101).Text(job));
  }

  // Which sides hold a stream depot "sd" and a graph depot "gd" (0 none; 1
  // one side, 2 that side with the other holding a local depot of the
  // name), which side that is, and which sides hold an unload depot (bit 1
  // left, bit 2 right).
  void DrawDepotContents() {
    for (int &d : other_depots_) d = Chance(0.3) ? Between(1, 2) : 0;
    other_side_ = Between(0, 1);
    unload_sides_ = Chance(0.3) ? Between(1, 3) : 0;
    shared_graph_ = Chance(0.15);
  }

  void OwnDepot(int side, const std::string &name, int type) {
    taken_.insert(Folded(name, pair_.case_mode));
    Put(side, JournalLine(2, "db.depot").Text(name).Num(type).Text("")
                  .Text(DepotMap(side, name)).Text(""));
    Domain(side, name, 'd', "", "", "depot " + name, "admin");
  }

  // A submitted change of the side's, or 0 when it has none.
  int64_t SubmittedChange() {
    return revisions_.empty() ? 0 : Pick(revisions_).change;
  }

  // What lives in a depot by its path's first component: a stream of a
  // stream depot, repos of a graph depot (their refs, history, a fork, a
  // submodule, a client's graph have list), an unloaded client's data file
  // in the unload depot; and a revision of each.
  void DepotContents(int side, const std::vector<std::string> &clients) {
    const std::string tag = side == 0 ? "l" : "r";
    const int64_t date = 1700000000;
    const char *names[] = {"sd", "gd"};
    const int types[] = {3, 7};
    for (int d = 0; d < 2; ++d) {
      if (other_depots_[d] == 0) continue;
      const bool special = side == other_side_;
      if (!special && other_depots_[d] == 1) continue;
      const std::string depot = names[d];
      OwnDepot(side, depot, special ? types[d] : 0);
      const int64_t change = SubmittedChange();
      if (!special || d == 0) {
        const std::string file = "//" + depot + "/" + tag + (special ? "main/f" : "f");
        if (change != 0) {
          Revision(side, file, 1, change, date + 800, tag);
          if (clients[0] != "none") {
            Put(side, JournalLine(4, "db.have").Text("//" + Pick(clients) + "/" + tag + depot)
                          .Text(file).Num(1).Num(0).Num(date));
          }
        }
      }
      if (!special) continue;
      if (d == 0) {
        const std::string stream = "//sd/" + tag + "main";
        Domain(side, stream, 's', "", "", tag + " stream");
        Put(side, JournalLine(3, "db.stream").Text(stream).Text("none").Text(tag + " main")
                      .Num(1).Num(0).Num(change).Num(0).Num(0).Num(0).Num(0).Num(0).Num(0));
        Put(side, JournalLine(2, "db.view").Text(stream).Num(0).Num(0)
                      .Text(stream + "/...").Text("//sd/" + tag + "/...").Text(""));
        continue;
      }
      GraphRepo(side, clients, "//gd/" + tag + "/p1.git");
    }
    // A graph depot both sides hold, with a repo of one name on each (in
    // any letter case): -f keeps the left one.
    if (shared_graph_) {
      OwnDepot(side, "gs", 7);
      GraphRepo(side, clients, "//gs/" + (Chance(0.3) ? AnyCase("p0") : "p0") + ".git");
    }
    if (!(unload_sides_ & (1 << side))) return;
    const std::string unload = side == 1 && Chance(0.2) ? "unload2" : "unload";
    OwnDepot(side, unload, 5);
    const std::string name = Name({"uws"}, tag + "uws");
    if (name.empty()) return;
    Domain(side, name, 'C', "", "", tag + " unloaded");
    UnloadedIndexEntry(side, name, tag);
    if (const int64_t change = SubmittedChange(); change != 0) {
      const std::string file = "//" + unload + "/client/" + name + ".ckp";
      for (const char *table : {"db.rev", "db.revux"}) {
        RevisionRow(table, side, file, 1, change, date + 900, 0, tag);
      }
    }
  }

  // An unloaded client's entry in the word index of unloaded specs.
  void UnloadedIndexEntry(int side, const std::string &client, const std::string &tag) {
    Put(side, JournalLine(0, "db.uxtext").Text(tag + "unloaded").Num(301).Text(client));
  }

  // A repo with refs and history and a client's graph have list; now and
  // then a fork of it, in its own depot or in a graph depot of the side's
  // alone, and a submodule.
  void GraphRepo(int side, const std::vector<std::string> &clients, const std::string &repo) {
    const std::string tag = side == 0 ? "l" : "r";
    const int64_t date = 1700000000;
    const std::string depot = repo.substr(2, repo.find('/', 2) - 2);
    Repo(side, repo, "");
    for (const char *ref : {"refs/heads/main", "refs/heads/dev"}) {
      Put(side, JournalLine(0, "db.ref").Text(repo).Text(ref).Num(1)
                    .Raw(Sha(side, ref[11])).Text(""));
    }
    Put(side, JournalLine(1, "db.refhist").Text(repo).Text("refs/heads/main").Num(1).Num(1)
                  .Num(date).Text(tag + "user").Raw(Sha(side, 'h')).Text(""));
    if (clients[0] != "none") {
      const std::string client = Pick(clients);
      Put(side, JournalLine(0, "db.haveg").Text(repo).Text("//" + client + "/" + tag + depot)
                    .Text(repo + "/a").Text(client).Num(0).Num(0).Raw(Sha(side, 'g'))
                    .Raw(Sha(side, 'c')).Num(0));
    }
    if (!Chance(0.6)) return;
    std::string fork_depot = depot;
    if (Chance(0.5)) {
      fork_depot = tag + depot + "g";
      OwnDepot(side, fork_depot, 7);
    }
    const std::string fork = "//" + fork_depot + "/" + tag + "/p2.git";
    Repo(side, fork, repo);
    Put(side, JournalLine(0, "db.ref").Text(fork).Text("refs/heads/main").Num(1)
                  .Raw(Sha(side, 'f')).Text(""));
    Put(side, JournalLine(0, "db.submodule").Text(Chance(0.5) ? fork : repo).Text("lib")
                  .Text(Chance(0.5) ? fork : repo));
  }

  void Repo(int side, const std::string &repo, const std::string &forked) {
    const std::string tag = side == 0 ? "l" : "r";
    repos_.push_back(repo);
    Put(side, JournalLine(5, "db.repo")
                  .Text(repo)
                  .Text(tag + "user")
                  .Num(1700000000)
                  .Num(1700000000)
                  .Text(forked)
                  .Text(tag + " repo")
                  .Text("main")
                  .Text("")
                  .Num(0)
                  .Num(0)
                  .Text("")
                  .Text("")
                  .Num(0)
                  .Text("")
                  .Num(0));
  }

  // A commit id that tells its side.
  static std::string Sha(int side, char what) {
    std::string hex(40, '0');
    hex[0] = side == 0 ? 'a' : 'b';
    hex[1] = "0123456789abcdef"[static_cast<unsigned char>(what) % 16];
    return hex;
  }

  // A pending change's opened file with its lock and exclusive lock: a file
  // of its own, or now and then one of the side's revisions (which leaves
  // when -o 0 rejects that revision's change); maybe a scheduled resolve.
  void OpenedWithLocks(int side, const std::string &tag,
                       const std::string &client, int64_t number) {
    std::string file = "//depot/" + tag + "/lock" + std::to_string(number);
    int hrev = 0;
    if (!revisions_.empty() && Chance(0.5)) {
      const Rev &r = Pick(revisions_);
      if (r.file.compare(0, 8, "//depot/") == 0) std::tie(file, hrev) = std::tie(r.file, r.rev);
    }
    Put(side, JournalLine(3, "db.locks")
                  .Text(file)
                  .Text(client).Text(tag + "user").Num(1).Num(1).Num(number));
    if (Chance(0.6)) {
      Put(side, JournalLine(1, "db.excl").Text(file).Text(client).Text(tag + "user"));
    }
    const std::string opened = "//" + client + "/" + tag + "o" + std::to_string(number);
    Working("db.working", side, opened, file, client, number, 0, hrev);
    if (!revisions_.empty() && Chance(0.7)) Resolve("db.resolve", side, opened);
  }

  // Around the side's streams: a child stream of one, a relation and an
  // integration record between them, a client of a stream, and the streams'
  // spec bodies (current, and a copy at a change).
  void StreamFamily(int side, const std::string &tag,
                    const std::vector<std::string> &streams,
                    const std::vector<int64_t> &changes) {
    if (streams.empty()) return;
    std::vector<std::string> all = streams;
    if (Chance(0.6)) {
      const std::string short_name = Name({"rel", "dev"}, tag + "ch");
      const std::string &parent = Pick(streams);
      if (!short_name.empty()) {
        const std::string name = "//streams/" + short_name;
        Domain(side, name, 's', "", "", tag + " child");
        Put(side, JournalLine(3, "db.stream").Text(name).Text(parent)
                      .Text(tag + " " + short_name).Num(2).Num(0)
                      .Num(AnyChange(changes)).Num(0).Num(0).Num(0)
                      .Num(0).Num(0).Num(0));
        Put(side, JournalLine(2, "db.view").Text(name).Num(0).Num(0)
                      .Text(name + "/...").Text("//depot/" + tag + "/ch/...").Text(""));
        if (Chance(0.6)) {
          Put(side, JournalLine(0, "db.streamrelation").Text(name).Text(parent).Num(1).Num(10 + side));
        }
        if (Chance(0.6)) {
          Put(side, JournalLine(3, "db.integedss").Text(name).Num(0).Text(parent)
                        .Num(0).Num(0).Num(0).Num(0).Text(parent).Num(0).Num(side + 1).Num(0));
        }
        all.push_back(name);
      }
    }
    if (Chance(0.6)) {
      const std::string client = Name({"sws"}, tag + "sws");
      if (!client.empty()) {
        Put(side, JournalLine(8, "db.domain").Text(client).Num('c').Text("").Text("")
                      .Text("").Text("").Text(tag + "user").Num(1700000000).Num(1700000000)
                      .Num(0).Text(tag + " stream client").Text(Pick(all)).Text("").Num(0));
        Put(side, JournalLine(2, "db.view").Text(client).Num(0).Num(0)
                      .Text("//" + client + "/...").Text("//depot/" + tag + "/sws/...").Text(""));
      }
    }
    for (const std::string &stream : all) {
      if (Chance(0.3)) continue;
      Put(side, JournalLine(0, "db.bodtexthx")
                    .Num('s')
                    .Text(stream)
                    .Num(709)
                    .Num(0)
                    .Text(tag + " body of " + stream));
      // The body's word in the form history's index.
      Put(side, JournalLine(0, "db.ixtexthx").Num('s').Text(tag + "body").Num(709)
                    .Text(stream));
      if (!changes.empty() && Chance(0.5)) {
        Put(side, JournalLine(1, "db.bodtextcx").Num('s').Text(stream).Num(Pick(changes))
                      .Num(709).Text(tag + " copy of " + stream));
      }
    }
  }

  // One of the side's changes, or a number when it has none.
  int64_t AnyChange(const std::vector<int64_t> &changes) {
    return changes.empty() ? Between(1, 5) : Pick(changes);
  }

  void Change(int side, int64_t number, const std::string &client,
              int64_t date, bool pending) {
    const std::string tag = side == 0 ? "l" : "r";
    const std::string desc = tag + "-change-" + std::to_string(number);
    Put(side, JournalLine(7, "db.change")
                  .Num(number).Num(number).Text(client).Text(tag + "user")
                  .Num(date).Num(pending ? 0 : 1).Text(desc).Text("//depot/...")
                  .Text("").Text("").Num(date).Num(date).Text(""));
    Put(side, JournalLine(1, "db.desc").Num(number).Text(desc));
  }

  void Domain(int side, const std::string &name, char type,
              const std::string &extra, const std::string &mount,
              const std::string &desc, const std::string &owner = "") {
    // A depot's domain row is the depot's record: nothing else is kept
    // under a depot's name.
    if (type != 'd') domains_.push_back(name);
    if (type == 'c') clients_.push_back(name);
    Put(side, JournalLine(8, "db.domain")
                  .Text(name)
                  .Num(type)
                  .Text(extra)
                  .Text(mount)
                  .Text("")
                  .Text("")
                  .Text(!owner.empty() ? owner
                        : side == 0    ? "luser"
                                       : "ruser")
                  .Num(1700000000)
                  .Num(1700000000)
                  .Num(0)
                  .Text(desc)
                  .Text("")
                  .Text("")
                  .Num(0));
  }

  // A new traitlot of the side with one trait, which tells its side and
  // number.
  int64_t Traits(int side, const std::string &tag) {
    const int64_t traitlot = next_traitlot_++;
    traitlots_.push_back(traitlot);
    Put(side, JournalLine(1, "db.traits").Num(traitlot)
                  .Text(tag + "-trait-" + std::to_string(traitlot)).Num(0)
                  .Raw(side == 0 ? "1 41" : "1 42"));
    return traitlot;
  }

  void Revision(int side, const std::string &file, int rev, int64_t change,
                int64_t date, const std::string &tag) {
    const int64_t traitlot = Chance(0.25) ? Traits(side, tag) : 0;
    RevisionRow("db.rev", side, file, rev, change, date, traitlot, tag);
    Put(side, JournalLine(1, "db.revcx").Num(change).Text(file).Num(rev).Num(rev == 1 ? 0 : 1));
    revisions_.push_back({file, rev, change});
  }

  void ShelvedRevision(int side, const std::string &file, int rev,
                       int64_t shelf, int64_t traitlot, const std::string &tag) {
    RevisionRow("db.revsh", side, file, rev, shelf, 1700009000, traitlot, tag);
  }

  void RevisionRow(const std::string &table, int side, const std::string &file,
                   int rev, int64_t change, int64_t date, int64_t traitlot,
                   const std::string &tag) {
    char digest[33];
    std::snprintf(digest, sizeof digest, "%032llX",
                  static_cast<unsigned long long>(side * 1000000 + change * 100 + rev));
    Put(side, JournalLine(10, table).Text(file).Num(rev).Num(0).Num(rev == 1 ? 0 : 1)
                  .Num(change).Num(date).Num(date).Text(digest).Num(10 + side)
                  .Num(traitlot).Num(0).Text(file.substr(2) + "," + tag)
                  .Text("1." + std::to_string(change)).Num(0));
  }

  // An opened (db.working) or shelved (db.workingx) file.
  void Working(const std::string &table, int side, const std::string &client_file,
               const std::string &depot_file, const std::string &client,
               int64_t change, int64_t traitlot, int hrev = 0) {
    const std::string tag = side == 0 ? "l" : "r";
    Put(side, JournalLine(11, table).Text(client_file).Text(depot_file).Text(client)
                  .Text(tag + "user").Num(hrev).Num(1).Num(0).Num(0).Num(0).Num(change)
                  .Num(1700000000).Num(0).Text(std::string(32, '0')).Num(0).Num(traitlot)
                  .Num(0).Num(0)
                  .Text("").Num(0));
  }

  // A scheduled resolve of file from one of the side's revisions.
  void Resolve(const std::string &table, int side, const std::string &file) {
    const Rev &from = Pick(revisions_);
    Put(side, JournalLine(2, table).Text(file).Text(from.file).Num(from.rev - 1)
                  .Num(from.rev).Num(0).Num(0).Num(0).Num(0).Text("").Num(0));
  }

  std::mt19937_64 random_;
  std::mt19937_64 counter_random_;
  std::mt19937_64 map_random_;
  Pair pair_;
  bool clash_ = false;
  bool extension_file_ = false;
  int spec_depots_ = 0;
  int other_depots_[2] = {0, 0};
  int other_side_ = 0;
  int unload_sides_ = 0;
  int outside_sides_ = 0;
  bool shared_graph_ = false;
  std::string shared_user_;  // as the side being made spells it
  std::set<std::string> taken_;
  std::set<std::string> keys_;        // of the rows the side holds
  std::vector<std::string> domains_;  // the side's domain entities
  std::vector<std::string> clients_;  // the side's clients among them
  std::vector<std::string> repos_;    // the side's graph repos
  std::vector<int64_t> traitlots_;    // the side's traitlots
  std::vector<Rev> revisions_;        // of the side being made
  std::vector<int64_t> shelves_;      // the side's shelves
  std::map<int64_t, std::string> shelf_clients_;  // each shelf's client
  // The side's shelved files: shelf and path ("//<shelf>/...").
  std::vector<std::pair<int64_t, std::string>> shelved_;
  int64_t next_traitlot_ = 1;
  int64_t top_job_ = 0;  // the side's highest numbered job
};

// The options of one run over a pair: everything but -y and the roots.
inline std::vector<std::string> MakeOptions(uint64_t seed, const Pair &pair) {
  std::mt19937_64 random(seed * 7919 + 17);
  auto chance = [&](double p) {
    return std::uniform_real_distribution<>(0, 1)(random) < p;
  };
  std::vector<std::string> options;
  const char *types[] = {"merge", "append", "offset"};
  const std::string type =
      pair.has_streams && chance(0.7) ? "offset" : types[random() % 3];
  options = {"-t", type, "-C", std::to_string(pair.case_mode)};
  if (type == "offset") {
    const int draw = static_cast<int>(random() % 10);
    if (draw < 4) {
      options.insert(options.end(), {"-o", "0"});
    } else if (draw < 6) {
      options.insert(options.end(), {"-o", std::to_string(random() % 20000)});
    } else {
      // Now and then an offset just below the numbers' limit, from a
      // generator of its own so that the other options stay as they were:
      // the run is refused before writing, or its numbers stay within.
      std::mt19937_64 edge(seed * 104729 + 7);
      if (edge() % 4 == 0) {
        const int64_t below = edge() % 2 ? edge() % 40 : edge() % 2000000;
        options.insert(options.end(), {"-o", std::to_string(2147483647 - below)});
      }
    }
  }
  if (chance(0.45)) options.push_back("-f");
  const int jobs = static_cast<int>(random() % 8);
  if (jobs == 0) options.push_back("-jl");
  if (jobs == 1) options.push_back("-jr");
  const int config = static_cast<int>(random() % 10);
  if (config == 0) options.push_back("-cl");
  if (config == 1) options.push_back("-cr");
  // A user both sides hold refuses the run unless one of -ul, -ur and -f
  // chooses a side.
  const int users = static_cast<int>(random() % (pair.shared_user ? 3 : 7));
  if (users == 0) options.push_back("-ul");
  if (users == 1) options.push_back("-ur");
  const char *summaries[] = {"", "none", "next", "offset"};
  const std::string summary = summaries[random() % 4];
  if (!summary.empty()) options.insert(options.end(), {"-S", summary});
  // Code-review data is merged as plain keys (no -s), removed (-sz), taken
  // from one side (-sl, -sr) or from both (-sb).
  const char *reviews[] = {"", "-sz", "-sl", "-sr", "-sb"};
  const std::string review = reviews[random() % 5];
  if (pair.has_review && !review.empty()) options.push_back(review);
  return options;
}

}  // namespace conservation

#endif  // QF_TESTS_E2E_CONSERVEPAIR_H_
