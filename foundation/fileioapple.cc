/*
 * Presents a Mac file stored as a data file plus a %-prefixed AppleDouble header file as one
 * AppleSingle stream. Open for read feeds the header file through the splitter into the combiner.
 * Unless the header already held the data fork, it then adds the data file as entry
 * kAppleDataForkId, and Read drains the combiner. Open for write sends the splitter's output both
 * to a DataFork sink over the data file and to the combiner. Close then drains the combiner into
 * the header file, and path operations go to both files, header first.
 */
#include "foundation/fileioapple.h"

#include <memory>

#include "foundation/error.h"
#include "foundation/msgapple.h"
#include "foundation/pathsys.h"

namespace {

// The later of two times in seconds.
int64_t Later(int64_t a, int64_t b) { return a > b ? a : b; }

// Reads file to its end in filesys.bufsize chunks, handing each to sink.
template <typename Sink>
void ReadChunks(FileSys *file, Error *e, Sink sink) {
  // Each read fills at most one chunk. A count of zero or less, or an error from the read or from
  // the sink, ends the loop.
  const int size = ConfiguredFileBufferSize();
  std::unique_ptr<char[]> chunk(new char[size]);
  for (;;) {
    const int64_t n = file->Read(chunk.get(), size, e);
    if (n <= 0 || e->Failed()) return;
    sink(chunk.get(), n);
    if (e->Failed()) return;
  }
}

}  // namespace

FileIOApple::FileIOApple()
    : splitter_(std::make_unique<AppleForkSplit>()),
      combiner_(std::make_unique<AppleForkCombine>()),
      data_file_(std::make_unique<FileIOBinary>()),
      header_file_(std::make_unique<FileIOBinary>()) {
  data_file_->SetType(kFileTypeBinary);
  header_file_->SetType(kFileTypeBinary);
}

FileIOApple::~FileIOApple() {
  EndInterruptRegistration();
  DiscardIfTemporary();
}

void FileIOApple::SetPath(const StrPtr &path) {
  const StrBuf copy(path);  // path may be one of the buffers set below
  FileIO::SetPath(copy);
  data_file_->SetPathCharSet(path_charset_);
  header_file_->SetPathCharSet(path_charset_);
  data_file_->SetPath(copy);

  // Builds the header path by stepping to the parent, which keeps the last component in name, then
  // joining '%' plus that name onto the parent; for example, dir/name gives dir/%name.
  std::unique_ptr<PathSys> header(PathSys::New());
  header->SetCharacterSet(path_charset_);
  header->AssignStr(copy);
  StrBuf name;
  header->StepToParent(&name);
  StrBuf marked("%");
  marked.AppendStr(name);
  header->JoinLocal(*header, marked);
  header_file_->SetPath(*header);
}

// --- Streams ---

void FileIOApple::StartStream() {
  // A splitter left inside a failed stream, or entries kept from an earlier
  // open, would be mixed into this one.
  splitter_->Reset();
  combiner_ = std::make_unique<AppleForkCombine>();
  data_fork_.reset();
}

void FileIOApple::Open(int mode, Error *e) {
  Error local;
  if (!e) e = &local;
  // The mode is recorded before branching, so Close can tell a write session from any other mode.
  open_mode_ = mode;
  if (mode == kFileWrite) {
    StartStream();
    // The component files are the ones written to disk, so they take this object's close
    // permission code and pending time.
    data_file_->SetClosePermissions(close_permissions_);
    data_file_->SetPendingModTime(pending_mod_time_);
    header_file_->SetClosePermissions(close_permissions_);
    header_file_->SetPendingModTime(pending_mod_time_);
    // The splitter sends the data fork to the data file as it arrives and every entry to the
    // combiner, which keeps the rest for Close.
    data_fork_ = std::make_unique<DataFork>(data_file_.get());
    splitter_->AddSink(data_fork_.get());
    splitter_->AddSink(combiner_.get());
    return;
  }
  if (mode != kFileRead) return;

  StartStream();
  splitter_->AddSink(combiner_.get());
  Error open_error;
  // A separate Error keeps the open failure's own text out of e; only the header message is added.
  header_file_->Open(kFileRead, &open_error);
  if (open_error.Failed()) {
    e->AddMessage(MsgApple::kCannotReadHeader);
    return;
  }
  ReadChunks(header_file_.get(), e, [&](const char *chunk, int64_t n) {
    splitter_->Write(chunk, static_cast<uint64_t>(n), e);
  });
  splitter_->Finish(e);
  header_file_->Close(e);
  // When the header stream already carried the data fork, the data file is not read.
  if (e->Failed() || combiner_->DataForkSeen()) return;

  data_file_->Open(kFileRead, &open_error);
  if (open_error.Failed()) {
    e->AddMessage(MsgApple::kCannotReadData);
    return;
  }
  // The data file's bytes are wrapped as one entry, Begin to End, placed after the header's
  // entries.
  combiner_->Begin(kAppleDataForkId, e);
  ReadChunks(data_file_.get(), e, [&](const char *chunk, int64_t n) {
    combiner_->Write(chunk, static_cast<uint32_t>(n), e);
  });
  combiner_->End(e);
  data_file_->Close(e);
}

