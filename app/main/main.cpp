// flash-upgrade: the program's one application object. The platform's entry
// point (fu_platform_main) runs it.
#include "app/flash_upgrade_app.h"
#include "app/headless_guide.h"
#include "platform/session.h"
#include "upgrade/upgrade_dlg.h"

namespace fu {
namespace {

class CFlashUpgradeProgram final : public CFlashUpgradeApp {
 public:
  BOOL InitInstance() override {
    // Without a display the screens are shown in the terminal instead.
    StartHeadlessGuide();
    // While a transfer runs, the machine must not sleep or shut down.
    SetCriticalWork([] { return TransferRunning.load(std::memory_order_acquire) != 0; },
                    u"A keyboard firmware update is in progress. Shutting down now can damage the keyboard.");
    return CFlashUpgradeApp::InitInstance();
  }
};

CFlashUpgradeProgram theApp;

}  // namespace
}  // namespace fu
