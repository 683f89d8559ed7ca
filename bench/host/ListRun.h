// One run of `ctlhost --list` against a registry file, for the host's
// benchmarks: its wall time and the child's peak resident memory.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CTLHOST_PATH
#error "CTLHOST_PATH names the ctlhost program"
#endif

struct ListRun {
    double ms { 0 };
    long maxRssKiB { 0 };
};

// Exits the benchmark when ctlhost fails.
inline ListRun ListOnce(const std::string& registry)
{
    auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv("CEPLATFORM_REGISTRY", registry.c_str(), 1);
        if (FILE* null = std::freopen("/dev/null", "w", stdout))
            (void)null;
        ::execl(CTLHOST_PATH, CTLHOST_PATH, "--list", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ctlhost --list failed (status %d)\n", status);
        std::exit(1);
    }
    ListRun run;
    run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKiB = usage.ru_maxrss;
    return run;
}
