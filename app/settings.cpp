#include "app/settings.h"

#include <cstdio>
#include <cstring>

#include "platform/little_endian.h"

namespace fu {
namespace {

constexpr DWORD kTextBytes = kSettingTextUnits * sizeof(WCHAR);  // 520

// Reads a REG_SZ value into dest. False, with dest untouched, when the value
// is missing, too long for 520 bytes or of another type. A value that fills
// the whole buffer without a terminator is cut to 259 units.
bool QueryText(HKEY key, const WCHAR* name, WCHAR (&dest)[kSettingTextUnits]) {
  WCHAR buffer[kSettingTextUnits] = {};
  DWORD type = REG_NONE;
  DWORD size = kTextBytes;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ || size > kTextBytes) {
    return false;
  }
  std::size_t units = size / sizeof(WCHAR);
  std::size_t length = 0;
  while (length < units && buffer[length] != 0) ++length;
  if (length >= static_cast<std::size_t>(kSettingTextUnits)) length = kSettingTextUnits - 1;
  std::memset(dest, 0, sizeof dest);
  std::memcpy(dest, buffer, length * sizeof(WCHAR));
  return true;
}

// Reads a REG_DWORD value; false, with dest untouched, when it is missing or
// of another type or size.
bool QueryDword(HKEY key, const WCHAR* name, DWORD& dest) {
  BYTE bytes[4] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof bytes;
  if (RegQueryValueExW(key, name, nullptr, &type, bytes, &size) != ERROR_SUCCESS || type != REG_DWORD ||
      size != sizeof bytes) {
    return false;
  }
  dest = ReadUint32Le(bytes);
  return true;
}

// "Language%d" and the like, with the entry index in decimal.
void ValueName(const char* format, int index, WCHAR (&out)[kSettingTextUnits]) {
  char narrow[kSettingTextUnits];
  std::snprintf(narrow, sizeof narrow, format, index);
  std::size_t i = 0;
  for (; narrow[i] != 0; ++i) out[i] = static_cast<WCHAR>(narrow[i]);
  out[i] = 0;
}

}  // namespace

void ReadSettings() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  QueryText(key, u"InstallDir", InstallDir);
  QueryDword(key, u"Translation", CurrentLanguage);
  QueryDword(key, u"TranslationMode", TranslationMode);

  WCHAR name[kSettingTextUnits];
  for (int i = 0; i < kLanguageEntryCount; ++i) {
    LanguageEntry& entry = LanguageList[i];
    ValueName("Language%d", i, name);
    if (!QueryText(key, name, entry.languageName)) break;
    ValueName("TranslationFile%d", i, name);
    if (!QueryText(key, name, entry.translationFile)) break;
    ValueName("TranslationDefaultFont%d", i, name);
    if (!QueryText(key, name, entry.defaultFont)) break;
    ValueName("TranslationFont%d", i, name);
    if (!QueryText(key, name, entry.translationFont)) break;
  }
  RegCloseKey(key);
}

LONG SaveSettings() {
  HKEY key = nullptr;
  const LONG opened = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (opened != static_cast<LONG>(ERROR_SUCCESS)) return opened;
  QueryText(key, u"InstallDir", InstallDir);
  BYTE value[4];
  WriteUint32Le(value, CurrentLanguage);
  const LONG status = RegSetValueExW(key, u"Translation", 0, REG_DWORD, value, sizeof value);
  RegCloseKey(key);
  return status;
}

}  // namespace fu
