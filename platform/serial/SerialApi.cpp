// The comm calls: name resolution, the device table and the forwarding of
// each call to the port object behind the handle.
#include "serial/NetPort.h"
#include "serial/OpenReasons.h"
#include "serial/Serial.h"
#include "serial/SerialPort.h"
#include "serial/SimulatedDevice.h"
#include "serial/TtyKernel.h"
#include "serial/TtyPort.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace ce {

namespace {

std::mutex g_namesLock;
std::map<std::u16string, std::shared_ptr<SimulatedDevice>> g_simulated;
std::map<std::u16string, std::string> g_mapped;

// "COM" + decimal number (at least 1) + ":", any letter case. The canonical
// form is upper case without leading zeros.
std::optional<std::u16string> CanonicalName(std::u16string_view name, unsigned* number = nullptr)
{
    if (name.size() < 5 || name.back() != u':')
        return std::nullopt;
    auto upper = [](char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; };
    if (upper(name[0]) != u'C' || upper(name[1]) != u'O' || upper(name[2]) != u'M')
        return std::nullopt;
    unsigned n = 0;
    for (size_t i = 3; i + 1 < name.size(); ++i) {
        char16_t c = name[i];
        if (c < u'0' || c > u'9' || n > 100000)
            return std::nullopt;
        n = n * 10 + (c - u'0');
    }
    if (n == 0)
        return std::nullopt;
    if (number)
        *number = n;
    std::u16string out = u"COM";
    for (char c : std::to_string(n))
        out.push_back(char16_t(c));
    out.push_back(u':');
    return out;
}

std::u16string Widen(std::string_view text)
{
    std::u16string out;
    for (char c : text)
        out.push_back(char16_t(static_cast<unsigned char>(c)));
    return out;
}

std::u16string FromPointer(LPCWSTR text)
{
    std::u16string out;
    if (text)
        for (size_t i = 0; text[i] && i < 1024; ++i)
            out.push_back(text[i]);
    return out;
}

// The tty mapped to a canonical name through CEPLATFORM_COMMAP, which holds
// entries "COMn:=path" separated by semicolons.
std::optional<std::string> EnvironmentMapping(const std::u16string& canonical)
{
    const char* env = std::getenv("CEPLATFORM_COMMAP");
    if (!env)
        return std::nullopt;
    std::string_view all(env);
    while (!all.empty()) {
        size_t end = all.find(';');
        std::string_view entry = all.substr(0, end);
        all = end == std::string_view::npos ? std::string_view {} : all.substr(end + 1);
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos)
            continue;
        auto name = CanonicalName(Widen(entry.substr(0, eq)));
        if (name && *name == canonical && eq + 1 < entry.size())
            return std::string(entry.substr(eq + 1));
    }
    return std::nullopt;
}

// CEPLATFORM_COMMAP_STRICT=1: a name with neither a simulated device nor a
// mapping fails instead of reaching /dev/ttyS<n-1>. The tests turn it on, so
// that none of them opens a real port (on many machines ttyS0 is the console).
bool StrictMapping()
{
    const char* env = std::getenv("CEPLATFORM_COMMAP_STRICT");
    return env && *env && std::string_view(env) != "0";
}

std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

std::shared_ptr<SerialPort> PortOf(HANDLE h)
{
    auto port = LookupHandleAs<SerialPort>(h);
    if (!port)
        SetLastError(ERROR_INVALID_HANDLE);
    return port;
}

BOOL Result(DWORD error)
{
    if (error == ERROR_SUCCESS)
        return TRUE;
    SetLastError(error);
    return FALSE;
}

// A mapping names a device by its path, or a network serial port by one of
// the known schemes; anything else (a mistyped scheme, a relative path) is
// refused.
bool IsMappablePath(std::string_view path)
{
    return path.starts_with("/") || IsNetPortPath(path);
}

const char* kMappableForms = "a device path (/dev/ttyUSB0) or rfc2217://HOST:PORT or tcp://HOST:PORT";

