/*
 * Converts between UTF-8 and UTF-16 through the Windows API. Both directions call the API twice,
 * first with no buffer to learn the size and then to fill a string of that size.
 */
#ifndef CRXCORE_WINDOWS_TEXT_H_
#define CRXCORE_WINDOWS_TEXT_H_

// Windows only: its file and console calls take UTF-16, the code UTF-8.

#include <windows.h>

#include <string>
#include <string_view>

namespace crxcore {

inline std::wstring toWide(std::string_view text) {
  // The API treats a length of zero as an error, so empty text is answered here. Passing an
  // explicit length also keeps a terminating NUL out of the count.
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

inline std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

}  // namespace crxcore

#endif  // CRXCORE_WINDOWS_TEXT_H_
