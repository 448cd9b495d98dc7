// The fatal error report and the two exits of a run.
#include "app/fatal.h"

#include "app/platform.h"

#include <SDL.h>

#include <cstdlib>

std::string failureText(const std::string& name, const char* sdlError)
{
    const bool empty = sdlError == nullptr || sdlError[0] == '\0';
    return name + "\nSDL message: " + (empty ? "No SDL error" : sdlError);
}

std::string failureReport(const std::string& text)
{
    return "user error (" + text + ")";
}

namespace {

std::string programName = "somoteka";

[[noreturn]] void endWithFailure(const char* name, bool quitSdl)
{
    // SDL_Quit may reset the error text, so read it first.
    const std::string report = failureReport(failureText(name, SDL_GetError()));
    if (quitSdl) {
        SDL_Quit();
    }
    showFailureReport(programName, report);
    std::exit(1);
}

} // namespace

void setProgramName(const char* argv0)
{
    const std::string name = programFileName(argv0);
    if (!name.empty()) {
        programName = name;
    }
}

void failWithError(const char* name)
{
    endWithFailure(name, true);
}

void failBeforeInit(const char* name)
{
    endWithFailure(name, false);
}

void quitRun()
{
    SDL_Quit();
    std::exit(0);
}
