// The language table, the choice of language, the translation lookup every
// visible text passes through, and the translator's log.
//
// Start-up: InitLanguageTable(12); SetLanguageSlot(0, 2052, 4008);
// SetLanguageSlot(2, 1033, 4000); SelectLanguage(); the first TranslateText
// loads the table of the selected slot from its "TEXTFILE" resource; after
// the settings are read, ApplyTranslationFont().
//
// TranslateText may be called from any thread at the same time; every text
// it returns stays valid, at the same address, until the process ends.
#pragma once

#include "i18n/settings_store.h"
#include "platform/win32types.h"

namespace fu {

// The face name the skinned controls use: "Arial" until
// ApplyTranslationFont runs. 259 units plus the terminator.
extern WCHAR DefaultFontName[kSettingTextUnits];

// Creates the table with that many empty slots. False when a table exists
// already, the count is negative or memory runs out.
bool InitLanguageTable(int slotCount);

// Ties a slot to a LANGID and the resource id of its built-in table. False
// without a table or with a slot outside it.
bool SetLanguageSlot(int slot, DWORD langId, DWORD resourceId);

// Sets CurrentLanguage and the selected slot from CurrentLanguage, or, when
// that is 0, from the user's LANGID. Simplified Chinese becomes 4;
// languages without a slot fall back to English (9).
void SelectLanguage();

// The selected slot, or -1 when none is.
int SelectedLanguageSlot();

// The text to show for an English source text (NUL-terminated; null counts
// as the empty text), from the built-in table of the selected slot, else
// from its supplementary table (the resource at the built-in table's id +
// 100, with the texts the program shows beyond the built-in ones). A text without a translation is returned unchanged,
// or, in the translator's mode (TranslationMode != 0), as its marker
// "[n] NOT TRANSLATED YET\n", and is then appended to the log file
// InstallDir + the "TranslationFile%d" name of CurrentLanguage.
LPCWSTR TranslateText(LPCWSTR text);

// DefaultFontName becomes the "TranslationDefaultFont%d" text of
// CurrentLanguage (empty when there is none).
void ApplyTranslationFont();

// Forgets the language table, the loaded translation table, the marker
// counter and the font name. Texts handed out before become invalid. For
// tests only.
void ResetLocalisationForTesting();

}  // namespace fu
