// Receive through a network serial server: ser2net serves a pseudo-terminal
// over RFC 2217 on 127.0.0.1, this program writes a block into the pty's
// master as fast as it takes it, and a client reads it through ser2net.
// Clients, interleaved A, B, A, B, ...:
//
//   platform   our rfc2217:// port read as the serial control's reader does
//              (WaitCommEvent, ClearCommError, ReadFile of what is queued)
//   pyserial   python3-serial's rfc2217:// client (/usr/bin/python3) reading
//              the same server
//   socket     a plain C reader of the same server and pty through a raw
//              TCP accepter of its own: recv into a large buffer and count;
//              the limit that ser2net and the pty set
//
// Each figure is the block's size over the time from its first byte to its
// last at the client; the ratios platform / pyserial and platform / socket
// are taken per repetition.
//
//     net_receive_bench [MiB per block (4)] [repetitions (7)]
//
// Needs ser2net and python3-serial (scripts/packages.txt); prints why and
// exits 0 without figures when either is missing.
#include "serial/Serial.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// 127.0.0.1:`port` (0: any free port).
sockaddr_in Loopback(int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool Listening(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

pid_t Spawn(const std::vector<std::string>& args, int out = -1)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Writes `block` into the pty master, as fast as it takes it, from its own
// thread.
std::thread Feed(int master, const std::vector<unsigned char>& block)
{
    return std::thread([master, &block] {
        size_t at = 0;
        while (at < block.size()) {
            ssize_t n = ::write(master, block.data() + at, block.size() - at);
            if (n > 0) {
                at += size_t(n);
                continue;
            }
            pollfd p { master, POLLOUT, 0 };
            ::poll(&p, 1, 100);
        }
    });
}

// What a reader has received of the block: how much, whether it was the
// block's bytes, and when the first of them came.
struct Tally {
    const std::vector<unsigned char>& block;
    size_t got = 0;
    bool same = true;
    Clock::time_point first {};

    bool done() const { return got >= block.size(); }

    void take(const unsigned char* data, size_t n)
    {
        if (got == 0)
            first = Clock::now();
        size_t check = std::min<size_t>(n, block.size() - got);
        same = same && std::memcmp(data, block.data() + got, check) == 0;
        got += n;
    }

    // The first-to-`last`-byte time, or a negative value (and what went
    // wrong, said for `who`) unless the whole block came unchanged.
    double seconds(const char* who, Clock::time_point last) const
    {
        if (got != block.size() || !same) {
            std::fprintf(stderr, "%s: got %zu of %zu bytes%s\n", who, got, block.size(), same ? "" : ", not the same");
            return -1;
        }
        return Seconds(last - first);
    }
};

// Our port: the block's first-to-last-byte time, or a negative value.
double ReceivePlatform(int master, int port, const std::vector<unsigned char>& block)
{
    std::string url = "rfc2217://127.0.0.1:" + std::to_string(port);
    CeMapSerialDevice(u"COM30:", url.c_str());
    HANDLE h = CreateFile(u"COM30:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "open %s failed: %u\n", url.c_str(), GetLastError());
        return -1;
    }
    DCB dcb {};
    GetCommState(h, &dcb);
    dcb.BaudRate = 115200;
    SetCommState(h, &dcb);
    SetCommMask(h, EV_RXCHAR);
    std::vector<unsigned char> buffer(1 << 20);
    Tally tally { block };
    std::thread feeder = Feed(master, block);
    Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
    while (!tally.done() && Clock::now() < limit) {
        DWORD events = 0;
        if (!WaitCommEvent(h, &events, nullptr))
            break;
        DWORD errors = 0;
        COMSTAT stat {};
        ClearCommError(h, &errors, &stat);
        DWORD want = std::min<DWORD>(stat.cbInQue, DWORD(buffer.size()));
        DWORD n = 0;
        if (want && ReadFile(h, buffer.data(), want, &n, nullptr) && n > 0)
            tally.take(buffer.data(), n);
    }
    Clock::time_point last = Clock::now();
    feeder.join();
    CloseHandle(h);
    return tally.seconds("platform", last);
}

// A plain socket reader on the server's raw TCP accepter: the
// first-to-last-byte time of the block, or a negative value.
double ReceiveSocket(int master, int rawPort, const std::vector<unsigned char>& block)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(rawPort);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Let ser2net open the pty before the block is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<unsigned char> buffer(1 << 20);
    Tally tally { block };
    std::thread feeder = Feed(master, block);
    Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
    while (!tally.done() && Clock::now() < limit) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        tally.take(buffer.data(), size_t(n));
    }
    Clock::time_point last = Clock::now();
    feeder.join();
    ::close(fd);
    return tally.seconds("socket", last);
}

// python3-serial's client; it reports its own first-to-last-byte time.
const char* kPyClient = R"(
import sys, time, serial
port = serial.serial_for_url(sys.argv[1], baudrate=115200, timeout=5)
want = int(sys.argv[2])
print("ready", flush=True)
got = 0
first = None
while got < want:
    data = port.read(min(want - got, 1 << 20) if port.in_waiting == 0 else port.in_waiting)
    if not data:
        break
    if first is None:
        first = time.monotonic()
    got += len(data)
print(got, time.monotonic() - first if first else -1, flush=True)
)";

