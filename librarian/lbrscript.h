// LbrScript: storage type 8, a revision kept wherever a configured command
// puts it. Each operation expands the command template with the variables
// "file" (lbrFile), "rev" (lbrRev) and "op" ("read", "write", "delete",
// "modtime") and runs it: a written revision goes to the command's standard
// input, a read one comes from its standard output, and a non-zero exit
// status fails the operation with "%trigger% %op%: %result%" and the
// command's output. An expansion beginning with "pass" runs nothing and
// reads as itself plus a line feed; one beginning with "fail" fails.
// SetScriptFile forwards every operation to a file object instead.
//
// The template is split into words first (the child-process quoting rules)
// and each word is then expanded on its own, so that a value taken from a
// revision (a file name with blanks or quotes) is always exactly one
// argument and no shell sees it.
//
// A librarian made by the factory has no template: whatever would run the
// command fails with "Missing command!" and starts nothing.
//
// Ownership: owns its variables, its child process and its file object.
#ifndef QF_LIBRARIAN_LBRSCRIPT_H_
#define QF_LIBRARIAN_LBRSCRIPT_H_

#include <memory>

#include "foundation/strbuf.h"
#include "librarian/lbr.h"

class PipedChildProcess;

class LbrScript : public Lbr {
 public:
  // What the last expansion began with.
  enum PassState : int { kRun = 0, kPass = 1, kFail = 2, kPassRead = 3 };

  LbrScript(const StrPtr &lbr_file, const StrPtr &lbr_rev);
  ~LbrScript() override;

  void SetScript(const StrPtr &name, const StrPtr &command,
                 StrDict *variables) override;
  void SetScriptFile(FileSys *file) override;

  void Open(int mode, Error *e) override;
  void Write(const char *data, int length, Error *e) override;
  int Read(char *buffer, int size, Error *e) override;
  void Close(Error *e) override;
  bool Exists() override;
  int64_t GetModTime(Error *e) override;
  void SetModTime(int64_t seconds) override;
  void Checkin(Error *e) override;
  void Delete(Error *e) override;

  int GetPassState() const { return pass_; }

 private:
  // Sets the variables for op and runs the template (or notes pass/fail).
  void RunScript(const char *op, Error *e);
  // The whole template expanded with the current variables.
  void ExpandAll(StrBuf *out);
  void EnsureVariables();
  // Collects the child's output and waits; a non-zero exit fails op.
  void FinishChild(const char *op, Error *e);
  // With a "fail" expansion: adds its message for op and returns true.
  bool Refused(const char *op, Error *e);
  // True (with "Missing command!") when no command can be talked to.
  bool NoCommand(Error *e);
  void AddScriptFailure(const char *op, const StrPtr &result, Error *e);

  StrBuf trigger_;
  StrBuf template_;
  std::unique_ptr<StrDict> variables_;
  std::unique_ptr<PipedChildProcess> child_;
  int pass_ = kRun;
  bool use_file_ = false;
  std::unique_ptr<FileSys> script_file_;
  // A read whose child is still running: its status is taken at the end of
  // the output, and read_output_ (the first output) names a failure.
  bool read_waiting_ = false;
  StrBuf read_output_;
};

#endif  // QF_LIBRARIAN_LBRSCRIPT_H_
