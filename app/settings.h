// Reading and writing the machine-wide settings: the registry key
// HKEY_LOCAL_MACHINE "Software\Brindle\FlashUpgrade" and the settings store
// of i18n/settings_store.h.
//
// The key's values:
//   "InstallDir"                REG_SZ     install directory
//   "Translation"               REG_DWORD  CurrentLanguage
//   "TranslationMode"           REG_DWORD  TranslationMode
//   "Language%d"                REG_SZ     language name of entry %d (0-49)
//   "TranslationFile%d"         REG_SZ     translation (log) file name of entry %d
//   "TranslationDefaultFont%d"  REG_SZ     default font face of entry %d
//   "TranslationFont%d"         REG_SZ     translation font face of entry %d
// Texts are read into buffers of 520 bytes (259 units and the terminator).
#pragma once

#include "i18n/settings_store.h"
#include "platform/registry.h"
#include "platform/win32types.h"

namespace fu {

inline constexpr const WCHAR* kSettingsKeyPath = u"Software\\Brindle\\FlashUpgrade";

// Fills the settings store from the key. Missing values, values of the wrong
// type and an unreadable key leave the settings as they are; the language
// list ends at its first missing value.
void ReadSettings();

// Writes CurrentLanguage to "Translation". Returns the registry status: an
// ordinary user cannot open the machine-wide key for writing and gets
// ERROR_ACCESS_DENIED, and nothing is written.
LONG SaveSettings();

}  // namespace fu
