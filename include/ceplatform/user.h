// The window manager: window classes and procedures, the window tree,
// geometry, visibility, focus, painting, per-thread message queues and the
// simulated keyboard state.
//
//     WNDCLASS wc = { 0 };
//     wc.lpfnWndProc = MyProc;
//     wc.lpszClassName = u"MyWindow";
//     RegisterClass(&wc);
//     HWND h = CreateWindowEx(0, u"MyWindow", u"title", WS_VISIBLE, 0, 0, 100, 50,
//                             NULL, NULL, NULL, NULL);
//     MSG msg;
//     while (GetMessage(&msg, NULL, 0, 0) > 0) {
//         TranslateMessage(&msg);
//         DispatchMessage(&msg);
//     }
//
// An HWND holds a small integer (slot and generation), never a pointer: a
// destroyed or forged handle is detected, and every call on it fails with
// ERROR_INVALID_WINDOW_HANDLE. Screen coordinates are form coordinates: a
// top-level window's origin is its position, and a window has no frame, so
// its client area is its whole rectangle.
//
// Thread safety: every function may be called from any thread. A window
// belongs to the thread that made it; its procedure runs only on that thread
// (SendMessage from another thread waits until the owner's message loop
// handles the message). PostMessage and PostThreadMessage never wait. Focus,
// capture and the active window are per thread; the key state is global.
#pragma once

#include <ceplatform/kernel.h>

// ---------------------------------------------------------------------------
// Procedures and structures.

typedef LRESULT (*WNDPROC)(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
typedef BOOL (*WNDENUMPROC)(HWND hWnd, LPARAM lParam);
typedef void (*TIMERPROC)(HWND hWnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW, WNDCLASS, *PWNDCLASSW, *PWNDCLASS, *LPWNDCLASSW, *LPWNDCLASS;

typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW, CREATESTRUCT, *LPCREATESTRUCTW, *LPCREATESTRUCT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *PPAINTSTRUCT, *LPPAINTSTRUCT;

typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;

typedef struct tagHELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    HANDLE hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
} HELPINFO, *LPHELPINFO;

typedef struct tagWINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
} WINDOWPOS, *LPWINDOWPOS, *PWINDOWPOS;

// ---------------------------------------------------------------------------
// Messages.

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_SHOWWINDOW 0x0018
#define WM_SETTINGCHANGE 0x001A
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_NOTIFYFORMAT 0x0055
#define WM_CONTEXTMENU 0x007B
#define WM_STYLECHANGING 0x007C
#define WM_STYLECHANGED 0x007D
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_GETDLGCODE 0x0087
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_DEADCHAR 0x0103
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0108
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_ENTERIDLE 0x0121
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSELAST 0x0209
#define WM_CAPTURECHANGED 0x0215
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_SIZE wParam.
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// WM_ACTIVATE wParam (low word).
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// Mouse message wParam.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

// HELPINFO context types.
#define HELPINFO_WINDOW 0x0001
#define HELPINFO_MENUITEM 0x0002

// Dialog command identifiers.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// ---------------------------------------------------------------------------
// Styles.

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_PARENTDC 0x0080
#define CS_NOCLOSE 0x0200
#define CS_GLOBALCLASS 0x4000

#define CW_USEDEFAULT ((int)0x80000000)

// ---------------------------------------------------------------------------
// Window calls.

// GetWindowLong / SetWindowLong indexes. Values are LONG_PTR wide, so a
// procedure pointer survives the round trip.
#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_HWNDPARENT (-8)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_WNDPROC GWL_WNDPROC
#define GWLP_HINSTANCE GWL_HINSTANCE
#define GWLP_HWNDPARENT GWL_HWNDPARENT
#define GWLP_ID GWL_ID
#define GWLP_USERDATA GWL_USERDATA

#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOSENDCHANGING 0x0400

#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)

// ---------------------------------------------------------------------------
// Message queue calls.

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

#define MWMO_WAITALL 0x0001
#define MWMO_ALERTABLE 0x0002
#define MWMO_INPUTAVAILABLE 0x0004

// ---------------------------------------------------------------------------
// Virtual keys.

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SELECT 0x29
#define VK_PRINT 0x2A
#define VK_EXECUTE 0x2B
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_HELP 0x2F
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
#define VK_NUMPAD0 0x60
#define VK_NUMPAD1 0x61
#define VK_NUMPAD2 0x62
#define VK_NUMPAD3 0x63
#define VK_NUMPAD4 0x64
#define VK_NUMPAD5 0x65
#define VK_NUMPAD6 0x66
#define VK_NUMPAD7 0x67
#define VK_NUMPAD8 0x68
#define VK_NUMPAD9 0x69
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F6 0x75
#define VK_F7 0x76
#define VK_F8 0x77
#define VK_F9 0x78
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5

