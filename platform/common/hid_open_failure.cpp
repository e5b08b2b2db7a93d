// A failed open is described by the bus it was made on: a simulated node by
// the simulated bus, which keeps its own record, else the machine's backend.
#include "platform/hid_open_failure.h"

#include "common/system_backends.h"

namespace fu {

std::string DescribeHidOpenFailure(const std::string& path) {
  std::string words = DescribeLastSimHidOpenFailure(path);
  return words.empty() ? DescribeMachineHidOpenFailure(path) : words;
}

bool HidOpenFailedOnSimulatedNode(const std::string& path) { return !DescribeLastSimHidOpenFailure(path).empty(); }

}  // namespace fu
