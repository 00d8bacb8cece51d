/*
 * Handles storage type 8 by expanding a command template for each operation and talking to the
 * command through a PipedChildProcess, or by forwarding to a file object when one is set.
 * RunScript sets the variables, expands the template and records in pass_ whether the expansion
 * was a pass, a fail or a real command. Read, Write, Checkin and Refused then branch on that
 * state. A write is Open(1), then Write to the child's input, then Checkin to collect its output
 * and exit status. A read is Open(0), then Read until the end of output, where the exit status is
 * checked.
 */
#include "librarian/lbrscript.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/childprocess.h"
#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/filesys.h"
#include "foundation/msgchild.h"
#include "foundation/strdict.h"
#include "foundation/strtemplate.h"
#include "foundation/tunabletable.h"
#include "librarian/msglbr.h"

namespace {

// The most bytes of command output that GetModTime collects.
constexpr int kModTimeRoom = 1024;

bool LbrTrace() { return DebugLevel(kDebugLbr) >= 1; }

}  // namespace

LbrScript::LbrScript(const StrPtr &lbr_file, const StrPtr &lbr_rev)
    : Lbr(lbr_file, lbr_rev) {}

LbrScript::~LbrScript() = default;

// Selects command mode and takes ownership of variables; a fresh child object is made for each
// configured script.
void LbrScript::SetScript(const StrPtr &name, const StrPtr &command,
                          StrDict *variables) {
  use_file_ = false;
  child_ = std::make_unique<PipedChildProcess>();
  trigger_ = name;
  template_ = command;
  variables_.reset(variables);
}

// Selects file mode and takes ownership of the file object. The child and template are kept but
// not run while use_file_ is set.
void LbrScript::SetScriptFile(FileSys *file) {
  use_file_ = true;
  script_file_.reset(file);
}

void LbrScript::EnsureVariables() {
  if (!variables_) variables_ = std::make_unique<StrBufDict>();
}

void LbrScript::ExpandAll(StrBuf *out) {
  // Clear followed by NulTerminate leaves an empty, terminated buffer for ExpandVariables to
  // append to.
  out->Clear();
  out->NulTerminate();
  EnsureVariables();
  ExpandVariables(out, template_, variables_.get(), nullptr);
}

void LbrScript::AddScriptFailure(const char *op, const StrPtr &result,
                                 Error *e) {
  e->AddMessage(MsgLbr::kScriptFailed)
      .AddArg(trigger_)
      .AddArgText(op)
      .AddArg(result);
}

void LbrScript::RunScript(const char *op, Error *e) {
  // File mode runs nothing and leaves pass_ as it was.
  if (use_file_) return;
  EnsureVariables();
  const StrPtr names[3] = {StrPtr("file"), StrPtr("rev"), StrPtr("op")};
  const StrPtr values[3] = {lbr_file_, lbr_rev_, StrPtr(op)};
  for (int i = 0; i < 3; ++i) {
    // Drop comes before Store so that the value from a previous operation is replaced, not kept.
    variables_->Drop(names[i]);
    variables_->Store(names[i], values[i]);
  }

  StrBuf expansion;
  ExpandAll(&expansion);
  // Every run resets pass_ to kRun and forgets any pending read.
  pass_ = kRun;
  read_waiting_ = false;
  if (expansion.StartsWith("pass", 4)) {
    pass_ = kPass;
    return;
  }
  if (expansion.StartsWith("fail", 4)) {
    pass_ = kFail;
    AddScriptFailure(op, expansion, e);
    return;
  }
  if (LbrTrace()) TunableTable::DebugPrint("Running %s\n", expansion.Text());

  // Words first, values second: nothing a value holds can make or merge
  // an argument.
  const size_t slots = template_.Length() / 2 + 2;
  // One slot per two characters covers the most words a space-separated template can hold, plus
  // one slot for the closing null. Example: "a b c" (length 5) gives 4 slots, for 3 words and the
  // null.
  std::vector<char *> words(slots, nullptr);
  StrBuf work;
  const int count = SplitWords(&work, template_.Text(), words.data(),
                               static_cast<int>(slots - 1), ' ');
  std::vector<StrBuf> expanded(static_cast<size_t>(count));
  std::vector<const char *> argv;
  for (int i = 0; i < count; ++i) {
    // Each word is expanded into its own terminated buffer, and argv points into these buffers, so
    // expanded must outlive StartVector.
    expanded[i].NulTerminate();
    ExpandVariables(&expanded[i], StrPtr(words[i]), variables_.get(),
                    nullptr);
    argv.push_back(expanded[i].Text());
  }
  argv.push_back(nullptr);

  if (!child_) child_ = std::make_unique<PipedChildProcess>();
  int fds[2] = {-1, -1};
  child_->StartVector(argv.data(), 0, fds, e);
}

