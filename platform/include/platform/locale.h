// The user's language, as a Windows language identifier (LANGID).
//
// A LANGID holds the primary language in its low 10 bits and the
// sublanguage (country or script) above them: 0x0409 = 1033 is English
// (United States), 0x0804 = 2052 Chinese (PRC), 0x0404 = 1028 Chinese
// (Taiwan).
#pragma once

#include "platform/win32types.h"

namespace fu {

constexpr LANGID kLangIdEnglishUs = 1033;

// The current user's language. On linux it comes from the locale
// environment: LC_ALL, then LC_MESSAGES, then LANG (the first that is set
// and not empty). Unknown, "C", "POSIX" or unset: English (United States).
LANGID GetUserDefaultLangID();

// The LANGID of one locale name such as "zh_CN.UTF-8", "de_AT@euro" or
// "fr". A known language with an unknown country gets that language's main
// country; anything else gets English (United States). Never fails.
LANGID LangIdFromLocaleName(const char* name);

}  // namespace fu
