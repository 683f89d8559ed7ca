// Message maps: a class lists the window messages it handles, in the order
// they are tested, and groups them into the default map (id 0) and alternate
// maps that contained (subclassed) windows use.
//
//     class Panel : public ce::WindowImpl {
//         CE_BEGIN_MSG_MAP(Panel)
//             CE_MESSAGE_HANDLER(WM_CREATE, OnCreate)
//             CE_MESSAGE_RANGE_HANDLER(WM_MOUSEFIRST, WM_MOUSELAST, OnMouse)
//         CE_ALT_MSG_MAP(1)
//             CE_MESSAGE_HANDLER(WM_KEYDOWN, OnChildKey)
//         CE_END_MSG_MAP()
//         LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
//     };
//
// A handler receives `handled` set to TRUE; clearing it lets the message go
// on to the next entry and finally to the default procedure. The first entry
// whose message matches and leaves `handled` set takes the message.
// CE_CHAIN_MSG_MAP(Base) offers the message to a base class's map (with the
// same map id) at that point of the list.
//
// Thread safety: a map runs on the thread that owns the window.
#pragma once

#include "user/User.h"

namespace ce {

// Anything that answers window messages through a message map.
class MessageMap {
public:
    // TRUE when the map took the message; its result is then in result.
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result,
        DWORD mapId)
        = 0;

protected:
    ~MessageMap() = default;
};

} // namespace ce

#define CE_BEGIN_MSG_MAP(Class)                                                                              \
public:                                                                                                      \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,          \
        DWORD dwMsgMapID) override                                                                           \
    {                                                                                                        \
        BOOL bHandled = TRUE;                                                                                \
        (void)hWnd;                                                                                          \
        (void)uMsg;                                                                                          \
        (void)wParam;                                                                                        \
        (void)lParam;                                                                                        \
        (void)lResult;                                                                                       \
        (void)bHandled;                                                                                      \
        switch (dwMsgMapID) {                                                                                \
        case 0:

#define CE_MESSAGE_HANDLER(msg, func)                                                                        \
    if (uMsg == (msg)) {                                                                                     \
        bHandled = TRUE;                                                                                     \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                      \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

#define CE_MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)                                                    \
    if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {                                                           \
        bHandled = TRUE;                                                                                     \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                      \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

#define CE_CHAIN_MSG_MAP(Base)                                                                               \
    if (Base::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID))                         \
        return TRUE;

#define CE_ALT_MSG_MAP(id)                                                                                   \
    break;                                                                                                   \
    case (id):

#define CE_END_MSG_MAP()                                                                                     \
    break;                                                                                                   \
    default:                                                                                                 \
        break;                                                                                               \
        }                                                                                                    \
        return FALSE;                                                                                        \
    }
