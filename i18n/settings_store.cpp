/*
 * Defines the settings as zero-filled globals, so each text starts out empty, with a
 * bounds-checked lookup into the language list.
 */
#include "i18n/settings_store.h"

#include <cstring>

namespace fu {

WCHAR InstallDir[kSettingTextUnits] = {};
DWORD CurrentLanguage = 0;
DWORD TranslationMode = 0;
LanguageEntry LanguageList[kLanguageEntryCount] = {};

const LanguageEntry* LanguageEntryFor(DWORD language) {
  // A language that keeps its high byte, such as 0x0404 (1028), gives nullptr.
  return language < static_cast<DWORD>(kLanguageEntryCount) ? &LanguageList[language] : nullptr;
}

void ResetSettingsStoreForTesting() {
  std::memset(InstallDir, 0, sizeof InstallDir);
  CurrentLanguage = 0;
  TranslationMode = 0;
  std::memset(LanguageList, 0, sizeof LanguageList);
}

}  // namespace fu
