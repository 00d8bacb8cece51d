/*
 * Defines the message table of the quillfuse program: each MessageId pairs a code built by
 * MessageCode from a severity and four numbers with a text whose %name% placeholders are filled by
 * name from the arguments of the error it goes into. Every definition is constinit, so the whole
 * table is constant-initialized before any code runs, and no other static initializer can see a
 * message still unset. The messages come in stages: command-line and root refusals, failures of
 * tables and trees, per-row rejections with end-of-run counts, pre-merge conflict checks,
 * compatibility checks, and number limits.
 */
#include "tool/msgquillfuse.h"

// The text is laid out for an 80-column terminal; two of its lines end in a
// blank that users' scripts have always seen, so it is kept as it is.
// clang-format off
constinit const MessageId MsgQuillfuse::kUsage = {
    MessageCode(kSeverityInfo, 0, 0, 0, 0),
    "\n"
    "Usage:\n"
    "\n"
    "  quillfuse -t type [-o offset] [-C n] [-cl | -cr] [-jl | -jr]\n"
    "            [-ul | -ur] [-v level ] [-V -h] [-S option] [-f]\n"
    "            [ -sl | -sr | -sb | -sz ]\n"
    "            left-ZQROOT right-ZQROOT output-ZQROOT\n"
    "\n"
    "  -t type     - Type of merge to perform. Supported merge types are:\n"
    "\n"
    "                   merge (simple, time-based merge)\n"
    "                   append\n"
    "                   offset\n"
    "\n"
    "  -o offset   - For merge type offset, an additional offset value may\n"
    "                be specified.\n"
    "\n"
    "  -C n        - Force case-sensitive (n=0), case-insensitive (n=1)\n"
    "                or 'hybrid' (n=2) ordering. Changing modes will\n"
    "                corrupt anything other than an empty database.\n"
    "                Note that all databases must use the same ordering.\n"
    "\n"
    "  -cl         - Take server configuration data from left-ZQROOT.\n"
    "\n"
    "  -cr         - Take server configuration data from right-ZQROOT.\n"
    "\n"
    "  -f          - Force: blast through metadata conflicts to get the\n"
    "                merge done, instead of refusing. Conflicts are resolved\n"
    "                automatically, favoring the left-ZQROOT: for a client-vs-\n"
    "                depot domain clash the depot is kept; for any other\n"
    "                domain, depot (including duplicate spec/unload and other\n"
    "                singleton depots), server, remote, key, property or LDAP\n"
    "                clash the left entity is kept and the right is blasted;\n"
    "                unloaded client/stream data is dropped. With no -ul/-cl,\n"
    "                user and configuration selection default to the left.\n"
    "                Every forced action is written to quillfuse-force.log in\n"
    "                the output ZQROOT and summarized on stdout. Use only with\n"
    "                non-production, disposable copies of the source ZQROOTs:\n"
    "                -f may need to modify the data sets to make the merge\n"
    "                succeed.\n"
    "\n"
    "  -h          - Help (this message)\n"
    "\n"
    "  -jl         - Take job data only from left-ZQROOT. By default\n"
    "                job data is taken from both sources if they are\n"
    "                compatible.\n"
    "\n"
    "  -jr         - Take job data only from right-ZQROOT. By default\n"
    "                job data is taken from both sources if they are\n"
    "                compatible.\n"
    "\n"
    "  -S option  - Write summary change, supported options are:\n"
    "                  'none' to disable writing summary change.\n"
    "                  'next' to write the summary change at the \n"
    "                        next available change ID.\n"
    "                  'offset' to write the summary change at an offset\n"
    "                        from the last change ID.\n"
    "                'offset' is the default behavior if -S is not used.\n"
    "\n"
    "  -sl        - Take vetra data from the left.\n"
    "  -sr        - Take vetra data from the right.\n"
    "  -sb        - Merge vetra data from both sides. (default)\n"
    "  -sz        - Remove any vetra data. \n"
    "\n"
    "  -ul         - Take conflicting user data from left-ZQROOT.\n"
    "\n"
    "  -ur         - Take conflicting user data from right-ZQROOT.\n"
    "\n"
    "  -v level    - Set verbosity level\n"
    "\n"
    "  -V          - Print version and exit\n"
    "\n"};
// clang-format on

// Option values the command line refuses before anything is written.
constinit const MessageId MsgQuillfuse::kOptionNotNumber = {
    MessageCode(kSeverityError, 2, 1, 7, 995),
    "Option %option% takes a whole decimal number, not '%value%'."};
// Both bounds are arguments, so each number option passes its own range. For -C, whose usage text
// names 0, 1 and 2, '-C 3' would read "from 0 to 2, not 3".
constinit const MessageId MsgQuillfuse::kOptionOutOfRange = {
    MessageCode(kSeverityError, 4, 1, 7, 996),
    "Option %option% takes a number from %min% to %max%, not %value%."};
