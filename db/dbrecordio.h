// Record versions and row coding.
//
// A table's rows change shape over the releases of the server. A DbRecordIo
// is one version of a table's journalled layout: the current version heads a
// chain of older ones (older()), each of which knows, per column, where the
// same-named column lives in the current layout (protoOffset, -1 when the
// current layout lacks it) and carries the schema's converters for the values
// that have no counterpart. So a row stored in any older version is read
// into the current layout, and a current row can be written in any older
// version.
//
// Where a value lives: for attribute i of a version, in an operation on a
// current-layout row, the value is at row + protoOffset when that is 0 or
// more, else at scratch + offset, where the scratch row is a row of that
// version that holds the columns the current layout lacks. A scratch row
// exists only while one operation runs, and only when the version has such
// columns (Missing() != 0).
//
// The packed form of a row is the concatenation of its columns' packed forms
// (DbvType::Pack) in layout order; a stored key holds the leading key-count
// columns and the stored data the rest (the table layer writes the version
// byte before the data). Unpacking reads only the bytes it is given: a value
// cut short or malformed makes UnpackFields answer false, and the caller
// reports the damaged record.
//
// Ownership: a schema version borrows its static column array (capacity 0);
// converters and hooks are the schema's functions. A DbRecordIo keeps one
// spare scratch row and one spare hook copy for reuse, so that packing and
// unpacking allocate nothing per row once warm; it frees them when destroyed.
//
// Thread rules: versions are built before the entry point and are immutable
// afterwards; all operations may run on several threads at once (the spares
// are handed out atomically; a thread that finds none takes a fresh row).
#ifndef QF_DB_DBRECORDIO_H_
#define QF_DB_DBRECORDIO_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "db/dbrecord.h"
#include "db/dbtabledesc.h"
#include "db/dbvtype.h"
#include "foundation/strbuf.h"

class Error;

class DbRecordIo : public DbRecord {
 public:
  // One version of a layout: count columns borrowed from columns, placed in
  // array order. current is null for the current version itself; for an
  // older version it is the table's current layout (built first), against
  // which each column's protoOffset is found by name. older links the next
  // older version (null at the end of the chain). Converters and hooks may
  // be null. More than 96 columns is fatal.
  DbRecordIo(int count, int version, int release_level, DbAttr *columns,
             const DbRecordIo *current, DbRecordIo *older, RecordConverter up,
             RecordConverter down, RecordHook write_hook = nullptr,
             RecordHook read_hook = nullptr);
  // An unversioned copy of any record, for printing: version 0, no chain,
  // no converters; the attributes rebased from 0 as by AppendAligned.
  explicit DbRecordIo(const DbRecord *record);
  ~DbRecordIo() override;

  uint32_t Version() const { return version_; }
  uint32_t ReleaseLevel() const { return release_level_; }
  DbRecordIo *Older() const { return older_; }
  // Columns of this version that the current layout lacks.
  int Missing() const { return missing_; }
  RecordConverter UpConverter() const { return up_; }
  RecordConverter DownConverter() const { return down_; }
  RecordHook WriteHook() const { return write_hook_; }
  RecordHook ReadHook() const { return read_hook_; }

  // Places every attribute from size 0 and, with a current layout, finds
  // each one's protoOffset there (counting the missing ones). A column that
  // the current layout holds in storage of another shape (a text where this
  // version has a number, or a narrower value) is counted as missing, so that
  // it is read into the scratch row and never over the current row's value.
  void SetOffsets(const DbRecordIo *current);

  // This version or the first one down the chain with that version; null
  // when there is none.
  const DbRecordIo *FindVersion(uint32_t version) const;

  // Unpacks columns *position (0 when position is null) up to end-1 of this
  // version from packed, read from its start, into row (a current-layout
  // row), then calls the up converter (row, scratch or null) and the read
  // hook (row). With limit given, unpacking stops cleanly before a column
  // once *limit bytes have been used, and *position becomes (index reached -
  // end): 0 when all were read, minus the columns not read otherwise (the
  // table layer reads those from the data part). Returns false, without
  // calling converter or hook, when a value runs past packed's length or is
  // malformed.
  bool UnpackFields(const StrPtr &packed, const uint32_t *limit, int *position,
                    int end, char *row) const;

  // Reads the data part of a stored row of this version (without the
  // version byte) into row (a current-layout row), then calls the up
  // converter and the read hook. The data part holds this version's columns
  // other than the table's key columns (the first key_count columns of the
  // current layout, matched by name), in this version's order; the key
  // columns come from the stored key, which is always in the current
  // layout. For a version led by the key's columns this is UnpackFields
  // from column key_count. Answers false as UnpackFields does.
  bool UnpackDataByName(const StrPtr &fields, int key_count, char *row) const;

