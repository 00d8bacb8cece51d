// Joins of two query pipes.
//
// A DbPipeJoin reads two pipes, S1 and S2, that deliver rows in the order of
// the join's key, and merges them. The join kinds differ only in how they
// move the two sides and which rows they return, so no kind has code of its
// own: each is a short program of opcodes in the static table of DPJ, and
// DbPipeJoin::Get is the one interpreter of them all.
//
//   index  name       returns rows of  what it does
//       0  "Subst"    S2               for each S1 row the S2 rows with its
//                                      key (S2 positioned at each S1 key);
//                                      ends when either side ends
//       1  "Subst2"   S2               as "Subst", but goes on with the next
//                                      S1 row when S2 runs out, and
//                                      re-positions S2 when it lags behind S1
//       2  "Subst2a"  S2               as "Subst", but moves S1 forward to
//                                      S2's key when S1 lags
//       3  "Subst3"   S2               as "Subst", starting from S2's first
//                                      row
//       4  "Subst4"   S2               as "Subst2", but moves on to the next
//                                      S1 row when S2 lags behind S1
//       5  "Probe"    S1 + S2          every S1 row, with its first matching
//                                      S2 row or alone
//       6  "Unsorted" S1 + S2          as "Probe" for an S1 that may go
//                                      backwards: once it has, S2 is
//                                      re-positioned after unmatched rows too
//       7  "Full"     S1 + S2          both sides merged in key order: S1-only,
//                                      S2-only and combined rows
//       8  "Lookup"   S1               each S1 row that has a match
//       9  "Left"     S1               every S1 row; S2 is never read
//
// Rows of "S1 + S2" are laid out by a combined record made for the join:
// S1's columns, then S2's aligned behind them, starting at S2Offset(). A row
// returned from one side alone leaves the other side's part of the row as it
// was; LastReturn() says which part is the returned row's: 1 S1 alone, 2 S2
// alone, 3 both.
//
// The key text pairs S1's columns (left) with S2's (right), as for the
// comparing stages ("CHchange/CHchange"; DbKeyPairs::Parse). Both sources
// must deliver rows in that key's order (S1 may go backwards for "Unsorted").
// S1 must support Position when the join is positioned or its program moves
// S1 to S2's key; S2 when the program positions S2 at S1's key.
//
// A map check below the join that refuses a side
// (MsgDbPipe::kMapCheckRejected) is not an error of the join: the refusal is
// cleared, and the join goes on as "Left", returning the rest of S1's rows
// (none when S1 was the side refused). Rows of S2's layout cannot carry S1's
// rows: a join of that layout leaves the refusal in the Error. Every other
// error of a source ends Get with 0 and stays in the Error.
// Positioning a "Full" join is fatal ("Position against non-positionable
// pipe!"), as are the faults of the key text.
//
// A source without a record (a table pipe that got no table) leaves the join
// without one: it returns no rows.
//
// Ownership: the join owns both sources (deleting the join deletes the
// pipelines beneath it), its rows and its combined record, whose lifetime is
// the join's: rows of the combined layout must be freed before the join is
// deleted.
//
// Traces: with a trace label (SetTrace) every step of the program, the rows
// read and the rows returned are printed through the debug output.
//
// Thread rules: a join belongs to the thread that built it.
#ifndef QF_DB_DBPIPEJOIN_H_
#define QF_DB_DBPIPEJOIN_H_

#include <cstdint>

#include "db/dbpipe.h"
#include "db/dbrecord.h"
#include "foundation/error.h"

// The join kinds as static data: ten programs of 37 opcode slots each.
// Execution starts at slot 0; Position and Probe restart it at kRestart, and
// Compare jumps to the label that fits the two current rows. Every block
// ends in Compare or Done (checked when the table is built), so no block
// runs into the next label. Slots no label reaches hold 0.
class DPJ {
 public:
  enum Op : uint8_t {
    kProbe1 = 0,    // position S1 at S2's key, then Scan1
    kProbe2 = 1,    // position S2 at S1's key, then Scan2
    kProbe2x = 2,   // Probe2, once S1 has been seen going backwards
    kScan1 = 3,     // the next S1 row
    kScan2 = 4,     // the next S2 row
    kCheck1 = 5,    // notes whether S1 went backwards
    kCompare = 6,   // jumps by the validity and keys of both rows
    kReturn1 = 7,   // returns the row from S1 alone
    kReturn2 = 8,   // returns the row from S2 alone
    kReturn12 = 9,  // returns the row from both
    kDone = 10,     // ends Get; the next Get starts again at slot 0
  };
  static constexpr int kOpCount = 11;

  // Labels: the first slot of each block.
  enum Label : int {
    kStart = 0,             // when made, and after Done
    kRestart = 4,           // after Position or Probe
    kBothEnded = 8,         // neither side has a row; after Release
    kS2Only = 9,            // only S2 has a row
    kS1Only = 12,           // only S1 has a row
    kS1Below = 17,          // S1's key below S2's, or keys unavailable
    kKeysUnavailable = 22,  // S1's flags lack the key mask
    kS1Above = 27,          // S1's key above S2's
    kEqual = 31,            // equal keys
  };
  static constexpr int kSlots = 37;

