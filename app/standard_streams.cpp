// Closed standard descriptors, filled with /dev/null on POSIX systems.
#include "app/standard_streams.h"

#include <cerrno>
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
