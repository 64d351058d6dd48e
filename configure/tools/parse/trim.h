// White space trimming for the INI-style reader: the text is read as UTF-8
// and white space is meant in the Unicode sense.
//
// Pure functions without state; safe to call from any thread.
#pragma once

#include <string_view>

namespace configure::tools::parse {

// `s` without the white space at both ends. White space is space, tab, LF,
// VT, FF, CR, U+0085, U+00A0 and the Unicode space separators U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000, each in its
// UTF-8 form. Trimming stops at any other character and at bytes that are
// not valid UTF-8. The result is a view into `s`.
std::string_view trimSpace(std::string_view s);

}  // namespace configure::tools::parse