// Why the network port at `path` did not open.
std::string NetPortReason(const std::string& path, DWORD error)
{
    auto address = ParseNetPortPath(path);
    if (!address)
        return path + ": not a network serial port address (rfc2217://HOST:PORT or tcp://HOST:PORT, ?timeout=MS)";
    std::string where = address->host + ":" + address->port;
    switch (error) {
    case ERROR_CONNECTION_REFUSED: return path + ": connection refused by " + where;
    case ERROR_BAD_NET_NAME: return path + ": the host name " + address->host + " does not resolve";
    case ERROR_TIMEOUT:
        return path + ": no answer from " + where + " within " + std::to_string(address->timeoutMs) + " ms";
    case ERROR_NETWORK_UNREACHABLE: return path + ": network unreachable for " + where;
    case ERROR_HOST_UNREACHABLE: return path + ": host " + address->host + " unreachable";
    case ERROR_NOT_ENOUGH_MEMORY: return path + ": out of memory";
    default: return path + ": the connection to " + where + " failed (error " + std::to_string(error) + ")";
    }
}

// Why the simulated device behind `name` ("COM3:") did not open.
std::string SimulatedReason(const std::string& name, DWORD error)
{
    std::string device = name + " the simulated device ";
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return device + "is unplugged";
    case ERROR_ACCESS_DENIED: return device + "is already open";
    case ERROR_DEVICE_NOT_AVAILABLE: return device + "is busy";
    case ERROR_NOT_ENOUGH_MEMORY: return device + "found no memory";
    default: return device + "refused the open with error " + std::to_string(error);
    }
}

} // namespace

std::string DefaultTtyPath(unsigned number) { return "/dev/ttyS" + std::to_string(number - 1); }

bool RegisterSimulatedDevice(std::u16string_view name, std::shared_ptr<SimulatedDevice> device)
{
    auto canonical = CanonicalName(name);
    if (!canonical)
        return false;
    std::lock_guard lock(g_namesLock);
    if (device)
        g_simulated[*canonical] = std::move(device);
    else
        g_simulated.erase(*canonical);
    return true;
}

std::shared_ptr<SimulatedDevice> FindSimulatedDevice(std::u16string_view name)
{
    auto canonical = CanonicalName(name);
    if (!canonical)
        return nullptr;
    std::lock_guard lock(g_namesLock);
    auto it = g_simulated.find(*canonical);
    return it == g_simulated.end() ? nullptr : it->second;
}

std::shared_ptr<SimulatedDevice> SimulateSerialDevice(std::u16string_view name, SimulatedDevice::Options options)
{
    auto device = SimulatedDevice::Create(options);
    if (!RegisterSimulatedDevice(name, device))
        return nullptr;
    return device;
}

} // namespace ce

using namespace ce;

