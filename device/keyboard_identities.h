// The keyboard's USB identities: the one table that the detection, the wait
// for the reprogrammed keyboard, the access hint and the udev rule
// (packaging/70-flash-upgrade.rules, checked against it by a test) go by.
// The keyboard's command interface is always USB interface 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fu {

struct KeyboardUsbIdentity {
  std::uint16_t vendorId;
  std::uint16_t productId;
  friend constexpr bool operator==(const KeyboardUsbIdentity&, const KeyboardUsbIdentity&) = default;
};

// The interface every exchange with the keyboard goes through.
inline constexpr int kKeyboardInterface = 2;

// While it runs its firmware, in the order the detection looks for them.
inline constexpr KeyboardUsbIdentity kApplicationIdentities[] = {{0x3d18, 0x25e0}, {0x3c51, 0x2020}};

// Its loader, while it reprograms itself.
inline constexpr KeyboardUsbIdentity kLoaderIdentities[] = {
    {0x0f2b, 0x0074}, {0x0f2b, 0x0075}, {0x0f2b, 0x0076}, {0x0f2b, 0x0077}, {0x0f2b, 0x0078},
    {0x0f2b, 0x007a}, {0x0f2b, 0x00b2}, {0x0f2b, 0x00b3}, {0x0f2b, 0x00b4}, {0x0f2b, 0x00b5},
};

// Where the wait after the transfer looks for it, in this order: the loader,
// then 3c51:2020, then 3d18:25e0.
inline constexpr KeyboardUsbIdentity kReprogramProbeOrder[] = {
    kLoaderIdentities[0], kLoaderIdentities[1], kLoaderIdentities[2], kLoaderIdentities[3],
    kLoaderIdentities[4], kLoaderIdentities[5], kLoaderIdentities[6], kLoaderIdentities[7],
    kLoaderIdentities[8], kLoaderIdentities[9], kApplicationIdentities[1], kApplicationIdentities[0],
};

// The loader interface whose arrival and removal notices the wait follows.
inline constexpr KeyboardUsbIdentity kReprogramNoticeIdentity = kLoaderIdentities[2];  // 0f2b:0076

// Every identity the keyboard shows: the application identities, then the
// loader's.
inline constexpr KeyboardUsbIdentity kKeyboardUsbIdentities[] = {
    kApplicationIdentities[0], kApplicationIdentities[1], kLoaderIdentities[0], kLoaderIdentities[1],
    kLoaderIdentities[2],      kLoaderIdentities[3],      kLoaderIdentities[4], kLoaderIdentities[5],
    kLoaderIdentities[6],      kLoaderIdentities[7],      kLoaderIdentities[8], kLoaderIdentities[9],
};
static_assert(std::size(kKeyboardUsbIdentities) == std::size(kApplicationIdentities) + std::size(kLoaderIdentities));

inline constexpr bool IsLoaderIdentity(const KeyboardUsbIdentity& identity) {
  for (const KeyboardUsbIdentity& loader : kLoaderIdentities) {
    if (loader == identity) return true;
  }
  return false;
}

// The identity as interface paths spell it, "vid_3c51&pid_2020" (lower case).
inline std::string IdentityPathText(const KeyboardUsbIdentity& identity) {
  char text[24];
  std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", identity.vendorId, identity.productId);
  return text;
}

// Interface 2 of the identity as interface paths spell it,
// "vid_3c51&pid_2020&mi_02" (lower case; paths are compared without case).
inline std::string InterfacePathText(const KeyboardUsbIdentity& identity) {
  return IdentityPathText(identity) + "&mi_0" + std::to_string(kKeyboardInterface);
}

// "3c51:2020"
inline std::string IdentityText(const KeyboardUsbIdentity& identity) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", identity.vendorId, identity.productId);
  return text;
}

}  // namespace fu
