// The process-wide settings: what start-up reads from the registry key
// HKEY_LOCAL_MACHINE "Software\Brindle\FlashUpgrade" (see app/settings.h)
// and the localisation uses.
//
// Written only on the UI thread during start-up, before any worker thread
// exists; read afterwards from the UI thread and the transfer worker.
#pragma once

#include "platform/win32types.h"

namespace fu {

// Every text of the store: at most 259 units plus the terminator.
constexpr int kSettingTextUnits = 260;
constexpr int kLanguageEntryCount = 50;

struct LanguageEntry {
  WCHAR languageName[kSettingTextUnits];     // "Language%d"; nothing uses it
  WCHAR translationFile[kSettingTextUnits];  // "TranslationFile%d": the translator's log file name
  WCHAR defaultFont[kSettingTextUnits];      // "TranslationDefaultFont%d": DefaultFontName
  WCHAR translationFont[kSettingTextUnits];  // "TranslationFont%d"; nothing uses it
};

// "InstallDir": the folder of the translator's log, ending in a separator.
extern WCHAR InstallDir[kSettingTextUnits];
// The language value: set by SelectLanguage, then by "Translation". It
// indexes LanguageList.
extern DWORD CurrentLanguage;
// "TranslationMode": 0 normal, anything else the translator's mode.
extern DWORD TranslationMode;
// "Language%d" ... for entries 0 to 49; entries after the first missing
// value stay empty.
extern LanguageEntry LanguageList[kLanguageEntryCount];

// The entry of a language value, or nullptr outside 0 to 49.
const LanguageEntry* LanguageEntryFor(DWORD language);

// Back to the values before any read (CurrentLanguage 0). For tests.
void ResetSettingsStoreForTesting();

}  // namespace fu
