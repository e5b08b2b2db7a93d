// The skin's text face.
//
// The skin names "BRINDLE DIN Pro-Light", which most machines do not have.
// The program carries a DIN face of a free licence (res/font, resource
// FONTFILE 1) that the drawing layer uses wherever the named face is not
// installed, on every system; Chinese text keeps the system's own faces.
#pragma once

#include "platform/win32types.h"

namespace fu {

inline constexpr const char16_t* kSkinFaceName = u"BRINDLE DIN Pro-Light";
constexpr WORD kSkinFaceResourceId = 1;

// Makes the carried face stand in for the skin's face (once per process;
// later calls do nothing). False when the resource is missing or unusable.
bool InstallSkinStandInFace();

}  // namespace fu