// %values% is one argument holding the whole list of accepted values. For -S that list is none,
// next and offset, as the usage text gives them.
constinit const MessageId MsgQuillfuse::kOptionBadValue = {
    MessageCode(kSeverityError, 3, 1, 7, 945),
    "Option %option% takes %values%, not '%value%'."};
// %first% and %second% are quoted in the order the values were given. So '-jl -jr' names 'jl'
// first and 'jr' second.
constinit const MessageId MsgQuillfuse::kOptionGivenTwice = {
    MessageCode(kSeverityError, 3, 1, 7, 946),
    "Option %option% is given twice, as '%first%' and as '%second%'."};
// A single argument, %side%, names which root was empty, so one text serves every positional root.
constinit const MessageId MsgQuillfuse::kRootArgumentEmpty = {
    MessageCode(kSeverityError, 1, 1, 7, 997),
    "The %side% root is an empty argument: name its folder."};
// %reason% carries why the current folder could not be named. The text offers both ways out: give
// an absolute root, or run from a folder that exists.
constinit const MessageId MsgQuillfuse::kRelativeRootNoCurrentDir = {
    MessageCode(kSeverityError, 3, 1, 7, 950),
    "The %side% root %root% is a relative path, but the current folder "
    "cannot be found (%reason%): give the root as an absolute path or run "
    "quillfuse from a folder that exists."};
// Error severity with one argument. The text itself tells the user that nothing was written, so no
// cleanup of the output is asked for.
constinit const MessageId MsgQuillfuse::kNoInterruptWatcher = {
    MessageCode(kSeverityError, 1, 1, 7, 951),
    "The thread that takes interrupts could not start (%reason%): the run "
    "stops before writing anything, as a signal would otherwise end it "
    "half-way."};

namespace {
// All 19 renumbering messages share this one code, so only the text, which names the column, tells
// them apart. The second and fifth entries both read 'key', so the array index, not the text,
// tells which column of the table is meant.
constexpr uint32_t kNoFieldCode = MessageCode(kSeverityError, 1, 1, 7, 203);
}  // namespace

// In the order of the renumbering column table.
constinit const MessageId MsgQuillfuse::kNoRenumberField[19] = {
    {kNoFieldCode, "No 'change' field in %tableName% records."},
    {kNoFieldCode, "No 'traitlot' field in %tableName% records."},
    {kNoFieldCode, "No 'key' field in %tableName% records."},
    {kNoFieldCode, "No 'job' field in %tableName% records."},
    {kNoFieldCode, "No 'key' field in %tableName% records."},
    {kNoFieldCode, "No 'value' field in %tableName% records."},
    {kNoFieldCode, "No 'text' field in %tableName% records."},
    {kNoFieldCode, "No 'word' field in %tableName% records."},
    {kNoFieldCode, "No 'copychg' field in %tableName% records."},
    {kNoFieldCode, "No 'mergechg' field in %tableName% records."},
    {kNoFieldCode, "No 'highchg' field in %tableName% records."},
    {kNoFieldCode, "No 'workchange' field in %tableName% records."},
    {kNoFieldCode, "No 'shelf' field in %tableName% records."},
    {kNoFieldCode, "No 'fromchange' field in %tableName% records."},
    {kNoFieldCode, "No 'basechange' field in %tableName% records."},
    {kNoFieldCode, "No 'startfromchange' field in %tableName% records."},
    {kNoFieldCode, "No 'endfromchange' field in %tableName% records."},
    {kNoFieldCode, "No 'starttochange' field in %tableName% records."},
    {kNoFieldCode, "No 'endtochange' field in %tableName% records."},
};

// This is the first of the four tree messages. They differ in severity: this one and the
// bad-iterator message are errors, the rotation one is fatal, and the balance one is only a
// warning.
constinit const MessageId MsgQuillfuse::kTreeDuplicateKey = {
    MessageCode(kSeverityError, 0, 1, 7, 10), "Can't insert duplicate key."};

// Fatal, with %side% naming which child of the node was null when the rotation was asked for.
constinit const MessageId MsgQuillfuse::kTreeCannotRotate = {
    MessageCode(kSeverityFatal, 1, 33, 7, 2),
    "Cannot rotate: NULL %side% subtree."};

// The only warning among the tree messages. A balance request on a tree that is already balanced
// is reported rather than treated like a broken tree.
constinit const MessageId MsgQuillfuse::kTreeAlreadyBalanced = {
    MessageCode(kSeverityWarning, 0, 33, 7, 50), "Tree already balanced!"};

constinit const MessageId MsgQuillfuse::kTreeBadIterator = {
    MessageCode(kSeverityError, 0, 33, 7, 10), "Bad iterator stack."};

// This is the first of three warnings that share one shape: what had no mapping, then %dbName%,
// then "Rejecting.". Unlike the later row messages, they name the database through %dbName% rather
// than %root%.
constinit const MessageId MsgQuillfuse::kNoChangeMapping = {
    MessageCode(kSeverityWarning, 2, 1, 7, 401),
    "No mapping for change %change% in database %dbName%. Rejecting."};

