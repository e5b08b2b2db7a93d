// The records another process sends or leaves for us (requests, replies,
// window lists) on arbitrary bytes. Besides not crashing: whatever decodes
// stays within the limits and encodes back to exactly the same bytes, so
// nothing is read that was not there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/xproc/wire.h"

namespace {

namespace wire = fu::xproc::wire;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto request = wire::DecodeRequest(data, size)) {
    const auto bytes = wire::EncodeRequest(*request);
    Check(size == bytes.size() && std::memcmp(data, bytes.data(), size) == 0);
  }
  if (const auto reply = wire::DecodeReply(data, size)) {
    const auto bytes = wire::EncodeReply(*reply);
    Check(size == bytes.size() && std::memcmp(data, bytes.data(), size) == 0);
  }
  if (const auto list = wire::DecodeList(data, size)) {
    Check(list->size() <= wire::kMaxWindows);
    for (const wire::ListedWindow& w : *list) {
      Check(w.className.size() <= wire::kMaxClassUnits && w.title.size() <= wire::kMaxTitleUnits);
    }
    const std::vector<std::uint8_t> bytes = wire::EncodeList(*list);
    Check(bytes.size() == size && std::memcmp(data, bytes.data(), size) == 0);
  }
  return 0;
}