int64_t FileIOApple::Read(char *buffer, int64_t count, Error *e) {
  return combiner_->Read(buffer, count, e);
}

void FileIOApple::Write(const char *data, int64_t length, Error *e) {
  // Lengths of zero or less are dropped before the unsigned cast.
  if (length <= 0) return;
  splitter_->Write(data, static_cast<uint64_t>(length), e);
}

void FileIOApple::Close(Error *e) {
  // Only a write session has anything to save; setting the mode back to read makes a second Close
  // do nothing.
  if (open_mode_ != kFileWrite) return;
  open_mode_ = kFileRead;
  Error local;
  if (!e) e = &local;

  // The header file is replaced only by a complete stream: the splitter is
  // finished first, and the combined stream must start before the header
  // file is truncated.
  splitter_->Finish(e);
  const int size = ConfiguredFileBufferSize();
  std::unique_ptr<char[]> chunk(new char[size]);
  int64_t n = e->Failed() ? 0 : combiner_->Read(chunk.get(), size, e);
  if (!e->Failed()) {
    Error open_error;
    header_file_->Open(kFileWrite, &open_error);
    if (open_error.Failed()) {
      e->AddMessage(MsgApple::kCannotWriteHeader);
    } else {
      // n holds the chunk already read. Each pass writes it and reads the next, until the combiner
      // yields 0 or an error.
      while (n > 0 && !e->Failed()) {
        header_file_->Write(chunk.get(), n, e);
        if (!e->Failed()) n = combiner_->Read(chunk.get(), size, e);
      }
      header_file_->Close(e);
    }
  }
  // A stream that failed inside the data fork left the data file open.
  Error ignored;
  data_file_->Close(&ignored);
}

// --- Path operations on both files ---

int FileIOApple::QueryStatus() {
  // A bit set for either file is set in the result.
  return header_file_->QueryStatus() | data_file_->QueryStatus();
}

int64_t FileIOApple::ModTime() {
  return Later(header_file_->ModTime(), data_file_->ModTime());
}

int64_t FileIOApple::AccessTime() {
  return Later(header_file_->AccessTime(), data_file_->AccessTime());
}

PreciseTimestamp FileIOApple::ModDateTime() {
  const PreciseTimestamp header = header_file_->ModDateTime();
  const PreciseTimestamp data = data_file_->ModDateTime();
  return header.IsLater(data) ? header : data;
}

void FileIOApple::SetPermissions(int code, Error *e) {
  header_file_->SetPermissions(code, e);
  data_file_->SetPermissions(code, e);
}

void FileIOApple::SetModTime(int64_t seconds, Error *e) {
  header_file_->SetModTime(seconds, e);
  data_file_->SetModTime(seconds, e);
}

void FileIOApple::SetModTimeFine(const PreciseTimestamp &time, Error *e) {
  header_file_->SetModTimeFine(time, e);
  data_file_->SetModTimeFine(time, e);
}

void FileIOApple::TruncateEmpty(Error *e) {
  header_file_->TruncateEmpty(e);
  data_file_->TruncateEmpty(e);
}

void FileIOApple::Remove(Error *e) {
  header_file_->Remove(e);
  data_file_->Remove(e);
}

bool FileIOApple::HasModeBits(int mode) {
  // Both files are always queried, header first.
  const bool header = header_file_->HasModeBits(mode);
  return data_file_->HasModeBits(mode) && header;
}

void FileIOApple::Rename(FileSys *target, Error *e) {
  FileIOApple *apple =
      (target->Type() & 0x200) ? dynamic_cast<FileIOApple *>(target) : nullptr;
  std::unique_ptr<FileIOApple> made;
  if (!apple) {
    made = std::make_unique<FileIOApple>();
    made->SetPathCharSet(target->PathCharSet());
    made->SetPath(*target->PathText());
    apple = made.get();
  }
  // The moved files keep this object's permission code, as a plain rename
  // gives the target the source's.
  header_file_->SetClosePermissions(close_permissions_);
  data_file_->SetClosePermissions(close_permissions_);
  // Both renames share e, so a failed header rename does not stop the data file's rename.
  header_file_->Rename(apple->header_file_.get(), e);
  data_file_->Rename(apple->data_file_.get(), e);
  // A null e counts as success here.
  if (!e || !e->Failed()) target->SetClosePermissions(close_permissions_);
  // Delete-on-close is cleared even when a rename failed.
  UnmarkTemporary();
}
