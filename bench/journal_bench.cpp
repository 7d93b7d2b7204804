// What the write journal costs `apply --all`: the same batch of the 151
// catalogue vehicles on a 1 GiB file, written in turns with the journal and
// without it (writeRecords' Journaling::None, for this baseline only), each
// run as the command line runs it: open and lock (which looks for a
// journal), locate all IDs in one pass, write the batch, close. Wall-clock
// time, since the syncs are the point; the median of the pairs. The file is
// in the page cache; the syncs reach the disk of the folder given (the
// temporary folder by default).
//
//   camedit_journal_bench [--pairs N] [FOLDER]

#include "camerafile.h"
#include "catalogue.h"
#include "record.h"
#include "bigfile.h"
#include "support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {


// Each catalogue camera ID once, in order.
std::vector<std::int32_t> catalogueIds() {
    std::vector<std::int32_t> ids = bench::catalogueIds();
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// One apply --all: every record gets `value` in every slot. Milliseconds of
// the whole run and of the write alone.
std::pair<double, double> applyAll(const std::string &path, const std::vector<std::int32_t> &ids,
                                   std::uint16_t value,
                                   cams::Journaling journaling = cams::Journaling::OnDisk) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    cams::CameraFile file = cams::CameraFile::open(path);
    const auto found = file.locateAll(ids, cams::kDefaultBaseOffset);
    std::vector<cams::RecordWrite> batch;
    for (const auto &record : found) {
        if (!record)
            throw std::runtime_error("a record is missing");
        cams::RecordWrite w{*record, {}};
        w.values.fill(value);
        batch.push_back(w);
    }
    const auto writeStart = Clock::now();
    file.writeRecords(batch, {}, journaling);
    const auto end = Clock::now();
    file.close();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    return {ms(end - start), ms(end - writeStart)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    int pairs = 11;
    std::filesystem::path folder = std::filesystem::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
        else
            folder = argv[i];
    }
    std::string dir = (folder / "camedit-journal-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = dir + "/Cameras.bin";
    const std::vector<std::int32_t> ids = catalogueIds();
    int status = 0;
    try {
        bench::makeFile(path, ids);
        (void)applyAll(path, ids, 1); // the file into the page cache
        std::vector<double> with, without, writeWith, writeWithout;
        for (int p = 0; p < pairs; ++p) {
            // Which one first alternates; each changes every slot.
            for (int turn = 0; turn < 2; ++turn) {
                const bool journal = (p + turn) % 2 == 0;
                const auto [all, write] =
                    applyAll(path, ids, std::uint16_t(2 + 2 * p + turn),
                             journal ? cams::Journaling::OnDisk : cams::Journaling::None);
                (journal ? with : without).push_back(all);
                (journal ? writeWith : writeWithout).push_back(write);
            }
        }
        std::printf("apply --all, %zu records on a 1 GiB file, median of %d pairs (ms):\n",
                    ids.size(), pairs);
        std::printf("  %-28s %9s %9s\n", "", "journal", "none");
        std::printf("  %-28s %9.2f %9.2f\n", "whole run (open to close)", median(with),
                    median(without));
        std::printf("  %-28s %9.2f %9.2f\n", "writeRecords alone", median(writeWith),
                    median(writeWithout));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    std::filesystem::remove_all(dir);
    return status;
}
