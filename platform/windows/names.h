// File names on Windows: converted as the ANSI calls convert them, made usable at any length,
// and the system the program runs on where names behave differently (Wine).
#pragma once

#include <windows.h>

#include <string>

namespace freshsig::platform::windows {

// Names are converted as the ANSI calls convert them (UTF-8 where the manifest is honoured).
std::wstring wide(const std::string& name);

// The folder part of a path, with its separator; empty where it has none.
std::wstring folder_of(const std::wstring& path);

// A name the system takes at any length: the long form of its full name (\\?\ first), where it
// is too long for the plain form.
std::wstring usable_name(const std::wstring& name);

// The full name of an open file, in the long form; empty where the system does not name it.
std::wstring final_path(HANDLE file);

// Whether the program runs under Wine, whose renames and links differ from Windows' own.
bool under_wine() noexcept;

}  // namespace freshsig::platform::windows
