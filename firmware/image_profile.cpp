/*
 * Picks the image, block layout, start offset and check tail for a keyboard from its model code,
 * with the old firmware version and the product id settling the cases where one model code has
 * several answers.
 */
#include "firmware/image.h"

namespace fu {
namespace {

// Models 4 to 7 keep their first 4 KB (the boot loader) unless their
// firmware is older than 4.0.198.
WORD VersionRuleStart(const FirmwareVersion& v) {
  // 4.0.197 gives 0, so the first 4 KB are sent too; 4.0.198 and 4.1.0 give 0x1000.
  if (v.major < 4 || (v.major == 4 && v.minor == 0 && v.patch < 198)) return 0;
  return 0x1000;
}

// Each byte compared by itself: 7.3.165 and later by all three bytes.
BYTE DefaultRuleTail(const FirmwareVersion& v) {
  // This is not an ordered version comparison: 7.3.165 gives 56, but 7.4.18 gives 6 because 18 is
  // below 165.
  return v.major >= 7 && v.minor >= 3 && v.patch >= 165 ? 56 : 6;
}

}  // namespace

ImageProfile SelectImageProfile(BYTE modelCode, const FirmwareVersion& previousVersion, WORD productId) {
  switch (modelCode) {
    case 10:
    case 14:
      return {3032, 0x2000, 32, 0, 56};
    case 11:
    case 15:
      return {3033, 0x2000, 32, 0, 56};
    case 12:
      return {3038, 0x2000, 32, 0, 56};
    case 13:
      return {3039, 0x2000, 32, 0, 56};
    case 4: {
      // An unlisted product id yields resource 0, which means no image although the other fields
      // are filled.
      const WORD id = productId == 119 ? 3040 : productId == 181 ? 3043 : 0;
      return {id, 0x8000, 57, VersionRuleStart(previousVersion), 56};
    }
    case 5:
      return {3037, 0x8000, 57, VersionRuleStart(previousVersion), 56};
    case 6:
      return {3041, 0x8000, 57, VersionRuleStart(previousVersion), 56};
    case 7:
      return {3042, 0x8000, 57, VersionRuleStart(previousVersion), 56};
    case 16:
      return {3044, 0x10000, 57, 0, 6};
    case 17:
      return {3045, 0x10000, 57, 0, 6};
    case 18:
      return {3046, 0x10000, 57, 0, 6};
    case 19:
      return {3047, 0x8000, 57, 0, 56};
    case 2:
    case 3:
      return {3031, 0x8000, 57, 0, DefaultRuleTail(previousVersion)};
    case 0:
      return {3011, 0x8000, 56, 0x1000, DefaultRuleTail(previousVersion)};
    default:
      return {};
  }
}

}  // namespace fu
