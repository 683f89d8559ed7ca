// The serial device interface: CreateFile on a device name ("COM1:") gives a
// handle on which the comm calls configure the line, wait for line events and
// move bytes.
//
//     HANDLE h = CreateFile(u"COM3:", GENERIC_READ | GENERIC_WRITE, 0, NULL,
//                           OPEN_EXISTING, 0, NULL);
//     SetCommMask(h, EV_RXCHAR);
//     DWORD events = 0;
//     WaitCommEvent(h, &events, NULL);
//     ClearCommError(h, &errors, &stat);
//     ReadFile(h, buffer, stat.cbInQue, &got, NULL);
//     CloseHandle(h);
//
// A device name resolves, in this order, to a simulated device registered
// under it (SimulatedDevice.h), to a tty mapped to it, else to
// /dev/ttyS<number-1>. Mappings come from CeMapSerialDevice or, without code,
// from the environment variable CEPLATFORM_COMMAP, read at each open:
//
//     CEPLATFORM_COMMAP="COM3:=/dev/ttyUSB0;COM4:=/dev/pts/5"
//
// A mapping made with CeMapSerialDevice takes precedence over the
// environment. Names compare without regard to letter case. With
// CEPLATFORM_COMMAP_STRICT=1 in the environment a name with neither a
// simulated device nor a mapping fails with ERROR_FILE_NOT_FOUND instead of
// reaching /dev/ttyS<number-1>. CEPLATFORM_DEBUG=serial writes every device
// call to stderr (TtyKernel.h).
//
// Opening a tty fails at once, by cause: ERROR_FILE_NOT_FOUND when there is
// no such device, ERROR_ACCESS_DENIED when it may not be opened or is held
// (by another process or another handle), ERROR_NOT_SUPPORTED when it is no
// serial device (PortErrors.h has the whole table).
//
// Overlapped I/O is not supported: a non-null OVERLAPPED pointer fails with
// ERROR_INVALID_PARAMETER.
//
// WaitCommEvent returns TRUE with the events that occurred (events recorded
// while nobody waited are returned at once), TRUE with 0 when SetCommMask is
// called meanwhile, FALSE with ERROR_INVALID_HANDLE when the handle is
// closed. With a mask of 0 it blocks until one of the last two happens.
// When the device disappears (unplugged adapter, hang-up) every call fails
// with ERROR_GEN_FAILURE, except that ClearCommError and ReadFile still hand
// out what had been received (on a tty or network port); the first wait
// after that fails at once, later ones block until the mask changes or the
// handle closes, so that a reader which ignores the result of its wait does
// not spin.
//
// A tty has no modem lines when its driver offers none (a pseudo-terminal):
// GetCommModemStatus and EscapeCommFunction on the lines then fail with
// ERROR_NOT_SUPPORTED and line events never come.
//
// Thread safety: every call may be made from any thread. WaitCommEvent blocks
// one thread while others read, write, change the mask or close the handle;
// SetCommMask and CloseHandle wake it.
#pragma once

#include <ceplatform/kernel.h>

// Access, sharing and creation arguments of CreateFile.
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef OPEN_EXISTING
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#endif
#ifndef FILE_SHARE_READ
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#endif

// Event mask bits of SetCommMask and WaitCommEvent.
#define EV_RXCHAR 0x0001u
#define EV_RXFLAG 0x0002u
#define EV_TXEMPTY 0x0004u
#define EV_CTS 0x0008u
#define EV_DSR 0x0010u
#define EV_RLSD 0x0020u
#define EV_BREAK 0x0040u
#define EV_ERR 0x0080u
#define EV_RING 0x0100u
#define EV_ALL_EVENTS 0x01FFu

// Error flags of ClearCommError.
#define CE_RXOVER 0x0001u
#define CE_OVERRUN 0x0002u
#define CE_RXPARITY 0x0004u
#define CE_FRAME 0x0008u
#define CE_BREAK 0x0010u
#define CE_TXFULL 0x0100u

// PurgeComm flags.
#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

// GetCommModemStatus bits.
#define MS_CTS_ON 0x0010u
#define MS_DSR_ON 0x0020u
#define MS_RING_ON 0x0040u
#define MS_RLSD_ON 0x0080u

// EscapeCommFunction codes.
#define SETXOFF 1u
#define SETXON 2u
#define SETRTS 3u
#define CLRRTS 4u
#define SETDTR 5u
#define CLRDTR 6u
#define SETBREAK 8u
#define CLRBREAK 9u

// DCB values.
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2
#define DTR_CONTROL_DISABLE 0
#define DTR_CONTROL_ENABLE 1
#define DTR_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_DISABLE 0
#define RTS_CONTROL_ENABLE 1
#define RTS_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_TOGGLE 3

#define CBR_110 110
#define CBR_300 300
#define CBR_600 600
#define CBR_1200 1200
#define CBR_2400 2400
#define CBR_4800 4800
#define CBR_9600 9600
#define CBR_14400 14400
#define CBR_19200 19200
#define CBR_38400 38400
#define CBR_57600 57600
#define CBR_115200 115200

// The device control block: 28 bytes, flags packed from bit 0 in this order.
typedef struct _DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
} DCB, *LPDCB;

typedef struct _COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

