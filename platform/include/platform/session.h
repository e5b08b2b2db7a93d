// Work that must not be cut off by the machine going to sleep or shutting
// down: the program names it once, and the platform asks while it runs.
//
// On Windows the window system polls `isRunning` about four times a second
// on its own thread. While it gives true the machine is kept awake, a
// shutdown is held off with `reason` shown on the program's window, and the
// end-of-session question is answered "not now". On linux the window
// system's message loops look at it each time they fall idle (a transfer's
// start and end both wake the UI thread): while it gives true a logind
// inhibitor lock ("sleep:shutdown", mode "block", with `reason`) holds off
// sleep and shutdown; without logind nothing is held.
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

// Looks at the work now: when it has started or ended since the last look,
// takes or lets go of the system's hold on sleep and shutdown (linux; on
// Windows the window system's own thread does that). Any thread.
void NoteCriticalWork();

}  // namespace fu
