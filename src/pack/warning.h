#ifndef PACK_WARNING_H_
#define PACK_WARNING_H_

#include <cstddef>
#include <string>

namespace plugseal::pack {

// Something worth a word to the user; the package is made all the same,
// unless the request is strict.
struct PackWarning {
  enum class Kind {
    kPrivateKeyInFile,      // a packed file holds a PEM private-key block
    kManifestNotObject,     // manifest.json is JSON but not an object, so the key is not in it
    kManifestNotJson,       // manifest.json does not read as JSON (detail: where and what),
                            // so the key is not in it
    kVersionControlFolder,  // a folder named .git, .svn or .hg is packed (detail: the name)
    kHiddenFolder,          // another folder whose name begins with "." is packed (detail: the
                            // name; count: the files packed from it), the outermost only
    kNoName,                // the manifest has no string "name"
    kNoVersion,             // ... no "version"
    kBadVersion,            // ... a "version" (detail) not in the browsers' format
    kNoManifestVersion,     // ... no "manifest_version"
    kBadManifestVersion,    // ... a "manifest_version" (detail) other than 2 or 3
    kMissingFile,           // `member` names a file (detail) the package does not hold
    kMessageWithoutLocale,  // `member` holds a "__MSG_name__" text (detail) and there is
                            // no "default_locale"
    kUnmatchedPattern,      // an exclusion pattern (detail, as typed) matched nothing; path:
                            // its pattern file, empty for -exclude; line: its line there
    // Against the release before, whose package is `path` (-previous):
    kVersionNotHigher,        // the "version" (detail) is not higher than that of the
                              // previous release (previous)
    kManifestVersionChanged,  // "manifest_version" is detail, and was previous
    kNewPermissions,          // permissions the previous release did not have (detail,
                              // joined by "、")
  };
  Kind kind;
  std::string path;           // the file or folder, as the walk formed its path
  std::string detail = {};    // as each kind says
  std::string member = {};    // the manifest's member, its names joined by "."
  std::string previous = {};  // the previous release's value, as each kind says
  size_t count = 0;           // as each kind says
  size_t line = 0;            // as each kind says
};

}  // namespace plugseal::pack

#endif  // PACK_WARNING_H_
