/*
 * Supplies an X11 presenter factory that yields a null pointer, so callers must handle having no
 * presenter.
 */
#include "ui/core/state.h"
namespace fu::ui {
std::unique_ptr<Presenter> MakeX11Presenter() { return nullptr; }
}
