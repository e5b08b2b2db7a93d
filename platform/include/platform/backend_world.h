// Which world the layer serves: the machine's (its HID devices, its settings
// store) or the simulated one (the simulated keyboard bus of platform/sim,
// settings kept in memory), named by FLASHUPGRADE_HID: "sim" chooses the
// simulated world, anything else (or nothing) the machine's.
//
// This is the one place that reads the setting. The HID calls and the
// registry each ask at their first use and keep the answer until a test
// makes them choose again (SetHidBackend(nullptr),
// SetRegistryBackendForTesting(FromEnvironment)); others ask when they need
// to know.
#pragma once

namespace fu {

enum class BackendWorld { Machine, Simulated };

// The world FLASHUPGRADE_HID names now.
BackendWorld ChosenBackendWorld();

}  // namespace fu