HANDLE CreateFile(LPCWSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD,
                  HANDLE)
{
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    unsigned number = 0;
    auto canonical = CanonicalName(FromPointer(lpFileName), &number);
    if (!canonical) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (dwCreationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    std::shared_ptr<SimulatedDevice> simulated;
    std::optional<std::string> path;
    {
        std::lock_guard lock(g_namesLock);
        if (auto it = g_simulated.find(*canonical); it != g_simulated.end())
            simulated = it->second;
        else if (auto m = g_mapped.find(*canonical); m != g_mapped.end())
            path = m->second;
    }
    std::string name = Narrow(*canonical);
    // Every failed open leaves its reason under the name, and every
    // successful one clears it.
    auto refuse = [&](DWORD error, std::string why) {
        SerialDebug("%s: error %u", why.c_str(), unsigned(error));
        RecordSerialReason(*canonical, std::move(why));
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    };
    RefreshSerialDebug();
    bool fromEnvironment = false;
    if (!simulated && !path) {
        path = EnvironmentMapping(*canonical);
        fromEnvironment = path.has_value();
    }
    if (!simulated && !path) {
        if (StrictMapping())
            return refuse(ERROR_FILE_NOT_FOUND, name + " no simulated device and no mapping (CEPLATFORM_COMMAP_STRICT "
                                                       "is set, so " + DefaultTtyPath(number) + " is not tried)");
        path = DefaultTtyPath(number);
    }
    if (fromEnvironment && !IsMappablePath(*path))
        return refuse(ERROR_INVALID_PARAMETER, name + " CEPLATFORM_COMMAP maps it to '" + *path + "', which is not "
                                                   + kMappableForms);
    if (simulated)
        SerialDebug("%s -> simulated device", name.c_str());
    else
        SerialDebug("%s -> %s", name.c_str(), path->c_str());

    std::shared_ptr<SerialPort> port;
    DWORD error = ERROR_SUCCESS;
    std::string why;
    if (simulated) {
        error = simulated->open(port);
        if (error)
            why = SimulatedReason(name, error);
    } else if (IsNetPortPath(*path)) {
        error = OpenNetPort(*path, port);
        if (error)
            why = NetPortReason(*path, error);
    } else {
        error = OpenTty(*path, port, &why);
    }
    if (error != ERROR_SUCCESS) {
        RecordSerialReason(*canonical, why.empty() ? name + " error " + std::to_string(error) : why);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    port->setDeviceName(*canonical);
    HANDLE h = InsertHandle(port);
    if (!h) {
        port->close();
        return refuse(ERROR_NOT_ENOUGH_MEMORY, name + " out of memory");
    }
    RecordSerialReason(*canonical, "");
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead > 0))
        return Result(ERROR_INVALID_PARAMETER);
    DWORD got = 0;
    DWORD error = nNumberOfBytesToRead == 0 ? ERROR_SUCCESS
                                            : port->read(static_cast<BYTE*>(lpBuffer), nNumberOfBytesToRead, got);
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = got;
    return Result(error);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite > 0))
        return Result(ERROR_INVALID_PARAMETER);
    DWORD written = 0;
    DWORD error = port->write(static_cast<const BYTE*>(lpBuffer), nNumberOfBytesToWrite, written);
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = written;
    return Result(error);
}

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    if (!lpDCB)
        return Result(ERROR_INVALID_PARAMETER);
    DCB dcb {};
    DWORD error = port->getState(dcb);
    if (error == ERROR_SUCCESS)
        *lpDCB = dcb;
    return Result(error);
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    if (!lpDCB)
        return Result(ERROR_INVALID_PARAMETER);
    DWORD error = port->setState(*lpDCB);
    if (error != ERROR_SUCCESS && !port->deviceName().empty()) {
        // Which part was refused, for the caller's user.
        std::string part = DescribeDcbProblem(*lpDCB);
        const DCB& d = *lpDCB;
        std::string line = std::to_string(d.BaudRate) + " baud, " + std::to_string(d.ByteSize) + " data bits, parity "
            + std::to_string(d.Parity) + ", stop bits value " + std::to_string(d.StopBits);
        std::string why = Narrow(port->deviceName()) + " the line settings were refused: "
            + (part.empty() ? line + " (error " + std::to_string(error) + ")" : part);
        RecordSerialReason(port->deviceName(), std::move(why));
    }
    return Result(error);
}

BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    if (!lpEvtMask)
        return Result(ERROR_INVALID_PARAMETER);
    return Result(port->getMask(*lpEvtMask));
}

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    return Result(port->setMask(dwEvtMask));
}

BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, LPOVERLAPPED lpOverlapped)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    if (!lpEvtMask || lpOverlapped)
        return Result(ERROR_INVALID_PARAMETER);
    DWORD events = 0;
    DWORD error = port->waitEvent(events);
    *lpEvtMask = events;
    return Result(error);
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    if (!lpCommTimeouts)
        return Result(ERROR_INVALID_PARAMETER);
    return Result(port->getTimeouts(*lpCommTimeouts));
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    if (!lpCommTimeouts)
        return Result(ERROR_INVALID_PARAMETER);
    return Result(port->setTimeouts(*lpCommTimeouts));
}

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    return Result(port->setup(dwInQueue, dwOutQueue));
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    return Result(port->purge(dwFlags));
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    DWORD errors = 0;
    COMSTAT stat {};
    DWORD error = port->clearError(errors, stat);
    if (error == ERROR_SUCCESS) {
        if (lpErrors)
            *lpErrors = errors;
        if (lpStat)
            *lpStat = stat;
    }
    return Result(error);
}

BOOL SetCommBreak(HANDLE hFile)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    return Result(port->setBreak(true));
}

BOOL ClearCommBreak(HANDLE hFile)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    return Result(port->setBreak(false));
}

BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    if (!lpModemStat)
        return Result(ERROR_INVALID_PARAMETER);
    DWORD status = 0;
    DWORD error = port->modemStatus(status);
    if (error == ERROR_SUCCESS)
        *lpModemStat = status;
    return Result(error);
}

BOOL GetCommProperties(HANDLE hFile, LPCOMMPROP lpCommProp)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    if (!lpCommProp)
        return Result(ERROR_INVALID_PARAMETER);
    COMMPROP prop {};
    prop.wPacketLength = sizeof(COMMPROP);
    prop.wPacketVersion = 2;
    prop.dwServiceMask = SP_SERIALCOMM;
    prop.dwProvSubType = port->providerSubType();
    *lpCommProp = prop;
    return Result(ERROR_SUCCESS);
}

BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc)
{
    auto port = PortOf(hFile);
    if (!port)
        return FALSE;
    return Result(port->escape(dwFunc));
}

BOOL CeMapSerialDevice(LPCWSTR lpDeviceName, const char* lpTtyPath)
{
    auto canonical = CanonicalName(FromPointer(lpDeviceName));
    if (!canonical)
        return Result(ERROR_INVALID_PARAMETER);
    // A path is checked now, so that a typing error shows where it was made
    // rather than at the open.
    if (lpTtyPath && *lpTtyPath && !IsMappablePath(lpTtyPath))
        return Result(ERROR_INVALID_PARAMETER);
    if (lpTtyPath && IsNetPortPath(lpTtyPath) && !ParseNetPortPath(lpTtyPath))
        return Result(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(g_namesLock);
    if (!lpTtyPath || !*lpTtyPath)
        g_mapped.erase(*canonical);
    else
        g_mapped[*canonical] = lpTtyPath;
    return TRUE;
}

DWORD CeGetSerialFailureReason(LPCWSTR lpDeviceName, char* lpBuffer, DWORD nSize)
{
    auto canonical = CanonicalName(FromPointer(lpDeviceName));
    if (!canonical || (!lpBuffer && nSize > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    auto reason = SerialReason(*canonical);
    if (!reason) {
        if (nSize > 0)
            lpBuffer[0] = 0;
        return 0;
    }
    if (nSize > 0) {
        size_t n = std::min<size_t>(reason->size(), nSize - 1);
        std::copy_n(reason->data(), n, lpBuffer);
        lpBuffer[n] = 0;
    }
    return static_cast<DWORD>(reason->size());
}

namespace {

std::shared_ptr<SimulatedDevice> Named(LPCWSTR name)
{
    auto device = FindSimulatedDevice(FromPointer(name));
    if (!device)
        SetLastError(ERROR_FILE_NOT_FOUND);
    return device;
}

} // namespace

BOOL CeSimulateSerialDevice(LPCWSTR lpDeviceName, DWORD dwFlags)
{
    SimulatedDevice::Options options;
    options.loopback = (dwFlags & CE_SIM_LOOPBACK) != 0;
    options.timing = (dwFlags & CE_SIM_TIMING) != 0;
    if (!SimulateSerialDevice(FromPointer(lpDeviceName), options))
        return Result(ERROR_INVALID_PARAMETER);
    return TRUE;
}

BOOL CeRemoveSimulatedDevice(LPCWSTR lpDeviceName)
{
    if (!Named(lpDeviceName))
        return FALSE;
    RegisterSimulatedDevice(FromPointer(lpDeviceName), nullptr);
    return TRUE;
}

BOOL CeSimulatedFeed(LPCWSTR lpDeviceName, const BYTE* lpBytes, DWORD nCount)
{
    auto device = Named(lpDeviceName);
    if (!device)
        return FALSE;
    if (!lpBytes && nCount > 0)
        return Result(ERROR_INVALID_PARAMETER);
    device->feed(lpBytes, nCount);
    return TRUE;
}

BOOL CeSimulatedLineError(LPCWSTR lpDeviceName, DWORD dwCeFlags)
{
    auto device = Named(lpDeviceName);
    if (!device)
        return FALSE;
    device->lineError(dwCeFlags);
    return TRUE;
}

BOOL CeSimulatedBreak(LPCWSTR lpDeviceName)
{
    auto device = Named(lpDeviceName);
    if (!device)
        return FALSE;
    device->sendBreak();
    return TRUE;
}

BOOL CeSimulatedUnplug(LPCWSTR lpDeviceName)
{
    auto device = Named(lpDeviceName);
    if (!device)
        return FALSE;
    device->unplug();
    return TRUE;
}

BOOL CeSimulatedTakeWritten(LPCWSTR lpDeviceName, BYTE* lpBuffer, DWORD nSize, LPDWORD lpCount)
{
    if (lpCount)
        *lpCount = 0;
    auto device = Named(lpDeviceName);
    if (!device)
        return FALSE;
    if ((!lpBuffer && nSize > 0) || !lpCount)
        return Result(ERROR_INVALID_PARAMETER);
    std::string taken = device->takeWritten(nSize);
    std::copy(taken.begin(), taken.end(), lpBuffer);
    *lpCount = static_cast<DWORD>(taken.size());
    return TRUE;
}
