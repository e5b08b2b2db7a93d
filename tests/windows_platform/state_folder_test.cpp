// The machine-wide state folder under Wine: what AppendUserRecord leaves
// for administrators is theirs alone, as the system reads its access list.
// The system's headers here (the layer's own would clash with them); the
// one layer header is plain C++.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/user_files.h"

namespace {

// The SDDL text of the DACL of a folder or file ("D:P(A;...)...").
std::wstring DaclOf(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (::GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  LPWSTR text = nullptr;
  std::wstring sddl;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
    sddl = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return sddl;
}

class MachineStateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() / ("fu-machine-state-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::remove_all(base_);
    ASSERT_TRUE(std::filesystem::create_directories(base_));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  std::filesystem::path base_;
};

// A new folder is made with an access list of its own that names only
// SYSTEM and the Administrators group: nothing for users or everyone, on
// the folder and on the file in it. (Wine keeps no access list as given: it
// turns it into the file's mode and reads the mode back as SYSTEM, the
// owner and, where the mode lets them in, everyone; a user's folder there
// reads back with everyone in it.)
TEST_F(MachineStateFolder, ANewFolderLetsInNoUsers) {
  const std::filesystem::path folder = base_ / "machine";
  std::string error;
  ASSERT_TRUE(fu::AppendUserRecord(folder.string(), "history.jsonl", "{}\n", 1 << 20, &error,
                                   fu::FolderAccess::Administrators))
      << error;
  for (const std::filesystem::path& path : {folder, folder / "history.jsonl"}) {
    const std::wstring dacl = DaclOf(path);
    SCOPED_TRACE(std::string(dacl.begin(), dacl.end()));
    EXPECT_EQ(dacl.rfind(L"D:", 0), 0u);
    EXPECT_NE(dacl.find(L";;;SY)"), std::wstring::npos);
    EXPECT_EQ(dacl.find(L";;;WD)"), std::wstring::npos) << "not everyone";
    EXPECT_EQ(dacl.find(L";;;BU)"), std::wstring::npos) << "not the users";
    EXPECT_EQ(dacl.find(L";;;AU)"), std::wstring::npos) << "not the authenticated users";
  }
  // A folder that is there already is given the list again (Wine: the
  // call succeeds, and the record is added).
  const std::filesystem::path there = base_ / "there";
  ASSERT_TRUE(std::filesystem::create_directory(there));
  ASSERT_TRUE(fu::AppendUserRecord(there.string(), "history.jsonl", "{}\n", 1 << 20, &error,
                                   fu::FolderAccess::Administrators))
      << error;
  EXPECT_EQ(std::filesystem::file_size(there / "history.jsonl"), 3u);
}

}  // namespace