  // Layout of the returned rows.
  enum Output : int32_t {
    kOutputS1 = 1,
    kOutputS2 = 2,
    kOutputCombined = 3,
  };

  enum KindIndex : int {
    kSubst = 0,
    kSubst2 = 1,
    kSubst2a = 2,
    kSubst3 = 3,
    kSubst4 = 4,
    kProbe = 5,
    kUnsorted = 6,
    kFull = 7,
    kLookup = 8,
    kLeft = 9,
  };
  static constexpr int kKindCount = 10;

  struct Kind {
    const char *name;
    int32_t output;  // Output
    uint8_t program[kSlots];
  };

  static const Kind kKinds[kKindCount];

  // "Probe1" ... "Done"; "?" for a value that is no opcode.
  static const char *OpName(int op);
};

class DbPipeJoin : public DbPipe, public DPJ {
 public:
  // Takes both sources (owned from here on); key_text pairs S1's columns
  // with S2's (faults are fatal).
  DbPipeJoin(DbPipe *s1, DbPipe *s2, const char *key_text, KindIndex kind);
  ~DbPipeJoin() override;

  // Runs the kind's program until it returns a row (1) or ends (0). Returns
  // 0 at once when *e is already set.
  int Get(char *row, Error *e) override;
  // Makes the next Get start from S1 at row's key: row is a row of
  // Record(); for rows of S2's layout the key is carried over to S1's. Fatal
  // for "Full".
  void Position(const char *row) override;
  // Probes S1 with key_row (S1 must be a probing stage) and restarts.
  void Probe(const char *key_row) override;
  // Releases S1, then S2; the next Get returns 0 without reading.
  void Release() override;
  // 1 when S1's and S2's answers add up to more than 1.
  int CountQuery() override;
  // S1's answer.
  const MessageId *Why(int wanted) override;

  // The kind in use ("Left" after a map check refused a side).
  const Kind &KindInUse() const { return *kind_; }
  // 1 S1 alone, 2 S2 alone, 3 both (also before the first row).
  int LastReturn() const { return last_return_; }
  // Where S2's first column starts in a combined row (output 3).
  int S2Offset() const { return s2_offset_; }

 private:
  // The buffers S1 and S2 read into for a Get into row.
  char *S1Row(char *row) const;
  char *S2Row(char *row) const;

  // One step each; opcodes that return or end are handled in Get.
  // Probe1 and Probe2 answer whether they positioned their side, after
  // which the side is read.
  bool Probe1(const char *s2_row);
  bool Probe2(const char *s1_row);
  void Scan1(char *s1_row, Error *e);
  void Scan2(char *s2_row, Error *e);
  void Check1(const char *s1_row);
  void Compare(const char *s1_row, const char *s2_row);
  // Whether S1's last return holds every bit of the key mask (always, while
  // no mask is set).
  bool KeysAvailable();
  // Copies from_column's value in from_row into the output tag column of
  // row, when tag columns are set.
  void CopyTag(char *row, const DbAttr *from_column,
               const char *from_row) const;
  // Counts and traces a returned row; returns 1.
  int Returned(const char *row);

  const DbRecord &S1Record() const { return *s1_->Record(); }
  const DbRecord &S2Record() const { return *s2_->Record(); }

  const Kind *kind_;
  // The kind's output when made: the layout of the rows for good.
  const int32_t output_;
  int32_t pc_ = kStart;
  int32_t last_return_ = 3;
  int32_t s1_valid_ = 1;
  int32_t s2_valid_ = 1;
  DbPipe *s1_;
  DbPipe *s2_;
  // S1's position row (S1's read buffer too for output 2).
  char *s1_position_row_ = nullptr;
  // S2's position row (S2's read buffer too for output 1).
  char *s2_row_ = nullptr;
  int32_t s2_offset_ = 0;
  // Added to a combined row to reach S2's part: the S2 offset less the
  // offset of S2's first column in S2's own rows.
  int32_t s2_shift_ = 0;
  int32_t out_of_order_ = 0;
  // "Unsorted" only: the S1 row seen before the current one.
  char *previous_s1_row_ = nullptr;
  DbKeyPairs pairs_;
  // The three settings below have no setter: the programs run as if unset.
  int32_t key_mask_ = 0;
  DbKeyPairs *second_pairs_ = nullptr;  // owned
  const DbAttr *tag_s1_ = nullptr;
  const DbAttr *tag_s2_ = nullptr;
  const DbAttr *tag_out_ = nullptr;
  // The combined layout (output 3), else null; owned.
  DbRecord *combined_ = nullptr;
};

#endif  // QF_DB_DBPIPEJOIN_H_
