#ifndef TESTS_SUPPORT_TEMP_DIR_H_
#define TESTS_SUPPORT_TEMP_DIR_H_

// Temporary folders and whole files of text, the same on every system.

#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary folder, removed with all
// its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

// The names in a directory, sorted.
std::vector<std::string> namesIn(const std::string& dir);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_TEMP_DIR_H_
