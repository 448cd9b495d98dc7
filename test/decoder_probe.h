// Runs libvorbis on a stream in a process of its own (the probe), and says
// how it went: whether it played the stream, refused it, crashed or hung.
#pragma once

#include "test/vorbis_streams.h"

#include <iosfwd>
#include <string>

struct DecoderRun {
    enum Outcome { played, refused, failed, crashed, hung } outcome = failed;
    // The signal that ended a crashed run.
    int signal = 0;
    // What the probe wrote: how far it got.
    std::string output;
};
std::ostream& operator<<(std::ostream& out, const DecoderRun& run);

// Runs the probe on `file` (see test/vorbis_probe.cpp) with `stackKib` KiB of
// stack for the decoding thread and, when given, `memoryMib` MiB of address
// space. A run still going after several seconds of processor time (far
// more than any of these small streams takes to decode, however loaded the
// machine) has hung, and is killed.
DecoderRun runDecoder(const Bytes& file, long stackKib = 2048, long memoryMib = 0);

// Whether a run went as `expected` says libvorbis goes.
bool wentAs(const DecoderRun& run, Decoder expected);
