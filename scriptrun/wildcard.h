// The command interpreter's file-name wildcards, as `dir` and `del` apply
// them.
#pragma once

#include <string_view>

namespace scriptrun {

// Matches `name` against `pattern`, ignoring case: `*` matches any run of
// characters; `?` matches one character, and a run of `?` at the end of the
// name part (before the last dot) or at the end of the extension may also
// match fewer characters, down to none. "?????.big" thus lists every ".big"
// file whose name part has one to five characters. A pattern without a dot
// is matched against the whole name, and its `?` never matches a dot; "*"
// and "*.*" match every name.
//
// One pass over the name, keeping the set of pattern positions reached so
// far: the time grows with the name's length times the pattern's, whatever
// the number of stars.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// True when `text` holds a wildcard character.
bool HasWildcard(std::string_view text);

}  // namespace scriptrun
