// Helpers shared by the serial tests: opening devices by name and a
// pseudo-terminal pair whose master plays the far end of the line.
#pragma once

#include "serial/Serial.h"
#include "serial/SimulatedDevice.h"

#include <chrono>
#include <string>

namespace serialtest {

inline HANDLE Open(const char16_t* name)
{
    return CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

inline double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// CPU time this thread has used, in seconds.
double ThreadCpuSeconds();

// The output of `stty -a` run on the terminal open as `fd`.
std::string SttyAll(int fd);

// A pseudo-terminal pair. The test talks through the master; the code under
// test opens the slave by its path.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slavePath() const { return m_slavePath; }
    int master() const { return m_master; }
    // The test's own descriptor of the slave, opened before the code under
    // test took the port exclusively.
    int slave() const { return m_slave; }
    void write(const std::string& bytes);
    // Reads what arrives at the master within timeoutMs.
    std::string read(size_t want, int timeoutMs);
    void closeMaster();
    // Maps the device name to the slave.
    void mapTo(const char16_t* name);

private:
    int m_master { -1 };
    int m_slave { -1 };
    std::string m_slavePath;
};

} // namespace serialtest
