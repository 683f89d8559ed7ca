#include "SerialChannel.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace ce {

namespace {

constexpr DWORD kOpenBusyPauseMs = 1000;
constexpr DWORD kIoBusyPauseMs = 100;
// A failed wait leaves a stale mask; the pause keeps a vanished device from
// turning the reader into a busy loop.
constexpr DWORD kFailedWaitPauseMs = 100;
constexpr BYTE kEofByte = 0x1A;
// Received bytes are appended under the channel lock in pieces of this size.
constexpr DWORD kReceivePiece = 16 * 1024;
// The most one ResumeReceive reads, so that a read of the owner's waits for
// a bounded copy, not for a fast peer.
constexpr DWORD kResumeLimit = 256 * 1024;

// Flag word of the DCB: the bit fields that follow BaudRate.
DWORD FlagWord(const DCB& dcb)
{
    DWORD word;
    // Offset 8 skips DCBlength and BaudRate, four bytes each. Copying with memcpy lets the bit
    // fields be handled as one word without breaking the aliasing rules.
    std::memcpy(&word, reinterpret_cast<const BYTE*>(&dcb) + 8, sizeof word);
    return word;
}

void SetFlagWord(DCB& dcb, DWORD word)
{
    std::memcpy(reinterpret_cast<BYTE*>(&dcb) + 8, &word, sizeof word);
}

// Runs a device call again, after a pause, for as long as the device reports
// itself busy.
template <class Call>
BOOL RetryWhileBusy(DWORD pauseMs, Call call)
{
    // There is no limit on the number of tries: the loop ends only when the call succeeds or fails
    // with another error. A caller that holds the channel lock keeps it through the pauses.
    for (;;) {
        if (call())
            return TRUE;
        if (GetLastError() != ERROR_DEVICE_NOT_AVAILABLE)
            return FALSE;
        Sleep(pauseMs);
        // Without this reset, a next try that failed without setting an error would be taken for
        // busy again.
        SetLastError(0);
    }
}

// A reader of the line-format text: fields separated by commas, blanks
// allowed around each field. Numbers must fit 32 bits.
class FormatScanner {
public:
    // The text is counted, not NUL-terminated. A null pointer with length 0 is fine, because m_at
    // equals m_end and nothing is read.
    FormatScanner(const WCHAR* text, size_t length)
        : m_at(text)
        , m_end(text + length)
    {
    }

