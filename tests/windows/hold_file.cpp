// Test helper: holds a file open as another program would, a mail client editing a signature
// (no sharing), a viewer or scanner (read sharing), a program that may delete or rename it
// (read and delete access, read and delete sharing), until its standard input ends or, given a
// time, for that long.   hold_file NAME [none|read|delete|all] [MILLISECONDS]
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        return 2;
    }
    // An editor writes and shares nothing; a viewer or scanner reads and lets others in.
    const char* sharing = argc > 2 ? argv[2] : "none";
    const bool editor = std::strcmp(sharing, "none") == 0;
    const bool deleter = std::strcmp(sharing, "delete") == 0;
    const DWORD share = editor    ? 0
                        : deleter ? FILE_SHARE_READ | FILE_SHARE_DELETE
                        : std::strcmp(sharing, "read") == 0
                            ? FILE_SHARE_READ
                            : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD access = editor    ? GENERIC_READ | GENERIC_WRITE
                         : deleter ? GENERIC_READ | DELETE
                                   : GENERIC_READ;
    HANDLE file = ::CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD done = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &done, nullptr);
    if (argc > 3) {
        ::Sleep(static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
    } else {
        char buffer[64];
        while (
            ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &done, nullptr) &&
            done > 0) {
        }
    }
    ::CloseHandle(file);
    return 0;
}
