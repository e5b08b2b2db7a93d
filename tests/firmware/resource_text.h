// The text of an embedded "HEX" resource, for tests.
#pragma once

#include <string>

#include "firmware/image.h"
#include "platform/resources.h"

namespace fu::test {

// Empty when the resource is missing or cannot be loaded.
inline std::string HexResourceText(WORD id) {
  HMODULE self = GetModuleHandleW(nullptr);
  const std::string digits = std::to_string(id);
  std::u16string name = u"#";
  name.append(digits.begin(), digits.end());
  HRSRC found = FindResourceW(self, name.c_str(), kHexResourceType);
  if (found == nullptr) return {};
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(self, found)));
  return bytes == nullptr ? std::string() : std::string(bytes, SizeofResource(self, found));
}

}  // namespace fu::test
