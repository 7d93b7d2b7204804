// Run by tst_savefile as a process, so that the fault library (LD_PRELOAD)
// can kill a save at any step:
//   savefile_helper save PATH CONTENT-FILE   saveFile(PATH, the bytes of CONTENT-FILE)
//   savefile_helper read PATH                readFileChunks(PATH) to stdout
// A failure's message goes to stderr with exit status 1; what the files
// code tells (a file put right) goes to stderr too.
// Windows has no LD_PRELOAD: there the helper makes the faults the tests
// ask of it itself (CAMEDIT_FAULT_KILL_AT_STEP, _TRUNCATE_DELAY_MS), in the
// file layer's table of calls.

#include "savefile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include "syscalls.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

long setting(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::atol(v) : 0;
}

// What the fault library does on Linux: the N-th step that changes what a
// disk keeps (a write, a sync, a truncation or reservation, a rename, a
// link, a removal) is not made; the process is killed instead, as
// TerminateProcess kills it, with nothing of its own run after.
cams::sys::Calls kSystem; // the calls the faults stand before
long g_steps = 0;

void beforeStep() {
    if (++g_steps == setting("CAMEDIT_FAULT_KILL_AT_STEP"))
        TerminateProcess(GetCurrentProcess(), 0xC000013A);
}

void makeFaults() {
    cams::sys::Calls &calls = cams::sys::calls();
    kSystem = calls;
    calls.pwrite = [](cams::sys::Target target, int fd, const void *buf, size_t count,
                      cams::sys::Off offset) {
        beforeStep();
        return kSystem.pwrite(target, fd, buf, count, offset);
    };
    calls.sync = [](cams::sys::Target target, int fd) {
        beforeStep();
        return kSystem.sync(target, fd);
    };
    calls.ftruncate = [](int fd, cams::sys::Off length) {
        if (const long ms = setting("CAMEDIT_FAULT_TRUNCATE_DELAY_MS"); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        beforeStep();
        return kSystem.ftruncate(fd, length);
    };
    calls.fallocate = [](int fd, int mode, cams::sys::Off offset, cams::sys::Off length) {
        beforeStep();
        return kSystem.fallocate(fd, mode, offset, length);
    };
    calls.renameat = [](int fromDir, const char *from, int toDir, const char *to) {
        beforeStep();
        return kSystem.renameat(fromDir, from, toDir, to);
    };
    calls.linkat = [](int fromDir, const char *from, int toDir, const char *to, int flags) {
        beforeStep();
        return kSystem.linkat(fromDir, from, toDir, to, flags);
    };
    calls.unlinkat = [](int dir, const char *path, int flags) {
        beforeStep();
        return kSystem.unlinkat(dir, path, flags);
    };
}

} // namespace
#endif

int main(int argc, char **argv) {
#ifdef _WIN32
    // The bytes as they are: no CR added before each LF of a file read or
    // a message.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    makeFaults();
#endif
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "save" && argc == 4) {
            std::ifstream in(argv[3], std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            if (!in.good() && !in.eof())
                return 2;
            cams::saveFile(argv[2], bytes);
            return 0;
        }
        if (command == "read" && argc == 3) {
            cams::readFileChunks(argv[2], [](std::string_view chunk) {
                return std::fwrite(chunk.data(), 1, chunk.size(), stdout) == chunk.size();
            });
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: savefile_helper save PATH CONTENT-FILE | read PATH\n");
    return 2;
}
