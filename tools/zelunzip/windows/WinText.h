#pragma once
// UTF-8 and UTF-16 for the Windows build: the shared code speaks UTF-8, the wide file and window
// functions UTF-16.

#include <string>
#include <string_view>

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
