#include "pack/source_dir.h"
#include "tests/support/source_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_batch.h"
#include "tests/support/temp_dir.h"

namespace plugseal::pack {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::ZipFiles;

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  testing_support::writeText(path, std::string(text));
}

void link(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

// Makes `dir` the working directory while in scope, so that roots can be
// given as relative paths the way a user types them.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

// Builds the trees the cases walk; returns what "plugin" must collect.
ZipFiles buildTrees(const fs::path& top) {
  put(top / "outside.txt", "from outside");
  const fs::path plugin = top / "plugin";
  const ZipFiles collected = {
      {"manifest.json", bytesOf("{}")},        {".git/HEAD", bytesOf("ref: refs/heads/main")},
      {"src/app.js", bytesOf("app()")},        {"icons/16.png", bytesOf("\x89PNG")},
      {"Dev-Key.pem", bytesOf("not the key")}, {"dev-key.pem.bak", bytesOf("backup")},
      {"notes.crx.txt", bytesOf("notes")},     {"empty.txt", {}},
      {"logo.png", bytesOf("from outside")},
  };
  for (const auto& [key, contents] : collected) {
    if (key != "logo.png") put(plugin / key, std::string(contents.begin(), contents.end()));
  }
  link(plugin / "logo.png", "../outside.txt");
  for (const char* skipped :
       {".gitignore", "src/.env", "old.crx", "build/Old.CRX", "dev-key.pem"}) {
    put(plugin / skipped, "skipped");
  }
  // Skipped names that would fail if they were opened.
  link(plugin / ".secret", "nowhere");
  link(plugin / "sub/dev-key.pem", "nowhere");
  link(plugin / "build/stale.cRx", "../icons");
  fs::create_directories(plugin / "empty-dir");

  put(top / "only-skipped/.DS_Store", "x");
  put(top / "only-skipped/a.crx", "x");
  put(top / "only-skipped/dev-key.pem", "x");
  fs::create_directories(top / "empty");
  link(top / "plugin-link", "plugin");
  put(top / "manifest-file", "{}");
  put(top / "dir-link/manifest.json", "{}");
  link(top / "dir-link/assets", "../plugin/icons");
  put(top / "late-failure/a.txt", "readable");
  link(top / "late-failure/b.js", "nowhere");
  link(top / "depth-first/a/z", "nowhere");
  link(top / "depth-first/b", "nowhere");
  put(top / "byte-order/Z.txt", "upper case sorts first");
  link(top / "byte-order/z/y", "nowhere");
  link(top / "byte-order/\xC3\xA9", "nowhere");  // after "z" as unsigned bytes
  // Read in the archive's order ("a-b" before "a/z"), reported in walk order.
  link(top / "walk-order/a/z", "nowhere");
  link(top / "walk-order/a-b", "nowhere");
  return collected;
}

TEST(ReadDirFiles, CollectsSkipsAndFails) {
  const TempDir top;
  const ZipFiles plugin = buildTrees(top.path());
  const WorkingDirectory inTop(top.path());
  const std::string missing = std::strerror(ENOENT);
  const std::string isDirectory = std::strerror(EISDIR);
  const std::string empty = " 下没有可打包的文件";
  struct Case {
    std::string root;
    ZipFiles files;  // expected when `error` is empty
    std::string error;
  };
  const Case cases[] = {
      {"plugin", plugin, ""},
      {"./plugin/", plugin, ""},
      {"plugin//", plugin, ""},
      {"missing/../plugin", plugin, ""},  // cleaned before the file system sees it
      {top / "plugin", plugin, ""},
      {"only-skipped", {}, "目录 only-skipped" + empty},
      {"empty", {}, "目录 empty" + empty},
      {"plugin-link", {}, "目录 plugin-link" + empty},
      {"plugin-link/", {}, "目录 plugin-link/" + empty},
      {"manifest-file", {}, "目录 manifest-file" + empty},
      {"missing", {}, "读目录 missing: lstat missing: " + missing},
      {"./dir-link/", {}, "读目录 ./dir-link/: read dir-link/assets: " + isDirectory},
      {"late-failure", {}, "读目录 late-failure: open late-failure/b.js: " + missing},
      {"depth-first", {}, "读目录 depth-first: open depth-first/a/z: " + missing},
      {"byte-order", {}, "读目录 byte-order: open byte-order/z/y: " + missing},
      {"walk-order", {}, "读目录 walk-order: open walk-order/a/z: " + missing},
      {"", {}, "读目录 : open byte-order/z/y: " + missing},
  };
  for (const bool readAhead : {false, true}) {
    for (const Case& c : cases) {
      const auto files = testing_support::readDirFiles(c.root, readAhead);
      if (c.error.empty()) {
        ASSERT_TRUE(files.has_value()) << c.root << ": " << files.error().message();
        EXPECT_EQ(*files, c.files) << c.root;
      } else {
        ASSERT_FALSE(files.has_value()) << c.root;
        EXPECT_EQ(files.error().message(), c.error) << c.root << (readAhead ? " (read ahead)" : "");
      }
    }
  }
}

// The keys a walk with `options` hands on, or its failure.
std::string walkedKeys(const std::string& root, const WalkOptions& options) {
  std::string keys;
  const auto walked = walkDirFiles(root, options, [&](const SourceFile& file) {
    keys += file.key + "\n";
    return Result<void>();
  });
  return walked ? keys : walked.error().message();
}

TEST(ReadDirFiles, ExclusionsLeaveOutAndNeverEnter) {
  const TempDir top;
  const fs::path plugin = fs::path(top.path()) / "p";
  for (const char* key :
       {"manifest.json", "app.js", "app.js.map", "lib/x.map", "lib/keep.map", "dist/old.zip",
        "docs/a/guide.md", "docs/b/notes.md", ".git/HEAD", ".env"}) {
    put(plugin / key, "x");
  }
  // Entering these folders, or opening this file, would fail the walk.
  link(plugin / "dist/broken.js", "nowhere");
  link(plugin / "secret/broken.js", "nowhere");
  link(plugin / "broken.js", "nowhere");
  struct Case {
    std::string patterns;
    std::string keys;
  } cases[] = {
      {"dist/\nsecret\nbroken.js",
       ".git/HEAD\napp.js\napp.js.map\ndocs/a/guide.md\ndocs/b/notes.md\nlib/keep.map\n"
       "lib/x.map\nmanifest.json\n"},
      {"*.map\n!keep.map\n.git/\ndist/\nsecret/\n/broken.js\ndocs/**/notes.md",
       "app.js\ndocs/a/guide.md\nlib/keep.map\nmanifest.json\n"},
      // The skip rules come first: no pattern brings a hidden file back.
      {"*\n!*.json\n!.env", "manifest.json\n"},
      // A re-included file inside a folder left out stays out.
      {"lib/\n!lib/keep.map\ndist/\nsecret/\nbroken.js\n.git\ndocs",
       "app.js\napp.js.map\nmanifest.json\n"},
  };
  for (const Case& c : cases) {
    WalkOptions options;
    ASSERT_TRUE(options.exclusions.addLines(c.patterns).has_value());
    EXPECT_EQ(walkedKeys(plugin, options), c.keys) << c.patterns;
  }
  // Without the exclusions the broken link is met.
  EXPECT_EQ(walkedKeys(plugin, {}), "读目录 " + plugin.string() + ": open " + plugin.string() +
                                        "/broken.js: " + std::strerror(ENOENT));
}

// Each file is read from its own folder, before and after the walk went
// down into the folder beside it, also below the depth to which the walk
// holds folders open.
TEST(ReadDirFiles, ReadsEveryLevelOfADeepTree) {
  const TempDir top;
  ZipFiles expected;
  std::string folder;
  for (int level = 0; level < 40; ++level) {
    const std::string mark = std::to_string(level);
    for (const char* name : {"a.txt", "z.txt"}) {
      put(fs::path(top.path()) / (folder + name), name + mark);
      expected.emplace(folder + name, bytesOf(name + mark));
    }
    folder += "d/";
  }
  for (const bool readAhead : {false, true}) {
    const auto files = testing_support::readDirFiles(top.path(), readAhead);
    ASSERT_TRUE(files.has_value()) << files.error().message();
    EXPECT_EQ(*files, expected);
  }
}

// Files read ahead, a folder's files in batches, come as they would one by
// one: across batches and the folders between them, big and empty files,
// and never a key file that only its identity gives away.
TEST(ReadDirFiles, ReadsAheadInBatches) {
  const TempDir top;
  const fs::path plugin = fs::path(top.path()) / "p";
  ZipFiles expected;
  const auto add = [&](const std::string& key, const std::string& text) {
    put(plugin / key, text);
    expected.emplace(key, bytesOf(text));
  };
  for (int i = 0; i < 150; ++i) add("many/" + std::to_string(1000 + i) + ".txt", std::to_string(i));
  add("many/1070/inside.txt", "between two runs");
  const auto most = static_cast<size_t>(platform::FileBatch::kBatchedFileBytes);
  add("big.bin", std::string(most + 1, 'b'));
  add("empty.txt", "");
  // More than one batch reads at once: the last is left to its reader.
  for (size_t i = 0; i <= platform::FileBatch::kMaxReadBytes / most; ++i) {
    add("full/" + std::to_string(i) + ".bin", std::string(most, static_cast<char>('a' + i)));
  }
  put(plugin / "key.pem", "the key");
  fs::create_hard_link(plugin / "key.pem", plugin / "copy.txt");
  const std::optional<platform::FileIdentity> key = platform::identityOf(plugin / "key.pem");
  ASSERT_TRUE(key.has_value());

  for (const bool readAhead : {false, true}) {
    WalkOptions options;
    options.skipped.push_back(*key);
    options.readAhead = readAhead;
    ZipFiles files;
    size_t readAlready = 0;
    const auto walked = walkDirFiles(plugin, options, [&](const SourceFile& file) {
      std::vector<uint8_t> contents;
      if (file.contents) {
        ++readAlready;
        contents.assign(file.contents->begin(), file.contents->end());
      } else {
        auto read = platform::readAll(file.fd, file.size, file.path);
        if (!read) return Result<void>(read.error());
        contents = std::move(*read);
      }
      files.emplace(file.key, std::move(contents));
      return Result<void>();
    });
    ASSERT_TRUE(walked.has_value()) << walked.error().message();
    EXPECT_EQ(files, expected) << readAhead;
    // Where the system offers batches, every file came read but the big
    // one and the one that did not fit.
    const bool batches = readAhead && platform::FileBatch::create() != nullptr;
    EXPECT_EQ(readAlready, batches ? expected.size() - 2 : 0);
  }
}

// The files open in this process now.
size_t openDescriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// With few descriptors to spare, files are opened one by one: under a low
// limit on open files, and when they run out in the middle of a batch.
TEST(ReadDirFiles, ReadsAheadWithFewDescriptorsLeft) {
  const TempDir top;
  ZipFiles expected;
  for (int i = 0; i < 100; ++i) {
    const std::string key = "f" + std::to_string(i) + ".txt";
    put(fs::path(top.path()) / key, key);
    expected.emplace(key, bytesOf(key));
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto readWithLimit = [&](rlim_t limit, size_t spare) {
    rlimit lowered = saved;
    lowered.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<platform::UniqueFd> taken;
    while (openDescriptors() + spare < limit) taken.emplace_back(::open("/dev/null", O_RDONLY));
    const auto files = testing_support::readDirFiles(top.path(), true);
    taken.clear();
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(files.has_value()) << limit << ": " << files.error().message();
    EXPECT_EQ(*files, expected) << limit;
  };
  readWithLimit(openDescriptors() + 16, 16);
  if (saved.rlim_cur >= 512) readWithLimit(512, 16);
}

// Named pipes are left to the end-to-end tests, which can stop a run that
// blocks on one.
TEST(ReadDirFiles, TurnsDownWhatIsNotARegularFile) {
  const TempDir top;
  put(fs::path(top.path()) / "socket/manifest.json", "{}");
  const std::string socketPath = top / "socket/s";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  put(fs::path(top.path()) / "device/manifest.json", "{}");
  link(fs::path(top.path()) / "device/null", "/dev/null");
  put(fs::path(top.path()) / "skipped/manifest.json", "{}");
  link(fs::path(top.path()) / "skipped/.null", "/dev/null");
  link(fs::path(top.path()) / "skipped/null.crx", "/dev/null");
  const std::pair<std::string, std::string> cases[] = {
      {"socket",
       "读目录 " + (top / "socket") + ": open " + socketPath + ": 不是普通文件（套接字）"},
      {"device", "读目录 " + (top / "device") + ": open " + (top / "device/null") +
                     ": 不是普通文件（字符设备）"},
      {"skipped", "manifest.json\n"},
  };
  for (const auto& [root, expected] : cases) {
    EXPECT_EQ(walkedKeys(top / root, {}), expected) << root;
    WalkOptions readAhead;
    readAhead.readAhead = true;
    EXPECT_EQ(walkedKeys(top / root, readAhead), expected) << root;
  }
  WalkOptions excluded;
  ASSERT_TRUE(excluded.exclusions.add("null").has_value());
  EXPECT_EQ(walkedKeys(top / "device", excluded), "manifest.json\n");
}

// Files come in the archive's order: a folder's name sorts as if it ended
// in "/".
TEST(ReadDirFiles, HandsFilesOnInByteOrderOfKeys) {
  const TempDir top;
  const std::vector<std::string> keys = {"a b/c", "a.txt", "a/b.js", "a/b/c", "a0", "a~"};
  for (const std::string& key : keys) put(top.path() / fs::path("p") / key, key);
  std::vector<std::string> handed;
  const auto walked = walkDirFiles(top / "p", {}, [&](const SourceFile& file) {
    handed.push_back(file.key);
    return Result<void>();
  });
  ASSERT_TRUE(walked.has_value()) << walked.error().message();
  std::vector<std::string> sorted = keys;
  std::ranges::sort(sorted);
  EXPECT_EQ(handed, sorted);
}

TEST(WalkOrder, FolderByFolderInByteOrder) {
  const struct {
    std::string_view a, b;
    bool less;
  } cases[] = {
      {"a/z", "a-b", true},         {"a-b", "a/z", false},   {"a", "a/b", true},
      {"a/b", "a", false},          {"a/b", "a/b", false},   {"Z", "a", true},
      {"a/\xC3\xA9", "a/z", false}, {"a.txt", "a/b", false}, {"ab/c", "a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(walkOrderLess(c.a, c.b), c.less) << c.a << " " << c.b;
}

TEST(CleanPath, Lexical) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"x", "x"},
      {"./x/", "x"},
      {"x//", "x"},
      {"a//b/./c/..", "a/b"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"/", "/"},
      {"//a//", "/a"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
  };
  for (const auto& [path, cleaned] : cases) EXPECT_EQ(cleanPath(path), cleaned) << path;
}

}  // namespace
}  // namespace plugseal::pack
