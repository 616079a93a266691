// Texts as JSON string literals, for the host program's and the progress
// window's machine-readable output.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <string>

namespace platform {

// A UTF-8 text, quoted and escaped.
std::string JsonQuote(const std::string& utf8);
// A text in the ANSI code page (Windows-1252), converted to UTF-8 first so
// that every byte of it gives valid JSON.
std::string JsonQuoteAnsi(const std::string& ansi);

}  // namespace platform