// ---------------------------------------------------------------------------
// Helpers and error numbers the window manager reports.

#ifndef MAKELPARAM
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#endif
#ifndef MAKEWPARAM
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#endif
#ifndef MAKELRESULT
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
#endif
#ifndef GET_X_LPARAM
#define GET_X_LPARAM(lp) ((int)(SHORT)LOWORD(lp))
#endif
#ifndef GET_Y_LPARAM
#define GET_Y_LPARAM(lp) ((int)(SHORT)HIWORD(lp))
#endif
#ifndef MAKEINTATOM
#define MAKEINTATOM(i) ((LPCWSTR)(ULONG_PTR)((WORD)(i)))
#endif
#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#endif

#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413
#endif
#ifndef ERROR_CLASS_HAS_WINDOWS
#define ERROR_CLASS_HAS_WINDOWS 1412
#endif
#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444
#endif
#ifndef ERROR_TIMER_NOT_FOUND
#define ERROR_TIMER_NOT_FOUND 1402
#endif
#ifndef ERROR_WINDOW_OF_OTHER_THREAD
#define ERROR_WINDOW_OF_OTHER_THREAD 1408
#endif

// The number of posted messages one thread's queue holds; PostMessage beyond
// it fails with ERROR_NOT_ENOUGH_QUOTA.
#define CE_POSTED_MESSAGE_LIMIT 10000

CE_BEGIN_DECLS

// Classes.
CEAPI ATOM RegisterClass(const WNDCLASS* lpWndClass);
CEAPI BOOL UnregisterClass(LPCWSTR lpClassName, HINSTANCE hInstance);
CEAPI BOOL GetClassInfo(HINSTANCE hInstance, LPCWSTR lpClassName, LPWNDCLASS lpWndClass);
CEAPI int GetClassName(HWND hWnd, LPWSTR lpClassName, int nMaxCount);

// Creation and destruction.
CEAPI HWND CreateWindowEx(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int x, int y,
                          int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                          LPVOID lpParam);
CEAPI BOOL DestroyWindow(HWND hWnd);
CEAPI BOOL IsWindow(HWND hWnd);
CEAPI DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

// Procedures.
CEAPI LRESULT DefWindowProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
CEAPI LRESULT CallWindowProc(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
CEAPI LONG_PTR GetWindowLong(HWND hWnd, int nIndex);
CEAPI LONG_PTR SetWindowLong(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
CEAPI LONG_PTR GetWindowLongPtr(HWND hWnd, int nIndex);
CEAPI LONG_PTR SetWindowLongPtr(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

// The tree.
CEAPI HWND GetParent(HWND hWnd);
CEAPI HWND SetParent(HWND hWndChild, HWND hWndNewParent);
CEAPI BOOL IsChild(HWND hWndParent, HWND hWnd);
CEAPI HWND GetWindow(HWND hWnd, UINT uCmd);
CEAPI HWND GetTopWindow(HWND hWnd);
CEAPI BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
CEAPI BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
CEAPI HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
CEAPI int GetDlgCtrlID(HWND hWnd);
CEAPI HWND ChildWindowFromPoint(HWND hWndParent, POINT Point);

// Geometry.
CEAPI BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
CEAPI BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
CEAPI BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
CEAPI BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
CEAPI BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
CEAPI BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
CEAPI int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);

// State.
CEAPI BOOL ShowWindow(HWND hWnd, int nCmdShow);
CEAPI BOOL IsWindowVisible(HWND hWnd);
CEAPI BOOL EnableWindow(HWND hWnd, BOOL bEnable);
CEAPI BOOL IsWindowEnabled(HWND hWnd);
CEAPI HWND SetFocus(HWND hWnd);
CEAPI HWND GetFocus(void);
CEAPI HWND SetActiveWindow(HWND hWnd);
CEAPI HWND GetActiveWindow(void);
CEAPI HWND SetCapture(HWND hWnd);
CEAPI BOOL ReleaseCapture(void);
CEAPI HWND GetCapture(void);
// Window properties: named values a window carries until it is destroyed.
// Names compare without regard to letter case; MAKEINTATOM names compare by
// number.
CEAPI BOOL SetProp(HWND hWnd, LPCWSTR lpString, HANDLE hData);
CEAPI HANDLE GetProp(HWND hWnd, LPCWSTR lpString);
CEAPI HANDLE RemoveProp(HWND hWnd, LPCWSTR lpString);
CEAPI BOOL SetWindowText(HWND hWnd, LPCWSTR lpString);
CEAPI int GetWindowText(HWND hWnd, LPWSTR lpString, int nMaxCount);
CEAPI int GetWindowTextLength(HWND hWnd);

// Painting. Device contexts are tokens: they name the window and draw nothing.
CEAPI BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
CEAPI BOOL ValidateRect(HWND hWnd, const RECT* lpRect);
CEAPI BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
CEAPI BOOL UpdateWindow(HWND hWnd);
CEAPI HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
CEAPI BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
CEAPI HDC GetDC(HWND hWnd);
CEAPI int ReleaseDC(HWND hWnd, HDC hDC);

// Messages.
CEAPI LRESULT SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
CEAPI BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
CEAPI BOOL PostThreadMessage(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
CEAPI void PostQuitMessage(int nExitCode);
CEAPI BOOL GetMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
CEAPI BOOL PeekMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
CEAPI LRESULT DispatchMessage(const MSG* lpMsg);
CEAPI BOOL TranslateMessage(const MSG* lpMsg);
CEAPI BOOL InSendMessage(void);
// Time and cursor position (screen coordinates, packed as MAKELONG(x, y)) of
// the message this thread retrieved last.
CEAPI LONG GetMessageTime(void);
CEAPI DWORD GetMessagePos(void);
CEAPI BOOL WaitMessage(void);
CEAPI DWORD GetQueueStatus(UINT flags);
CEAPI DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                      DWORD dwWakeMask);
CEAPI DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds,
                                        DWORD dwWakeMask, DWORD dwFlags);

// Timers.
CEAPI UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
CEAPI BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// Keyboard.
CEAPI SHORT GetKeyState(int nVirtKey);
CEAPI SHORT GetAsyncKeyState(int vKey);

// Rectangles.
CEAPI BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom);
CEAPI BOOL SetRectEmpty(LPRECT lprc);
CEAPI BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc);
CEAPI BOOL IsRectEmpty(const RECT* lprc);
CEAPI BOOL EqualRect(const RECT* lprc1, const RECT* lprc2);
CEAPI BOOL PtInRect(const RECT* lprc, POINT pt);
CEAPI BOOL OffsetRect(LPRECT lprc, int dx, int dy);
CEAPI BOOL InflateRect(LPRECT lprc, int dx, int dy);
CEAPI BOOL IntersectRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
CEAPI BOOL UnionRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);

