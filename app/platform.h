// The few things the program does differently on each platform, behind the same calls everywhere.
#pragma once

#include <string>

// Gives each of descriptors 0, 1 and 2 that is closed /dev/null. Started with
// one closed, the next file opened (the X connection, say) would take its
// number, and whatever a library writes to standard error would go into it.
// A windowed Windows program has no such descriptors to guard.
void openClosedStandardStreams();

// The file name of the running executable: the last component of the path it
// was started with (`argv[0]`).
std::string programFileName(const char* argv0);

// Shows a failure report to the user: on standard error as "<program>: <report>"
// for a console program, in a modal error message box titled with the program's
// name for a windowed one without a console.
void showFailureReport(const std::string& programName, const std::string& report);

// Gives the open window `utf8Title` again where SDL's own caption call cannot
// carry every character; a no-op where SDL_WM_SetCaption already does.
void setWindowTitleAgain(const char* utf8Title);

// Whether the caption goes on SDL's window before the video mode shows it.
// Where SDL makes its window hidden at SDL_Init and the video mode only shows
// it, a caption set afterwards would let the window show SDL's placeholder
// title, then the caption mangled by SDL's own call, for a moment.
bool captionBeforeVideoMode();

// Sets an environment variable of this process, seen by the libraries it has loaded.
void setEnvironment(const char* name, const char* value);
