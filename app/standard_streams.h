// Standard input, output and error made safe to use before anything else opens a file.
#pragma once

// Gives each of descriptors 0, 1 and 2 that is closed /dev/null. Started with
// one closed, the next file opened (the X connection, say) would take its
// number, and whatever a library writes to standard error would go into it.
void openClosedStandardStreams();
