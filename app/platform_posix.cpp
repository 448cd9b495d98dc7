// The platform calls on Linux and other POSIX systems: standard error, and SDL's own caption.
#include "app/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string programFileName(const char* argv0)
{
    if (argv0 == nullptr) {
        return "";
    }
    const char* slash = std::strrchr(argv0, '/');
    return slash == nullptr ? argv0 : slash + 1;
}

void showFailureReport(const std::string& programName, const std::string& report)
{
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), report.c_str());
}

void setWindowTitleAgain(const char*)
{
    // X takes SDL's UTF-8 caption as it is.
}

void setEnvironment(const char* name, const char* value)
{
    setenv(name, value, 1);
}
