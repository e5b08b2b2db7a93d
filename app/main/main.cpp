// flash-upgrade: the program's one application object. The platform's entry
// point (fu_platform_main) runs it.
#include "app/command_line.h"
#include "app/flash_upgrade_app.h"
#include "app/headless_guide.h"

namespace fu {
namespace {

class CFlashUpgradeProgram final : public CFlashUpgradeApp {
 public:
  BOOL InitInstance() override {
    // --version and --help answer and end; no window, no keyboard.
    if (AnswerCommandLine(m_arguments)) return FALSE;
    // Without a display the screens are shown in the terminal instead.
    StartHeadlessGuide();
    return CFlashUpgradeApp::InitInstance();
  }
};

CFlashUpgradeProgram theApp;

}  // namespace
}  // namespace fu
