#pragma once

#include <ios>
#include <locale>
#include <sstream>

// The locale of every stream that formats the package's text. New streams take
// the process's global C++ locale, which any other extension may set; the
// classic one keeps numbers with a decimal point and without digit groups.
inline void use_text_locale(std::ios_base& stream) { stream.imbue(std::locale::classic()); }

// A string stream for a repr or a message.
class TextStream : public std::ostringstream {
public:
    TextStream() { use_text_locale(*this); }
};
