#ifndef PACK_KEY_SET_H_
#define PACK_KEY_SET_H_

// The archive keys of a pack, kept compactly for lookups once all are in:
// every key in one text, with an index sorted at the end. A tree of 200,000
// files costs a few MB here, where a set of strings costs some 20 MB.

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

  // Sorts the index; call once all keys are in, before contains().
  void seal() {
    std::ranges::sort(spans_, std::less<>(), [&](const Span& span) { return view(span); });
    sorted_ = true;
  }

  // Whether `key` was added; only after seal().
  bool contains(std::string_view key) const {
    if (!sorted_) return false;
    const auto found = std::ranges::lower_bound(spans_, key, std::less<>(),
                                                [&](const Span& s) { return view(s); });
    return found != spans_.end() && view(*found) == key;
  }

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
