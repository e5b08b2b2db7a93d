// The upgrade dialog dressed as the main window dresses its screen: the
// skin's bitmaps, the fonts and text formats of its four text slots, and the
// button captions' style. The texts, their colours, the button and the
// dialog's state are each caller's own.
#pragma once

#include "skin/skin_face.h"
#include "upgrade/upgrade_dlg.h"

namespace fu {

inline void DressAsMainScreen(CUpgradeDlg& dlg) {
  dlg.SetResourceInstance(GetModuleHandleW(nullptr));
  dlg.SetBackgroundBitmap(648);
  dlg.SetButtonImages(209, 121, 656, 662, 661, 663, 659, 658, 660, 662, 661, 663, 659, 658, 660, 153, 154, 155, 659,
                      658, 660, 659, 658, 660, 659, 658, 660);
  dlg.SetButtonCount(1);
  dlg.SetPngImages(0);
  dlg.SetText1Format(0);
  dlg.SetText1Font(20, FW_LIGHT, kSkinFaceName);
  dlg.SetText3Font(24, FW_LIGHT, kSkinFaceName);
  dlg.SetText4Font(16, FW_LIGHT, kSkinFaceName);
  dlg.SetText2Font(30, FW_LIGHT, kSkinFaceName);
  dlg.SetText2Format(0);
  dlg.SetText3Format(0);
  dlg.SetText4Format(0);
  dlg.SetButtonStyle(20, kSkinFaceName, CUpgradeDlg::kWhite, CUpgradeDlg::kWhite, CUpgradeDlg::kWhite,
                     RGB(128, 128, 128), FALSE);
}

}  // namespace fu
