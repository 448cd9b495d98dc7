// somoteka: a self-running pixel-art scene. Start-up, then the loop for ever.
#include "app/fatal.h"
#include "app/main_loop.h"
#include "app/platform.h"
#include "app/startup.h"

// The arguments are read for argv[0] only, which names the program in failure reports.
int main(int argc, char** argv)
{
    openClosedStandardStreams();
    setProgramName(argc > 0 ? argv[0] : nullptr);
    const Resources resources = startUp();
    mainLoop(resources.screen, resources.fpsManager, buildFrameTasks(resources), 0);
}
