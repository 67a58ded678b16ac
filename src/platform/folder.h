#ifndef PLATFORM_FOLDER_H_
#define PLATFORM_FOLDER_H_

// A folder held open, and what is made, opened, renamed and removed in it,
// each by its name in that folder: never by a path walked again, and never
// through a symbolic link (on Windows, any reparse point) where a name
// should be. So nobody who can change the paths meanwhile can steer one of
// these steps into another folder: the folder stays the one opened, wherever
// it is moved. folder_posix.cc and folder_win.cc make it.
//
// A step that fails returns nullopt, a negative descriptor or false, and
// leaves the reason in errno for fileError.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

namespace plugseal::platform {

// Who besides the caller and root may change the names in a folder.
enum class OtherWriters {
  kNone,
  // Others may add names, but rename or remove only what they own (the
  // sticky bit, as on /tmp).
  kOwnEntriesOnly,
  kAny,
};

class Folder {
 public:
  // The folder at `path`, which must itself be a folder, not a link to one,
  // however it is written ("DIR" and "DIR/" alike); links on the way to it
  // are followed. ELOOP or ENOTDIR for a link where it should be.
  static std::optional<Folder> open(const std::string& path);

  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Makes the folder `name` in this one and opens it: 0755 less the umask,
  // or 0700 when `ownerOnly`. EEXIST when the name is taken, whatever by.
  std::optional<Folder> make(std::string_view name, bool ownerOnly = false) const;

  // Opens the folder `name` in this one; ELOOP or ENOTDIR where that is a
  // link or not a folder.
  std::optional<Folder> enter(std::string_view name) const;

  // Creates the file `name` in this one for writing (0644 less the umask),
  // never over anything that is there, a link included (EEXIST).
  UniqueFd createFile(std::string_view name) const;

  // The names in the folder (without "." and ".."), in ascending byte order.
  std::optional<std::vector<std::string>> names() const;

  // Moves the entry `name` of this folder to `newName` in `to`, never over
  // anything there (EEXIST), wherever either folder has been moved.
  bool moveTo(std::string_view name, const Folder& to, std::string_view newName) const;

  // Removes the file `name`, or the empty folder `name`, of this folder; a
  // link is removed, never what it leads to.
  bool removeFile(std::string_view name) const;
  bool removeFolder(std::string_view name) const;

  // Which folder this is.
  FileIdentity identity() const;

  // Who else may change its names, and those of the folder it is in now.
  // Windows rights are not bits of the folder: kNone there.
  OtherWriters otherWriters() const;
  OtherWriters parentWriters() const;

 private:
  struct Handle;
  explicit Folder(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
};

// Removes the folder `name` of `parent` with everything in it, reaching
// each entry through the folder it is in and following no link; false
// (errno set) when something was left. Nesting costs no stack, and few
// folders are held open whatever the depth.
bool removeTree(const Folder& parent, std::string_view name);

}  // namespace plugseal::platform

#endif  // PLATFORM_FOLDER_H_