    std::optional<int32_t> Integer()
    {
        SkipBlanks();
        bool negative = false;
        if (m_at < m_end && (*m_at == u'+' || *m_at == u'-'))
            negative = *m_at++ == u'-';
        if (m_at == m_end || !IsDigit(*m_at))
            return std::nullopt;
        // The sum is kept in 64 bits and may reach 2147483648, one above the 32-bit maximum, so
        // that "-2147483648" survives until the sign is applied. The same digits without the minus
        // are refused by the range test below.
        int64_t value = 0;
        bool fits = true;
        for (; m_at < m_end && IsDigit(*m_at); ++m_at) {
            // Once the number is too large the adding stops, so a long run of digits cannot
            // overflow the sum, yet the scan still moves past all of them.
            if (fits)
                value = value * 10 + (*m_at - u'0');
            if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
                fits = false;
        }
        if (negative)
            value = -value;
        if (!fits || value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
            return std::nullopt;
        return static_cast<int32_t>(value);
    }

    std::optional<WCHAR> Character()
    {
        SkipBlanks();
        if (m_at == m_end)
            return std::nullopt;
        // Whatever stands next is taken, a comma included; the caller decides what the character
        // means.
        return *m_at++;
    }

    std::optional<float> Real()
    {
        SkipBlanks();
        // The number is copied into narrow characters because from_chars does not read WCHAR text.
        // It also refuses a leading plus sign, which is therefore skipped and not copied.
        std::string digits;
        if (m_at < m_end && (*m_at == u'+' || *m_at == u'-')) {
            if (*m_at == u'-')
                digits.push_back('-');
            ++m_at;
        }
        bool any = false;
        for (; m_at < m_end && IsDigit(*m_at); ++m_at, any = true)
            digits.push_back(char(*m_at));
        if (m_at < m_end && *m_at == u'.') {
            digits.push_back('.');
            for (++m_at; m_at < m_end && IsDigit(*m_at); ++m_at, any = true)
                digits.push_back(char(*m_at));
        }
        // At least one digit is needed before or after the point: "1." and ".5" pass, "." does
        // not.
        if (!any)
            return std::nullopt;
        if (m_at < m_end && (*m_at == u'e' || *m_at == u'E')) {
            // The position is remembered because an "e" without digits is not an exponent. For
            // "2e" the scan goes back to the "e" and the result is 2.
            const WCHAR* mark = m_at++;
            std::string exponent = "e";
            if (m_at < m_end && (*m_at == u'+' || *m_at == u'-'))
                exponent.push_back(char(*m_at++));
            if (m_at < m_end && IsDigit(*m_at)) {
                for (; m_at < m_end && IsDigit(*m_at); ++m_at)
                    exponent.push_back(char(*m_at));
                digits += exponent;
            } else {
                m_at = mark;
            }
        }
        float value = 0.0f;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A value outside the range of float, such as "1e99", ends here as no value.
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    }

    bool Separator()
    {
        SkipBlanks();
        // When no comma follows, only the blanks have been consumed, and the caller treats the
        // text as ending early.
        if (m_at == m_end || *m_at != u',')
            return false;
        ++m_at;
        return true;
    }

private:
    static bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }
    static bool IsBlank(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
    void SkipBlanks()
    {
        while (m_at < m_end && IsBlank(*m_at))
            ++m_at;
    }

    const WCHAR* m_at;
    const WCHAR* m_end;
};

} // namespace

SerialChannel::SerialChannel()
{
    InitializeCriticalSection(&m_lock);
    m_deviceName = SysAllocString(u"COM1:");

    std::memset(&m_dcb, 0, sizeof m_dcb);
    m_dcb.DCBlength = sizeof(DCB);

    m_lineFormat = SysAllocString(kDefaultLineFormat);
    m_flowControl = 0;
    // Needs m_lineFormat to be set already. The default "9600,n,8,1" gives BaudRate 9600, no
    // parity, ByteSize 8 and one stop bit.
    ParseLineFormat();

    m_assertDtr = 0;
    m_queueSize = kDefaultQueueSize;
    m_assertRts = 0;
    m_dropNulls = 0;
    m_parityErrorChar = 0x3F;

    // In the Windows DCB layout this clears the CTS, DSR, DTR, RTS and XON/XOFF control fields and
    // sets fBinary and fErrorChar. BuildDcb later rewrites several of these but leaves fBinary
    // alone, so this is where binary mode gets switched on.
    SetFlagWord(m_dcb, (FlagWord(m_dcb) & 0xFFFFCC83u) | 0x401u);
}

SerialChannel::~SerialChannel()
{
    Close();
    (void)m_received.Resize(0);
    SysFreeString(m_deviceName);
    SysFreeString(m_lineFormat);
    DeleteCriticalSection(&m_lock);
}

bool SerialChannel::SetLineFormat(const WCHAR* text)
{
    return SetLineFormat(text, text ? std::char_traits<WCHAR>::length(text) : 0);
}

bool SerialChannel::SetLineFormat(const WCHAR* text, size_t length)
{
    BSTR copy = nullptr;
    if (text) {
        if (length > 0x7FFFFFFFu)
            return false;
        // The copy is made before the old text is freed, so a failed allocation leaves the
        // previous format in place. A null text stores a null BSTR, which has length 0 and makes
        // ParseLineFormat change nothing.
        copy = SysAllocStringLen(text, UINT(length));
        if (!copy)
            return false;
    }
    SysFreeString(m_lineFormat);
    m_lineFormat = copy;
    return true;
}

void SerialChannel::BuildDeviceName(LONG portNumber)
{
    // Digits by hand: the library's integer formatting leaves a shared
    // symbol in the deliverable's exports.
    WCHAR digits[12];
    int count = 0;
    // Widened to 64 bits so that negating the smallest LONG does not overflow. Ten digits are the
    // most that can follow, so the array is large enough.
    int64_t n = portNumber;
    bool negative = n < 0;
    if (negative)
        n = -n;
    // The digits come out last first: 16 is stored as '6', '1' and read back from the end to give
    // "COM16:". The loop body runs at least once, so 0 still yields a digit.
    do {
        digits[count++] = WCHAR(u'0' + n % 10);
        n /= 10;
    } while (n > 0);
    std::u16string name = u"COM";
    if (negative)
        name.push_back(u'-');
    while (count > 0)
        name.push_back(digits[--count]);
    name.push_back(u':');

    ChannelLock lock(*this);
    SysFreeString(m_deviceName);
    m_deviceName = SysAllocStringLen(name.data(), UINT(name.size()));
}

void SerialChannel::ParseLineFormat()
{
    FormatScanner scan(m_lineFormat, SysStringLen(m_lineFormat));
    WCHAR letter = u' ';
    float stop = 0.0f;

    auto baud = scan.Integer();
    if (!baud)
        return;
    // The baud rate and the data bits are stored as soon as they are read, while parity and stop
    // bits wait until all four fields have been found. "115200,e" therefore changes BaudRate
    // alone, and "115200,e,7" changes ByteSize as well.
    m_dcb.BaudRate = static_cast<DWORD>(*baud);
    auto parity = scan.Separator() ? scan.Character() : std::nullopt;
    if (!parity)
        return;
    letter = *parity;
    auto dataBits = scan.Separator() ? scan.Integer() : std::nullopt;
    if (!dataBits)
        return;
    m_dcb.ByteSize = static_cast<BYTE>(*dataBits);
    auto stopBits = scan.Separator() ? scan.Real() : std::nullopt;
    if (!stopBits)
        return;
    stop = *stopBits;

    // Set before the switch so that only the N case has to turn it off. BuildDcb uses this flag to
    // decide whether an error character applies.
    m_dcb.fParity = 1;
    WCHAR upper = (letter >= u'a' && letter <= u'z') ? WCHAR(letter - 0x20) : letter;
    switch (upper) {
    case u'E':
        m_dcb.Parity = EVENPARITY;
        break;
    case u'M':
        m_dcb.Parity = MARKPARITY;
        break;
    case u'N':
        m_dcb.Parity = NOPARITY;
        m_dcb.fParity = 0;
        break;
    case u'O':
        m_dcb.Parity = ODDPARITY;
        break;
    case u'S':
        m_dcb.Parity = SPACEPARITY;
        break;
    default:
        break;
    }

    // The three accepted values are exact in binary, so comparing for equality works. Any other
    // number leaves StopBits as it was.
    if (stop == 1.0f)
        m_dcb.StopBits = ONESTOPBIT;
    else if (double(stop) == 1.5)
        m_dcb.StopBits = ONE5STOPBITS;
    else if (stop == 2.0f)
        m_dcb.StopBits = TWOSTOPBITS;
}

bool SerialChannel::BuildDcb()
{
    // Mode 0 uses no flow control, mode 1 uses XON/XOFF, and modes 2 and 3 use XON/XOFF together
    // with the RTS/CTS handshake.
    bool xonXoff = (m_flowControl & 0x3) != 0;
    bool handshake = (m_flowControl & 0x2) != 0;

    m_dcb.EvtChar = 0;
    m_dcb.fOutxCtsFlow = handshake ? 1 : 0;
    m_dcb.fOutX = xonXoff ? 1 : 0;
    m_dcb.fInX = xonXoff ? 1 : 0;
    m_dcb.fNull = m_dropNulls ? 1 : 0;
    m_dcb.XonChar = 0x11;
    m_dcb.EofChar = 0x1A;
    m_dcb.XoffChar = 0x13;
    // With a queue of 1024 both limits are 256: the driver sends XOFF when fewer than 256 bytes
    // are free and XON once fewer than 256 are waiting.
    m_dcb.XonLim = WORD(m_queueSize / 4);
    m_dcb.XoffLim = WORD(m_queueSize / 4);
    m_dcb.fDtrControl = m_assertDtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    // The handshake takes over the RTS line, so m_assertRts counts only without it.
    if (handshake)
        m_dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    else
        m_dcb.fRtsControl = m_assertRts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    bool replace = m_dcb.fParity && m_parityErrorChar != 0;
    m_dcb.ErrorChar = m_dcb.fParity ? char(m_parityErrorChar) : 0;
    m_dcb.fErrorChar = replace ? 1 : 0;
    return true;
}

HRESULT SerialChannel::ApplySettings(ChannelSetting setting)
{
    HANDLE handle = Handle();
    // With no device open the stored setting is enough, since Open parses the format and builds
    // the DCB again.
    if (handle == INVALID_HANDLE_VALUE)
        return S_OK;
    if (setting == ChannelSetting::LineFormat)
        ParseLineFormat();
    if (!BuildDcb() || !SetCommState(handle, &m_dcb)) {
        // Recorded before Close, which resets the last system error to 0.
        RecordFault(FAULT_CONFIG);
        Close();
        return E_FAIL;
    }
    return S_OK;
}

void SerialChannel::RecordFault(DWORD number)
{
    m_fault = number;
    // Has to be called straight after the failed call, before another system call replaces the
    // error code.
    m_faultSystemError = GetLastError();
}

bool SerialChannel::Open()
{
    // The reader of an opening whose device went away may not be collected
    // yet.
    CollectReader();
    BuildDeviceName(m_portNumber);
    ParseLineFormat();

    HANDLE handle = INVALID_HANDLE_VALUE;
    RetryWhileBusy(kOpenBusyPauseMs, [&] {
        handle = CreateFile(m_deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    if (handle == INVALID_HANDLE_VALUE) {
        RecordFault(FAULT_OPEN);
        m_handle = INVALID_HANDLE_VALUE;
        return false;
    }
    m_handle = handle;

    DWORD failure = 0;
    if (!BuildDcb() || !SetCommState(handle, &m_dcb)) {
        failure = FAULT_CONFIG;
    } else if (!SetCommMask(handle, EV_ALL_EVENTS)) {
        failure = FAULT_MASK;
    } else {
        COMMTIMEOUTS timeouts {};
        if (!SetCommTimeouts(handle, &timeouts))
            failure = FAULT_TIMEOUTS;
    }
    if (failure) {
        RecordFault(failure);
        Close();
        return false;
    }

    SetupComm(handle, m_queueSize, m_queueSize);
    PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    // A network peer is not held back by a line rate: its bytes wait in
    // the driver and in TCP while the receive queue is at its bound.
    COMMPROP prop {};
    bool network = GetCommProperties(handle, &prop)
        && (prop.dwProvSubType == PST_NETWORK_BRIDGE || prop.dwProvSubType == PST_TCPIP_TELNET);
    {
        ChannelLock lock(*this);
        m_receiveBound = network ? kNetworkReceiveBound : 0;
        m_receiveHeld = false;
    }

    m_readerThread = CreateThread(nullptr, 0, ReaderThread, this, CREATE_SUSPENDED, nullptr);
    if (m_readerThread)
        ResumeThread(m_readerThread);
    return true;
}

bool SerialChannel::Close()
{
    if (Handle() == INVALID_HANDLE_VALUE) {
        // Closed already, perhaps by a device that went away, whose reader
        // thread has ended or is ending.
        CollectReader();
        return false;
    }
    // No lock here: the pump holds the channel lock while a busy device
    // keeps its write waiting, and only closing the device ends that wait.
    // The device name is touched by the owner's thread alone.
    SysFreeString(m_deviceName);
    m_deviceName = nullptr;
    SetLastError(0);
    m_stopRequested = 1;
    // The handle is taken in one step, as the reader thread takes it when
    // the device goes away: only one of the two closes it.
    HANDLE handle = m_handle.exchange(INVALID_HANDLE_VALUE);
    bool result = false;
    if (handle != INVALID_HANDLE_VALUE) {
        SetCommMask(handle, 0);
        result = CloseHandle(handle) != FALSE;
    }
    CollectReader();
    m_stopRequested = 0;
    return result;
}

void SerialChannel::CollectReader()
{
    if (!m_readerThread)
        return;
    DWORD status = STILL_ACTIVE;
    WaitForSingleObject(m_readerThread, INFINITE);
    while (GetExitCodeThread(m_readerThread, &status) && status == STILL_ACTIVE)
        Sleep(1);
    CloseHandle(m_readerThread);
    m_readerThread = nullptr;
    m_readerEnded = false;
}

void SerialChannel::CollectEndedReader()
{
    if (m_readerEnded.load())
        CollectReader();
}

bool SerialChannel::DeviceAnswers() const
{
    DWORD mask = 0;
    return GetCommMask(Handle(), &mask) != FALSE;
}

void SerialChannel::LoseDevice(DWORD error)
{
    if (m_stopRequested.load())
        return;
    // What the device held when it went is handed out first.
    HandleEvents(EV_RXCHAR);
    m_fault = FAULT_DEVICE_LOST;
    m_faultSystemError = error;
    HANDLE handle = m_handle.exchange(INVALID_HANDLE_VALUE);
    // The owner is closing the channel itself: nothing to report.
    if (handle == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(handle);
    m_readerEnded = true;
    OnDeviceLost();
}

DWORD SerialChannel::WriteBytes(const BYTE* bytes, DWORD count)
{
    HANDLE handle = Handle();
    DWORD written = 0;
    RetryWhileBusy(kIoBusyPauseMs, [&] { return WriteFile(handle, bytes, count, &written, nullptr); });
    // May be less than count, and stays 0 when the device took nothing.
    return written;
}

void SerialChannel::AppendReceived(const BYTE* bytes, DWORD count)
{
    // The lock is taken per piece, so a call on the owner's thread waits for
    // one piece at most, not for the whole of a large read.
    while (count > 0) {
        // A read of 40000 bytes, for instance, goes in as 16384, 16384 and 7232.
        DWORD piece = count < kReceivePiece ? count : kReceivePiece;
        {
            ChannelLock lock(*this);
            if (!m_received.Append(bytes, piece)) {
                // Short of memory: byte by byte, so that a byte that finds no
                // room is dropped and the rest still get their turn.
                for (DWORD i = 0; i < piece; ++i)
                    (void)m_received.AppendByte(bytes[i]);
            }
        }
        bytes += piece;
        count -= piece;
    }
}

int32_t SerialChannel::ReceivedCount()
{
    ChannelLock lock(*this);
    return m_received.Size();
}

DWORD SerialChannel::ReaderThread(LPVOID parameter)
{
    auto* channel = static_cast<SerialChannel*>(parameter);
    DWORD mask = 0;
    for (;;) {
        BOOL waited = WaitCommEvent(channel->Handle(), &mask, nullptr);
        if (channel->m_stopRequested.load())
            return 0;
        if (!waited) {
            DWORD error = GetLastError();
            // A device that has gone fails every call; a failed wait on one
            // that still answers is passed over.
            if (!channel->DeviceAnswers()) {
                channel->LoseDevice(error);
                return 0;
            }
            Sleep(kFailedWaitPauseMs);
            continue;
        }
        channel->HandleEvents(mask);
    }
}

void SerialChannel::Received(const BYTE* buffer, DWORD got)
{
    DWORD start = 0;
    while (start < got) {
        const void* eof = std::memchr(buffer + start, kEofByte, got - start);
        if (!eof)
            break;
        DWORD i = DWORD(static_cast<const BYTE*>(eof) - buffer);
        AppendReceived(buffer + start, i - start + 1);
        OnDataReceived();
        OnEofChar();
        start = i + 1;
    }
    if (start < got) {
        AppendReceived(buffer + start, got - start);
        OnDataReceived();
    }
}

void SerialChannel::ResumeReceive()
{
    ChannelLock lock(*this);
    if (!m_receiveHeld || DWORD(m_received.Size()) >= m_receiveBound)
        return;
    // The reader passes over received bytes while held, so these are read
    // here, in order, before it reads again. At most kResumeLimit at once:
    // what is left stays held until the owner reads again (the bytes taken
    // here raise their events, which tell it to).
    HANDLE handle = Handle();
    DWORD taken = 0;
    BYTE buffer[kReceivePiece];
    for (;;) {
        DWORD got = 0;
        // Time-outs of 0: the read returns at once with what is there.
        if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr) || got > sizeof buffer)
            got = 0;
        Received(buffer, got);
        taken += got;
        if (got < sizeof buffer) {
            // The driver is empty: what comes now raises EV_RXCHAR.
            m_receiveHeld = false;
            return;
        }
        if (taken >= kResumeLimit || DWORD(m_received.Size()) >= m_receiveBound)
            return;
    }
}

void SerialChannel::HandleEvents(DWORD mask)
{
    HANDLE handle = Handle();
    COMSTAT stat {};
    DWORD errors = 0;
    ClearCommError(handle, &errors, &stat);
    m_lineErrors = errors;
    m_fault = errors;
    m_faultSystemError = GetLastError();

    if (mask & EV_RXFLAG)
        OnEventChar();

    bool held = false;
    if ((mask & EV_RXCHAR) && m_receiveBound) {
        // At the bound the bytes stay in the driver; ResumeReceive takes
        // them once the owner has read.
        ChannelLock lock(*this);
        if (m_receiveHeld || DWORD(m_received.Size()) >= m_receiveBound)
            held = m_receiveHeld = true;
    }

    if ((mask & EV_RXCHAR) && !held) {
        DWORD count = stat.cbInQue;
        // Without a buffer nothing is read, so the driver keeps the bytes.
        auto* buffer = count < 0x7FFFFFFFu ? static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, SIZE_T(count) + 1)) : nullptr;
        if (buffer) {
            DWORD got = 0;
            BOOL read = RetryWhileBusy(kIoBusyPauseMs, [&] {
                got = 0;
                return ReadFile(handle, buffer, count, &got, nullptr);
            });
            if (!read)
                RecordFault(FAULT_READ);
            if (got > count)
                got = count;
            Received(buffer, got);
            LocalFree(buffer);
        }
    }

    if (mask & EV_BREAK)
        OnBreak();
    if (mask & EV_CTS)
        OnCtsChange();
    if (mask & EV_DSR)
        OnDsrChange();
    if (mask & EV_RING)
        OnRing();
    if (mask & EV_RLSD)
        OnCarrierChange();
    if (mask & EV_TXEMPTY)
        OnTransmitEmpty();
    if (mask & EV_ERR)
        OnLineError();
}

} // namespace ce
