#ifndef PACK_EXTRACT_H_
#define PACK_EXTRACT_H_

// Unpacking a package's entries into a folder as the archive is checked,
// all or nothing: the entries are written into a hidden folder inside the
// target first and moved into place only once the package verified.

#include <memory>
#include <string>

#include "crxcore/result.h"
#include "crxverify/archive_visitor.h"

namespace plugseal::pack {

class Extraction : public crxverify::EntryVisitor {
 public:
  // Makes ready to unpack into `dir`, which is made (0755 less the umask)
  // when missing and must otherwise be an empty folder. Failures:
  // "-extract DIR 不是空目录，拒绝解压", "-extract DIR 不是目录",
  // "mkdir PATH: reason".
  static Result<std::unique_ptr<Extraction>> prepare(const std::string& dir);

  Extraction(std::string dir, std::string staging, bool madeDir)
      : dir_(std::move(dir)), staging_(std::move(staging)), madeDir_(madeDir) {}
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
  Result<void> makeFolders(const std::string& name);

  const std::string dir_;
  const std::string staging_;  // inside dir_
  const bool madeDir_;
  bool committed_ = false;
};

}  // namespace plugseal::pack

#endif  // PACK_EXTRACT_H_
