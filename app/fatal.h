// How a run ends: a quit request (status 0) or a fatal SDL error (status 1).
#pragma once

#include <string>

// The failure text: the failing call's name, a line break, "SDL message: " and
// SDL's error text, or "No SDL error" when SDL has none.
std::string failureText(const std::string& name, const char* sdlError);

// What the user is shown for a failure text.
std::string failureReport(const std::string& text);

// Names the program in failure reports after the path it was started with
// (`argv[0]`); until then, and for an empty path, it is "somoteka".
void setProgramName(const char* argv0);

// Ends the run after a failed library call: SDL_Quit, the report shown as the
// platform shows it (standard error as "<program>: user error (...)", or a
// message box), exit status 1.
[[noreturn]] void failWithError(const char* name);

// The same for a failed SDL_Init, which has nothing to pair SDL_Quit with.
[[noreturn]] void failBeforeInit(const char* name);

// Ends the run on the viewer's request: SDL_Quit, exit status 0.
[[noreturn]] void quitRun();