constinit const MessageId MsgQuillfuse::kNoJobMapping = {
    MessageCode(kSeverityWarning, 2, 1, 7, 402),
    "No mapping for job %jobName% in database %dbName%. Rejecting."};

constinit const MessageId MsgQuillfuse::kNoTraitLotMapping = {
    MessageCode(kSeverityWarning, 2, 1, 7, 403),
    "No mapping for traitLot %traitLot% in database %dbName%. Rejecting."};

// Fatal, with the one file name set off by a blank line and two tabs. kBothContainFiles (below) is
// the counted form that lists several names.
constinit const MessageId MsgQuillfuse::kBothContainFile = {
    MessageCode(kSeverityFatal, 1, 1, 7, 104),
    "Can't merge these databases! Both contain a file called:\n\n\t\t"
    "%depotFile%\n"};

// Fatal, with one argument. The output path must not already hold a database before the run writes
// its own.
constinit const MessageId MsgQuillfuse::kOutputHasDatabase = {
    MessageCode(kSeverityFatal, 1, 1, 7, 101),
    "Output path %path% already contains a database!"};

// The output root is the run's alone, and no root is two of the three.
constinit const MessageId MsgQuillfuse::kOutputInUse = {
    MessageCode(kSeverityFatal, 1, 1, 7, 981),
    "Output path %path% is in use by another run of quillfuse!"};
// %roles% names the two clashing roles in one argument, so the text reads, for example, "The left
// and right roots A and B are the same directory!".
constinit const MessageId MsgQuillfuse::kSameRoot = {
    MessageCode(kSeverityFatal, 3, 1, 7, 982),
    "The %roles% roots %path% and %otherPath% are the same directory!"};
// Error, not fatal, and it asks for the output to be removed before a re-run. A partly written
// output root is left for the user to clear rather than reused.
constinit const MessageId MsgQuillfuse::kOutputIncomplete = {
    MessageCode(kSeverityError, 1, 1, 7, 985),
    "Output path %outputRoot% is incomplete: remove it before running "
    "quillfuse again."};
// Nothing is ever written through a link, so an output root holding one
// is refused rather than half-merged.
constinit const MessageId MsgQuillfuse::kOutputHoldsLink = {
    MessageCode(kSeverityFatal, 2, 1, 7, 988),
    "Output path %path% holds the symbolic link %entry%: an output root "
    "must hold no links."};
// The run's folders and files are made where it needs them, so an entry of
// another kind there is refused before the run begins, not met at its end.
constinit const MessageId MsgQuillfuse::kOutputEntryInTheWay = {
    MessageCode(kSeverityFatal, 3, 1, 7, 931),
    "Output path %path% holds %entry% where the run must make a %kind% of "
    "its own."};
// Sources are only read, so none may lie where the run writes.
constinit const MessageId MsgQuillfuse::kSourceInsideOutput = {
    MessageCode(kSeverityFatal, 3, 1, 7, 933),
    "The %side% root %path% lies inside the output root %outputRoot%: "
    "sources are only read, so none may lie inside the output root."};
// %signal% is the signal's name as one argument, e.g. SIGINT, SIGTERM or SIGHUP. The same text
// covers interrupts and requests to end.
constinit const MessageId MsgQuillfuse::kRunInterrupted = {
    MessageCode(kSeverityFatal, 1, 1, 7, 960),
    "The run was interrupted by %signal%."};
constinit const MessageId MsgQuillfuse::kOutOfMemory = {
    MessageCode(kSeverityFatal, 0, 39, 7, 998), "The run ran out of memory."};
// Error, not fatal, unlike kRunInterrupted. The output named by %outputRoot% is complete and
// usable even though the run was stopped.
constinit const MessageId MsgQuillfuse::kOutputFinished = {
    MessageCode(kSeverityError, 1, 1, 7, 999),
    "Output path %outputRoot% is whole: the merge had finished and was "
    "written out before the run was stopped."};
// %side% and %root% place the failure, and %table% names the table whose read failed.
constinit const MessageId MsgQuillfuse::kSourceTableFailed = {
    MessageCode(kSeverityError, 3, 1, 7, 964),
    "Reading table %table% of the %side% database %root% failed."};
// The same two arguments as kSourceTableFailed, without a table: the failure came while opening
// the source as a whole.
constinit const MessageId MsgQuillfuse::kSourceRootFailed = {
    MessageCode(kSeverityError, 2, 1, 7, 935),
    "Opening the %side% database %root% failed."};
// A warning with four arguments. %tables% holds the whole list of missing files as one argument,
// and %level% is the source's upgrade level that calls for them.
constinit const MessageId MsgQuillfuse::kMissingTableFiles = {
    MessageCode(kSeverityWarning, 4, 1, 7, 936),
    "The %side% database %root% lacks table files a database at upgrade "
    "level %level% holds: %tables%. They are merged as empty tables."};
