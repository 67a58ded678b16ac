#ifndef PACK_KEY_SET_H_
#define PACK_KEY_SET_H_

// Names kept compactly for lookups once all are in: every key in one text,
// with an index sorted at the end. A pack's archive keys are kept so (a tree
// of 200,000 files costs a few MB here, where a set of strings costs some
// 20 MB), and so are the permissions of a release's manifest.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plugseal::pack {

class KeySet {
 public:
  void add(std::string_view key) {
    spans_.push_back({text_.size(), key.size()});
    text_ += key;
    sorted_ = false;
  }

  // Sorts the index and drops repeated keys from it; call once all keys
  // are in, before contains(), size() and operator[].
  void seal() {
    const auto viewOf = [&](const Span& span) { return view(span); };
    std::ranges::sort(spans_, std::less<>(), viewOf);
    const auto repeated = std::ranges::unique(spans_, std::equal_to<>(), viewOf);
    spans_.erase(repeated.begin(), repeated.end());
    sorted_ = true;
  }

  // Whether `key` was added; only after seal().
  bool contains(std::string_view key) const {
    if (!sorted_) return false;
    const auto found = std::ranges::lower_bound(spans_, key, std::less<>(),
                                                [&](const Span& s) { return view(s); });
    return found != spans_.end() && view(*found) == key;
  }

  // The keys in byte order, each once; none before seal().
  size_t size() const { return sorted_ ? spans_.size() : 0; }
  // REQUIRES: i < size().
  std::string_view operator[](size_t i) const { return view(spans_[i]); }

 private:
  struct Span {
    size_t start;
    size_t size;
  };

  std::string_view view(const Span& span) const {
    return std::string_view(text_).substr(span.start, span.size);
  }

  std::string text_;
  std::vector<Span> spans_;
  bool sorted_ = false;
};

}  // namespace plugseal::pack

#endif  // PACK_KEY_SET_H_