  // Whether UnpackStored may read a row of this version: no converter, no
  // read hook and no column outside the current layout.
  bool PlainUnpack() const { return !up_ && !read_hook_ && !missing_; }
  // For a PlainUnpack() version: the two UnpackFields calls that read a
  // stored row, in one walk. With key, the key columns (0 to key_count-1)
  // are read from it as far as its bytes go, and the data columns
  // (fields, without the version byte) from the first column not read
  // there; without key, from column key_count. Writes row as those calls
  // do and answers false where either of them would.
  bool UnpackStored(const StrPtr *key, int key_count, const StrPtr &fields,
                    char *row) const;

  // Rows copied between two tables of this layout without unpacking
  // (DbTable::ScanStored, PutStored) with a few number columns rewritten in
  // place. PlanStored plans, once for a table's key count and the n data
  // columns wanted (each of a fixed-size number form), the walk over its
  // stored rows; false for a layout whose rows always need unpacking (a
  // converter, a hook, a type's own packing) or a column not of that kind.
  // LocateStored then answers whether a row stored with key and fields (its
  // data part without the version byte) in this version reads and packs
  // again to the very same bytes, and gives the offsets in fields of the
  // wanted columns; false for a row that needs unpacking (a value not in
  // the form packing gives it, damage): the caller then unpacks it.
  struct StoredPlan {
    struct Run {
      uint32_t fixed;  // the bytes of a run of fixed-size values; 0: a text
      uint32_t intv_first, intv_end;  // its one-word number forms in intv
    };
    std::vector<Run> key, data;
    std::vector<uint32_t> intv;  // offsets in their runs
    struct Wanted {
      uint32_t run;     // in data
      uint32_t offset;  // in the run
    };
    std::vector<Wanted> wanted;
  };
  bool PlanStored(int key_count, const int32_t *columns, int n,
                  StoredPlan *plan) const;
  static bool LocateStored(const StoredPlan &plan, const StrPtr &key,
                           const StrPtr &fields, uint32_t *offsets);
  // The value of a located column at packed, as an unpacked row holds it
  // (RowNumberAt by the column's width).
  int64_t StoredNumber(int column, const char *packed) const;
  // Writes value at packed (room for 8 bytes) as packing would write it
  // into the row's column, and answers the bytes written: those of the
  // column's stored value, or 0, with nothing written, where it would take
  // other than that many.
  uint32_t RewriteStoredNumber(int column, int64_t value, char *packed) const;
  // Whether the column packs as text (up to and with its first NUL).
  bool PacksAsText(int column) const;

  // Appends the packed columns start to end-1 of row (a row of this layout).
  // For the data part (start != 0) a layout with a write hook packs a copy
  // of the row on which the hook has run. Stops after the first column at
  // which e (when given) has failed.
  void PackFields(const char *row, int start, int end, StrBuf *out,
                  Error *e) const;
  // PackFields(row, 0, key_count, key, e) and, unless e has failed then,
  // PackFields(row, key_count, Count(), data, e): the same bytes and errors,
  // in one call when no write hook runs. Answers whether e (required) has
  // not failed.
  bool PackRow(const char *row, int key_count, StrBuf *key, StrBuf *data,
               Error *e) const;

  // Reads every column of this version from a marshalled stream into row
  // (a current-layout row), then calls the up converter. Rows received from
  // another server; the read hook is not called.
  void ReadRow(char *row, StrPtr *input) const;

  // Writes row (a current-layout row) as this version into a journal: the
  // scratch row is set to start values when there is no down converter, the
  // down converter runs (it may rewrite row into the older encoding), then
  // each column's JournalPut. Stops after a column at which e has failed.
  void WriteRow(char *row, DbGetPut *journal, Error *e) const;

  // Prints row (a current-layout row) as this version on the debug output,
  // in the journal's field format, one line. The down converter runs as in
  // WriteRow.
  void DumpRow(char *row) const;

 protected:
  void LayoutChanged() override { BuildSteps(); }

