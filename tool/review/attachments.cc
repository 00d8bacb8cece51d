// Code-review attachments: file revisions under "//.vetra/attachments/"
// whose archives lie under the root's ".vetra/attachments". The right
// side's attachments take new numbers, so every right row that names one
// is rewritten, and the archives of both sides are copied into the output
// root, the right side's under their new names.
//
// Archive paths come from the source roots' rows: a path that climbs out
// with ".." or lies outside the attachments directory is refused before
// anything is read or written.
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "foundation/error.h"
#include "foundation/errorreporter.h"
#include "foundation/filesys.h"
#include "foundation/strbuf.h"
#include "foundation/vvararray.h"
#include "platform/nativefile.h"
#include "schema/layouts.h"
#include "schema/recordconvert.h"
#include "schema/vetratables.h"
#include "tool/rejectedentities.h"
#include "tool/review/vetramerger.h"
#include "tool/review/vetramessages.h"

namespace {

constexpr char kAttachmentsDepot[] = "//.vetra/attachments/";
constexpr uint32_t kAttachmentsDepotLength = sizeof(kAttachmentsDepot) - 1;

// The columns the hooks read and write, found once the layouts exist.
struct AttachmentColumns {
  RowColumn rev_dfile{DbRevRecordIo, "REdfile"};
  RowColumn rev_afile{DbRevRecordIo, "REafile"};
  RowColumn rev_atype{DbRevRecordIo, "REatype"};
  RowColumn rev_change{DbRevRecordIo, "REchange"};
  RowColumn revcx_dfile{DbRevcxRecordIo, "RXdfile"};
  RowColumn revcx_change{DbRevcxRecordIo, "RXchange"};
  RowColumn desc{DbDescRecordIo, "DEdesc"};
  RowColumn desc_key{DbDescRecordIo, "DEkey"};
};

const AttachmentColumns &Columns() {
  static const AttachmentColumns columns;
  return columns;
}

std::string Text(const StrPtr &s) { return std::string(s.Text(), s.Length()); }

void Assign(StrBuf *out, const std::string &s) {
  out->Set(s.data(), static_cast<uint32_t>(s.size()));
}

bool InAttachmentsDepot(const StrPtr &path) {
  return path.StartsWith(kAttachmentsDepot, kAttachmentsDepotLength);
}

std::string WithoutLeadingSlashes(const StrPtr &path) {
  std::string s = Text(path);
  s.erase(0, s.find_first_not_of('/') == std::string::npos
                 ? s.size()
                 : s.find_first_not_of('/'));
  return s;
}

// Whether a root-relative archive path lies under the attachments
// directory without a ".." component.
bool SafeArchivePath(const std::string &path) {
  const std::string dir = Text(AttachmentsDir) + "/";
  if (path.compare(0, dir.size(), dir) != 0) return false;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0) return false;
    at = end + 1;
  }
  return true;
}

bool EndsWith(const std::string &s, const char *suffix) {
  const std::string tail(suffix);
  return s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The attachment number that a name under the attachments directory begins
// with (ten digits and a dash), or -1.
int64_t AttachmentNumber(const char *name, size_t length) {
  if (length < 11 || name[10] != '-') return -1;
  int64_t n = 0;
  for (int i = 0; i < 10; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n <= INT32_MAX ? n : -1;
}

// Whether every component of a root-relative archive path below the
// attachments directory is a directory or, the last one, a file of kind
// (S_IFREG or S_IFDIR) itself: a symbolic link or device there could
// bring in a file from outside the source root.
bool PlainArchive(const std::string &root, const std::string &path,
                  mode_t kind) {
  size_t at = Text(AttachmentsDir).size() + 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    const bool last = end == std::string::npos;
    if (last) end = path.size();
    struct stat st;
    const std::string prefix = root + path.substr(0, end);
    // A missing part is left for the copy to report.
    if (platform::NativeLstat(prefix.c_str(), &st) != 0) return true;
    if ((st.st_mode & S_IFMT) != (last ? kind : S_IFDIR)) return false;
    at = end + 1;
  }
  return true;
}

// A binary file object on path: the archives are copied byte for byte.
std::unique_ptr<FileSys> FileOn(const std::string &path) {
  std::unique_ptr<FileSys> file(FileSys::NewByType(kFileTypeBinary));
  file->SetPath(StrPtr(path.data(), static_cast<uint32_t>(path.size())));
  return file;
}

}  // namespace

