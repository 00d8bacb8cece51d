/*
 * Runs the quillfuse program as a child process through the e2e helpers and checks its exact exit
 * status, standard output and standard error for each command line. The tests follow the order in
 * which the program handles a run: the -V and -h flags, then syntax and option values refused
 * before the terms prompt, then how the prompt reads its answer, then ZQENVIRO, and last the
 * opening of the roots. Most runs name roots that do not exist, so a run that gets that far is
 * expected to stop with status 255 at the left root, as NoLeftRoot spells out. The last test
 * builds real roots with QF_JNL2ROOT and compares a merge made from a removed folder against a
 * reference merge.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/mergeroots.h"
#include "tests/e2e/runprogram.h"

namespace {

// The usage text users and scripts know, byte for byte (two of its lines end
// in a blank).
// clang-format off
const std::string kUsage =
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
    "\n";
// clang-format on

// The usage as the error reporter prints it: an info report with a header.
const std::string kUsageReport = "quillfuse info:\n\t" + kUsage + "\n";
// Written to standard error when the root count is wrong or -t is missing, while standard output
// gets kUsageReport.
const std::string kSyntaxLine = "Invalid command line syntax.\n\n";
// Printed with no newline, so a run whose input closes at the prompt ends its output with exactly
// this text.
const std::string kQuestion =
    "Do you accept these terms and want to continue? (y/n): ";
// Printed after an answer that neither accepts nor declines, before the question is asked again.
const std::string kInvalid = "Invalid response. Please try again...\n\n";

// What a run that gets past the terms prints when its left root "left" is
// missing from dir.
std::string NoLeftRoot(const std::string &dir) {
  // dir is spliced in as given: with dir "/tmp/x" the text names "/tmp/x/left" twice, once in the
  // open line and once in the chdir reason.
  return "quillfuse error:\n\tOpening the left database " + dir +
         "/left failed.\n\tchdir: " + dir +
         "/left: No such file or directory\n";
}

// Feeds input on standard input and records a launch failure or signal as a non-fatal EXPECT
// failure, but still returns the result so callers check status and both streams.
e2e::ProgramResult RunQuillfuse(const std::vector<std::string> &args,
                                const std::string &input = "") {
  e2e::ProgramResult r = e2e::RunProgram(QF_QUILLFUSE, args, input);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.signal, 0);
  return r;
}

// The same in dir.
e2e::ProgramResult RunQuillfuseIn(const e2e::TempDir &dir,
                                  const std::vector<std::string> &args,
                                  const std::string &input = "") {
  // Running in dir.path() makes relative roots such as "left" resolve inside the temporary folder,
  // which is what NoLeftRoot(dir.path()) expects.
  e2e::ProgramResult r =
      e2e::RunProgramIn(dir.path(), QF_QUILLFUSE, args, input);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.signal, 0);
  return r;
}

// Used only to label SCOPED_TRACE output. The separator depends on whether the text so far is
// empty, so {"", "a"} gives "a", while {"-t", ""} gives "-t " with a trailing blank.
std::string Join(const std::vector<std::string> &words) {
  std::string line;
  for (const std::string &w : words) line += (line.empty() ? "" : " ") + w;
  return line;
}

// The size test comes first, so the subtraction never wraps; an empty end always matches.
bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// -V wins over -h in either order and over an incomplete command line, exiting 0 with nothing on
// standard error.
TEST(QuillfuseTest, VersionBanner) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-V"},
        {"-V", "-h"},
        {"-h", "-V"},
        {"-V", "-t", "merge", "a", "b"}}) {
    SCOPED_TRACE(Join(args));
    e2e::ProgramResult r = RunQuillfuse(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("Quillmar - ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nParallel sync threading built-in.\n"),
              std::string::npos);
    EXPECT_TRUE(EndsWith(
        r.out, "\nRev. QUILLFUSE/NTX64/2026.1/3036235 (2026/08/12).\n"))
        << r.out;
  }
}

// -h prints the bare usage even with too few roots or after -y with a full command line. An output
// equal to the usage alone shows that no terms prompt was written.
TEST(QuillfuseTest, HelpPrintsTheUsage) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-h"},
        {"-h", "a", "b"},
        {"-y", "-h", "-t", "merge", "a", "b", "c"}}) {
    SCOPED_TRACE(Join(args));
    e2e::ProgramResult r = RunQuillfuse(args, "n\n");
    EXPECT_EQ(r.status, 0);
    // Unlike refused command lines, help output has no "quillfuse info:" header.
    EXPECT_EQ(r.out, kUsage + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// The cases are no arguments, two roots, four roots, three roots without -t, and -y -f without -t.
// The "y\n" input would accept the terms, but the output has no question, so the refusal comes
// before the prompt.
TEST(QuillfuseTest, WrongRootCountOrNoType) {
  const std::vector<std::string> kCases[] = {
      {},
      {"-t", "merge", "left", "right"},
      {"-t", "merge", "left", "right", "out", "more"},
      {"left", "right", "out"},
      {"-y", "-f", "left", "right", "out"},
  };
  for (const std::vector<std::string> &args : kCases) {
    SCOPED_TRACE(Join(args));
    e2e::ProgramResult r = RunQuillfuse(args, "y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kSyntaxLine);
    EXPECT_EQ(r.out, kUsageReport);
  }
}

// Each case gets three roots appended, so the only fault is the option value or repeat named in
// the message.
TEST(QuillfuseTest, BadValuesAreNamedFirstThenTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case kCases[] = {
      {{"-t", "Merge"},
       "Option -t takes 'merge', 'append' or 'offset', not 'Merge'."},
      {{"-t", ""}, "Option -t takes 'merge', 'append' or 'offset', not ''."},
      {{"-t", "merge", "-S", "bogus"},
       "Option -S takes 'none', 'next' or 'offset', not 'bogus'."},
      {{"-t", "merge", "-s", "q"},
       "Option -s takes the letters 'z', 'l', 'r' and 'b', not 'q'."},
      {{"-t", "merge", "-cx"},
       "Option -c takes the letters 'l' and 'r', not 'x'."},
      {{"-t", "merge", "-jq"},
       "Option -j takes the letters 'l' and 'r', not 'q'."},
      {{"-t", "merge", "-t", "bogus"},
       "Option -t takes 'merge', 'append' or 'offset', not 'bogus'."},
      {{"-t", "merge", "-jl", "-jr"},
       "Option -j is given twice, as 'l' and as 'r'."},
      {{"-t", "merge", "-ul", "-ur"},
       "Option -u is given twice, as 'l' and as 'r'."},
      {{"-t", "offset", "-o", "5", "-o", "7"},
       "Option -o is given twice, as '5' and as '7'."},
      {{"-t", "merge", "-S", "none", "-S", "next"},
       "Option -S is given twice, as 'none' and as 'next'."},
      {{"-t", "offset", "-o", "abc"},
       "Option -o takes a whole decimal number, not 'abc'."},
      {{"-t", "offset", "-o", "99999999999999999999"},
       "Option -o takes a number from -9223372036854775808 to "
       "9223372036854775807, not 99999999999999999999."},
      {{"-t", "merge", "-v", "1x"},
       "Option -v takes a whole decimal number, not '1x'."},
      {{"-t", "merge", "-C", "7"},
       "Option -C takes a number from 0 to 2, not 7."},
  };
  // Each case is copied, because kCases is const and the roots are appended to its args.
  for (Case c : kCases) {
    c.args.insert(c.args.end(), {"left", "right", "out"});
    SCOPED_TRACE(Join(c.args));
    // Refused before the terms: nothing is asked or read.
    e2e::ProgramResult r = RunQuillfuse(c.args, "y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, kUsageReport);
  }
}

// Unknown options and missing arguments get an error report that repeats the usage, on both
// streams, with status 1. "-V -v" shows the missing argument is caught even though -V is present,
// and "-yq" shows each letter of a bundle is checked, with the bad one named alone.
TEST(QuillfuseTest, ParserFaultsEndWithTheUsageStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case kCases[] = {
      {{"-x", "-t", "merge", "a", "b", "c"}, "Invalid option: -x."},
      {{"-t", "merge", "-yq", "a", "b", "c"}, "Invalid option: -q."},
      {{"-t"}, "Option: -t needs argument."},
      {{"-V", "-v"}, "Option: -v needs argument."},
      {{"-Z"}, "Invalid option: -Z."},
      {{"--bogus"}, "Invalid option: --bogus."},
      {{"-v"}, "Option: -v needs argument."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(Join(c.args));
    e2e::ProgramResult r = RunQuillfuse(c.args);
    EXPECT_EQ(r.status, 1);
    // What the parser refused first, then the usage.
    const std::string report =
        "quillfuse error:\n\t" + c.message + "\n\t" + kUsage + "\n";
    EXPECT_EQ(r.out, report);
    // Echoed to standard error too, as a failure that ends the process is.
    EXPECT_EQ(r.err, report);
  }
}

// The answer is judged by its first character: y or Y accepts, n or N declines. Anything else,
// including an empty line or a leading space, prints kInvalid and asks again. The last case
// expects the 31 x's to count as one invalid answer and the following "n" to be read as the next
// answer, which declines.
TEST(QuillfuseTest, TermsPrompt) {
  struct Case {
    std::string input;
    bool accepted;
    std::string after_terms;  // standard output after the terms, declined
  };
  const std::string q = kQuestion;
  const Case kCases[] = {
      {"n\n", false, q + "Exiting ...\n"},
      {"N\n", false, q + "Exiting ...\n"},
      {"No\n", false, q + "Exiting ...\n"},
      {"yes\n", true, q},
      {"Y\n", true, q},
      {"yup\n", true, q},
      {"x\nn\n", false, q + kInvalid + q + "Exiting ...\n"},
      {"\nn\n", false, q + kInvalid + q + "Exiting ...\n"},
      {" y\nn\n", false, q + kInvalid + q + "Exiting ...\n"},
      {std::string(40, 'y') + "\n", true, q},
      {std::string(31, 'x') + "n\n", false, q + kInvalid + q + "Exiting ...\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.input);
    e2e::TempDir dir;
    e2e::ProgramResult r =
        RunQuillfuseIn(dir, {"-t", "merge", "left", "right", "out"}, c.input);
    // An accepted run goes on to the roots, of which the first is missing.
    const std::string after =
        c.accepted ? c.after_terms + NoLeftRoot(dir.path()) : c.after_terms;
    // An accepted run reaches the missing left root and exits 255; a declined run exits 0 with
    // nothing on standard error.
    EXPECT_EQ(r.status, c.accepted ? 255 : 0);
    EXPECT_EQ(r.err, c.accepted ? NoLeftRoot(dir.path()) : "");
    ASSERT_TRUE(EndsWith(r.out, after)) << r.out;
    // Everything before the first question is the terms text. It must mention the two source roots
    // and must not contain the question itself, so the question first appears where after begins.
    const std::string terms = r.out.substr(0, r.out.size() - after.size());
    EXPECT_NE(terms.find("two source roots"), std::string::npos) << terms;
    EXPECT_EQ(terms.find(kQuestion), std::string::npos);
  }
}

// The inputs are an empty input, an invalid line followed by end of input, and text with no
// newline. Each ends with status 1, and standard output ends with the question written just before
// the read that failed.
TEST(QuillfuseTest, ClosedInputAtThePromptEndsWithStatus1) {
  for (const std::string input : {"", "x\n", "maybe"}) {
    SCOPED_TRACE(input);
    e2e::ProgramResult r =
        RunQuillfuse({"-t", "merge", "left", "right", "out"}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "No answer to the terms prompt could be read from standard "
              "input.\n");
    EXPECT_TRUE(EndsWith(r.out, kQuestion)) << r.out;
  }
}

// The output equals NoLeftRoot alone, so with -y no terms text or question is printed.
TEST(QuillfuseTest, NoPromptReadsNothing) {
  // "n" would decline; with -y it is never read and the run goes on to the
  // roots.
  e2e::TempDir dir;
  e2e::ProgramResult r =
      RunQuillfuseIn(dir, {"-y", "-t", "append", "left", "right", "out"}, "n\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, NoLeftRoot(dir.path()));
  EXPECT_EQ(r.err, NoLeftRoot(dir.path()));
}

// The left root is given as "../left", and the expected message names dir's parent joined with
// "/left". So the program reports the root as a resolved path rather than as typed. Only standard
// output is compared here.
TEST(QuillfuseTest, EveryValidOptionIsReadBeforeTheRoots) {
  // Every option is taken and the run goes on to the roots, where the
  // missing left root stops it.
  e2e::TempDir dir;
  // An empty path would make parent_path, and so the expected name, meaningless.
  ASSERT_FALSE(dir.path().empty());
  const std::string left =
      std::filesystem::path(dir.path()).parent_path().string() + "/left";
  ASSERT_FALSE(std::filesystem::exists(left));
  e2e::ProgramResult r = RunQuillfuseIn(
      dir,
      {"-y", "-t", "offset", "-o", "0", "-C", "2", "-cl", "-jr", "-ur", "-sb",
       "-S", "none", "-f", "-v", "6", "../left", "/right", "out"},
      "");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "quillfuse error:\n\tOpening the left database " + left +
                       " failed.\n\tchdir: " + left +
                       ": No such file or directory\n");
}

// Whatever ZQENVIRO names, the program runs on to opening the roots:
// relative paths are taken against the directory it runs in. A name that
// is no plain file is passed over: a FIFO no one writes held the run at its
// open, and /dev/zero grew its memory without end.
TEST(QuillfuseTest, EveryKindOfEnviroFileLetsTheProgramRun) {
  struct Case {
    const char *name;
    const char *zqenviro;
  };
  const Case kCases[] = {
      {"relative", "rel.env"},
      {"relative below", "conf/q.env"},
      {"missing", "nosuch.env"},
      {"a directory", "conf"},
      {"naming itself", "self.env"},
      {"a FIFO", "fifo"},
      {"a device without end", "/dev/zero"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Builds the files the cases name: an env file at the top, one below conf, one that sets
    // ZQENVIRO to itself, and a FIFO. "conf" itself serves as the directory case, and nosuch.env
    // is never created.
    std::filesystem::create_directory(dir.path() + "/conf");
    std::ofstream(dir.path() + "/rel.env") << "filesys.bufsize=8192\r\n";
    std::ofstream(dir.path() + "/conf/q.env") << "db=1\r\n";
    std::ofstream(dir.path() + "/self.env") << "ZQENVIRO=self.env\r\n";
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
    // Set in the test process just before the run and removed right after it, so no later case or
    // test sees it. No ASSERT lies between the two calls.
    setenv("ZQENVIRO", c.zqenviro, 1);
    // A hang is cut short, and memory that grows runs out instead of
    // filling the machine.
    e2e::RunConditions watched;
    // Limits the run to 60 seconds.
    watched.seconds = 60;
#if !defined(__SANITIZE_ADDRESS__)
    watched.resource = RLIMIT_AS;
    watched.value = rlim_t{1} << 30;
#endif
    e2e::ProgramResult r =
        e2e::RunProgramUnder(dir.path(), QF_QUILLFUSE,
                             {"-y", "-t", "merge", "L", "R", "O"}, watched);
    unsetenv("ZQENVIRO");
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.signal, 0);
    // Every kind of file, including the FIFO and /dev/zero, must lead to the same missing-root
    // error for "L".
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "quillfuse error:\n\tOpening the left database " +
                         dir.path() + "/L failed.\n\tchdir: " + dir.path() +
                         "/L: No such file or directory\n");
  }
}

// A current folder removed from elsewhere before the run: the roots come
// back to it by a descriptor, so absolute roots merge as from any folder; a
// relative root has nothing to be relative to and is refused, named as
// typed, before anything is written. No message names an empty path.
TEST(QuillfuseTest, ARemovedCurrentFolderTakesAbsoluteRootsOnly) {
  // Two real roots, left and right, are made beside the start folder by loading a journal into
  // each with QF_JNL2ROOT, which must exit 0.
  e2e::TempDir base;
  ASSERT_FALSE(base.path().empty());
  // The sources beside the folder the run starts in (base/gone).
  const std::string left = base.path() + "/left";
  const std::string right = base.path() + "/right";
  for (const std::string &side : {std::string("left"), std::string("right")}) {
    const std::string journal = base.path() + "/" + side + ".jnl";
    std::ofstream(journal) << e2e::RevisionsJournal(side, 1, 20);
    std::filesystem::create_directory(base.path() + "/" + side);
    const e2e::ProgramResult made = e2e::RunProgram(
        QF_JNL2ROOT, {"-C", "1", base.path() + "/" + side, journal});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
  }
  // The run from a live folder, to compare with.
  const std::string reference = base.path() + "/reference";
  std::filesystem::create_directory(reference);
  const std::vector<std::string> options = {"-y", "-t", "merge", "-S", "none"};
  std::vector<std::string> args = options;
  args.insert(args.end(), {left, right, reference});
  // The reference merge runs from the live base folder with absolute roots and must succeed; its
  // dump is the expected result of the absolute-root case.
  ASSERT_EQ(e2e::RunProgramIn(base.path(), QF_QUILLFUSE, args, "").status, 0);

  struct Case {
    const char *name;
    std::string left, out;  // the left and output roots as typed
    std::string refusal;    // empty: the run merges
  };
  const Case kCases[] = {
      {"absolute roots", left, base.path() + "/out-0", ""},
      {"a relative left root", "../left", base.path() + "/out-1",
       "The left root ../left is a relative path, but the current "
       "folder cannot be found (No such file or directory): give the root as "
       "an absolute path or run quillfuse from a folder that exists."},
      {"a relative output root", left, "../out-2",
       "The output root ../out-2 is a relative path, but the current folder "
       "cannot be found (No such file or directory): give the root as an "
       "absolute path or run quillfuse from a folder that exists."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // &c - kCases is the case index, 0 to 2, which matches the out-N names in the table. For the
    // third case the typed "../out-2" names this same folder from gone, so the emptiness check
    // covers it.
    const std::string out = base.path() + "/out-" + std::to_string(&c - kCases);
    std::filesystem::create_directory(out);
    // gone is created again on every pass because the run leaves it removed, as the check below
    // confirms.
    const std::string gone = base.path() + "/gone";
    std::filesystem::create_directory(gone);
    e2e::RunConditions conditions;
    conditions.start_dir_removed = true;
    conditions.seconds = 120;
    args = options;
    args.insert(args.end(), {c.left, right, c.out});
    const e2e::ProgramResult r =
        e2e::RunProgramUnder(gone, QF_QUILLFUSE, args, conditions);
    ASSERT_EQ(r.failure, "");
    ASSERT_EQ(r.signal, 0);
    ASSERT_FALSE(std::filesystem::exists(gone));
    // ": : " is the text a message would contain if it formatted an empty path between separators.
    EXPECT_EQ(r.out.find(": : "), std::string::npos) << r.out;
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.err, "");
      // Dumps taken without upgrades must match, so the merge from a removed folder gives the same
      // data as the one from a live folder.
      EXPECT_EQ(e2e::DumpWithoutUpgrades(out),
                e2e::DumpWithoutUpgrades(reference));
      continue;
    }
    // A refused relative root exits 255, the same status as a missing root, and the same report
    // goes to both streams.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "quillfuse error:\n\t" + c.refusal + "\n");
    EXPECT_EQ(r.err, r.out);
    // An empty output folder shows that the refusal came before anything was written.
    EXPECT_TRUE(e2e::Listing(out).empty());
  }
}

}  // namespace