// The output's counterpart of kSourceTableFailed. There is no %side% here, since only one output
// root exists.
constinit const MessageId MsgQuillfuse::kOutputTableFailed = {
    MessageCode(kSeverityError, 2, 1, 7, 965),
    "Writing table %table% of database %root% failed."};
// %file% names the file of the output root that could not be written, such as the rejects journal.
constinit const MessageId MsgQuillfuse::kOutputFileFailed = {
    MessageCode(kSeverityError, 2, 1, 7, 930),
    "Writing file %file% of database %root% failed."};
// Error severity. The file was written but is no longer found as it was when the run ends.
constinit const MessageId MsgQuillfuse::kOutputFileReplaced = {
    MessageCode(kSeverityError, 2, 1, 7, 932),
    "File %file% of database %root% was removed or replaced during the "
    "run."};

// Numbers that leave no room for the summary changelist, and a summary
// archive that would be written outside the output root.
constinit const MessageId MsgQuillfuse::kChangeNumberTooLarge = {
    MessageCode(kSeverityError, 2, 1, 7, 983),
    "Change %change% of database %root% is too large to merge: change "
    "numbers must stay below 9223372036854775806."};
// Its bound, 9223372036854775806, is the same number kChangeNumberTooLarge gives. It is one above
// the bound that kCounterOverflows gives for a merged counter, so these numbers are literals that
// must be edited together by hand.
constinit const MessageId MsgQuillfuse::kCounterTooLarge = {
    MessageCode(kSeverityError, 3, 1, 7, 984),
    "Counter %counter% of database %root% is %value%, too large to merge: "
    "counters must stay below 9223372036854775806."};
// %change% is the highest change number in use. The text reports that no number above it is left
// for the summary changelist.
constinit const MessageId MsgQuillfuse::kSummaryNumberTooLarge = {
    MessageCode(kSeverityError, 2, 1, 7, 986),
    "No change number above %change% is left for the summary changelist in "
    "%root%."};
// Four arguments: this side's value and the other side's. Each value may pass the single-counter
// check alone and still fail when the two are merged.
constinit const MessageId MsgQuillfuse::kCounterOverflows = {
    MessageCode(kSeverityError, 4, 1, 7, 963),
    "Counter %counter% of database %root% is %value%, too large to merge "
    "with the other side's %otherValue%: the merged counter would pass "
    "9223372036854775805."};
// %depot% and %map% quote the depot and its map as they stand. The text points to -S none, which
// writes no summary changelist and so no archive.
constinit const MessageId MsgQuillfuse::kSummaryArchiveOutside = {
    MessageCode(kSeverityError, 3, 1, 7, 987),
    "The summary changelist's archive would be written outside the output "
    "root %root%: depot '%depot%' maps its files to '%map%'. Use -S none "
    "to merge without the summary changelist."};

// Offers the same -S none way out as kSummaryArchiveOutside. %type% is the depot's actual type,
// which the text compares with the local type it needs.
constinit const MessageId MsgQuillfuse::kSummaryDepotType = {
    MessageCode(kSeverityError, 3, 1, 7, 943),
    "The summary changelist's map file cannot be stored in depot '%depot%' "
    "of %root%: it is a depot of type %type%, and only a local depot holds "
    "it. Use -S none to merge without the summary changelist."};

// No arguments: the message does not say which source lacks the counters.
constinit const MessageId MsgQuillfuse::kMissingChangeCounters = {
    MessageCode(kSeverityError, 0, 1, 7, 222),
    "Source servers have missing change counters, aborting merge."};

namespace {
// Fixes the error severity and the two middle fields shared by the conflict messages, so each of
// them gives only its argument count and number. For example, Conflict(3, 201) is
// MessageCode(kSeverityError, 3, 1, 7, 201).
constexpr uint32_t Conflict(int argc, int number) {
  // A constexpr function, so its result is a constant expression and the constinit definitions
  // below may use it.
  return MessageCode(kSeverityError, argc, 1, 7, number);
}
}  // namespace

// Built directly rather than through Conflict, because it is fatal and Conflict always gives error
// severity. Its text names -ul and -ur as the way past the clash.
constinit const MessageId MsgQuillfuse::kUserConflict = {
    MessageCode(kSeverityFatal, 0, 1, 7, 106),
    "The servers being merged contain conflicting user names! Either resolve\n"
    "\tthe conflicts or specify which database to take conflicting user data \n"
    "\tfrom by supplying the -ul or -ur option on the quillfuse command "
    "line.\n"};

// A per-row line with three arguments: the domain name and the type it has on each side.
// kDomainConflicts, with no arguments, closes the check.
constinit const MessageId MsgQuillfuse::kDomainConflict = {
    Conflict(3, 201),
    "Domain conflict: '%domain%' (%leftDomType% vs. %rightDomType%)"};
