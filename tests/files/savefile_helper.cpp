// Run by tst_savefile as a process, so that the fault library (LD_PRELOAD)
// can kill a save at any step:
//   savefile_helper save PATH CONTENT-FILE   saveFile(PATH, the bytes of CONTENT-FILE)
//   savefile_helper read PATH                readFileChunks(PATH) to stdout
// A failure's message goes to stderr with exit status 1; what the files
// code tells (a file put right) goes to stderr too.

#include "savefile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char **argv) {
#ifdef _WIN32
    // The bytes as they are: no CR added before each LF of a file read or
    // a message.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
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
