// On Windows the native thread of the window system keeps the machine awake
// and holds off shutdown while the critical work runs (ui/windows).
#include "common/system_backends.h"

namespace fu {

void HoldSystemSession(bool, const std::u16string&) {}

}  // namespace fu
