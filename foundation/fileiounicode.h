// The Unicode text kinds: a buffered text file (fileiobuffer.h) with a
// character-set converter between its buffer and the file.
//
//   FileIOUnicode  the caller lends the converter (UseConverter, before
//                  Open); Close forgets it.
//   FileIOUTF16    UTF-16 files: reading converts to UTF-8 (a leading mark
//                  sets the byte order, little-endian without one), writing
//                  converts from UTF-8 and starts with the mark FF FE.
//                  Content character set 17 ("utf16").
//   FileIOUTF8     UTF-8 files: reading validates and skips a leading mark
//                  EF BB BF; writing copies, with the mark first when the
//                  content character set is 18 ("utf8-bom", while the
//                  tunable filesys.utf8bom is not 0; else 1, "utf8").
//
// Reading converts file-side bytes held in a second buffer; bytes of a
// character split by a buffer boundary are held for the next fill. A
// character that cannot be converted, or a file that ends inside one, adds
// the warning "Translation of file content failed near line %arg%[ file
// %name%]" (the Read then returns -1; the text converted before it stays
// available). File contents are outside data and never read past.
//
// Ownership: the conversion buffer (filesys.bufsize bytes) lives as long as
// the object. FileIOUTF16 and FileIOUTF8 own the converter they make at
// Open until Close; a lent converter stays the caller's.
//
// Thread rules: as FileSys (one thread at a time per object).
#ifndef QF_FOUNDATION_FILEIOUNICODE_H_
#define QF_FOUNDATION_FILEIOUNICODE_H_

#include <cstdint>
#include <memory>

#include "foundation/fileiobuffer.h"

class CharSetCvt;

class FileIOUnicode : public FileIOBuffer {
 public:
  FileIOUnicode();
  ~FileIOUnicode() override;

  // Installs a converter (borrowed; null for none): its line counter starts
  // at 1 and its start-of-stream state is restored.
  void UseConverter(CharSetCvt *cvt) override;
  void Open(int mode, Error *e) override;
  // Closes as a buffered file, then forgets the converter.
  void Close(Error *e) override;
  // Convert between the file and the buffer; without a converter those of
  // FileIOBuffer.
  void FillBuffer(Error *e) override;
  void FlushBuffer(Error *e) override;

 protected:
  CharSetCvt *Converter() const { return converter_; }

 private:
  void AddTranslationWarning(Error *e);

  CharSetCvt *converter_ = nullptr;  // borrowed
  std::unique_ptr<char[]> conversion_;
  uint32_t conversion_size_ = 0;
  uint32_t held_ = 0;  // unconverted file-side bytes at the start
};

class FileIOUTF16 : public FileIOUnicode {
 public:
  FileIOUTF16();
  ~FileIOUTF16() override;

  // Makes the converter for the mode, then opens.
  void Open(int mode, Error *e) override;
  // Closes, then deletes the converter.
  void Close(Error *e) override;
  // Sets the path and the content character set again.
  void SetPathChecked(const StrPtr &path, Error *e) override;

 protected:
  // A new converter for reading (mode 0) or writing.
  virtual CharSetCvt *MakeConverter(int mode);
  virtual int OwnContentCharSet() const;

 private:
  std::unique_ptr<CharSetCvt> own_converter_;
};

class FileIOUTF8 : public FileIOUTF16 {
 public:
  FileIOUTF8();

 protected:
  CharSetCvt *MakeConverter(int mode) override;
  int OwnContentCharSet() const override;
};

#endif  // QF_FOUNDATION_FILEIOUNICODE_H_
