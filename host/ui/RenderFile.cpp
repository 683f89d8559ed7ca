// The drawing's file (written beside, renamed over) and its conversion to
// PNG through rsvg-convert.
#include "ui/Render.h"

#include "container/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ce::host {

// The text goes to a new file made beside `path` and is renamed over it
// (container/Files.h).
bool WriteTextFile(const std::string& path, const std::string& text, std::string* why)
{
    return ReplaceFile(path, 0644, [&](int fd) { return WriteAll(fd, text); }, why);
}

ConvertResult ConvertSvgToPng(const std::string& svgPath, const std::string& pngPath, std::string* why)
{
    const char* named = std::getenv("CTLHOST_RSVG");
    std::string program = named && *named ? named : "rsvg-convert";
    // "--" ends the options, so a path that starts with "-" stays a path.
    std::vector<std::string> args { program, "--format", "png", "--output", pngPath, "--", svgPath };
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawned == ENOENT) {
        *why = program + " is not installed";
        return ConvertResult::NoConverter;
    }
    if (spawned != 0) {
        *why = "cannot run " + program + ": " + std::strerror(spawned);
        return ConvertResult::Failed;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            *why = "cannot wait for " + program + ": " + std::strerror(errno);
            return ConvertResult::Failed;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        *why = program + " is not installed";
        return ConvertResult::NoConverter;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = program + " failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        return ConvertResult::Failed;
    }
    return ConvertResult::Done;
}

} // namespace ce::host