// Input simulation for the host and tests. Pen and key input reaches a
// window only while it takes input: it is enabled and so is every window it
// is a child of (a disabled window disables its children with it, whatever
// their own state says). CeSendInput sends the pen or key message and
// answers TRUE when the window takes input; otherwise it sends nothing and
// answers FALSE.
CEAPI BOOL CeTakesInput(HWND hWnd);
CEAPI BOOL CeSendInput(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The window the pen meets at a point on the screen: the visible window
// there, popups above the window that owns them, children above their
// parent, the first of siblings above the later ones. Hidden windows (and
// what they hold) are passed over; a disabled one is found, and takes no
// input. Null where no window is.
CEAPI HWND CeWindowAtPoint(POINT Point);
// The key goes down (the high bit
// of GetKeyState is set) or up; each press flips the toggle bit (bit 0).
CEAPI void CeSetKeyState(int nVirtKey, BOOL bDown);
// Releases every key and clears every toggle.
CEAPI void CeResetKeyState(void);
// Number of live windows (for leak checks).
CEAPI LONG CeWindowCount(void);

CE_END_DECLS

// The wide-character spellings of the calls that take or give text.
#define RegisterClassW RegisterClass
#define UnregisterClassW UnregisterClass
#define GetClassInfoW GetClassInfo
#define GetClassNameW GetClassName
#define CreateWindowExW CreateWindowEx
#define DefWindowProcW DefWindowProc
#define CallWindowProcW CallWindowProc
#define GetWindowLongW GetWindowLong
#define SetWindowLongW SetWindowLong
#define GetWindowLongPtrW GetWindowLongPtr
#define SetWindowLongPtrW SetWindowLongPtr
#define SetPropW SetProp
#define GetPropW GetProp
#define RemovePropW RemoveProp
#define SetWindowTextW SetWindowText
#define GetWindowTextW GetWindowText
#define GetWindowTextLengthW GetWindowTextLength
#define SendMessageW SendMessage
#define PostMessageW PostMessage
#define PostThreadMessageW PostThreadMessage
#define GetMessageW GetMessage
#define PeekMessageW PeekMessage
#define DispatchMessageW DispatchMessage

#define CreateWindow(lpClassName, lpWindowName, dwStyle, x, y, nWidth, nHeight, hWndParent, hMenu, hInstance, \
                     lpParam)                                                                                  \
    CreateWindowEx(0, lpClassName, lpWindowName, dwStyle, x, y, nWidth, nHeight, hWndParent, hMenu, hInstance, \
                   lpParam)
#define CreateWindowW CreateWindow
