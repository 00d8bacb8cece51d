// A seeded generator of pairs of small source roots for the conservation
// test, as journal text that qf-jnl2root replays, and of the option sets a
// pair is merged with.
//
// A pair shares one case mode. Each side holds counters, changelists with
// gaps in their numbers (descriptions, revisions, change-index rows, some
// pending), clients, labels and sometimes streams with their "db.view",
// "db.have", "db.label" and "db.locks" rows, depots, jobs with fixes, job
// texts and index entries, keys, remote specs with their views, and
// sometimes revisions of an extension file. Names are drawn partly from
// pools that both sides share, in random letter case, so that entities of
// the two sides meet by name (exactly, or only under the case-folding mode
// 1); within one side two names differing only in case occur in modes 0 and
// 2, where they are different keys.
//
// Every value a row holds besides its names tells its side ("l" or "r"), so
// that a row of the output can be traced to the source row it came from.
#ifndef QF_TESTS_E2E_CONSERVEPAIR_H_
#define QF_TESTS_E2E_CONSERVEPAIR_H_

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace conservation {

// One line of journal text: a put of the current layout of table.
class JournalLine {
 public:
  JournalLine(int version, const std::string &table) {
    text_ = "@pv@ " + std::to_string(version) + " @" + table + "@ ";
  }
  JournalLine &Text(const std::string &value) {
    text_ += '@';
    for (char c : value) {
      if (c == '@') text_ += '@';
      text_ += c;
    }
    text_ += "@ ";
    return *this;
  }
  JournalLine &Num(int64_t value) {
    text_ += std::to_string(value) + " ";
    return *this;
  }
  std::string Line() const { return text_ + "\n"; }

 private:
  std::string text_;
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

struct Pair {
  int case_mode = 1;
  std::string journal[2];
  bool has_streams = false;
  bool has_review = false;  // code-review keys ("vetra-")
};

class PairMaker {
 public:
  PairMaker(uint64_t seed, int case_mode) : random_(seed) {
    pair_.case_mode = case_mode;
  }

  Pair Make() {
    // Which shared entities the pair has decides how often the two sides
    // meet; one pair in three shares none, so that plain runs pass the
    // pre-merge checks.
    clash_ = Chance(0.6);
    pair_.has_streams = Chance(0.25);
    extension_file_ = Chance(0.35);
    pair_.has_review = Chance(0.2);
    for (int side = 0; side < 2; ++side) MakeSide(side);
    return pair_;
  }

 private:
  bool Chance(double p) { return std::uniform_real_distribution<>(0, 1)(random_) < p; }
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
  // name that one side already holds under the case mode is drawn again.
  std::string Name(const std::vector<std::string> &pool,
                   const std::string &own) {
    for (int tries = 0; tries < 8; ++tries) {
      std::string name =
          clash_ && Chance(0.5) ? AnyCase(Pick(pool)) : own + std::to_string(Between(1, 3));
      if (taken_.insert(Folded(name, pair_.case_mode)).second) return name;
    }
    return "";
  }

  void Put(int side, const JournalLine &line) {
    pair_.journal[side] += line.Line();
  }

  void MakeSide(int side) {
    taken_.clear();
    const std::string tag = side == 0 ? "l" : "r";
    const int64_t base_date = 1700000000;
    std::vector<int64_t> changes;
    std::vector<std::string> clients;

    // Depots: the default depot on both sides, of the same type, as real
    // servers have it; the stream depot and the extension depot likewise.
    auto depot = [&](const std::string &name, int type,
                     const std::string &map) {
      taken_.insert(Folded(name, pair_.case_mode));
      Put(side, JournalLine(2, "db.depot").Text(name).Num(type).Text("").Text(map).Text(""));
      Domain(side, name, 'd', "", "", "depot " + name, "admin");
    };
    depot("depot", 0, "depot/...");
    if (pair_.has_streams) depot("streams", 3, "streams/...");
    const bool extension = extension_file_ && (side == 0 ? true : Chance(0.7));
    if (extension) depot(".zq-extensions", 8, ".zq-extensions/...");
    if (clash_ && Chance(0.3)) {
      // A depot of this side whose name may be the other side's client.
      const std::string name = Name({"ws", "bld"}, tag + "dp");
      if (!name.empty()) {
        Put(side, JournalLine(2, "db.depot").Text(name).Num(0).Text("").Text(name + "/...").Text(""));
        // Depots of one name are one depot: the same rows on both sides.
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

    // Changelists with gaps; the last may be pending on a client. Now and
    // then a side has none at all, though its change counter is set: its
    // references to changes then have nothing to map to.
    int64_t number = Between(1, 3);
    const int change_count = Chance(0.08) ? 0 : Between(1, 5);
    for (int i = 0; i < change_count; ++i) {
      const std::string client = Pick(clients);
      const bool pending =
          i == change_count - 1 && client != "none" && Chance(0.35);
      const int64_t date = base_date + Between(0, 8) * 1000;
      const std::string desc = tag + "-change-" + std::to_string(number);
      Put(side, JournalLine(7, "db.change")
                    .Num(number).Num(number).Text(client).Text(tag + "user")
                    .Num(date).Num(pending ? 0 : 1).Text(desc).Text("//depot/...")
                    .Text("").Text("").Num(date).Num(date).Text(""));
      Put(side, JournalLine(1, "db.desc").Num(number).Text(desc));
      if (pending) {
        Put(side, JournalLine(3, "db.locks")
                      .Text("//depot/" + tag + "/lock" + std::to_string(number))
                      .Text(client).Text(tag + "user").Num(1).Num(1).Num(number));
      } else {
        Revision(side, "//depot/" + tag + "/f" + std::to_string(number), 1,
                 number, date, tag);
      }
      changes.push_back(number);
      number += Between(1, 3);
    }
    // Revisions of the extension file, held by one or both sides.
    if (extension) {
      int rev = 1;
      for (int64_t change : changes) {
        if (Chance(0.5)) continue;
        Revision(side, "//.zq-extensions/ext/main.lua", rev++, change,
                 base_date + 500, tag);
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
    }

    // Streams (which only the offset type merges), with a view line.
    if (pair_.has_streams) {
      for (int i = 0; i < Between(1, 2); ++i) {
        const std::string short_name = Name({"main", "dev"}, tag + "st");
        if (short_name.empty()) continue;
        const std::string name = "//streams/" + short_name;
        Domain(side, name, 's', "", "", tag + " stream");
        Put(side, JournalLine(3, "db.stream").Text(name).Text("none")
                      .Text(tag + " " + short_name).Num(1).Num(0)
                      .Num(AnyChange(changes)).Num(0).Num(0).Num(0).Num(0).Num(0).Num(0));
        Put(side, JournalLine(2, "db.view").Text(name).Num(0).Num(0)
                      .Text(name + "/...").Text("//depot/" + tag + "/st/...").Text(""));
      }
    }

    // An unloaded client now and then.
    if (Chance(0.08)) {
      const std::string name = Name({"old"}, tag + "old");
      if (!name.empty()) Domain(side, name, 'C', "", "", tag + " unloaded");
    }

    // Jobs: numbered names with gaps and free ones (each holding a digit),
    // with fixes, texts and index entries.
    for (int i = 0; i < Between(0, 3); ++i) {
      std::string job;
      if (Chance(0.7)) {
        char numbered[16];
        std::snprintf(numbered, sizeof numbered, "job%06d", Between(1, 5));
        job = numbered;
        if (!taken_.insert("job:" + Folded(job, pair_.case_mode)).second) continue;
      } else {
        job = Pick(std::vector<std::string>{"JOB000002", "Job000001", "fix-login2", "FIX-LOGIN2"});
        if (!taken_.insert("job:" + Folded(job, pair_.case_mode)).second) continue;
      }
      Put(side, JournalLine(1, "db.job").Text(job).Text(tag + "user")
                    .Num(base_date + i).Num(0).Text(tag + " job " + job));
      Put(side, JournalLine(2, "db.fix").Text(job).Num(AnyChange(changes))
                    .Num(base_date + i).Text("closed").Text(tag + "fixclient").Text(tag + "user"));
      Put(side, JournalLine(1, "db.bodtext").Text(job).Num(101).Num(0).Text(job));
      Put(side, JournalLine(1, "db.bodtext").Text(job).Num(105).Num(0).Text(tag + " text of " + job));
      Put(side, JournalLine(0, "db.ixtext").Text(job).Num(101).Text(job));
      Put(side, JournalLine(0, "db.ixtext").Text(tag + "word").Num(105).Text(job));
    }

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

    // A little code-review data: a review of a change with a comment.
    if (pair_.has_review) {
      const int64_t change = AnyChange(changes);
      char review[32];
      std::snprintf(review, sizeof review, "vetra-review-%08x",
                    static_cast<unsigned>(~static_cast<uint32_t>(change)));
      Put(side, JournalLine(1, "db.nameval").Text(review)
                    .Text("{\"changes\":[" + std::to_string(change) + "],\"side\":\"" + tag + "\"}"));
      Put(side, JournalLine(1, "db.nameval").Text("vetra-comment-0000000001")
                    .Text("{\"review\":" + std::to_string(change) + ",\"side\":\"" + tag + "\"}"));
      Put(side, JournalLine(1, "db.nameval").Text("vetra-comment:count").Text("1"));
    }

    Put(side, JournalLine(1, "db.counters").Text("change").Text(std::to_string(changes.empty() ? number + 2 : changes.back())));
    Put(side, JournalLine(1, "db.counters").Text("upgrade").Text("60"));
    Put(side, JournalLine(1, "db.counters").Text("journal").Text(std::to_string(Between(1, 9))));
  }

  // One of the side's changes, or a number when it has none.
  int64_t AnyChange(const std::vector<int64_t> &changes) {
    return changes.empty() ? Between(1, 5) : Pick(changes);
  }

  void Domain(int side, const std::string &name, char type,
              const std::string &extra, const std::string &mount,
              const std::string &desc, const std::string &owner = "") {
    Put(side, JournalLine(8, "db.domain").Text(name).Num(type).Text(extra)
                  .Text(mount).Text("").Text("")
                  .Text(!owner.empty() ? owner : side == 0 ? "luser" : "ruser")
                  .Num(1700000000).Num(1700000000).Num(0).Text(desc).Text("").Text("").Num(0));
  }

  void Revision(int side, const std::string &file, int rev, int64_t change,
                int64_t date, const std::string &tag) {
    char digest[33];
    std::snprintf(digest, sizeof digest, "%032llX",
                  static_cast<unsigned long long>(side * 1000000 + change * 100 + rev));
    Put(side, JournalLine(10, "db.rev").Text(file).Num(rev).Num(0).Num(rev == 1 ? 0 : 1)
                  .Num(change).Num(date).Num(date).Text(digest).Num(10 + side)
                  .Num(0).Num(0).Text(file.substr(2) + "," + tag).Text("1." + std::to_string(change))
                  .Num(0));
    Put(side, JournalLine(1, "db.revcx").Num(change).Text(file).Num(rev).Num(rev == 1 ? 0 : 1));
  }

  std::mt19937_64 random_;
  Pair pair_;
  bool clash_ = false;
  bool extension_file_ = false;
  std::set<std::string> taken_;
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
    }
  }
  if (chance(0.45)) options.push_back("-f");
  const int jobs = static_cast<int>(random() % 8);
  if (jobs == 0) options.push_back("-jl");
  if (jobs == 1) options.push_back("-jr");
  const int config = static_cast<int>(random() % 10);
  if (config == 0) options.push_back("-cl");
  if (config == 1) options.push_back("-cr");
  const int users = static_cast<int>(random() % 10);
  if (users == 0) options.push_back("-ul");
  if (users == 1) options.push_back("-ur");
  const char *summaries[] = {"", "none", "next", "offset"};
  const std::string summary = summaries[random() % 4];
  if (!summary.empty()) options.insert(options.end(), {"-S", summary});
  // Code-review data is removed (-sz) or merged as plain keys (no -s).
  if (pair.has_review && chance(0.5)) options.push_back("-sz");
  return options;
}

}  // namespace conservation

#endif  // QF_TESTS_E2E_CONSERVEPAIR_H_