constinit const MessageId MsgQuillfuse::kDomainConflicts = {
    Conflict(0, 205),
    "Source servers have domain conflicts and cannot be merged."};
// From here on, each kind of conflict has a per-row message and a summary with no arguments. Their
// numbers run in pairs, from 206 and 207 for server specifications to 220 and 221 for depots.
constinit const MessageId MsgQuillfuse::kServerConflict = {
    Conflict(4, 206),
    "Server specification conflict: (%leftServerID% vs. %rightServerID%)"};
constinit const MessageId MsgQuillfuse::kServerConflicts = {
    Conflict(0, 207),
    "Source servers have server specification conflicts and cannot be "
    "merged."};
// Row message 208 of the key pair; its summary is 209 just below.
constinit const MessageId MsgQuillfuse::kKeyConflict = {
    Conflict(4, 208), "Key conflict: (%leftName% vs. %rightName%)"};
constinit const MessageId MsgQuillfuse::kKeyConflicts = {
    Conflict(0, 209),
    "Source servers have key conflicts and cannot be merged."};
// Row message 210 of the property pair; its summary is 211.
constinit const MessageId MsgQuillfuse::kPropertyConflict = {
    Conflict(4, 210), "Property conflict: (%leftName% vs. %rightName%)"};
constinit const MessageId MsgQuillfuse::kPropertyConflicts = {
    Conflict(0, 211),
    "Source servers have property conflicts and cannot be merged."};
// Row message 212 of the LDAP pair; its summary is 213.
constinit const MessageId MsgQuillfuse::kLdapConflict = {
    Conflict(4, 212),
    "LDAP specification conflict: (%leftName% vs. %rightName%)"};
constinit const MessageId MsgQuillfuse::kLdapConflicts = {
    Conflict(0, 213),
    "Source servers have LDAP specification conflicts and cannot be merged."};
// Row message 214 of the ChangeIdentity pair; its summary is 215.
constinit const MessageId MsgQuillfuse::kChangeIdentityConflict = {
    Conflict(4, 214),
    "ChangeIdentity conflict: (%leftName% vs. %rightName%)"};
constinit const MessageId MsgQuillfuse::kChangeIdentityConflicts = {
    Conflict(0, 215),
    "Source servers have ChangeIdentity conflicts and cannot be merged."};
// Row message 216 of the Remote pair; its summary is 217.
constinit const MessageId MsgQuillfuse::kRemoteConflict = {
    Conflict(4, 216),
    "Remote specification conflict: (%leftName% vs. %rightName%)"};
constinit const MessageId MsgQuillfuse::kRemoteConflicts = {
    Conflict(0, 217),
    "Source servers have Remote specification conflicts and cannot be "
    "merged."};
// Row message 218 of the Repo pair; its summary is 219.
constinit const MessageId MsgQuillfuse::kRepoConflict = {
    Conflict(4, 218),
    "Repo specification conflict: (%leftName% vs. %rightName%)"};
constinit const MessageId MsgQuillfuse::kRepoConflicts = {
    Conflict(0, 219),
    "Source servers have Repo specification conflicts and cannot be merged."};
// The row message speaks of a depot type clash, while its summary (221) speaks of depot
// specification conflicts in general.
constinit const MessageId MsgQuillfuse::kDepotTypeConflict = {
    Conflict(4, 220), "Depot type conflict: (%leftName% vs. %rightName%)"};
constinit const MessageId MsgQuillfuse::kDepotConflicts = {
    Conflict(0, 221),
    "Source servers have Depot specification conflicts and cannot be "
    "merged."};
// %count% is the number of checks that failed, not the number of conflicting rows. The per-row and
// summary lines above give the detail.
constinit const MessageId MsgQuillfuse::kPreMergeChecksFailed = {
    Conflict(1, 223),
    "%count% pre-merge check(s) failed. See the errors above. Aborting "
    "merge."};

// %offset% is the offset the counters would need. The header ties its limit to the 32-bit numbers
// of changelists and jobs.
constinit const MessageId MsgQuillfuse::kOffsetTooLarge = {
    MessageCode(kSeverityError, 1, 1, 7, 990),
    "Change or job counters of the source servers are too large for an "
    "offset merge: the offset would be %offset%."};

// The first of four warnings for -o 0: three per-row messages (change, job, other row), then one
// count at the end of the run.
constinit const MessageId MsgQuillfuse::kChangeCollision = {
    MessageCode(kSeverityWarning, 2, 1, 7, 991),
    "Change %change% of database %root% collides with the other side under "
    "-o 0. Rejecting."};
constinit const MessageId MsgQuillfuse::kJobCollision = {
    MessageCode(kSeverityWarning, 2, 1, 7, 992),
    "Job %job% of database %root% collides with the other side under -o 0. "
    "Rejecting."};
// %table% names the table, since a plain row has no number of its own to report.
constinit const MessageId MsgQuillfuse::kRowCollision = {
    MessageCode(kSeverityWarning, 2, 1, 7, 993),
    "A %table% row of database %root% collides with the other side under "
    "-o 0. Rejecting."};
