// ViewGen: the generator of a stream's branch view and of the client view of
// a workspace that uses the stream, from the path lines of the stream chain.
//
// The caller makes one generator per request, inserts every path line of
// the chain through InsertPath (the requested stream's lines first, then its
// parent's, and so on up to the root of the chain; the lines of one stream
// together), builds exactly one view and takes the returned map.
//
// How a path enters the view is decided by its type string: each level of
// the chain maps a view path to one flag character (streampathtype.h), and
// composing the levels' type maps from the root down yields, for every path
// that every level declares, a line from the path to the flags of all
// levels ("8!5/lib/...": shared at the root, imported one level down). The
// strongest flag tells how the line enters the view and which level's spec
// gives its depot location.
//
// Limits: a composition that hits the join limit ("map.joinmax1") adds
// MsgViews::kJoinMax1 and gives an empty map; a generated view path longer
// than 1023 bytes adds MsgViews::kViewPathTooLong and never enters the
// view, cut or whole. After any error the line loops stop, the remaining
// steps still run, and the caller discards the view.
//
// Ownership: the generator owns its specs, their lines and maps, and the
// joined maps. The built view belongs to the caller once returned; a view
// not returned is freed with the generator. The path tree is the caller's.
// Thread rules: not locked; a generator serves one request on one thread.
#ifndef QF_VIEWS_VIEWGEN_H_
#define QF_VIEWS_VIEWGEN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/dbtree.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/viewmap.h"
#include "views/viewspec.h"

class ViewGen {
 public:
  // The longest view path the generator builds, in bytes.
  static constexpr uint32_t kMaxViewPath = 1023;

  ViewGen();
  ViewGen(const ViewGen &) = delete;
  ViewGen &operator=(const ViewGen &) = delete;
  ~ViewGen();

  // The caller's entry for one stored path line: a type outside the stored
  // values (above 8 and not 15) is traced, and the line is inserted anyway.
  void InsertPath(const StrPtr &stream, const StrPtr &parent, int is_virtual,
                  int type, const StrPtr &path, const StrPtr &target,
                  int parent_view_inherit, int stream_type);
  // Opens a new spec when stream differs (case mode) from the current one;
  // an import that names a depot path (target) becomes its Inclusive kind.
  void Insert(const StrPtr &stream, const StrPtr &parent, int is_virtual,
              int type, const StrPtr &path, const StrPtr &target,
              int parent_view_inherit, int stream_type);

  // The stream's branch view, from its own paths to its parent's. With
  // keep_all 0, a line that any level does not share is an exclusion.
  ViewMap *BuildBranchView(Error *e, int keep_all);
  // The client view of workspace client_name ("..." roots when empty).
  // With a path tree set, it is refilled with one record per view line,
  // remap and ignore; null when the error has failed right after a record
  // was stored.
  ViewMap *BuildClientView(const StrPtr &client_name, Error *e);

  // A new map of map's lines without the lines that a higher one already
  // decides on side (0 left texts, 1 right texts); overlay and ditto lines
  // stay.
  ViewMap *Reambiguate(ViewMap *map, int side) const;

  // The tree (StreamPathRecord::NewTree) that BuildClientView fills; null
  // for none.
  void SetPathTree(DbTree *tree) { path_tree_ = tree; }

  // Traces (debug output, area "viewgen").
  void Dump(const char *title) const;
  void DumpTypeMatrix(const char *title) const;

  // What the generator holds, for its callers' traces and for tests.
  int SpecCount() const { return static_cast<int>(specs_.size()); }
  const ViewSpec &Spec(int i) const { return *specs_[i]; }
  const StrBuf &DepotRoot() const { return depot_root_; }
  const ViewMap *JoinedTypeMap() const { return joined_type_map_.get(); }
  const ViewMap *JoinedRemapps() const { return joined_remapps_.get(); }
  const ViewMap *JoinedIgnoreds() const { return joined_ignoreds_.get(); }

 private:
  // Where a path of a path record came from: the view-spec index that declared
  // it, spec 0 winning over the others.
  class Origins {
   public:
    void Note(const StrPtr &key, int spec);
    // The spec index, or -1.
    int Find(const StrPtr &key) const;

   private:
    std::unordered_map<std::string, int> index_;
  };

  // The minimum flag of a type string and where it stands.
  struct MinType {
    char flag = '~';
    int pos = 0;  // of the flag in the type string
    int end = 0;  // of the first "/"; 0 without one
  };

  void Build(Error *e);
  void BuildSpecMaps(int i, StrBuf *base);
  // a composed with b (Compose); an empty result for the join limit adds
  // MsgViews::kJoinMax1 once.
  std::unique_ptr<ViewMap> Compose(const ViewMap &a, int side_a,
                                   const ViewMap &b, int side_b, Error *e);
  // False, with MsgViews::kViewPathTooLong, for a path over the limit.
  static bool PathFits(const StrBuf &path, Error *e);
  static MinType ScanMinType(const StrPtr &type_string);
  ViewSpec *SpecAtLevel(int level, Error *e);
  // One line of the joined type map into the client view (and the tree);
  // false when the view must be given up (a failed error after a record).
  bool AddClientLine(const ViewMapLine *line, Error *e);
  // Puts a record; false when the error has failed after the put.
  bool PutRecord(const StrPtr &source, const StrPtr &vfile,
                 const StrPtr &dfile, int32_t path_type, int32_t how,
                 Error *e);
  // The remap (is_ignore 0) or ignore records; false as PutRecord.
  bool PutOriginRecords(const ViewMap &map, const Origins &origins,
                        int is_ignore, Error *e);
  void ApplyRemaps(Error *e);
  // The finished view's traces: at "viewgen" level 4 the whole generator,
  // below it the type matrix; then the map.
  void TraceFinished(const char *dump_title, const char *matrix_title,
                     const char *map_title) const;

  std::unique_ptr<ViewMap> view_map_;
  std::unique_ptr<ViewMap> joined_type_map_;
  std::unique_ptr<ViewMap> joined_remapps_;
  std::unique_ptr<ViewMap> joined_ignoreds_;
  StrBuf depot_root_;
  std::vector<std::unique_ptr<ViewSpec>> specs_;
  ViewSpec *current_spec_ = nullptr;
  int32_t track_origins_ = 0;
  Origins ignored_origins_;
  Origins remap_origins_;
  DbTree *path_tree_ = nullptr;
  StrBuf requested_;  // the requested stream of a client view
  bool built_ = false;
};

#endif  // QF_VIEWS_VIEWGEN_H_
