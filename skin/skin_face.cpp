/*
 * Finds the font resource in the running executable and registers it under the skin's face name,
 * once per process; the first call's outcome is what later calls return.
 */
#include "skin/skin_face.h"

#include <mutex>

#include "platform/gdi.h"
#include "platform/resources.h"

namespace fu {

bool InstallSkinStandInFace() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(kSkinFaceResourceId), u"FONTFILE");
    if (found == nullptr) return;
    const void* data = LockResource(LoadResource(self, found));
    const DWORD size = SizeofResource(self, found);
    installed = data != nullptr && AddStandInFontFace(kSkinFaceName, data, size) != FALSE;
  });
  return installed;
}

}  // namespace fu