// %count% counts every right row that collided, whatever its table, and points to rejects.jnl.
constinit const MessageId MsgQuillfuse::kCollisionsRejected = {
    MessageCode(kSeverityWarning, 1, 1, 7, 994),
    "%count% row(s) of the right side collided with left rows under -o 0 "
    "and were written to rejects.jnl."};
// Three arguments: the job, its database and the table whose row is rejected. Only that row goes,
// not the run.
constinit const MessageId MsgQuillfuse::kJobNameClash = {
    MessageCode(kSeverityWarning, 3, 1, 7, 980),
    "Job %job% of database %root% has the name of a job of the other side. "
    "Rejecting its %table% row."};
// Five arguments. The name %newJob% belongs in the merge to %otherJob% of %otherRoot%, so both
// jobs are named.
constinit const MessageId MsgQuillfuse::kJobNameCollision = {
    MessageCode(kSeverityWarning, 5, 1, 7, 970),
    "Job %job% of database %root% would be named %newJob%, the name that "
    "job %otherJob% of database %otherRoot% has in the merge. Rejecting."};
// The first of three warnings that follow a rejection to the rows that depend on it: a change,
// then a job, then a traitLot.
constinit const MessageId MsgQuillfuse::kRowOfRejectedChange = {
    MessageCode(kSeverityWarning, 3, 1, 7, 971),
    "A %table% row of database %root% belongs to change %change%, which was "
    "rejected. Rejecting."};
constinit const MessageId MsgQuillfuse::kRowOfRejectedJob = {
    MessageCode(kSeverityWarning, 3, 1, 7, 972),
    "A %table% row of database %root% belongs to job %job%, which was "
    "rejected. Rejecting."};
// Unlike the change and job forms, the traitLot itself was not rejected: only rejected rows name
// it.
constinit const MessageId MsgQuillfuse::kRowOfRejectedTraitLot = {
    MessageCode(kSeverityWarning, 3, 1, 7, 973),
    "A %table% row of database %root% belongs to traitLot %traitLot%, which "
    "only rejected rows name. Rejecting."};
constinit const MessageId MsgQuillfuse::kJobNameCollisionsRejected = {
    MessageCode(kSeverityWarning, 1, 1, 7, 974),
    "%count% row(s) of the right side belong to jobs whose names in the "
    "merge were other jobs' names and were written to rejects.jnl."};
// Four arguments. The revision is shown as %depotFile%#%rev%, so the depot path and the revision
// are passed separately.
constinit const MessageId MsgQuillfuse::kRowOfDroppedRevision = {
    MessageCode(kSeverityWarning, 4, 1, 7, 955),
    "A %table% row of database %root% belongs to revision %depotFile%#%rev%, "
    "a duplicate extension file revision that was dropped. Rejecting."};
// Error, not warning: both jobs come from the same database, so no side is dropped, and the text
// asks the user to rename one.
constinit const MessageId MsgQuillfuse::kJobNamesMeet = {
    MessageCode(kSeverityError, 4, 1, 7, 975),
    "Jobs %job% and %otherJob% of database %root% would both be named "
    "%newJob% in the merge. Rename one of them before merging."};
// A label can name a change ("@N"), but a side with no changelists has nothing it can stand for.
// The label and its rows are rejected together.
constinit const MessageId MsgQuillfuse::kLabelNamesNoChange = {
    MessageCode(kSeverityWarning, 3, 1, 7, 910),
    "Label %label% of database %root% names change %change%, but that side "
    "has no changelists. Rejecting the label and its rows."};
constinit const MessageId MsgQuillfuse::kLabelRowsRejected = {
    MessageCode(kSeverityWarning, 1, 1, 7, 911),
    "%count% row(s) of labels naming a change of a side without changelists "
    "were written to rejects.jnl."};
// The left row is the one rejected; the right row with the same key takes its place.
constinit const MessageId MsgQuillfuse::kRowReplaced = {
    MessageCode(kSeverityWarning, 3, 1, 7, 920),
    "A %table% row of database %root% has the key of a row of database "
    "%otherRoot% with other values, which replaces it. Rejecting the replaced "
    "row."};
// Counts the left rows replaced under kRowReplaced. Its mirror, kRightRowsReplaced, counts right
// rows that a left row replaced.
constinit const MessageId MsgQuillfuse::kRowsReplaced = {
    MessageCode(kSeverityWarning, 1, 1, 7, 921),
    "%count% row(s) of the left side were replaced by right rows of the same "
    "key with other values and were written to rejects.jnl."};
constinit const MessageId MsgQuillfuse::kRightRowsReplaced = {
    MessageCode(kSeverityWarning, 1, 1, 7, 941),
    "%count% row(s) of the right side were replaced by left rows of the same "
    "key with other values and were written to rejects.jnl."};
