// The user's language as Windows keeps it.

#include "platform/locale.h"

#include <windows.h>

namespace fu {

LANGID GetUserDefaultLangID() { return ::GetUserDefaultLangID(); }

}  // namespace fu
