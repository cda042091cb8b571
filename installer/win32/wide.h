// The Windows front-end's texts: the layout description is UTF-8, the
// window and the shell take UTF-16. One pair of converters serves the whole
// program: the platform layer's.
#pragma once

#include "win32/utf16.h"

namespace installer::win32 {
using platform::win32::Utf8;
using platform::win32::Wide;
}  // namespace installer::win32
