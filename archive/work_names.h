// Names of working files beside an archive: "~" before the base name, or
// "~" and a two-digit number, in the archive's folder; and a fresh file in
// the system's temporary folder as the last resort.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace archive {

// Expands `pattern` over the parts of `path`:
//   %d drive   %p directory   %P drive, "\" and directory (or directory)
//   %f base name   %e extension   %F base name "." extension   %t temp folder
//   %% a percent sign; "%" and any other character stay as they are.
// False when path or pattern is empty or the output would pass 259
// characters (258 for a token that expands to a path part).
bool FormatPath(std::string_view path, std::string_view pattern, std::string& output);

// Rewrites `path` into the first free name of "%P\~%f.%e", "%P\~%f00.%e"
// ... "%P\~%f98.%e". False, `path` unchanged, when none is free or fits into
// 259 characters. Creates nothing.
bool MakeWorkName(std::string& path);
// Creates the first of those names that is free as a new file (an existing
// name, a planted link among them, is passed over, never followed) and
// rewrites `path` into it. A closed File when none can be created, `path`
// then the first name tried (what a message about it shows).
platform::File CreateWorkFile(std::string& path);
// The k-th of those names (k = -1 for "%P\\~%f.%e", then 0 to 98).
bool WorkNameCandidate(std::string_view path, int k, std::string& name);

// Creates a new empty file in the system's temporary folder whose name begins
// with `prefix` ("tmp" when null) and stores its full path in `output`.
bool MakeSystemTempName(std::string& output, const char* prefix);

}  // namespace archive
