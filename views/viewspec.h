// The stream specs of a chain as the view generator holds them: every path
// line of one stream (ViewSpecLine) gathered under that stream (ViewSpec),
// with the maps ViewGen::Build derives from them.
//
// Ownership: a spec owns its lines and its four maps. Thread rules: not
// locked; a spec belongs to the generator that made it.
#ifndef QF_VIEWS_VIEWSPEC_H_
#define QF_VIEWS_VIEWSPEC_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/strbuf.h"
#include "foundation/viewmap.h"

// One path line of one stream.
struct ViewSpecLine {
  StrBuf target;  // the second path: an import's depot path, a remap's target
  StrBuf path;    // the view path, relative to the stream root ("src/...")
  StrBuf stream;  // the stream that declared the line
  StrBuf parent;  // that stream's parent
  int32_t type = 0;  // StreamPathTypeValue
  int32_t is_virtual = 0;
};

class ViewSpec {
 public:
  // A spec's stream type until ViewGen::Insert sets it.
  static constexpr int32_t kNoStreamType = 254;

  ViewSpec() = default;
  ViewSpec(const ViewSpec &) = delete;
  ViewSpec &operator=(const ViewSpec &) = delete;

  // Appends line; the first line names the view spec and gives its virtual
  // flag.
  void AddLine(std::unique_ptr<ViewSpecLine> line);
  // Trace of this view spec (debug output); full adds the type, ignore and
  // remap maps to the root path map.
  void Dump(const char *title, int full) const;

  std::vector<std::unique_ptr<ViewSpecLine>> lines;
  StrBuf submitPath;
  StrBuf targetPath;
  StrBuf donorPath;
  StrBuf name;
  StrBuf parent;
  StrBuf baseParent;
  // Empty until ViewGen::Build; never null.
  std::unique_ptr<ViewMap> rootPathMap = std::make_unique<ViewMap>();
  std::unique_ptr<ViewMap> typeMap = std::make_unique<ViewMap>();
  std::unique_ptr<ViewMap> ignoreMap = std::make_unique<ViewMap>();
  std::unique_ptr<ViewMap> remapMap = std::make_unique<ViewMap>();
  uint8_t is_virtual = 0;
  uint8_t sparseParent = 0;
  uint8_t parentViewInherit = 0;
  int32_t stream_type = kNoStreamType;
};

#endif  // QF_VIEWS_VIEWSPEC_H_
