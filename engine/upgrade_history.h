// An upgrade as the history and the command line's JSON tell it: where it
// ended, its failure, and the records of an attempt that ended before its
// transfer. Apart from engine/upgrade.h, so that the views that need no
// JSON (the window program) do not compile it.
#pragma once

#include <string>

#include "engine/history.h"
#include "engine/upgrade.h"

namespace fu {

// The failure of an upgrade, as the history and the command line's JSON
// give it: stage, block k of n, the failed exchange's result and the link's
// status fields, the system's error; null for a success.
Json UpgradeFailureJson(const Upgrade& upgrade, const DeviceLink& link);
// Where the upgrade ended.
HistoryStage UpgradeStage(const Upgrade& upgrade);

// An upgrade that ended before its transfer began, with the keyboard there
// but not answering (its unlock or its version, `stage`): both history
// records at once, the end's result "failure" with `failure` and `reason`.
HistoryWrite RecordFailedAttempt(const KeyboardState& keyboard, const std::string& program, const Json& failure,
                                 HistoryStage stage, const std::string& reason);

}  // namespace fu
