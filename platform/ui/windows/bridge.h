// The layer's side of the native thread (ui/windows). Private to platform/ui.
#pragma once

namespace fu::ui::win {

// Starts the native thread with the layer's input hooks (once). False when
// native windows cannot be made.
bool StartNativeHost();

}  // namespace fu::ui::win