 private:
  // What the packing and unpacking loops need of one column, gathered from
  // its attribute and type once, so that the per-row walk reads one small
  // entry per column.
  struct Step {
    const DbvType *type;
    DbvType::PackedForm form;
    bool in_scratch;      // unpacked into the scratch row (no current column)
    uint16_t width;       // the type's width in a row
    int16_t offset;       // the value in a row of this version (packing)
    int16_t read_offset;  // the value when unpacking: in the current row, or
                          // in the scratch row when in_scratch
    // The packed size when PackInline packs the value: fixed, or for the
    // text forms the NUL (plus the text); 0 when the type's Pack must.
    uint16_t packed_size;
    // For a number or fixed-width column, the least packed size of it and
    // of the numbers and fixed-width columns right after it; 0 otherwise.
    uint32_t ahead;
  };
  // Appends to runs the walk of steps first to end-1 (PlanStored).
  bool PlanRuns(int first, int end, StoredPlan *plan,
                std::vector<StoredPlan::Run> *runs,
                std::vector<uint32_t> *step_run,
                std::vector<uint32_t> *step_offset) const;
  // Rebuilds steps_ from the attributes.
  void BuildSteps();
  // Packs row's columns from start up to before end, with one reservation
  // of room, when no type's own Pack is needed there, and for as long as no
  // value needs it; returns the first column not packed.
  int PackInline(const char *row, int start, int end, StrBuf *out) const;
  // PackRow for a layout whose every column PackInline packs, with
  // 0 <= key_count <= Count() and no write hook.
  bool PackRowInline(const char *row, int key_count, StrBuf *key, StrBuf *data,
                     Error *e) const;
  // One value of s's form (not the type's own Pack) at p, in room already
  // taken; the end of what was written, or null for a number the type's Pack
  // must pack.
  static char *PackValueAt(const Step &s, const char *value, char *p);
  // Packs the columns from s up to stop into out, in room for bound bytes
  // taken at once; answers the first column not packed (s itself when the
  // room cannot be one buffer).
  static const Step *PackRun(const char *row, const Step *s, const Step *stop,
                             uint64_t bound, StrBuf *out);
  // One column's value from p (avail bytes) into value; the bytes used, 0
  // when the value is cut short or malformed.
  static uint32_t UnpackValue(const Step &s, const char *p, uint32_t avail,
                              char *value);
  // UnpackStored's walk of the data part from column i to the end.
  bool UnpackData(const char *bytes, uint32_t length, int i, char *row) const;
  // Reads from *at the run of columns from s whose numbers are known to fit
  // (s->ahead bytes), up to and with the text or other column that ends
  // it or with an intv in its two-word form. Moves *at past what was read
  // and answers the next column, null for a value refused.
  static const Step *UnpackRun(const Step *s, const Step *stop, const char **at,
                               const char *bytes_end, char *row);
  // UnpackFields' walk; kLimited: stop before a column once limit bytes
  // were used; kScratch: some columns go to the scratch row.
  template <bool kLimited, bool kScratch>
  bool UnpackSteps(const char *bytes, uint32_t length, uint32_t limit, int *at,
                   int end, char *row, char *scratch) const;

  // WriteRow's walk; with mask_secrets, password columns put "******".
  void PutFields(char *row, DbGetPut *out, Error *e, bool mask_secrets) const;

  // A scratch row of this version (a spare one reset, or a new one).
  char *TakeScratch(bool start_values) const;
  void GiveScratch(char *row) const;
  // The address of attribute i's value for a current row and a scratch row.
  char *ValueAt(int i, char *row, char *scratch) const {
    const DbAttr &a = attrs_[i];
    return a.protoOffset >= 0 ? row + a.protoOffset : scratch + a.offset;
  }

  uint32_t version_ = 0;
  uint32_t release_level_ = 0;
  DbRecordIo *older_ = nullptr;
  int32_t missing_ = 0;
  RecordConverter up_ = nullptr;
  RecordConverter down_ = nullptr;
  RecordHook write_hook_ = nullptr;
  RecordHook read_hook_ = nullptr;
  mutable std::atomic<char *> spare_scratch_{nullptr};
  mutable std::atomic<char *> spare_copy_{nullptr};
  std::vector<Step> steps_;  // one per attribute, in attribute order
  // Per attribute: the index of the same-named column of the current layout
  // (-1 when it has none); the attribute's own index in a current layout.
  std::vector<int> current_index_;
  // Per column index i (0 to count): the packed_size sum and the number of
  // steps with packed_size 0 before step i.
  std::vector<uint32_t> sizes_before_;
  std::vector<uint32_t> others_before_;
  std::vector<int> text_steps_;  // the steps of the text forms, in order
};

// The key/value layout of small key/value files (the server's "tiny.db"):
// "DBkey" (plain key type) and "DBvalue" (plain octets type), a 48-byte row,
// version 0, and its key "DBkey". Built by static initialisers in that order
// and destroyed at exit; other static initialisers must not use them.
extern DbAttr DbKeyValueColumns[2];
extern DbRecordIo DbKeyValueRecordIo;
extern DbRecordDb DbKeyValueRecordDb;

#endif  // QF_DB_DBRECORDIO_H_
