// Message table of the quillfuse program's entry point (texts and codes are
// fixed: scripts and users match on them).
#ifndef QF_TOOL_MSGQUILLFUSE_H_
#define QF_TOOL_MSGQUILLFUSE_H_

#include "foundation/error.h"

class MsgQuillfuse {
 public:
  // The usage text: an info message that carries nothing but its severity,
  // so that reporting it never counts as a failure.
  static const MessageId kUsage;
  // A number option (-o, -v, -C) whose value is not a whole decimal number,
  // or is one outside the option's range.
  static const MessageId kOptionNotNumber;
  static const MessageId kOptionOutOfRange;
  // A letter or word option (-t, -S, -c, -j, -u, -s) whose value is not one
  // it takes; an option given twice with values that decide differently.
  static const MessageId kOptionBadValue;
  static const MessageId kOptionGivenTwice;
  // A root given as an empty argument (an unset variable): no folder.
  static const MessageId kRootArgumentEmpty;
  // A relative root while the current folder cannot be named (it was
  // removed): nothing to resolve it against.
  static const MessageId kRelativeRootNoCurrentDir;
  // The thread that takes interrupts could not start: the run is refused
  // before it writes anything.
  static const MessageId kNoInterruptWatcher;
  // A table rule names a column its table lacks: one message for each of
  // the 19 renumbering suffixes, the suffix written into its text, so that
  // the messages of several missing columns in one error each name their
  // own (the arguments of an error's messages share one set of names).
  static const MessageId kNoRenumberField[19];

  // Opening the roots and loading the counters.
  static const MessageId kOutputHasDatabase;
  static const MessageId kMissingChangeCounters;
  // Refusals of the roots before anything is written, and the last line of
  // a run that failed after it began writing the output.
  static const MessageId kOutputInUse;
  static const MessageId kSameRoot;
  static const MessageId kOutputIncomplete;
  static const MessageId kOutputHoldsLink;
  static const MessageId kOutputEntryInTheWay;
  static const MessageId kSourceInsideOutput;
  // An interrupt (SIGINT), a request to end (SIGTERM, SIGHUP) or another
  // signal taken as one stopped the run.
  static const MessageId kRunInterrupted;
  // Memory ran out: the run ends as after any failure.
  static const MessageId kOutOfMemory;
  // An interrupt that came once the output root was whole and written out.
  static const MessageId kOutputFinished;
  // Which root and table a failure of the database engine came from, and
  // which source a failure to open it was met in.
  static const MessageId kSourceTableFailed;
  static const MessageId kSourceRootFailed;
  // Table files a source lacks at its upgrade level: a warning, as the
  // tables are read as empty.
  static const MessageId kMissingTableFiles;
  static const MessageId kOutputTableFailed;
  // The output's rejects journal could not be made.
  static const MessageId kOutputFileFailed;
  // A file the run wrote is no longer the one at its name in the output
  // root when the run ends.
  static const MessageId kOutputFileReplaced;
  // Checks of change numbers and of where the summary's archive goes.
  static const MessageId kChangeNumberTooLarge;
  static const MessageId kCounterTooLarge;
  static const MessageId kSummaryNumberTooLarge;
  static const MessageId kCounterOverflows;
  static const MessageId kSummaryArchiveOutside;
  // The depot "depot" the summary's map file would go in is of a type
  // that holds no such file.
  static const MessageId kSummaryDepotType;

  // The renumbering trees.
  static const MessageId kTreeDuplicateKey;
  static const MessageId kTreeCannotRotate;
  static const MessageId kTreeAlreadyBalanced;
  static const MessageId kTreeBadIterator;

  // Missing mappings: warnings, so that the row is rejected and the run goes
  // on.
  static const MessageId kNoChangeMapping;
  static const MessageId kNoJobMapping;
  static const MessageId kNoTraitLotMapping;

  // A depot file both sources hold: the revision merge ends there.
  static const MessageId kBothContainFile;

  // The pre-merge checks: names both sources hold that cannot be merged,
  // one line per conflicting row and one summary per check.
  static const MessageId kUserConflict;
  static const MessageId kDomainConflict;
  static const MessageId kDomainConflicts;
  static const MessageId kServerConflict;
  static const MessageId kServerConflicts;
  static const MessageId kKeyConflict;
  static const MessageId kKeyConflicts;
  static const MessageId kPropertyConflict;
  static const MessageId kPropertyConflicts;
  static const MessageId kLdapConflict;
  static const MessageId kLdapConflicts;
  static const MessageId kChangeIdentityConflict;
  static const MessageId kChangeIdentityConflicts;
  static const MessageId kRemoteConflict;
  static const MessageId kRemoteConflicts;
  static const MessageId kRepoConflict;
  static const MessageId kRepoConflicts;
  static const MessageId kDepotTypeConflict;
  static const MessageId kDepotConflicts;
  static const MessageId kPreMergeChecksFailed;

