/*
 * Puts a character-set converter between the buffered text layer and the file. A fill reads raw
 * file bytes into the conversion buffer and converts them into the text buffer. A flush converts
 * the text buffer into the conversion buffer and then writes it out. held_ carries an unconverted
 * file-side tail from one fill to the next. The UTF-16 and UTF-8 kinds build their own converter
 * at each Open, hand it to the base through UseConverter, and delete it at Close.
 */
#include "foundation/fileiounicode.h"

#include <algorithm>
#include <cstring>

#include "foundation/charset.h"
#include "foundation/charsetcvt.h"
#include "foundation/error.h"
#include "foundation/msggzip.h"
#include "foundation/tunabletable.h"

// --- FileIOUnicode ---

FileIOUnicode::FileIOUnicode()
    : conversion_size_(
          static_cast<uint32_t>(std::max(ConfiguredFileBufferSize(), 1))) {
  // The max with 1 keeps the conversion buffer at least one byte long when filesys.bufsize is zero
  // or negative.
  conversion_.reset(new char[conversion_size_]);
}

FileIOUnicode::~FileIOUnicode() {
  EndInterruptRegistration();
  Error ignored;
  // Close ends the buffered file and forgets the converter; its errors are dropped, as a
  // destructor cannot report them.
  FileIOUnicode::Close(&ignored);
}

void FileIOUnicode::UseConverter(CharSetCvt *cvt) {
  converter_ = cvt;
  if (!cvt) return;
  cvt->SetLineCount(1);
  cvt->StartOfStream();
}

void FileIOUnicode::Open(int mode, Error *e) {
  held_ = 0;
  FileIOBuffer::Open(mode, e);
}

void FileIOUnicode::Close(Error *e) {
  FileIOBuffer::Close(e);
  converter_ = nullptr;
  held_ = 0;
}

void FileIOUnicode::AddTranslationWarning(Error *e) {
  e->AddMessage(MsgGzip::kTranslationFailed)
      .AddArgInt(converter_->LineCount())
      .AddArg(path_);
}

void FileIOUnicode::FillBuffer(Error *e) {
  if (!converter_) {
    FileIOBuffer::FillBuffer(e);
    return;
  }
  Error local;
  if (!e) e = &local;
  read_cursor_ = 0;
  avail_ = 0;

  // Only the space after the held tail is read into; when held bytes fill the buffer, nothing is
  // read and the held bytes are converted as they are.
  const uint32_t room = conversion_size_ - held_;
  int64_t got = 0;
  if (room > 0) {
    got = FileIOCompress::Read(conversion_.get() + held_, room, e);
    if (got < 0 || e->Failed()) return;
  }
  held_ += static_cast<uint32_t>(got);
  if (held_ == 0) return;  // the end of the file
  // A read shorter than the room means the file ended, so a partial character held now cannot be
  // completed by later bytes.
  const bool file_ended = got < room;

  converter_->ResetError();
  const char *in = conversion_.get();
  const char *in_end = in + held_;
  char *out = buffer_.get();
  converter_->Convert(&in, in_end, &out, buffer_.get() + buffer_size_);
  avail_ = static_cast<uint32_t>(out - buffer_.get());
  // left counts input bytes the converter did not consume; they are moved to the front of the
  // conversion buffer for the next fill.
  uint32_t left = static_cast<uint32_t>(in_end - in);

  switch (converter_->LastError()) {
    case CharSetCvt::kNoMapping:
      // The text before the fault stays available; the rest is dropped.
      AddTranslationWarning(e);
      held_ = 0;
      return;
    case CharSetCvt::kPartialChar:
      // With the file ended and more than three bytes of output room still free, the partial
      // character is reported and dropped; otherwise its bytes stay held for the next fill.
      if (file_ended && buffer_size_ - avail_ > 3) {
        AddTranslationWarning(e);
        held_ = 0;
        return;
      }
      break;
    default:
      // When nothing was converted, the bytes stay held for another try, unless none of them were
      // consumed.
      if (avail_ == 0) {
        e->AddMessage(MsgGzip::kPartialCharacter);
        // Bytes that neither convert nor fail would come back forever.
        if (left == held_) left = 0;
        std::memmove(conversion_.get(), in, left);
        held_ = left;
        return;
      }
      break;
  }
  std::memmove(conversion_.get(), in, left);
  held_ = left;
}

