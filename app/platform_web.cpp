// The platform calls in a web page: the failure report goes into the page, which has no console to show.
#include "app/platform.h"

#include <emscripten.h>

#include <cstdlib>
#include <cstring>

namespace {

EM_JS(void, showReportInPage, (const char* report), {
    Module.somoteka.report(UTF8ToString(report));
});

} // namespace

void openClosedStandardStreams()
{
    // A page has no descriptors of its own for a library to write into.
}

std::string programFileName(const char* argv0)
{
    if (argv0 == nullptr) {
        return "";
    }
    const char* slash = std::strrchr(argv0, '/');
    return slash == nullptr ? argv0 : slash + 1;
}

void showFailureReport(const std::string&, const std::string& report)
{
    // The page shows the report where the scene was, in place of a message
    // box, and keeps it there: the run ends after this.
    showReportInPage(report.c_str());
}

void setWindowTitleAgain(const char*)
{
    // The canvas driver gives SDL's UTF-8 caption to the page as it is.
}

bool captionBeforeVideoMode()
{
    // The page shows nothing of the program before its first frame: the
    // caption follows the video mode, as on X11.
    return false;
}

void setEnvironment(const char* name, const char* value)
{
    setenv(name, value, 1);
}
