// flash-upgrade: the program's one application object. The platform's entry
// point (fu_platform_main) runs it.
#include "app/flash_upgrade_app.h"
#include "app/headless_guide.h"

namespace fu {
namespace {

class CFlashUpgradeProgram final : public CFlashUpgradeApp {
 public:
  BOOL InitInstance() override {
    // Without a display the screens are shown in the terminal instead.
    StartHeadlessGuide();
    return CFlashUpgradeApp::InitInstance();
  }
};

CFlashUpgradeProgram theApp;

}  // namespace
}  // namespace fu
