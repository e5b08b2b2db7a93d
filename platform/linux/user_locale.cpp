// GetUserDefaultLangID from the POSIX locale environment.
#include "platform/locale.h"

#include <cstdlib>
#include <initializer_list>

namespace fu {

LANGID GetUserDefaultLangID() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return LangIdFromLocaleName(value);
  }
  return kLangIdEnglishUs;
}

}  // namespace fu