typedef struct _COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
} COMSTAT, *LPCOMSTAT;

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// What GetCommProperties reports about a port. This platform fills the
// packet's length and version, the service (SP_SERIALCOMM) and the kind of
// provider: PST_RS232 for a tty or a simulated device, PST_NETWORK_BRIDGE
// for a raw TCP port (tcp://), PST_TCPIP_TELNET for an RFC 2217 port; the
// other fields are 0 (not reported).
typedef struct _COMMPROP {
    WORD wPacketLength;
    WORD wPacketVersion;
    DWORD dwServiceMask;
    DWORD dwReserved1;
    DWORD dwMaxTxQueue;
    DWORD dwMaxRxQueue;
    DWORD dwMaxBaud;
    DWORD dwProvSubType;
    DWORD dwProvCapabilities;
    DWORD dwSettableParams;
    DWORD dwSettableBaud;
    WORD wSettableData;
    WORD wSettableStopParity;
    DWORD dwCurrentTxQueue;
    DWORD dwCurrentRxQueue;
    DWORD dwProvSpec1;
    DWORD dwProvSpec2;
    WCHAR wcProvChar[1];
} COMMPROP, *LPCOMMPROP;

#define SP_SERIALCOMM 0x00000001
#define PST_UNSPECIFIED 0x00000000
#define PST_RS232 0x00000001
#define PST_NETWORK_BRIDGE 0x00000100
#define PST_TCPIP_TELNET 0x00000102

CE_STATIC_ASSERT(sizeof(DCB) == 28, "DCB must keep the device platform's 28-byte layout");
CE_STATIC_ASSERT(sizeof(COMSTAT) == 12, "COMSTAT is one flag word and two counts");
CE_STATIC_ASSERT(sizeof(COMMTIMEOUTS) == 20, "COMMTIMEOUTS is five DWORDs");
CE_STATIC_ASSERT(sizeof(COMMPROP) == 64, "COMMPROP keeps the device platform's 64-byte layout");

CE_BEGIN_DECLS

CEAPI HANDLE CreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                        DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
CEAPI BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                    LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
CEAPI BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                     LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

CEAPI BOOL GetCommState(HANDLE hFile, LPDCB lpDCB);
CEAPI BOOL SetCommState(HANDLE hFile, LPDCB lpDCB);
CEAPI BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask);
CEAPI BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask);
CEAPI BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, LPOVERLAPPED lpOverlapped);
CEAPI BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
CEAPI BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
CEAPI BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
CEAPI BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);
CEAPI BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat);
CEAPI BOOL SetCommBreak(HANDLE hFile);
CEAPI BOOL ClearCommBreak(HANDLE hFile);
CEAPI BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat);
CEAPI BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc);
CEAPI BOOL GetCommProperties(HANDLE hFile, LPCOMMPROP lpCommProp);

// Maps a device name ("COM3:") to a tty path or a network serial port
// (rfc2217://HOST:PORT, tcp://HOST:PORT); a null or empty path removes the
// mapping. FALSE with ERROR_INVALID_PARAMETER for a name that is not a
// device name, or a path that is neither an absolute path nor a well-formed
// address of those two schemes.
CEAPI BOOL CeMapSerialDevice(LPCWSTR lpDeviceName, const char* lpTtyPath);

// Why the last open of the device behind a name failed, or which part of
// the line settings the open device last refused, in words (UTF-8), with
// the device and the cause: "/dev/ttyUSB0: held by process 4711 (minicom)".
// Copies at most nSize - 1 bytes and a NUL into lpBuffer and returns the
// reason's whole length; 0 when the last open succeeded or none was tried
// (GetLastError 0), or for a name that is not a device name
// (ERROR_INVALID_PARAMETER).
CEAPI DWORD CeGetSerialFailureReason(LPCWSTR lpDeviceName, char* lpBuffer, DWORD nSize);

CE_END_DECLS

// ---------------------------------------------------------------------------
// Simulated devices, addressed by their device name: a device registered
// under a name is what CreateFile opens for it, before any mapping. A
// loopback device (CE_SIM_LOOPBACK) sends back every byte written to it;
// CE_SIM_TIMING makes bytes take the time the line's speed gives them.
//
//     CeSimulateSerialDevice(u"COM3:", CE_SIM_LOOPBACK);
//     ... open COM3: and talk to it ...
//     CeRemoveSimulatedDevice(u"COM3:");
#define CE_SIM_LOOPBACK 0x1u
#define CE_SIM_TIMING 0x2u

CE_BEGIN_DECLS
// Registers a new simulated device under the name; flags are CE_SIM_*.
CEAPI BOOL CeSimulateSerialDevice(LPCWSTR lpDeviceName, DWORD dwFlags);
// Removes the simulated device registered under the name.
CEAPI BOOL CeRemoveSimulatedDevice(LPCWSTR lpDeviceName);
CEAPI BOOL CeSimulatedFeed(LPCWSTR lpDeviceName, const BYTE* lpBytes, DWORD nCount);
CEAPI BOOL CeSimulatedLineError(LPCWSTR lpDeviceName, DWORD dwCeFlags);
CEAPI BOOL CeSimulatedBreak(LPCWSTR lpDeviceName);
CEAPI BOOL CeSimulatedUnplug(LPCWSTR lpDeviceName);
// Copies up to nSize written bytes and forgets them; the count copied goes to
// *lpCount.
CEAPI BOOL CeSimulatedTakeWritten(LPCWSTR lpDeviceName, BYTE* lpBuffer, DWORD nSize, LPDWORD lpCount);
CE_END_DECLS