// %table% names the table the merge does not take. Its rows are counted rather than listed.
constinit const MessageId MsgQuillfuse::kUntakenTableRowsRejected = {
    MessageCode(kSeverityWarning, 2, 1, 7, 942),
    "%count% row(s) of %table% were written to rejects.jnl: the merge does "
    "not take the table, and no re-run upgrade step rebuilds it."};
// The text names -cl and -cr, either of which picks a side to take the history from.
constinit const MessageId MsgQuillfuse::kConfigHistoryRejected = {
    MessageCode(kSeverityWarning, 2, 1, 7, 944),
    "%count% row(s) of %table% were written to rejects.jnl: neither side "
    "holds server configuration data, so no side was chosen to take its "
    "history from (-cl or -cr chooses one)."};
// Both sides must hold graph index rows for this count to apply. The text says the merge does not
// combine them.
constinit const MessageId MsgQuillfuse::kGraphIndexRejected = {
    MessageCode(kSeverityWarning, 2, 1, 7, 947),
    "%count% row(s) of %table% were written to rejects.jnl: both sides hold "
    "graph index data, which the merge does not combine."};
// Two counts: %count% rows belonging to %users% users. %side% names the side whose user records
// are kept.
constinit const MessageId MsgQuillfuse::kUserRowsRejected = {
    MessageCode(kSeverityWarning, 3, 1, 7, 922),
    "%count% row(s) of %users% user(s) that both sides hold were written to "
    "rejects.jnl: the run keeps the %side% side's user records."};

// Three versions, one per source and one for the program, so the user can see which of them
// differs.
constinit const MessageId MsgQuillfuse::kVersionMismatch = {
    MessageCode(kSeverityFatal, 3, 1, 7, 102),
    "Version mismatch: left=%leftVer%, right=%rightVer%, quillfuse=%progVer%. "
    "Aborting!"};
// Fatal with no arguments: a unicode source and a non-unicode source cannot be combined at all.
constinit const MessageId MsgQuillfuse::kUnicodeMismatch = {
    MessageCode(kSeverityFatal, 0, 1, 7, 103),
    "Can't merge a unicode database with a non-unicode database!"};
// Fatal, asking the user to choose -cl or -cr.
constinit const MessageId MsgQuillfuse::kConfigDataPresent = {
    MessageCode(kSeverityFatal, 0, 1, 7, 105),
    "The servers being merged contain server configuration data! Please "
    "specify\n\twhich database to take server configuration data from by "
    "supplying the\n\t-cl or -cr option on the quillfuse command line.\n"};
// The text uses %dataType% twice, so one value fills both places. The same holds for
// kOffsetOrAppendOnlyData and kDataConflict.
constinit const MessageId MsgQuillfuse::kOffsetOnlyData = {
    MessageCode(kSeverityFatal, 0, 1, 7, 107),
    "The servers being merged contain %dataType% data. Only offset type "
    "merges\n\tare supported when %dataType% data is present.\n"};
constinit const MessageId MsgQuillfuse::kOffsetOrAppendOnlyData = {
    MessageCode(kSeverityFatal, 0, 1, 7, 108),
    "The servers being merged contain %dataType% data. Only offset or append "
    "type merges\n\tare supported when %dataType% data is present.\n"};
// %what% names the kind of number whose append shift is not one fixed amount. The text points to
// an offset merge instead.
constinit const MessageId MsgQuillfuse::kReviewAppendNotPlain = {
    MessageCode(kSeverityFatal, 1, 1, 7, 112),
    "The right server's %what% numbers do not all move by the same amount "
    "in an append\n\ttype merge, so its Vetra data cannot follow them. Use "
    "an offset type merge.\n"};
constinit const MessageId MsgQuillfuse::kDataConflict = {
    MessageCode(kSeverityFatal, 0, 1, 7, 109),
    "Data Conflict: The servers being merged contain %dataType% data. Please "
    "see the\n\t'Limitations' section of the Quillfuse documentation for "
    "further details on how\n\tto proceed.\n"};
// Fatal with no arguments, and it names neither depot. It points to the documentation's
// Limitations section, as kDataConflict does.
constinit const MessageId MsgQuillfuse::kUnloadDepotNames = {
    MessageCode(kSeverityFatal, 0, 1, 7, 110),
    "The servers being merged contain unload depots with different names. "
    "Servers cannot\n\tbe merged. Please see the 'Limitations' section of "
    "the Quillfuse documentation for\n\tfurther details on how to "
    "proceed.\n"};
// %suggestion% is one argument, printed on its own tab-indented line after the sentence.
constinit const MessageId MsgQuillfuse::kReviewDataMissing = {
    MessageCode(kSeverityFatal, 3, 1, 7, 111),
    "Data Missing: The server being merged does not contain required %side% "
    "side %dataType% data.\n\t%suggestion%\n"};
