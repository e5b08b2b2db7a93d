// The registry calls reach the system registry on Windows (here Wine's),
// under HKEY_LOCAL_MACHINE, with the system's handles and status codes; the
// simulated keyboard's runs keep to the layer's memory store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/registry.h"

namespace fu {
namespace {

// Writes and reads values under one key of HKEY_LOCAL_MACHINE and checks the data and status codes
// that come back. The fixture selects the system registry before each test and gives the choice
// back to the environment afterwards; one test switches to the memory store and back by itself.
// Create makes the key or opens the existing one, so the tests do not depend on their order. The
// process needs the right to write there.
constexpr char16_t kKey[] = u"Software\\FlashUpgradeTests";

class SystemRegistry : public ::testing::Test {
 protected:
  // On Windows the kind named File stands for the system registry.
  void SetUp() override { SetRegistryBackendForTesting(RegistryBackendKind::File); }
  void TearDown() override { SetRegistryBackendForTesting(RegistryBackendKind::FromEnvironment); }
};

// Returns null on failure, which callers must check. The disposition in how is not tested, because
// the key may exist from an earlier run.
HKEY Create(REGSAM access) {
  HKEY key = nullptr;
  DWORD how = 0;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                            &how),
            static_cast<LONG>(ERROR_SUCCESS));
  return key;
}

TEST_F(SystemRegistry, ValuesRoundTripThroughTheSystem) {
  HKEY key = Create(KEY_ALL_ACCESS);
  ASSERT_NE(key, nullptr);
  const char16_t text[] = u"C:\\Program Files\\FlashUpgrade\\";
  // REG_SZ data is counted in bytes with its terminator: 30 characters and a zero make 62 bytes.
  ASSERT_EQ(RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            static_cast<LONG>(ERROR_SUCCESS));
  const DWORD number = 7;
  ASSERT_EQ(RegSetValueExW(key, u"Language", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            static_cast<LONG>(ERROR_SUCCESS));
  ASSERT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_SUCCESS));

  // Opened again for reading only, so the values come through a new handle and the write at the
  // end has to be refused.
  key = Create(KEY_READ);
  ASSERT_NE(key, nullptr);
  char16_t back[64] = {};
  DWORD type = 0, size = sizeof back;
  ASSERT_EQ(RegQueryValueExW(key, u"InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(back), &size),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(std::u16string(back), text);

  // Too small a buffer: ERROR_MORE_DATA and the size needed.
  char16_t small[4];
  // The call before left 62 here, so the size is set again; now 8 bytes are offered for 62.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
            static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(size, sizeof text);

  DWORD got = 0;
  size = sizeof got;
  ASSERT_EQ(RegQueryValueExW(key, u"Language", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size),
            static_cast<LONG>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(got, 7u);
  // No data buffer is passed, since only the missing name matters.
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));

  // A read-only handle may not write: the system says so.
  EXPECT_EQ(RegSetValueExW(key, u"Language", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_SUCCESS));
}

TEST_F(SystemRegistry, TheSimulatorKeepsToTheMemoryStore) {
  SetRegistryBackendForTesting(RegistryBackendKind::Memory);
  // Empties the memory store, so nothing from an earlier test is found in it.
  ResetMemoryRegistryForTesting();
  HKEY key = Create(KEY_ALL_ACCESS);
  ASSERT_NE(key, nullptr);
  const DWORD number = 3;
  ASSERT_EQ(RegSetValueExW(key, u"OnlyInMemory", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            static_cast<LONG>(ERROR_SUCCESS));
  // Closed before the switch, while the store that issued the handle is still selected.
  RegCloseKey(key);

  SetRegistryBackendForTesting(RegistryBackendKind::File);  // the system registry
  key = Create(KEY_READ);
  ASSERT_NE(key, nullptr);
  DWORD got = 0, type = 0, size = sizeof got;
  // The same key path is open in the system registry, so a missing value shows that the two stores
  // are separate.
  EXPECT_EQ(RegQueryValueExW(key, u"OnlyInMemory", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);
}

TEST_F(SystemRegistry, UnknownHandlesAreRefused) {
  // A made-up number that no open call returned. Any failure will do, as the code is not fixed
  // here.
  EXPECT_NE(RegCloseKey(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1234))),
            static_cast<LONG>(ERROR_SUCCESS));
}

}  // namespace
}  // namespace fu
