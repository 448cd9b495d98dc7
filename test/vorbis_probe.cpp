// libvorbis on a file, as the mixer drives it, in a process of its own: a
// test can so see the decoder hang or crash on a stream without going down
// with it. Built without the sanitizers, so that a stack or memory limit acts
// on the decoder alone.
//
// somoteka_vorbis_probe FILE [STACK_KIB [MEMORY_MIB]]
//   Opens FILE with vorbisfile, seeks to its start as SDL_mixer does when it
//   starts the music (which sets up the decoder), and reads all its sound,
//   on a thread of STACK_KIB KiB of stack (2048 by default: the least a
//   thread that decodes gets, on Windows and on Linux without a stack
//   limit), the process held to MEMORY_MIB MiB of address space if given.
//   Writes "opened", "set up" and "decoded N bytes" as it gets there.
//   Status 0 when it decoded sound, 3 when vorbisfile refused the file, 4
//   when the seek failed, 5 when no sound came.
//
// somoteka_vorbis_probe --write FOLDER
//   Writes the hand-made streams of the decoder's hard cases into FOLDER, one
//   NAME.ogg each, and cases.txt: a line per stream, its name, a tab, and the
//   music check's problem with it (nothing when it passes).
#include "test/vorbis_streams.h"

#include <vorbis/vorbisfile.h>

#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const char* path = nullptr;
int status = 0;

void say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

void* decode(void*)
{
    OggVorbis_File file;
    if (ov_fopen(path, &file) != 0) {
        say("refused");
        status = 3;
        return nullptr;
    }
    say("opened");
    if (ov_time_seek(&file, 0) != 0) {
        say("seek failed");
        status = 4;
        ov_clear(&file);
        return nullptr;
    }
    say("set up");
    // As the mixer reads: 4096 bytes of 16-bit samples at a time, a hole
    // passed over. A run of failures that never ends is let go.
    long decoded = 0;
    int section = 0;
    char pcm[4096];
    for (int failures = 0; failures < 1000;) {
        const long got = ov_read(&file, pcm, sizeof pcm, 0, 2, 1, &section);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            ++failures;
        } else {
            decoded += got;
            failures = 0;
        }
    }
    std::printf("decoded %ld bytes\n", decoded);
    std::fflush(stdout);
    ov_clear(&file);
    status = decoded > 0 ? 0 : 5;
    return nullptr;
}

int writeStreams(const std::string& folder)
{
    std::ofstream list(folder + "/cases.txt");
    for (const HandMadeStream& stream : decoderCaseStreams()) {
        std::ofstream out(folder + "/" + stream.name + ".ogg", std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.file.data()), static_cast<std::streamsize>(stream.file.size()));
        list << stream.name << '\t' << stream.problem.value_or("") << '\n';
        if (!out) {
            return 1;
        }
    }
    return list ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--write") {
        return writeStreams(argv[2]);
    }
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s FILE [STACK_KIB [MEMORY_MIB]] | --write FOLDER\n", argv[0]);
        return 2;
    }
    path = argv[1];
    const long stackKib = argc > 2 ? std::atol(argv[2]) : 2048;
    if (argc > 3) {
        const rlim_t bytes = static_cast<rlim_t>(std::atol(argv[3])) << 20;
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            std::perror("setrlimit");
            return 2;
        }
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(stackKib) << 10);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, decode, nullptr) != 0) {
        std::perror("pthread_create");
        return 2;
    }
    pthread_join(thread, nullptr);
    return status;
}
