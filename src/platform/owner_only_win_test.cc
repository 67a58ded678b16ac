// Windows only: the access rights a key file is created with. (wine keeps
// a file's rights as unix mode bits, so the descriptor is checked as the
// code hands it to CreateFileW.)

#include "platform/owner_only_win.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace plugseal::platform {
namespace {

std::vector<uint8_t> currentUser() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> user(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  return user;
}

TEST(OwnerOnly, LetsTheUserAloneInAndInheritsNothing) {
  OwnerOnly security;
  ASSERT_NE(security.get(), nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(security.descriptor(), &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "rights inherited from the folder";

  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(security.descriptor(), &present, &acl, &defaulted));
  ASSERT_TRUE(present && acl != nullptr);
  ASSERT_EQ(acl->AceCount, 1);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  const std::vector<uint8_t> user = currentUser();
  EXPECT_TRUE(EqualSid(&ace->SidStart, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid));
  EXPECT_EQ(ace->Mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE),
            FILE_GENERIC_READ | FILE_GENERIC_WRITE);
}

}  // namespace
}  // namespace plugseal::platform
