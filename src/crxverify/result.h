#ifndef CRXVERIFY_RESULT_H_
#define CRXVERIFY_RESULT_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace crxverify {

// The kind of a verification outcome. Any integer is a value of the type;
// only 0 to 4 have names and texts of their own.
struct VerifyResult {
  int64_t value = 0;

  // The fixed text of the kind; "未知验证错误" outside 0 to 4.
  std::string_view Error() const;

  friend bool operator==(VerifyResult, VerifyResult) = default;
};

inline constexpr VerifyResult VerifyOK{0};
inline constexpr VerifyResult VerifyBadHeader{1};
inline constexpr VerifyResult VerifyBadFormat{2};
inline constexpr VerifyResult VerifyMissingProof{3};
inline constexpr VerifyResult VerifyBadSignature{4};

// A failure: the complete message shown to a user, and the verification
// kind it wraps, if any.
class Error {
 public:
  explicit Error(std::string message, std::optional<VerifyResult> kind = std::nullopt)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }

  // The kind test: true when this error is or wraps `kind`.
  bool Is(VerifyResult kind) const { return kind_ == kind; }

  // "context: message". The new error wraps no kind: the inner error
  // contributes its text only.
  Error withContext(std::string_view context) const {
    std::string text(context);
    text += ": ";
    text += message_;
    return Error(std::move(text));
  }

 private:
  std::string message_;
  std::optional<VerifyResult> kind_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure from a function that returns Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace crxverify

#endif  // CRXVERIFY_RESULT_H_
