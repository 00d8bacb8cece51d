// DepotMap: the depot table ("db.depot") of one server root turned into the
// maps that lead from a depot path (//depot/dir/file) to its depot, to the
// archive that stores its revisions and to the librarian that reads and
// writes them; plus the connections for remote depots, the paths that
// free-space checks measure and the conversion of percentage space limits.
//
//   DepotMap map(dm, &env, &program, nullptr, &e);
//   std::unique_ptr<Lbr> lbr(map.GetLbr(rev_row, &e));  // a db.rev row
//
// Maps:
//   archive map     one line per depot that is not remote:
//                   "//" DPname "/..." -> DPmap
//   depot-name map  one line per depot, in row order, "//" DPname "/..." ->
//                   itself (a remote depot: -> DPmap, its path there);
//                   reversed after loading, so that a line's position from
//                   the end is the index of its depot row
//   identity maps   "//" DPname "/..." -> itself, one map for local and
//                   stream depots, one for all other types
//
// Archive paths are made absolute under the environment's server root (when
// it is set) and refused when any component is "..", whatever their form:
// a depot path or a DPmap must not lead an archive outside its place. An
// absolute DPmap is valid configuration.
//
// A look-up that misses rebuilds the maps once (unless told not to). The
// map holds no table locks between calls. Librarians it returns belong to
// the caller.
//
// Ownership: the data manager, the environment and the texts are borrowed
// and must outlive the map; the rows, maps and connections are owned.
// Thread rules: one thread.
#ifndef QF_DEPOT_DEPOTMAP_H_
#define QF_DEPOT_DEPOTMAP_H_

#include <cstdint>
#include <memory>

#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "views/streamdepots.h"

class DataManager;
class DbArray;
class DmRemoteServerTable;
class Lbr;
class ServerEnvironment;
class ViewMap;
struct VolumeSpace;

// Whether a "/" or "\"-separated component of path is "..": an archive
// path with one may leave the tree its depot map points into.
bool HasParentComponent(const StrPtr &path);

class DepotMap : public StreamDepots {
 public:
  // Depot types (DPtype).
  enum DepotType : int {
    kLocal = 0,
    kRemote = 1,
    kSpec = 2,
    kStream = 3,
    kArchive = 4,
    kUnload = 5,
    kTangent = 6,
    kGraph = 7,
    kExtension = 8,
    kTrait = 9,
  };

  // Measures the file system holding path into *space; 0 with a reason in
  // *e when it cannot. Tests replace it (SetMeasurer).
  using Measurer = int (*)(const StrPtr &path, VolumeSpace *space, Error *e);

  // Builds the maps and, when that succeeds, converts the environment's
  // negative (percentage) space limits into bytes. client_program: the
  // name the connections to other servers give; tag: their identity, or
  // null. Errors stay in *e.
  DepotMap(DataManager *dm, ServerEnvironment *env,
           const StrPtr *client_program, const StrPtr *tag, Error *e);
  ~DepotMap() override;

  // Reads "db.depot" anew and replaces every map. When the table cannot be
  // read the old maps stay and *e says why.
  void RebuildDepotMap(Error *e);

  // LbrForRev with one rebuild allowed.
  Lbr *GetLbr(const char *rev_row, Error *e);
  // The librarian of a "db.rev"-layout row (REdfile, REsize, REafile,
  // REarev, REatype); null with a reason in *e. no_rebuild forbids the one
  // rebuild on a miss.
  Lbr *LbrForRev(const char *rev_row, int no_rebuild, Error *e);
  // The librarian of lbr_file (a depot path) at lbr_rev; the storage type
  // is lbr_type & 0xF. objaddr: the depot's object-store address or null.
  Lbr *LbrForArchive(const StrPtr &lbr_file, const StrPtr &lbr_rev,
                     int lbr_type, int no_rebuild, const StrPtr *objaddr,
                     Error *e);
  // The pack librarian of a file of a graph depot; null (without error)
  // for a file of any other depot.
  Lbr *GraphLbr(const StrPtr &lbr_file, Error *e);

  // The type of the depot holding path; 0 (local) for a path in no depot.
  int GetDepotType(const StrPtr &path) override;
  ServerEnvironment *Environment() override { return env_; }

  // Folds the path under case mode 1, joins a relative path under the
  // server root (when set), and checks the result: its length, and no ".."
  // component.
  void MakeArchivePathAbsolute(StrBuf *path, Error *e);

  // The path whose file system a named location lives on (the server
  // root's, the journal's, a depot's ...); false when there is none.
  bool LocationPath(const StrPtr &name, StrBuf *path, Error *e);
  // Measures the file system of a location: 1, or 0 when it has no path,
  // cannot be measured or is "ramfs". Measuring errors are not kept.
  int MeasureLocation(VolumeSpace *space, const StrPtr &name, Error *e);
  // A negative limit -p becomes p% of the location's file system size
  // (0 when it cannot be measured); others stay.
  void ConvertSpaceLimit(const StrPtr &name, int64_t *limit, Error *e);

  // Moves the archive of a graph repository from its name without ".git"
  // to its full name when only the old one exists: 1, or 0 after a failed
  // rename.
  int RenameRepoArchive(const StrPtr &repo, Error *e);

  // The depot path of an unloaded client ('c'), label ('l') or stream ('s')
  // in the unload depot, and, when rev_row is given, a "db.rev" row reset
  // to the start of the key order naming it at revision 0.
  void UnloadFileName(char kind, const StrPtr &name, StrBuf *path,
                      char *rev_row, Error *e);
  // The same path from the unload depot's name, for a reader of a depot
  // table that holds no map: the one rule of where unloaded data lives.
  static void UnloadFileNameIn(const StrPtr &depot, char kind,
                               const StrPtr &name, StrBuf *path);

  int StreamDepotCount() const { return stream_count_; }
  // How many times the depot table was read (one at construction).
  int LoadCount() const { return loads_; }
  DmRemoteServerTable *RemoteServers() const { return remote_.get(); }
  // The depot rows, in table order (null before the first rebuild).
  DbArray *DepotRows() const { return rows_.get(); }

  // Process-wide; null restores the file system's own measure.
  static void SetMeasurer(Measurer measurer);

 private:
  // Translates lbr_file through the archive map into *out, rebuilding once
  // on a miss unless no_rebuild; adds "Can't map ..." at the end.
  bool MapToArchive(const StrPtr &lbr_file, int no_rebuild, StrBuf *out,
                    Error *e);
  // The depot row index of the depot-name line that decides path, or -1.
  int RowOf(const StrPtr &path);
  void ConvertDepotLimit(int64_t *limit, Error *e);

  DataManager *dm_;
  ServerEnvironment *env_;
  const StrPtr *client_program_;
  StrBuf tag_;
  std::unique_ptr<DbArray> rows_;
  std::unique_ptr<ViewMap> archive_map_;
  std::unique_ptr<ViewMap> name_map_;
  std::unique_ptr<ViewMap> local_ids_;
  std::unique_ptr<ViewMap> other_ids_;
  std::unique_ptr<DmRemoteServerTable> remote_;
  std::unique_ptr<ViewMap> spec_map_;
  std::unique_ptr<ViewMap> trait_map_;
  int spec_row_ = -1;
  int trait_row_ = -1;
  int unload_row_ = -1;
  int tangent_row_ = -1;
  int extension_row_ = -1;
  int stream_count_ = 0;
  int loads_ = 0;
};

#endif  // QF_DEPOT_DEPOTMAP_H_