double ReceivePyserial(int master, int port, const std::vector<unsigned char>& block)
{
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return -1;
    // ign_set_control: ser2net does not answer line requests for a pty.
    std::string url = "rfc2217://127.0.0.1:" + std::to_string(port) + "?ign_set_control";
    pid_t pid = Spawn({ "/usr/bin/python3", "-c", kPyClient, url, std::to_string(block.size()) }, pipefd[1]);
    ::close(pipefd[1]);
    FILE* out = fdopen(pipefd[0], "r");
    char line[256] = {};
    if (!out || !fgets(line, sizeof line, out) || std::strncmp(line, "ready", 5) != 0) {
        std::fprintf(stderr, "pyserial client did not start\n");
        if (out)
            fclose(out);
        Stop(pid);
        return -1;
    }
    std::thread feeder = Feed(master, block);
    double seconds = -1;
    unsigned long long got = 0;
    if (fgets(line, sizeof line, out))
        std::sscanf(line, "%llu %lf", &got, &seconds);
    feeder.join();
    fclose(out);
    waitpid(pid, nullptr, 0);
    if (got != block.size()) {
        std::fprintf(stderr, "pyserial: got %llu of %zu bytes\n", got, block.size());
        return -1;
    }
    return seconds;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
    int repetitions = argc > 2 ? std::atoi(argv[2]) : 7;
    if (mib == 0 || repetitions <= 0) {
        std::fprintf(stderr, "usage: net_receive_bench [MiB per block] [repetitions]\n");
        return 2;
    }
    if (std::system("command -v ser2net >/dev/null 2>&1") != 0
        || std::system("/usr/bin/python3 -c 'import serial.rfc2217' >/dev/null 2>&1") != 0) {
        std::printf("net_receive_bench: skipped (needs ser2net and python3-serial)\n");
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);

    int master = -1, slave = -1;
    char slaveName[128] = {};
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    // The slave stays open here (never read) so that the pty lives on while
    // ser2net closes and reopens it between clients.
    termios t {};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    char dir[] = "/tmp/net_receive_bench.XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    int port = FreePort();
    int rawPort = FreePort();
    while (rawPort == port)
        rawPort = FreePort();
    std::string config = std::string(dir) + "/ser2net.yaml";
    FILE* f = std::fopen(config.c_str(), "w");
    std::fprintf(f,
                 "connection: &bench\n"
                 "  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                 "  connector: serialdev,%s,115200n81,local\n"
                 "  options:\n"
                 "    kickolduser: true\n"
                 "connection: &raw\n"
                 "  accepter: tcp,127.0.0.1,%d\n"
                 "  connector: serialdev,%s,115200n81,local\n"
                 "  options:\n"
                 "    kickolduser: true\n",
                 port, slaveName, rawPort, slaveName);
    std::fclose(f);
    pid_t server = Spawn({ "ser2net", "-n", "-c", config });
    for (int i = 0; i < 250 && !(Listening(port) && Listening(rawPort)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!Listening(port) || !Listening(rawPort)) {
        std::fprintf(stderr, "ser2net did not start\n");
        Stop(server);
        return 1;
    }

    std::vector<unsigned char> block(mib << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>((i * 131 + (i >> 12)) & 0xFF);

    std::printf("receive through ser2net (RFC 2217, 127.0.0.1), %zu MiB per block, %d repetitions\n", mib,
                repetitions);
    std::vector<double> ours, theirs, plain, ratios, limitRatios;
    bool failed = false;
    for (int r = 0; r < repetitions && !failed; ++r) {
        // The order turns each repetition, so that none always runs first.
        double a = -1, b = -1, c = -1;
        for (int k = 0; k < 3; ++k) {
            switch ((r + k) % 3) {
            case 0: a = ReceivePlatform(master, port, block); break;
            case 1: b = ReceivePyserial(master, port, block); break;
            case 2: c = ReceiveSocket(master, rawPort, block); break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (a <= 0 || b <= 0 || c <= 0) {
            failed = true;
            break;
        }
        double mbA = double(block.size()) / a / 1e6, mbB = double(block.size()) / b / 1e6,
               mbC = double(block.size()) / c / 1e6;
        ours.push_back(mbA);
        theirs.push_back(mbB);
        plain.push_back(mbC);
        ratios.push_back(mbA / mbB);
        limitRatios.push_back(mbA / mbC);
        std::printf("  %d: platform %7.1f MB/s   pyserial %7.1f MB/s   socket %7.1f MB/s   platform/pyserial %.2f   "
                    "platform/socket %.2f\n",
                    r + 1, mbA, mbB, mbC, mbA / mbB, mbA / mbC);
    }
    Stop(server);
    ::close(master);
    ::close(slave);
    std::remove(config.c_str());
    rmdir(dir);
    if (failed || ratios.empty()) {
        std::printf("net_receive_bench: a client failed\n");
        return 1;
    }
    auto [minR, maxR] = std::minmax_element(ratios.begin(), ratios.end());
    auto [minL, maxL] = std::minmax_element(limitRatios.begin(), limitRatios.end());
    std::printf("median: platform %.1f MB/s, pyserial %.1f MB/s, socket %.1f MB/s; ratio platform/pyserial median %.2f "
                "(min %.2f, max %.2f); platform/socket median %.2f (min %.2f, max %.2f)\n",
                Median(ours), Median(theirs), Median(plain), Median(ratios), *minR, *maxR, Median(limitRatios), *minL,
                *maxL);
    return 0;
}
