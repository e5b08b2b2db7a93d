// Placeholder until the hidraw backend lands: no interfaces.
#include "linux/linux_hid.h"

namespace fu {
namespace {

class NoHidBackend final : public HidBackend {
 public:
  std::vector<HidInterface> Enumerate() override { return {}; }
  std::unique_ptr<HidDevice> Open(const std::string&, DWORD, DWORD, bool, DWORD* error) override {
    if (error) *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  int Subscribe(HidNoticeCallback) override { return 0; }
  void Unsubscribe(int) override {}
};

}  // namespace

std::unique_ptr<HidBackend> CreateLinuxHidBackend() { return std::make_unique<NoHidBackend>(); }

}  // namespace fu
