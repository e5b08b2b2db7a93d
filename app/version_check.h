// Firmware version comparison: IsNewer, FormatVersion and the package's
// version live with the version itself (firmware/version.h).
#pragma once

#include "firmware/version.h"