bool LbrScript::Refused(const char *op, Error *e) {
  // Only a kFail expansion refuses. The template is expanded again so that the message can name
  // the result.
  if (pass_ != kFail) return false;
  StrBuf expansion;
  ExpandAll(&expansion);
  AddScriptFailure(op, expansion, e);
  return true;
}

bool LbrScript::NoCommand(Error *e) {
  // A command can be talked to only when a file is set, or when a child exists and the template is
  // not empty.
  if (use_file_ || (child_ && !template_.IsEmpty())) return false;
  e->AddMessage(MsgChild::kMissingCommand);
  return true;
}

void LbrScript::FinishChild(const char *op, Error *e) {
  // A non-null result is the output of a command that failed, and it becomes the failure message
  // for op.
  const StrBuf *failed = child_->ReadAllOutput(e);
  if (failed) AddScriptFailure(op, *failed, e);
}

void LbrScript::Open(int mode, Error *e) {
  AddStat(kStatOpens, 1);
  if (LbrTrace()) {
    TunableTable::DebugPrint("LbrScript Open: %s %s\n", lbr_file_.Text(),
                             lbr_rev_.Text());
  }
  if (use_file_) {
    // Any non-zero mode opens for writing.
    script_file_->Open(mode ? kFileWrite : kFileRead, e);
  } else {
    RunScript(mode ? "write" : "read", e);
  }
  if (e->Failed()) {
    e->AddMessage(MsgLbr::kOpenFailed).AddArg(lbr_file_).AddArg(lbr_rev_);
    return;
  }
  // A write is ready at this point; the rest prepares a read.
  if (mode != 0) return;
  if (!use_file_ && pass_ == kRun) {
    // Only the first room is collected: a revision longer than that stays
    // in the pipe for Read, and the status is taken when it ends.
    const StrBuf *failed = child_->ReadAllOutput(e, true);
    if (failed) {
      AddScriptFailure("read", *failed, e);
      return;
    }
    if (e->Failed()) return;
    // read_waiting_ notes a child that is still running, so Read checks its status at the end of
    // output; read_output_ keeps the output read so far to name that failure.
    read_waiting_ = child_->Started();
    read_output_ = child_->PendingOutput();
  }
  // A pass expansion does not mark the librarian open.
  if (pass_ != kPass) is_open_ = 1;
}