void VetraMerger::noteAttachmentPath(const StrPtr &path) {
  if (!InAttachmentsDepot(path)) return;
  const int64_t n = AttachmentNumber(path.Text() + kAttachmentsDepotLength,
                                     path.Length() - kAttachmentsDepotLength);
  if (n > highest_attachment_file_) {
    highest_attachment_file_ = static_cast<int32_t>(n);
  }
}

void VetraMerger::noteArchiveFiles(const StrPtr &root) {
  const std::string dir = Text(root) + "/" + Text(AttachmentsDir);
  if (!FileExists(dir.c_str())) return;
  Error e;
  std::unique_ptr<StrBufList> names(FileOn(dir)->ListDirectory(&e));
  if (e.Failed() || !names) return;
  for (int i = 0; i < names->Count(); ++i) {
    const StrBuf &name = *names->At(i);
    const int64_t n = AttachmentNumber(name.Text(), name.Length());
    if (n > highest_attachment_file_) {
      highest_attachment_file_ = static_cast<int32_t>(n);
    }
  }
}

void VetraMerger::noteAttachmentChange(const StrPtr &path, int64_t change) {
  if (!rejected_ || !rejected_->HasChange(change) ||
      !InAttachmentsDepot(path)) {
    return;
  }
  const int64_t n = AttachmentNumber(path.Text() + kAttachmentsDepotLength,
                                     path.Length() - kAttachmentsDepotLength);
  if (n >= 0) rejected_attachments_.emplace(static_cast<int32_t>(n), change);
}

bool VetraMerger::attachmentMeets(Error *e) {
  if (!attachment_met_) return false;
  attachment_met_ = false;
  e->AddMessage(VetraMessages::kAttachmentMeets)
      .AddArgText(met_attachment_.c_str())
      .AddArg(right_root);
  return true;
}

void VetraMerger::fixRevAttachment(char *row, bool right) {
  attachment_met_ = false;
  const AttachmentColumns &c = Columns();
  // A revision of a rejected changelist goes to the rejects journal as its
  // source holds it, and its archive stays out of the output root.
  if (right && rejected_ && rejected_->HasChange(c.rev_change.Number(row))) {
    return;
  }
  const StrBuf &root = right ? right_root : left_root;
  StrBuf *dfile = c.rev_dfile.Text(row);
  if (right && InAttachmentsDepot(*dfile)) {
    Assign(dfile, relocateAttachmentRefs(Text(*dfile)));
  }
  StrBuf *afile = c.rev_afile.Text(row);
  if (!InAttachmentsDepot(*afile)) return;
  const std::string old_path = Text(*afile);
  const char *suffix = (c.rev_atype.Number(row) & 0xF) ? ",d" : ",v";
  std::string new_path = old_path;
  if (right) {
    new_path = relocateAttachmentRefs(old_path);
    Assign(afile, new_path);
  }
  Error copying;
  const std::string from = old_path + suffix;
  const std::string to = new_path + suffix;
  // The archive of one output name comes from one attachment only: a
  // renamed right attachment that meets a left one, or another right one,
  // is rejected and its archive not copied over the other's.
  const std::pair<int, std::string> origin{right ? 1 : 0, from};
  const auto [copied, first] = copied_archives_.emplace(to, origin);
  struct stat st;
  const std::string in_left =
      Text(left_root) + "/" + WithoutLeadingSlashes(StrPtr(to.c_str()));
  if (right && ((!first && copied->second != origin) ||
                (!left_root.IsEmpty() &&
                 platform::NativeLstat(in_left.c_str(), &st) == 0))) {
    if (first) copied_archives_.erase(copied);
    attachment_met_ = true;
    met_attachment_ = new_path;
    return;
  }
  copyArchives(root, StrPtr(from.c_str()), output_root, StrPtr(to.c_str()),
               &copying);
  if (copying.Failed()) {
    printMessage(kPrintError, "Missing archives from %s side: %s\n",
                 right ? "right" : "left", old_path.c_str());
  }
}