  // The data and compatibility checks: sources or options that cannot be
  // merged. Messages with %dataType% fill both places from one argument.
  static const MessageId kVersionMismatch;
  static const MessageId kUnicodeMismatch;
  static const MessageId kConfigDataPresent;
  static const MessageId kOffsetOnlyData;
  static const MessageId kOffsetOrAppendOnlyData;
  static const MessageId kDataConflict;
  static const MessageId kUnloadDepotNames;
  static const MessageId kReviewDataMissing;
  static const MessageId kReviewDataNotMerged;
  // After the tables: the rows of the code-review data -sl or -sr left out
  // of the merge.
  static const MessageId kUntakenReviewRowsRejected;
  // After the tables: the code-review records and index entries that went
  // with the jobs of the side -jl or -jr leaves out.
  static const MessageId kUntakenJobReviewRowsRejected;
  // After the tables: the job rows, texts, fixes and index entries of the
  // side -jl or -jr leaves out.
  static const MessageId kUntakenJobRowsRejected;
  // After the tables: the code-review properties that every -s option
  // leaves out of the merge.
  static const MessageId kReviewPropertiesRejected;
  // After the tables: the attachment records whose files left with their
  // depot, and their index entries.
  static const MessageId kLeavingAttachmentRowsRejected;
  // -t append with -sr or -sb: the right side's numbers do not move by one
  // amount, which the code-review records would need.
  static const MessageId kReviewAppendNotPlain;
  static const MessageId kJobSpecConflict;
  static const MessageId kJobNamingScheme;

  // The offset merge: counters whose offset does not fit the 32-bit
  // numbers of changelists and jobs.
  static const MessageId kOffsetTooLarge;
  // Under -o 0 a right row that meets a left row of the same key is
  // rejected rather than written over it; the run ends with the count.
  static const MessageId kChangeCollision;
  static const MessageId kJobCollision;
  static const MessageId kRowCollision;
  static const MessageId kCollisionsRejected;
  // A job name both sides hold and keep: the right job's rows are rejected
  // rather than written over the left job's.
  static const MessageId kJobNameClash;
  // A right entity taken out of the merge takes every right row that names
  // it along; a job whose name in the merge is another job's is one.
  static const MessageId kJobNameCollision;
  static const MessageId kRowOfRejectedChange;
  static const MessageId kRowOfRejectedJob;
  static const MessageId kRowOfRejectedTraitLot;
  static const MessageId kJobNameCollisionsRejected;
  static const MessageId kRowOfDroppedRevision;
  static const MessageId kJobNamesMeet;
  // A label whose "@N" no changelist of its side can stand for (the side
  // has none) leaves with its rows; the run ends with their count.
  static const MessageId kLabelNamesNoChange;
  static const MessageId kLabelRowsRejected;
  // A key both sides hold with other values, which no option decides: the
  // right row is written over the left one, and the left one goes to the
  // rejects journal; the run ends with the count.
  static const MessageId kRowReplaced;
  static const MessageId kRowsReplaced;
  // The same for right rows that a left row of their key replaced: a
  // configuration row of the chosen right side under a name the left
  // side's rows are renamed to, a field code counter smaller than the
  // left side's.
  static const MessageId kRightRowsReplaced;
  // After the tables: the rows of a table the merge does not take and no
  // re-run upgrade step rebuilds.
  static const MessageId kUntakenTableRowsRejected;
  // The same for configuration history rows of a run where neither side
  // holds configuration rows, so that no side was chosen to take it from.
  static const MessageId kConfigHistoryRejected;
  // The same for graph index rows when both sides hold them: index ids are
  // handed out per server, and the merge does not combine two series.
  static const MessageId kGraphIndexRejected;
  // Users both sides hold: the other side's record and rows went to the
  // rejects journal, counted at the end of the run.
  static const MessageId kUserRowsRejected;
  // A change number a stream, template or stored view row keeps without a
  // mapping that a change of the output has: the row is written, and named.
  static const MessageId kKeptChangeMeetsChange;
  // A change, job number, traitlot or counter of the merged database past
  // the largest number a server of default settings takes: the offset
  // given with -o makes it, or the sources' own numbers do.
  static const MessageId kOffsetPastLimit;
  static const MessageId kNumberPastLimit;
  // Depot files both sources hold, found before anything is written: the
  // count and the first few, one a line.
  static const MessageId kBothContainFiles;
  // Both sources hold the map file of an earlier merge: the right side's
  // rows of it went to the rejects journal, counted by table.
  static const MessageId kRightMapFileRejected;
};

#endif  // QF_TOOL_MSGQUILLFUSE_H_
