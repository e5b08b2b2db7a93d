#include <windows.h>
#include <objbase.h>

#include <thread>

#include "windows_gdi/com_apartment.h"

namespace fu::test {

ApartmentOutcome RunInApartment(Apartment apartment, const std::function<void()>& body) {
  ApartmentOutcome out;
  std::thread t([&] {
    const DWORD mode = apartment == Apartment::kSingleThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
    bool initialised = false;
    if (apartment == Apartment::kNone) {
      out.entered = true;
    } else {
      initialised = ::CoInitializeEx(nullptr, mode) == S_OK;
      out.entered = initialised;
    }
    body();
    // A second CoInitializeEx in the same mode answers S_FALSE while the
    // thread is still inside its apartment and S_OK when it is in none.
    const HRESULT again = ::CoInitializeEx(nullptr, mode);
    if (SUCCEEDED(again)) ::CoUninitialize();
    out.unchanged = apartment == Apartment::kNone ? again == S_OK : again == S_FALSE;
    if (initialised) ::CoUninitialize();
  });
  t.join();
  return out;
}

}  // namespace fu::test
