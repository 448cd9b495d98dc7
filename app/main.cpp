// somoteka: a self-running pixel-art scene. Start-up, then the loop for ever.
#include "app/main_loop.h"
#include "app/standard_streams.h"
#include "app/startup.h"

int main()
{
    openClosedStandardStreams();
    const Resources resources = startUp();
    mainLoop(resources.screen, resources.fpsManager, buildFrameTasks(resources), 0);
}