int LbrScript::Read(char *buffer, int size, Error *e) {
  AddStat(kStatReads, 1);
  // A pass expansion is read in one piece, the expansion plus a line feed, and only when it fits
  // in size; otherwise 0 is returned and pass_ stays kPass. After a successful read, kPassRead
  // makes every later Read return 0.
  if (pass_ == kPass) {
    StrBuf text;
    ExpandAll(&text);
    text.AppendChar('\n');
    if (size < 0 || text.Length() > static_cast<uint32_t>(size)) return 0;
    std::memcpy(buffer, text.Text(), text.Length());
    pass_ = kPassRead;
    AddStat(kStatReadBytes, text.Length());
    return static_cast<int>(text.Length());
  }
  if (pass_ == kPassRead) return 0;
  // -1 marks a refusal or a missing command, with the error in e.
  if (Refused("read", e) || NoCommand(e)) return -1;

  int n = 0;
  if (use_file_) {
    n = static_cast<int>(script_file_->Read(buffer, size, e));
  } else {
    n = child_->Read(buffer, size, e);
    // At the end of a running read's output the status is taken once; a non-zero exit fails the
    // read with the output collected at Open.
    if (n == 0 && read_waiting_) {
      read_waiting_ = false;
      if (child_->Wait() != 0) {
        AddScriptFailure("read", read_output_, e);
        return -1;
      }
    }
  }
  if (n > 0) AddStat(kStatReadBytes, static_cast<uint64_t>(n));
  return n;
}

void LbrScript::Write(const char *data, int length, Error *e) {
  // A pass expansion swallows written data without counting it.
  if (pass_ == kPass) return;
  AddStat(kStatWrites, 1);
  if (Refused("write", e) || NoCommand(e)) return;
  if (use_file_) {
    script_file_->Write(data, length, e);
  } else {
    child_->Write(data, length, e);
  }
  // Bytes are counted only after a successful write.
  if (!e->Failed() && length > 0) AddStat(kStatWriteBytes, length);
}

void LbrScript::Close(Error *e) {
  AddStat(kStatCloses, 1);
  // Only a file is closed here; a command's status is taken by Read at the end of output or by
  // Checkin.
  if (use_file_) script_file_->Close(e);
  is_open_ = 0;
}

bool LbrScript::Exists() {
  AddStat(kStatExists, 1);
  // Revisions kept by a command are never looked up, so they always count as present.
  return true;
}

void LbrScript::Checkin(Error *e) {
  if (pass_ == kPass) return;
  AddStat(kStatCheckins, 1);
  // A file needs no finishing; a command is waited for, and its exit status decides the check-in.
  if (use_file_) return;
  if (Refused("write", e) || NoCommand(e)) return;
  FinishChild("write", e);
}

void LbrScript::Delete(Error *e) {
  AddStat(kStatDeletes, 1);
  RunScript("delete", e);
  // A pass expansion deletes nothing and succeeds.
  if (e->Failed() || pass_ == kPass) return;
  if (use_file_) {
    script_file_->Remove(e);
    return;
  }
  FinishChild("delete", e);
}

int64_t LbrScript::GetModTime(Error *e) {
  AddStat(kStatModTimes, 1);
  RunScript("modtime", e);
  if (e->Failed() || pass_ == kPass) return 0;
  // In file mode the file's own time is the answer.
  if (use_file_) return script_file_->ModTime();
  FinishChild("modtime", e);
  if (e->Failed()) return 0;
  // The command's exit status is checked first. Then its output, up to kModTimeRoom bytes, is
  // parsed as decimal seconds; output with no leading digits gives 0.
  char text[kModTimeRoom + 1];
  int have = 0;
  while (have < kModTimeRoom) {
    const int n = child_->Read(text + have, kModTimeRoom + 1 - have, e);
    if (n <= 0) break;
    have += n;
  }
  if (e->Failed()) return 0;
  text[have] = '\0';
  return std::strtoll(text, nullptr, 10);
}

void LbrScript::SetModTime(int64_t seconds) {
  if (use_file_) {
    script_file_->SetPendingModTime(seconds);
    return;
  }
  EnsureVariables();
  // The time is passed to the template as the "time" variable.
  NumText number(seconds);
  variables_->Drop(StrPtr("time"));
  variables_->Store(StrPtr("time"), StrPtr(number.Text()));
  // The command is waited for so that the time is set when this returns;
  // its failures are not the caller's.
  Error dropped;
  RunScript("modtime", &dropped);
  if (!dropped.Failed() && pass_ == kRun) child_->ReadAllOutput(&dropped);
}
