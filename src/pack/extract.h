#ifndef PACK_EXTRACT_H_
#define PACK_EXTRACT_H_

// Unpacking a package's entries into a folder as the archive is checked,
// all or nothing: the entries are written into a hidden folder inside the
// target first and moved into place only once the package verified. Every
// step goes through the target folder and the hidden one, held open from
// the start, and follows no link, so that nothing is written or removed
// outside them whatever anyone does to the paths meanwhile.

#include <memory>
#include <optional>
#include <string>

#include "crxcore/result.h"
#include "crxverify/archive_visitor.h"
#include "platform/folder.h"

namespace plugseal::pack {

class StagingFolders;

class Extraction : public crxverify::EntryVisitor {
 public:
  // Where the target was made, when it was: the folder it is in and its
  // name there.
  struct MadeIn {
    platform::Folder parent;
    std::string name;
  };

  // Makes ready to unpack into `dir`, which is made (0755 less the umask)
  // when missing and must otherwise be an empty folder, neither of them
  // through a link. A user other than the caller or root must not be able
  // to change the names in it, nor in the folder it is in unless that is
  // sticky (as /tmp is: nobody can rename there what is not theirs).
  // Failures: "-extract DIR 不是空目录，拒绝解压", "-extract DIR 不是目录",
  // "-extract DIR 是符号链接，拒绝解压", "-extract DIR 可被其他用户写入，拒绝解压",
  // "-extract DIR 所在的目录可被其他用户写入，拒绝解压", "open|mkdir PATH: reason".
  static Result<std::unique_ptr<Extraction>> prepare(const std::string& dir);

  // Use prepare().
  Extraction(std::string dir, platform::Folder target, std::optional<MadeIn> madeIn);
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;
  // Removes what was unpacked unless it was committed, and the folder when
  // it was made here.
  ~Extraction() override;

  // For the archive scan: a folder entry makes its folder; a file entry
  // gets a new file (0644 less the umask), written as it is inflated.
  // Failures reach the scan through the consumer: "mkdir|open|write|close
  // PATH: reason", PATH as in the target folder.
  std::unique_ptr<crxverify::EntryConsumer> consumerFor(const crxverify::EntryInfo& entry) override;

  // Moves everything unpacked into the folder. On failure ("rename PATH:
  // reason") nothing is left there.
  Result<void> commit();

 private:
  Result<void> makeStaging();

  const std::string dir_;  // as given, for messages
  platform::Folder target_;
  std::optional<MadeIn> madeIn_;
  std::string stagingName_;  // in target_
  std::unique_ptr<StagingFolders> staging_;
  bool committed_ = false;
};

}  // namespace plugseal::pack

#endif  // PACK_EXTRACT_H_
