// Whose state folder the program uses: the administrator's machine-wide
// one, or this user's own.
#include "platform/user_files.h"

#include <atomic>

#include "common/system_backends.h"

namespace fu {
namespace {

std::atomic<int> g_forcedAdministrator{-1};  // -1: the account's own answer

}  // namespace

bool RunsAsAdministrator() {
  const int forced = g_forcedAdministrator.load();
  return forced >= 0 ? forced == 1 : AccountIsAdministrator();
}

void SetAdministratorForTesting(std::optional<bool> administrator) {
  g_forcedAdministrator.store(administrator ? (*administrator ? 1 : 0) : -1);
}

std::string StateFolder(std::string* why) {
  return RunsAsAdministrator() ? MachineStateFolder(why) : UserStateFolder(why);
}

}  // namespace fu
