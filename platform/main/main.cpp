// The program's entry point: the platform runs the one application object.
// The program takes no command line.
#include "platform/afxwin.h"
#include "sim/sim_setting.h"

int main() {
  if (const int status = fu::CheckSimSetting("flash-upgrade"); status != 0) return status;
  return fu::AfxWinMain();
}