// A warning only: the Vetra data on %side% is left out and the run continues.
constinit const MessageId MsgQuillfuse::kReviewDataNotMerged = {
    MessageCode(kSeverityWarning, 1, 1, 7, 404),
    "Will not merge Vetra data found on the %side% side."};
// Counts the rows left out by -sl or -sr on %side%. The rows of properties are counted separately
// by kReviewPropertiesRejected.
constinit const MessageId MsgQuillfuse::kUntakenReviewRowsRejected = {
    MessageCode(kSeverityWarning, 2, 1, 7, 915),
    "%count% row(s) of Vetra data of the %side% side were not merged and "
    "were written to rejects.jnl."};
constinit const MessageId MsgQuillfuse::kUntakenJobReviewRowsRejected = {
    MessageCode(kSeverityWarning, 2, 1, 7, 916),
    "%count% row(s) of Vetra data of the %side% side name jobs of that side "
    "the merge does not take and were written to rejects.jnl."};
// The job-data counterpart of kUntakenJobReviewRowsRejected: the rows of the side that -jl or -jr
// does not take.
constinit const MessageId MsgQuillfuse::kUntakenJobRowsRejected = {
    MessageCode(kSeverityWarning, 2, 1, 7, 917),
    "%count% row(s) of job data of the %side% side were not merged and were "
    "written to rejects.jnl."};
// One argument only. The text gives the property prefix, ZQ.Vetra, rather than a side, since these
// rows are counted across sides.
constinit const MessageId MsgQuillfuse::kReviewPropertiesRejected = {
    MessageCode(kSeverityWarning, 1, 1, 7, 918),
    "%count% row(s) of Vetra properties (names beginning ZQ.Vetra) were not "
    "merged and were written to rejects.jnl."};
// Counts rows that name attachment files whose depot left the merge.
constinit const MessageId MsgQuillfuse::kLeavingAttachmentRowsRejected = {
    MessageCode(kSeverityWarning, 2, 1, 7, 919),
    "%count% row(s) of Vetra data of the %side% side name attachment files "
    "that left the merge with their depot and were written to rejects.jnl."};
// Error with no arguments. The text offers two remedies: resolve the jobspec difference, or delete
// all jobs from one server.
constinit const MessageId MsgQuillfuse::kJobSpecConflict = {
    MessageCode(kSeverityError, 0, 1, 7, 202),
    "Jobspec conflict: both servers have jobs, but they do not share\n\tthe "
    "same jobspec.  Either resolve this situation, or delete\n\tall jobs "
    "from one of the servers before trying again."};
constinit const MessageId MsgQuillfuse::kJobNamingScheme = {
    MessageCode(kSeverityError, 0, 1, 7, 204),
    "Not all jobs use the standard Quillmar naming convention.\n\tThe merge "
    "will continue, but conflicting job names may cause\n\tproblems later "
    "on."};
// Seven arguments, the most of any message here. It names the row, its entity, the missing change,
// the number kept, and the other side's change that now holds that number.
constinit const MessageId MsgQuillfuse::kKeptChangeMeetsChange = {
    MessageCode(kSeverityWarning, 7, 1, 7, 976),
    "A %table% row of %entity% of database %root% names change %change%, "
    "which that side does not hold: it keeps the number %kept%, which change "
    "%other% of database %otherRoot% has in the output."};
// Blames the -o value; kNumberPastLimit below gives the same limit when the sources' own numbers
// pass it.
constinit const MessageId MsgQuillfuse::kOffsetPastLimit = {
    MessageCode(kSeverityError, 4, 1, 7, 977),
    "Offset %offset% given with -o makes %what% %number% in the merged "
    "database, past %limit%, the largest number a server takes while "
    "sys.types.allow64 is 0 (its default). Give a smaller -o."};
// Three arguments: what kind of number, its value, and %limit%. Unlike kOffsetPastLimit, the text
// has no -o to suggest.
constinit const MessageId MsgQuillfuse::kNumberPastLimit = {
    MessageCode(kSeverityError, 3, 1, 7, 978),
    "The merged database would hold %what% %number%, past %limit%, the "
    "largest number a server takes while sys.types.allow64 is 0 (its "
    "default)."};
// Fatal with two arguments. %depotFiles% carries the first few names already joined one a line,
// and %count% gives the full number.
constinit const MessageId MsgQuillfuse::kBothContainFiles = {
    MessageCode(kSeverityFatal, 2, 1, 7, 860),
    "Can't merge these databases! Both contain %count% depot file(s) of the "
    "same name; the first of them:\n\n%depotFiles%"};
// %counts% carries the per-table counts as one argument. The summary changelist continues the left
// side's map file, whose rows are kept.
constinit const MessageId MsgQuillfuse::kRightMapFileRejected = {
    MessageCode(kSeverityWarning, 3, 1, 7, 861),
    "Both databases hold %depotFile%, the map file of an earlier merge: the "
    "rows of database %root% that hold or name its revisions were written "
    "to rejects.jnl (%counts%), and the summary changelist continues the "
    "other side's."};
