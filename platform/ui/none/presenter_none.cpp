// No native presenter: for programs that never show a window (the
// command-line program), so that they need no window system's library. The
// layer then uses the headless presenter, as where no display is reachable.
// On Windows the native windows other processes find (ui/windows/
// native_host.cpp) stay: they are part of the window system, not of the
// presenter.
#include "ui/core/state.h"

namespace fu::ui {

std::unique_ptr<Presenter> MakeNativePresenter(PresenterKind*) { return nullptr; }

}  // namespace fu::ui
