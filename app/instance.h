// The single-instance handshake lives with the companion coordination
// (companion/instance.h), where the command-line program finds it too.
#pragma once

#include "companion/instance.h"
