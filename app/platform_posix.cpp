// The platform calls on Linux and other POSIX systems: the standard descriptors, standard error, and SDL's own caption.
#include "app/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void openClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number is taken, and every lower one is open by now.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != -1 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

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

bool captionBeforeVideoMode()
{
    // X11's window is made by the video mode: the caption can only follow it.
    return false;
}

void setEnvironment(const char* name, const char* value)
{
    setenv(name, value, 1);
}
