// The platform calls on Windows: a message box for a windowed program's failure, and a UTF-16 window title.
#include "app/platform.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A windowed (GUI subsystem) program has no console to write to.
bool isWindowedProgram()
{
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

std::wstring wideFromUtf8(const char* text)
{
    std::wstring wide;
    // The length counts the terminating null, which the string keeps already.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length > 1) {
        wide.resize(static_cast<std::size_t>(length - 1));
        MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    }
    return wide;
}

} // namespace

void openClosedStandardStreams()
{
    // A windowed program starts with no console and reports in a message box.
}

std::string programFileName(const char* argv0)
{
    if (argv0 == nullptr) {
        return "";
    }
    const char* name = argv0;
    for (const char* p = argv0; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') {
            name = p + 1;
        }
    }
    return name;
}

void showFailureReport(const std::string& programName, const std::string& report)
{
    if (isWindowedProgram()) {
        MessageBoxA(nullptr, report.c_str(), programName.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
    } else {
        std::fprintf(stderr, "%s: %s\n", programName.c_str(), report.c_str());
    }
}

void setWindowTitleAgain(const char* utf8Title)
{
    // SDL 1.2 passes the caption through the ANSI code page, which has no
    // room for the Japanese title; the window takes it as UTF-16 directly.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0) {
        return;
    }
    const std::wstring title = wideFromUtf8(utf8Title);
    DefWindowProcW(info.window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title.c_str()));
}

bool captionBeforeVideoMode()
{
    // SDL_Init makes the window, hidden and titled "SDL_app"; the video mode
    // shows it and leaves its title alone.
    return true;
}

void setEnvironment(const char* name, const char* value)
{
    _putenv_s(name, value);
}
