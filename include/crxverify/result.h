#ifndef CRXVERIFY_RESULT_H_
#define CRXVERIFY_RESULT_H_

// What the library's operations return: a value, or a Failure that carries
// the complete message to show a user and, where a caller tests it, the
// kind of verification outcome it stands for. Nothing is thrown.
//
// C++20 has no std::expected, so Result is written here with the part of
// its interface that callers need: test it, then take the value or the
// failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace crxverify {

// The kind of a verification outcome. Any integer is a value of the type;
// only 0 to 4 have names and texts of their own.
struct VerifyResult {
  int64_t value = 0;

  // The fixed text of the kind: "ok", "crx 头非法", "签名或公钥格式非法",
  // "缺少必需的签名证明", "签名验证失败"; "未知验证错误" outside 0 to 4.
  std::string_view Error() const;

  friend bool operator==(VerifyResult, VerifyResult) = default;
};

inline constexpr VerifyResult VerifyOK{0};
inline constexpr VerifyResult VerifyBadHeader{1};
inline constexpr VerifyResult VerifyBadFormat{2};
inline constexpr VerifyResult VerifyMissingProof{3};
inline constexpr VerifyResult VerifyBadSignature{4};

// A failure: the complete message shown to a user, and the verification
// kind it is or wraps, if any.
class Failure {
 public:
  explicit Failure(std::string message, std::optional<VerifyResult> kind = std::nullopt)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  std::optional<VerifyResult> kind() const { return kind_; }

  // The kind test: true when this failure is or wraps `kind`.
  bool Is(VerifyResult kind) const { return kind_ == kind; }

  // "context: message", wrapping the same kind.
  Failure withContext(std::string_view context) const {
    std::string text(context);
    text += ": ";
    text += message_;
    return Failure(std::move(text), kind_);
  }

 private:
  std::string message_;
  std::optional<VerifyResult> kind_;
};

// A T, or the Failure that stood in its way.
template <typename T>
class [[nodiscard]] Result {
 public:
  template <typename U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, Failure>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // The value. REQUIRES: has_value().
  T& operator*() & { return *std::get_if<0>(&state_); }
  const T& operator*() const& { return *std::get_if<0>(&state_); }
  T&& operator*() && { return std::move(*std::get_if<0>(&state_)); }
  T* operator->() { return std::get_if<0>(&state_); }
  const T* operator->() const { return std::get_if<0>(&state_); }

  // The value, or `fallback` when there is none.
  T value_or(T fallback) const& { return has_value() ? **this : std::move(fallback); }
  T value_or(T fallback) && { return has_value() ? std::move(**this) : std::move(fallback); }

  // The failure. REQUIRES: !has_value().
  const Failure& error() const { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, Failure> state_;
};

// Success with nothing to return, or a Failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool has_value() const { return !failure_; }
  explicit operator bool() const { return has_value(); }

  // The failure. REQUIRES: !has_value().
  const Failure& error() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace crxverify

#endif  // CRXVERIFY_RESULT_H_
