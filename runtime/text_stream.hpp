#pragma once

#include <charconv>
#include <ios>
#include <locale>
#include <sstream>
#include <string>

// The locale of every stream that formats the package's text. New streams take
// the process's global C++ locale, which any other extension may set; the
// classic one keeps numbers with a decimal point and without digit groups.
inline void use_text_locale(std::ios_base& stream) { stream.imbue(std::locale::classic()); }

// A string stream for a repr or a message.
class TextStream : public std::ostringstream {
public:
    TextStream() { use_text_locale(*this); }
};

// `value` with six decimals, as "%f" prints it in the "C" locale. std::to_string
// prints it so too, but in the C library's current locale, which a named global
// C++ locale sets as well.
inline std::string fixed_six_decimals(double value) {
    // The longest: a sign, 309 integer digits, the point and six decimals.
    char text[320];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, written.ptr);
}
