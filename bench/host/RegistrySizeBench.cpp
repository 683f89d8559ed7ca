// ctlhost --list on a large registry: the first run registers both
// deliverables into a registry that already holds SIZE MiB of other keys
// (one group of changes, one write of the file); the second only reads it.
// A group of changes copies the tree at most once, so the first run should
// cost a few reads of the file more than the second, not one copy of the
// whole tree per change. The figures are medians over the runs, with each
// child's peak memory (ru_maxrss).
//
//     registry_size_bench [SIZE_MIB] [RUNS]     (default 10 MiB, 5 runs)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ListRun.h"

namespace {

// A registry file in the platform's format: SIZE MiB of keys under
// HKCU\Filler, one value each, sealed with its record count and hash.
std::string FillerRegistry(size_t mib)
{
    std::string text = "CEREG 2\nK HKCU\nC 1 Filler\n";
    size_t records = 2;
    const std::string payload(96, 'v');
    char line[64];
    for (size_t n = 0; text.size() < mib * 1024 * 1024; ++n) {
        std::snprintf(line, sizeof line, "C 2 key%07zu\n", n);
        text += line;
        text += "V @ 1 s:" + payload + "\n";
        records += 2;
    }
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    std::snprintf(line, sizeof line, "END %zu %016llx\n", records, static_cast<unsigned long long>(hash));
    return text + line;
}

template <class T>
T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    size_t mib = argc > 1 ? size_t(std::max(1, std::atoi(argv[1]))) : 10;
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // Beside the build (a real disk, as a user's registry is), not on tmpfs.
    namespace fs = std::filesystem;
    fs::path dir = fs::path(CTLHOST_PATH).parent_path().parent_path() / "registry" / "size-bench";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    const std::string registry = (dir / "registry").string();
    const std::string filler = FillerRegistry(mib);
    std::vector<double> firstMs, warmMs, ratios;
    std::vector<long> firstRss, warmRss;
    for (int i = 0; i < runs; ++i) {
        for (const char* suffix : { "", ".bak", ".lock", ".damaged" })
            fs::remove(registry + suffix);
        {
            std::ofstream out(registry, std::ios::binary);
            out << filler;
        }
        fs::permissions(registry, fs::perms::owner_read | fs::perms::owner_write);
        ListRun first = ListOnce(registry);
        std::string after;
        {
            std::ifstream in(registry, std::ios::binary);
            after.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (after.find("serialctl.SerialControl") == std::string::npos
            || after.find("uictl.CommandBarControl") == std::string::npos) {
            std::fprintf(stderr, "the first run registered nothing (are libserialctl.so and libuictl.so built?)\n");
            return 1;
        }
        ListRun warm = ListOnce(registry);
        firstMs.push_back(first.ms);
        warmMs.push_back(warm.ms);
        ratios.push_back(first.ms / warm.ms);
        firstRss.push_back(first.maxRssKiB);
        warmRss.push_back(warm.maxRssKiB);
    }
    for (const char* suffix : { "", ".bak", ".lock", ".damaged" })
        fs::remove(registry + suffix);
    double loads[3] = {};
    ::getloadavg(loads, 3);
    std::printf("ctlhost --list on a %zu MiB registry (%zu bytes), median of %d runs, load average %.2f %.2f %.2f\n",
        mib, filler.size(), runs, loads[0], loads[1], loads[2]);
    std::printf("  first run (registers both servers): %9.1f ms, peak %7ld KiB\n", Median(firstMs), Median(firstRss));
    std::printf("  second run (only reads):            %9.1f ms, peak %7ld KiB\n", Median(warmMs), Median(warmRss));
    std::printf("  ratio first/second %.2fx (median of the runs' ratios; min %.2fx, max %.2fx)\n", Median(ratios),
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