void FileIOUnicode::FlushBuffer(Error *e) {
  if (!converter_) {
    FileIOBuffer::FlushBuffer(e);
    return;
  }
  Error local;
  if (!e) e = &local;
  converter_->ResetError();
  const char *in = buffer_.get();
  const char *in_end = in + pending_;
  char *out = conversion_.get();
  converter_->Convert(&in, in_end, &out, conversion_.get() + conversion_size_);
  // produced is the number of file-side bytes yielded by converting the pending_ text bytes.
  const int64_t produced = out - conversion_.get();

  if (converter_->LastError() == CharSetCvt::kNoMapping) {
    AddTranslationWarning(e);
    // An unmappable character drops the whole pending text without writing any of it.
    pending_ = 0;
    return;
  }
  if (produced > 0) {
    WriteFileSide(conversion_.get(), produced, e);
    // An incomplete character at the end waits for the rest.
    const uint32_t left = static_cast<uint32_t>(in_end - in);
    std::memmove(buffer_.get(), in, left);
    pending_ = left;
    return;
  }
  // When nothing converts, the pending bytes are dropped with a warning rather than retried on
  // every flush.
  e->AddMessage(MsgGzip::kPartialCharacter);
  pending_ = 0;
}

// --- FileIOUTF16 ---

FileIOUTF16::FileIOUTF16() { content_charset_ = kCharSetUtf16; }

FileIOUTF16::~FileIOUTF16() {
  EndInterruptRegistration();
  Error ignored;
  FileIOUTF16::Close(&ignored);
}

int FileIOUTF16::OwnContentCharSet() const { return kCharSetUtf16; }

void FileIOUTF16::SetPathChecked(const StrPtr &path, Error *e) {
  FileIOUnicode::SetPathChecked(path, e);
  // The content character set is set again from OwnContentCharSet after the path; for FileIOUTF8
  // this reads filesys.utf8bom anew.
  content_charset_ = OwnContentCharSet();
}

CharSetCvt *FileIOUTF16::MakeConverter(int mode) {
  // Both start little-endian; the writer puts a mark first.
  if (mode == kFileRead) return new CharSetCvtUTF168(-1, 0);
  return new CharSetCvtUTF816(-1, 1);
}

void FileIOUTF16::Open(int mode, Error *e) {
  // The old converter is detached before reset deletes it, so the base never holds a pointer to a
  // freed converter.
  UseConverter(nullptr);
  own_converter_.reset(MakeConverter(mode));
  UseConverter(own_converter_.get());
  FileIOUnicode::Open(mode, e);
}

void FileIOUTF16::Close(Error *e) {
  FileIOUnicode::Close(e);
  own_converter_.reset();
}

// --- FileIOUTF8 ---

FileIOUTF8::FileIOUTF8() { content_charset_ = OwnContentCharSet(); }

int FileIOUTF8::OwnContentCharSet() const {
  return TunableTable::Value(kTunFilesysUtf8bom) != 0 ? kCharSetUtf8Bom
                                                      : kCharSetUtf8;
}

CharSetCvt *FileIOUTF8::MakeConverter(int mode) {
  if (mode == kFileRead) {
    return new CharSetCvtUTF8UTF8(-1, CharSetCvtUTF8UTF8::kValidate);
  }
  // Whether the mark is written follows content_charset_ at Open, not the tunable read at that
  // moment.
  return new CharSetCvtUTF8UTF8(1, content_charset_ == kCharSetUtf8Bom
                                       ? CharSetCvtUTF8UTF8::kWriteMark
                                       : 0);
}
