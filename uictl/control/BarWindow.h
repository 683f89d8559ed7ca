// BarWindow: the control's handle on its platform command bar. Each
// operation is one request to the bar window; while there is no window a
// request does nothing and yields 0.
//
//     ce::BarWindow bar { this, 1 };              // messages pass through map 1
//     bar.Create(controlWindow, 0);
//     bar.AddAdornments(FULL_ADORNMENTS);
//     bar.SetState(id, TBSTATE_ENABLED);
//
// While the bar is subclassed, every message it receives is offered to the
// owner's alternate message map first and then goes on to the bar's own
// procedure. Destroying the object ends the subclassing and leaves the
// window alone; the window goes with its parent.
//
// Thread safety: the bar belongs to the thread that made the control window.
#pragma once

#include "comlib/ContainedWindow.h"
#include "commctrl/CommCtrl.h"

namespace ce {

class BarWindow {
public:
    BarWindow(MessageMap* owner, DWORD mapId);
    virtual ~BarWindow();
    BarWindow(const BarWindow&) = delete;
    BarWindow& operator=(const BarWindow&) = delete;

    HWND Window() const { return m_window; }
    HWND Parent() const { return m_parent; }
    // True while the window is a live window.
    bool Exists() const;

    // Makes the command bar under parent and subclasses it; an id of 0 is
    // replaced by a number made from this object's address.
    HWND Create(HWND parent, int id);
    // Destroys the bar and makes an empty one under the kept parent; 0 when
    // there was no window and no live parent, or no new bar could be made.
    // A bar whose making failed earlier is so made again.
    HWND Recreate();
    // Ends the subclassing; the window stays.
    void Detach();

    int Height() const;
    // False when there is no window or the bar refused (it then keeps the
    // adornments it held).
    bool AddAdornments(DWORD flags) const;
    void SetTooltips(int count, LPWSTR* array) const;
    BOOL InsertButton(int position, const TBBUTTON& button) const;
    HWND InsertComboBox(int width, UINT style, UINT id, UINT position) const;
    BOOL InsertMenuBar(HMENU menu, UINT position) const;
    void DeleteButton(int position) const;
    void GetButton(int position, TBBUTTON& button) const;
    void GetButtonInfo(UINT id, TBBUTTONINFO& info) const;
    BOOL SetButtonInfo(UINT id, const TBBUTTONINFO& info) const;
    // State bits; -1 for an identifier the bar does not know.
    LONG GetState(UINT id) const;
    void SetState(UINT id, UINT state) const;
    // new := (old AND NOT clear) OR set; set only when it changes, and not at
    // all for an identifier the bar does not know.
    void ChangeState(UINT id, UINT clear, UINT set) const;
    void HideButton(UINT id, BOOL hide) const;
    void SetCommandId(int position, UINT id) const;
    BOOL GetRect(UINT id, RECT& rect) const;
    // Width in the low 16 bits, height in the high 16 bits.
    DWORD GetButtonSize() const;
    int GetRows() const;
    int ButtonCount() const;
    void SetImageList(HIMAGELIST list) const;
    HIMAGELIST GetImageList() const;

private:
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) const;

    HWND m_window { nullptr };
    ContainedWindow m_routing;
    HWND m_parent { nullptr };
};

} // namespace ce