void VetraMerger::fixRevcxAttachment(char *row, bool right) {
  if (!right ||
      (rejected_ && rejected_->HasChange(Columns().revcx_change.Number(row)))) {
    return;
  }
  StrBuf *dfile = Columns().revcx_dfile.Text(row);
  if (!InAttachmentsDepot(*dfile)) return;
  printMessage(kPrintArchive, "Fixing revcx attachment name %s\n",
               dfile->Text());
  Assign(dfile, relocateAttachmentRefs(Text(*dfile)));
}

void VetraMerger::fixDescAttachment(char *row, bool right) {
  if (!right ||
      (rejected_ && rejected_->HasChange(Columns().desc_key.Number(row)))) {
    return;
  }
  StrBuf *desc = Columns().desc.Text(row);
  printMessage(kPrintArchive, "Fixing desc attachment name %s\n",
               desc->Text());
  Assign(desc, relocateAttachmentRefs(Text(*desc)));
}

bool VetraMerger::copyArchives(const StrPtr &source_root,
                               const StrPtr &archive,
                               const StrPtr &target_root,
                               const StrPtr &new_archive, Error *e) {
  printMessage(kPrintArchive, "copying archive %s to %s\n", archive.Text(),
               new_archive.Text());
  const std::string from = WithoutLeadingSlashes(archive);
  const std::string to = WithoutLeadingSlashes(new_archive);
  for (const auto &[path, given] : {std::pair{&from, &archive},
                                    std::pair{&to, &new_archive}}) {
    if (SafeArchivePath(*path)) continue;
    printMessage(kPrintError, "unsafe attachment archive path %s refused\n",
                 given->Text());
    e->AddMessage(VetraMessages::kUnsafeArchivePath).AddArg(*given);
    return false;
  }
  const std::string source = Text(source_root) + "/";
  const std::string target = Text(target_root) + "/";
  const std::string dir = source + Text(AttachmentsDir);
  if (!FileExists(dir.c_str())) {
    e->AddMessage(VetraMessages::kMissingArchivesDir).AddArgText(dir.c_str());
    return false;
  }
  auto refuse = [&](const StrPtr &given) {
    printMessage(kPrintError, "unsafe attachment archive path %s refused\n",
                 given.Text());
    e->AddMessage(VetraMessages::kUnsafeArchivePath).AddArg(given);
    return false;
  };
  const bool directory = EndsWith(from, ",d");
  if (!PlainArchive(source, from, directory ? S_IFDIR : S_IFREG)) {
    return refuse(archive);
  }

  // Copies one file, making the directories above the target first (a
  // fresh output root has none).
  auto copy_file = [&](const std::string &from_file,
                       const std::string &to_file, bool report_directory) {
    std::unique_ptr<FileSys> in = FileOn(from_file);
    std::unique_ptr<FileSys> out = FileOn(to_file);
    out->MakeDirectories(StrPtr(to_file.c_str()), e);
    if (e->Failed()) {
      if (report_directory) {
        printMessage(kPrintError, "unable to create directory %s\n",
                     to_file.c_str());
      }
      return false;
    }
    in->CopyTo(out.get(), kPermReadWrite, e);
    return !e->Failed();
  };

  if (directory) {
    const std::string listed = source + from;
    std::unique_ptr<StrBufList> names(FileOn(listed)->ListDirectory(e));
    if (e->Failed()) return false;
    if (names->Count() == 0 && !FileExists(listed.c_str())) {
      errno = ENOENT;
      AddSystemError(e, "opendir", listed.c_str());
      return false;
    }
    bool copied = false;
    for (int i = 0; i < names->Count(); ++i) {
      const std::string name = Text(*names->At(i));
      if (!PlainArchive(source, from + "/" + name, S_IFREG)) {
        return refuse(StrPtr((Text(archive) + "/" + name).c_str()));
      }
      copied = copy_file(listed + "/" + name, target + to + "/" + name, true);
      if (!copied) break;
    }
    return copied;
  }
  if (EndsWith(from, ",v")) {
    const std::string from_file = source + from;
    const std::string to_file = target + to;
    if (!copy_file(from_file, to_file, false)) {
      printMessage(kPrintError, "unable to copy archive %s to %s\n",
                   from_file.c_str(), to_file.c_str());
    }
    return true;
  }
  printMessage(kPrintWarning, "unknown archive format %s\n", archive.Text());
  return false;
}
