// ctlhost's first start against a warm one. A first start finds an empty
// registry and registers both deliverables (one write of the file); a warm
// start finds them listed and writes nothing. Each start is `ctlhost
// --list` in a registry folder of the benchmark's own; the figures are the
// median of the runs, and the goal is a first start within 3x a warm one.
//
//     host_start_bench [RUNS]      (default 15)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ListRun.h"

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // Beside the build (a real disk, as a user's registry is), not on tmpfs.
    std::filesystem::path dir = std::filesystem::path(CTLHOST_PATH).parent_path().parent_path() / "registry" / "start-bench";
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    const std::string registry = (dir / "registry").string();
    std::vector<double> first, warm;
    for (int i = 0; i < runs; ++i) {
        for (const char* suffix : { "", ".bak", ".lock", ".damaged" })
            std::filesystem::remove(registry + suffix);
        first.push_back(ListOnce(registry).ms);
        warm.push_back(ListOnce(registry).ms);
    }
    double f = Median(first), w = Median(warm);
    std::printf("ctlhost --list, median of %d runs (registry in %s)\n", runs, dir.c_str());
    std::printf("  first start (registers both servers): %8.2f ms\n", f);
    std::printf("  warm start (nothing to register):     %8.2f ms\n", w);
    std::printf("  ratio %.2fx (goal: at most 3x)  %s\n", f / w, f <= 3 * w ? "met" : "NOT MET");
    return 0;
}
