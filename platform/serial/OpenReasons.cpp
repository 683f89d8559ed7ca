/*
 * Turns a refused or failed serial open into text and keeps the latest text per device name. The
 * holder search walks the numeric entries of /proc, compares each process's open descriptors with
 * a device number, and hands the first match on to be worded with its command name. The searches
 * keep no state between calls; only the recorded reasons are shared, and one mutex guards them.
 */
#include "serial/OpenReasons.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

namespace ce {

namespace {

std::mutex g_reasonsLock;
std::map<std::u16string, std::string> g_reasons;

// Tells pid and descriptor entries from names such as "self", "." and "..". An empty string is not
// a number.
bool IsNumber(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// Whether process `pid` has `device` open on any descriptor we may look at.
bool HasOpen(const std::string& fdDir, dev_t device)
{
    // A process that has exited, or whose fd directory may not be read, counts as not holding the
    // device.
    DIR* dir = opendir(fdDir.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        if (!IsNumber(entry->d_name))
            continue;
        // Matching on the device number instead of the path finds a holder that opened the device
        // through another node or a symlink.
        struct stat st {};
        // stat follows the descriptor's link to the open file itself.
        if (stat((fdDir + "/" + entry->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::string CommandOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return "";
    char name[64] = {};
    std::string command;
    if (std::fgets(name, sizeof name, f))
        command = name;
    std::fclose(f);
    // The comm file ends in a newline, which would otherwise land inside the parentheses of the
    // message.
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
        command.pop_back();
    return command;
}

} // namespace

std::string DescribeProcess(pid_t pid)
{
    std::string command = CommandOf(pid);
    std::string text = "held by process " + std::to_string(pid);
    if (!command.empty())
        text += " (" + command + ")";
    return text;
}

std::string DescribeHolder(dev_t device)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return "held by another process";
    pid_t self = getpid();
    pid_t holder = 0;
    while (dirent* entry = readdir(proc)) {
        if (!IsNumber(entry->d_name))
            continue;
        long pid = std::strtol(entry->d_name, nullptr, 10);
        // This process is skipped because its own descriptor on the device would match. The upper
        // bound keeps the cast to pid_t exact.
        if (pid == self || pid <= 0 || pid > INT_MAX)
            continue;
        if (HasOpen(std::string("/proc/") + entry->d_name + "/fd", device)) {
            holder = pid_t(pid);
            break;
        }
    }
    closedir(proc);
    return holder ? DescribeProcess(holder) : "held by another process";
}

std::string DescribeOpeners(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "";
    // Both bits are needed: mode 0660 leaves 0060 and passes, while 0640 leaves 0040 and yields
    // "".
    bool groupMay = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupMay)
        return "";
    std::string group;
    if (const struct group* g = getgrgid(st.st_gid))
        group = g->gr_name;
    else
        group = std::to_string(st.st_gid);
    // The effective group is tested separately because getgroups need not include it.
    bool member = getegid() == st.st_gid;
    gid_t groups[256];
    int n = getgroups(256, groups);
    for (int i = 0; i < n && !member; ++i)
        member = groups[i] == st.st_gid;
    if (member)
        return "; the group " + group + " may open it and you are in it";
    return "; the group " + group + " may open it (sudo adduser $USER " + group + ", then log in again)";
}

// A character device also reaches the last return, so rule that kind out before calling.
const char* DescribeFileKind(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a character device";
}

void RecordSerialReason(const std::u16string& canonical, std::string reason)
{
    std::lock_guard lock(g_reasonsLock);
    if (reason.empty())
        g_reasons.erase(canonical);
    else
        g_reasons[canonical] = std::move(reason);
}

std::optional<std::string> SerialReason(const std::u16string& canonical)
{
    std::lock_guard lock(g_reasonsLock);
    auto it = g_reasons.find(canonical);
    if (it == g_reasons.end())
        return std::nullopt;
    // The text is copied while the lock is held, so a later record or erase cannot affect the
    // caller's result.
    return it->second;
}

} // namespace ce
