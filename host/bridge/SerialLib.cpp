// host.serial: simulated devices behind device names, mappings to real
// ttys, and pseudo-terminal pairs whose far end the script drives.
#include "bridge/LuaHost.h"
#include "container/Utf.h"

#include "serial/SimulatedDevice.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace ce::host {

namespace {

// Gives Lua scripts a serial side they can drive. Registered functions hand out a box that shares
// ownership of a simulated device, whose methods check argument 1 and forward to that device, or a
// table of closures around a pseudo-terminal descriptor. Bad arguments raise Lua errors, while
// refused device names push an error value and return -1. One helper fetches failure text, for
// names given by a script and for a port number read from a COM object. OpenSerial has to run
// first, because it creates the metatables that the userdata checks rely on.
struct DeviceBox {
    std::shared_ptr<SimulatedDevice> device;
    std::u16string name;
};

// Raises a Lua error unless argument 1 carries the simulated-device metatable, so callers use the
// result without a null check.
DeviceBox* CheckDevice(lua_State* L)
{
    return static_cast<DeviceBox*>(luaL_checkudata(L, 1, kSimulatedMeta));
}

// Matches the whole name with case respected, and leaves *op untouched when it returns false, so
// callers must test the result before reading op.
bool ParseOp(const char* text, SimulatedOp* op)
{
    static const struct {
        const char* name;
        SimulatedOp op;
    } kOps[] = {
        { "open", SimulatedOp::Open },
        { "config", SimulatedOp::Config },
        { "mask", SimulatedOp::Mask },
        { "timeouts", SimulatedOp::Timeouts },
        { "read", SimulatedOp::Read },
        { "write", SimulatedOp::Write },
        { "wait", SimulatedOp::Wait },
    };
    for (const auto& entry : kOps) {
        if (std::strcmp(entry.name, text) == 0) {
            *op = entry.op;
            return true;
        }
    }
    return false;
}

int DeviceFeed(lua_State* L)
{
    auto* box = CheckDevice(L);
    size_t length = 0;
    const char* bytes = luaL_checklstring(L, 2, &length);
    box->device->feed(reinterpret_cast<const BYTE*>(bytes), length);
    return 0;
}

// Keeps three states apart: a missing key leaves out empty, while false and true both fill it.
// With { cts = false } the cts line is given as false and the other three stay unset.
void OptionalLine(lua_State* L, const char* name, std::optional<bool>& out)
{
    lua_getfield(L, 2, name);
    if (!lua_isnil(L, -1))
        out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
}

int DeviceLines(lua_State* L)
{
    auto* box = CheckDevice(L);
    luaL_checktype(L, 2, LUA_TTABLE);
    SimulatedDevice::Lines lines;
    OptionalLine(L, "cts", lines.cts);
    OptionalLine(L, "dsr", lines.dsr);
    OptionalLine(L, "ring", lines.ring);
    OptionalLine(L, "carrier", lines.rlsd);
    box->device->setLines(lines);
    return 0;
}

// Combines its names into one mask, so line_error("frame", "break") hands over CE_FRAME |
// CE_BREAK. The device is called after the loop, so an unknown name raises its error before
// anything is applied.
int DeviceLineError(lua_State* L)
{
    auto* box = CheckDevice(L);
    DWORD flags = 0;
    for (int i = 2; i <= lua_gettop(L); ++i) {
        const char* name = luaL_checkstring(L, i);
        if (std::strcmp(name, "frame") == 0)
            flags |= CE_FRAME;
        else if (std::strcmp(name, "overrun") == 0)
            flags |= CE_OVERRUN;
        else if (std::strcmp(name, "rxover") == 0)
            flags |= CE_RXOVER;
        else if (std::strcmp(name, "parity") == 0)
            flags |= CE_RXPARITY;
        else if (std::strcmp(name, "txfull") == 0)
            flags |= CE_TXFULL;
        else if (std::strcmp(name, "break") == 0)
            flags |= CE_BREAK;
        else
            return luaL_argerror(L, i, "frame, overrun, rxover, parity, txfull or break");
    }
    box->device->lineError(flags);
    return 0;
}

int DeviceBreak(lua_State* L)
{
    CheckDevice(L)->device->sendBreak();
    return 0;
}

int DeviceBusy(lua_State* L)
{
    auto* box = CheckDevice(L);
    SimulatedOp op;
    if (!ParseOp(luaL_checkstring(L, 2), &op))
        return luaL_argerror(L, 2, "unknown operation");
    lua_Integer count = luaL_checkinteger(L, 3);
    // Checked before the cast, since -1 would turn into 4294967295 as a DWORD.
    if (count < 0)
        return luaL_argerror(L, 3, "count must not be negative");
    if (!box->device->setBusy(op, static_cast<DWORD>(count)))
        return luaL_argerror(L, 2, "busy counts exist for open, read and write only");
    return 0;
}

int DeviceFail(lua_State* L)
{
    auto* box = CheckDevice(L);
    SimulatedOp op;
    if (!ParseOp(luaL_checkstring(L, 2), &op))
        return luaL_argerror(L, 2, "unknown operation");
    auto error = static_cast<DWORD>(luaL_optinteger(L, 3, ERROR_GEN_FAILURE));
    box->device->failNext(op, error);
    return 0;
}

int DeviceUnplug(lua_State* L)
{
    CheckDevice(L)->device->unplug();
    return 0;
}

int DeviceWritten(lua_State* L)
{
    std::string bytes = CheckDevice(L)->device->written();
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
}

int DeviceTake(lua_State* L)
{
    std::string bytes = CheckDevice(L)->device->takeWritten();
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
}

int DeviceDcb(lua_State* L)
{
    std::optional<DCB> last = CheckDevice(L)->device->lastDcb();
    if (!last) {
        lua_pushnil(L);
        return 1;
    }
    const DCB& d = *last;
    lua_createtable(L, 0, 32);
    // Leaves the table at the top after each field. The five character fields are cast to unsigned
    // char at their calls, so a byte of 0xFF reads as 255 and not as -1 where char is signed.
    auto set = [&](const char* name, lua_Integer value) {
        lua_pushinteger(L, value);
        lua_setfield(L, -2, name);
    };
    set("DCBlength", d.DCBlength);
    set("BaudRate", d.BaudRate);
    set("fBinary", d.fBinary);
    set("fParity", d.fParity);
    set("fOutxCtsFlow", d.fOutxCtsFlow);
    set("fOutxDsrFlow", d.fOutxDsrFlow);
    set("fDtrControl", d.fDtrControl);
    set("fDsrSensitivity", d.fDsrSensitivity);
    set("fTXContinueOnXoff", d.fTXContinueOnXoff);
    set("fOutX", d.fOutX);
    set("fInX", d.fInX);
    set("fErrorChar", d.fErrorChar);
    set("fNull", d.fNull);
    set("fRtsControl", d.fRtsControl);
    set("fAbortOnError", d.fAbortOnError);
    set("fDummy2", d.fDummy2);
    set("wReserved", d.wReserved);
    set("XonLim", d.XonLim);
    set("XoffLim", d.XoffLim);
    set("ByteSize", d.ByteSize);
    set("Parity", d.Parity);
    set("StopBits", d.StopBits);
    set("XonChar", static_cast<unsigned char>(d.XonChar));
    set("XoffChar", static_cast<unsigned char>(d.XoffChar));
    set("ErrorChar", static_cast<unsigned char>(d.ErrorChar));
    set("EofChar", static_cast<unsigned char>(d.EofChar));
    set("EvtChar", static_cast<unsigned char>(d.EvtChar));
    set("wReserved1", d.wReserved1);
    return 1;
}

int DeviceState(lua_State* L)
{
    SimulatedDevice::State s = CheckDevice(L)->device->state();
    lua_createtable(L, 0, 16);
    auto flag = [&](const char* name, bool value) {
        lua_pushboolean(L, value);
        lua_setfield(L, -2, name);
    };
    auto number = [&](const char* name, lua_Integer value) {
        lua_pushinteger(L, value);
        lua_setfield(L, -2, name);
    };
    flag("open", s.open);
    flag("dtr", s.dtr);
    flag("rts", s.rts);
    flag("breaking", s.breaking);
    number("mask", s.mask);
    number("purged", s.purges);
    number("purge_flags", s.purgeFlags);
    number("in_queue", s.inQueue);
    number("out_queue", s.outQueue);
    flag("cts", s.cts);
    flag("dsr", s.dsr);
    flag("ring", s.ring);
    flag("carrier", s.rlsd);
    flag("unplugged", s.unplugged);
    return 1;
}

int DeviceOpens(lua_State* L)
{
    lua_pushinteger(L, CheckDevice(L)->device->opens());
    return 1;
}

// Runs the destructor by hand because the box was built with placement new in memory that Lua owns
// and frees. That releases this box's share of the device, and not necessarily the device.
int DeviceGc(lua_State* L)
{
    CheckDevice(L)->~DeviceBox();
    return 0;
}

const luaL_Reg kDeviceMethods[] = {
    { "feed", DeviceFeed },
    { "lines", DeviceLines },
    { "line_error", DeviceLineError },
    { "send_break", DeviceBreak },
    { "busy", DeviceBusy },
    { "fail", DeviceFail },
    { "unplug", DeviceUnplug },
    { "written", DeviceWritten },
    { "take", DeviceTake },
    { "dcb", DeviceDcb },
    { "state", DeviceState },
    { "opens", DeviceOpens },
    { nullptr, nullptr },
};

// An absent options table reads as false throughout. Lua truth applies, so loopback = 0 switches
// the option on, and only nil and false leave it off.
bool OptionFlag(lua_State* L, int table, const char* name)
{
    if (!lua_istable(L, table))
        return false;
    lua_getfield(L, table, name);
    bool value = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

CE_LUA_FUNCTION(SerialSimulate)
{
    const char* name = luaL_checkstring(L, 1);
    if (!lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TTABLE);
    SimulatedDevice::Options options;
    options.loopback = OptionFlag(L, 2, "loopback");
    options.timing = OptionFlag(L, 2, "timing");
    // The box is constructed before it gets its metatable, because from then on the collector may
    // call DeviceGc on it, which must find a live DeviceBox and not raw memory.
    auto* box = new (lua_newuserdatauv(L, sizeof(DeviceBox), 0)) DeviceBox();
    luaL_setmetatable(L, kSimulatedMeta);
    box->name = Utf8ToUtf16(name);
    box->device = SimulateSerialDevice(box->name, options);
    if (!box->device) {
        lua_pop(L, 1);
        PushError(L, CallError { E_INVALIDARG, std::string("not a device name: ") + name, "", "host.serial.simulate" });
        return -1;
    }
    return 1;
}

CE_LUA_FUNCTION(SerialMap)
{
    const char* name = luaL_checkstring(L, 1);
    const char* path = luaL_optstring(L, 2, nullptr);
    BOOL ok = FALSE;
    {
        std::u16string wide = Utf8ToUtf16(name);
        ok = CeMapSerialDevice(wide.c_str(), path);
    }
    if (!ok) {
        // A well-formed name leaves the address as what was refused.
        std::string_view n(name);
        // Sorts the refusal into a bad name or a bad address, after the mapping has already
        // failed. Or-ing 0x20 folds ASCII letters to lower case, so COM1: and com12: both pass;
        // COM: has four characters and fails the size test, which also keeps the indexing in
        // range.
        bool named = n.size() >= 5 && n.back() == ':' && (n[0] | 0x20) == 'c' && (n[1] | 0x20) == 'o'
            && (n[2] | 0x20) == 'm'
            && std::all_of(n.begin() + 3, n.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
        std::string_view p(path ? path : "");
        bool network = p.starts_with("rfc2217://") || p.starts_with("tcp://");
        std::string why = !named ? std::string("not a device name: ") + name
            : network ? std::string("not a network serial port (rfc2217://HOST:PORT or tcp://HOST:PORT, ?timeout=MS): ") + path
                      : std::string("neither a device path (/dev/ttyUSB0) nor rfc2217://HOST:PORT or tcp://HOST:PORT: ") + path;
        PushError(L, CallError { E_INVALIDARG, why, "", "host.serial.map" });
        return -1;
    }
    return 0;
}

std::string ReasonOf(const std::u16string& name)
{
    char buffer[1024];
    DWORD n = CeGetSerialFailureReason(name.c_str(), buffer, sizeof buffer);
    if (n == 0)
        return "";
    // The count is clamped to the buffer less its terminator, so a reported length of 2000 would
    // still copy 1023 bytes and not read past the array.
    return std::string(buffer, std::min<size_t>(n, sizeof buffer - 1));
}

CE_LUA_FUNCTION(SerialWhy)
{
    const char* name = luaL_checkstring(L, 1);
    std::u16string wide = Utf8ToUtf16(name);
    // Cleared first, because a leftover ERROR_INVALID_PARAMETER from an earlier call would make a
    // valid name without a reason look malformed. A valid name with no reason gives nil.
    SetLastError(0);
    std::string why = ReasonOf(wide);
    if (why.empty() && GetLastError() == ERROR_INVALID_PARAMETER) {
        PushError(L, CallError { E_INVALIDARG, std::string("not a device name: ") + name, "", "host.serial.why" });
        return -1;
    }
    if (why.empty())
        lua_pushnil(L);
    else
        lua_pushlstring(L, why.data(), why.size());
    return 1;
}

// The far end of a pseudo-terminal pair.
struct PtyBox {
    // Negative once closed; the close paths reset it so that a descriptor number reused by the
    // system is not closed a second time.
    int fd { -1 };
};

// The box travels as the closure's first upvalue, so scripts call these functions with a dot and
// their arguments start at 1. The upvalue also keeps the box from being collected while one of the
// closures is reachable.
PtyBox* PtyOf(lua_State* L)
{
    return static_cast<PtyBox*>(luaL_checkudata(L, lua_upvalueindex(1), kPtyMeta));
}

int PtyWrite(lua_State* L)
{
    PtyBox* box = PtyOf(L);
    size_t length = 0;
    const char* bytes = luaL_checklstring(L, 1, &length);
    if (box->fd < 0)
        return luaL_error(L, "the pseudo-terminal is closed");
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(box->fd, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                // A full buffer is waited out for up to 100 ms per round; the poll result doesn't
                // matter, as the write is simply tried again.
                pollfd p { box->fd, POLLOUT, 0 };
                ::poll(&p, 1, 100);
                continue;
            }
            return luaL_error(L, "pseudo-terminal write failed: %s", std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int PtyRead(lua_State* L)
{
    PtyBox* box = PtyOf(L);
    // Any number of milliseconds, as host.time() differences give them; a
    // fraction waits the whole millisecond it starts.
    lua_Number timeout = luaL_optnumber(L, 1, 0);
    if (box->fd < 0)
        return luaL_error(L, "the pseudo-terminal is closed");
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    // Rounds up, so 2.3 becomes 3 ms, and caps before the cast to stay within int. Zero, negative
    // and NaN values become 0, because a negative timeout would make poll wait without end.
    int wait = timeout > 0 ? static_cast<int>(std::ceil(std::min<lua_Number>(timeout, 0x7FFFFFFF))) : 0;
    for (;;) {
        pollfd p { box->fd, POLLIN, 0 };
        int ready = ::poll(&p, 1, wait);
        // Quiet, error and hang-up without data end the loop alike. What was gathered so far is
        // returned, which is an empty string if nothing came.
        if (ready <= 0 || !(p.revents & POLLIN))
            break;
        char chunk[512];
        ssize_t n = ::read(box->fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        luaL_addlstring(&buffer, chunk, static_cast<size_t>(n));
        // Gather what follows at once, without waiting again.
        wait = 0;
    }
    luaL_pushresult(&buffer);
    return 1;
}

int PtyClose(lua_State* L)
{
    PtyBox* box = PtyOf(L);
    if (box->fd >= 0)
        ::close(box->fd);
    box->fd = -1;
    return 0;
}

int PtyGc(lua_State* L)
{
    auto* box = static_cast<PtyBox*>(luaL_checkudata(L, 1, kPtyMeta));
    if (box->fd >= 0)
        ::close(box->fd);
    box->fd = -1;
    return 0;
}

CE_LUA_FUNCTION(SerialPty)
{
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave side can't be opened until grantpt and unlockpt have succeeded, so both come
    // before the path is handed out.
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        if (fd >= 0)
            ::close(fd);
        PushError(L, CallError { E_FAIL, std::string("no pseudo-terminal: ") + std::strerror(errno), "",
                         "host.serial.pty" });
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const char* slave = ::ptsname(fd);
    lua_createtable(L, 0, 4);
    lua_pushstring(L, slave ? slave : "");
    lua_setfield(L, -2, "path");
    auto* box = static_cast<PtyBox*>(lua_newuserdatauv(L, sizeof(PtyBox), 0));
    // Set before the metatable is attached: the memory is raw until here, and PtyGc would close
    // whatever number it held.
    box->fd = fd;
    luaL_setmetatable(L, kPtyMeta);
    int boxIndex = lua_gettop(L);
    const struct {
        const char* name;
        lua_CFunction f;
    } kFunctions[] = { { "write", PtyWrite }, { "read", PtyRead }, { "close", PtyClose } };
    for (const auto& entry : kFunctions) {
        lua_pushvalue(L, boxIndex);
        lua_pushcclosure(L, entry.f, 1);
        lua_setfield(L, -3, entry.name);
    }
    // Takes the box off and leaves the table as the result. The box now lives through the three
    // closures alone.
    lua_pop(L, 1);
    return 1;
}

const luaL_Reg kSerialFunctions[] = {
    { "simulate", SerialSimulate },
    { "map", SerialMap },
    { "why", SerialWhy },
    { "pty", SerialPty },
    { nullptr, nullptr },
};

} // namespace

// Reads the object's PortNumber and turns it into a device name, so 3 becomes COM3: and that
// name's failure reason is returned. A null object, a missing property or a value that can't
// become a VT_I4 gives an empty string.
std::string SerialFailureOf(IDispatch* object)
{
    DISPID id = DISPID_UNKNOWN;
    OLECHAR name[] = u"PortNumber";
    LPOLESTR names[1] = { name };
    if (!object || FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
        return "";
    DISPPARAMS none {};
    VARIANT number;
    VariantInit(&number);
    if (FAILED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &number, nullptr,
            nullptr))
        || FAILED(VariantChangeType(&number, &number, 0, VT_I4))) {
        VariantClear(&number);
        return "";
    }
    std::string device = "COM" + std::to_string(number.lVal) + ":";
    VariantClear(&number);
    return ReasonOf(Utf8ToUtf16(device));
}

// Expects the host table on top of the stack and leaves it there with a serial field added.
void OpenSerial(lua_State* L)
{
    luaL_newmetatable(L, kSimulatedMeta);
    lua_newtable(L);
    luaL_setfuncs(L, kDeviceMethods, 0);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, DeviceGc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);

    luaL_newmetatable(L, kPtyMeta);
    lua_pushcfunction(L, PtyGc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);

    lua_newtable(L);
    luaL_setfuncs(L, kSerialFunctions, 0);
    lua_setfield(L, -2, "serial");
}

} // namespace ce::host
