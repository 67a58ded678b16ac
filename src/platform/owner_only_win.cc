#include "platform/owner_only_win.h"

#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plugseal::platform {
namespace {

// The string form of the user this process runs as ("S-1-5-21-..."), or
// "" when it cannot be had.
std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> buffer(size);
  LPWSTR text = nullptr;
  const bool found =
      GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
  CloseHandle(token);
  if (!found) return {};
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

}  // namespace

OwnerOnly::OwnerOnly() {
  const std::wstring sid = currentUserSid();
  if (sid.empty()) return;
  // P: protected, nothing inherited; one entry: read, write and delete for
  // the user.
  const std::wstring sddl = L"D:P(A;;FRFWSD;;;" + sid + L")";
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr)) {
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
  }
}

OwnerOnly::~OwnerOnly() { LocalFree(descriptor_); }

}  // namespace plugseal::platform
