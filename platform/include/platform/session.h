// Work that must not be cut off by the machine going to sleep or shutting
// down: the program names it once, and the platform asks while it runs.
//
// On Windows the window system polls `isRunning` about four times a second
// on its own thread. While it gives true the machine is kept awake, a
// shutdown is held off with `reason` shown on the program's window, and the
// end-of-session question is answered "not now". On linux the work is only
// remembered; nothing else happens.
#pragma once

#include <functional>
#include <string>

namespace fu {

// Names the critical work. `isRunning` may be called from any thread, at any
// time, until it is replaced; it must be cheap and must not block. Calling
// again replaces both; an empty function means there is none.
void SetCriticalWork(std::function<bool()> isRunning, std::u16string reason);

// Whether the named work runs now (false when none is named).
bool CriticalWorkRunning();

// The reason given with the work (empty when none is named).
std::u16string CriticalWorkReason();

}  // namespace fu
