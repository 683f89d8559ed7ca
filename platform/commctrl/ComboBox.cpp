// The combo box window.
#include "commctrl/ComboBox.h"
#include "commctrl/Toolbar.h"

#include "kernel/Kernel.h"

#include <algorithm>

namespace ce::commctrl {

namespace {

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

// Copies at most capacity - 1 characters and always terminates them. With capacity 5, "Hello" is
// stored as "Hell" and the result is 4, the count without the terminator.
LRESULT CopyOut(const std::u16string& text, WPARAM capacity, LPWSTR buffer)
{
    if (!buffer || capacity == 0)
        return 0;
    size_t count = std::min(text.size(), static_cast<size_t>(capacity - 1));
    std::copy_n(text.data(), count, buffer);
    buffer[count] = 0;
    return static_cast<LRESULT>(count);
}

POINT PointOf(LPARAM lParam) { return POINT { GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam) }; }

LPARAM At(LONG x, LONG y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

} // namespace

std::shared_ptr<ComboBoxWindow> FindComboBox(HWND window) { return GetWindowObjectAs<ComboBoxWindow>(window); }

// With an edit the text is independent of the list; without one it is the selected entry's text,
// or empty when nothing is selected.
std::u16string ComboBoxWindow::windowText() const
{
    if (hasEdit())
        return m_edit;
    if (m_selection >= 0 && static_cast<size_t>(m_selection) < m_entries.size())
        return m_entries[static_cast<size_t>(m_selection)].text;
    return {};
}

// Expects an index from 0 to the number of entries, which both callers ensure.
LRESULT ComboBoxWindow::insert(int index, LPCWSTR text)
{
    if (!text)
        return CB_ERR;
    if (ce::ShouldFailAllocation())
        return CB_ERRSPACE;
    m_entries.insert(m_entries.begin() + index, Entry { text, 0 });
    // Keeps the same entry selected: with selection 2, inserting at 1 or 2 moves it to 3. No
    // selection is -1, which is below every index and stays.
    if (m_selection >= index)
        ++m_selection;
    return index;
}

// Looks at each entry once, ignoring case, and ends with the start entry itself. With 4 entries
// and start 2 the order is 3, 0, 1, 2.
LRESULT ComboBoxWindow::find(WPARAM start, LPCWSTR text, bool exact) const
{
    if (!text || m_entries.empty())
        return CB_ERR;
    size_t count = m_entries.size();
    // The search begins after start and wraps round; -1 searches from the top.
    size_t first = valid(start) ? static_cast<size_t>(start) + 1 : 0;
    std::u16string_view wanted(text);
    for (size_t step = 0; step < count; ++step) {
        size_t i = (first + step) % count;
        const std::u16string& candidate = m_entries[i].text;
        if (exact ? CompareNoCase(candidate, wanted) == 0 : StartsWithNoCase(candidate, wanted))
            return static_cast<LRESULT>(i);
    }
    return CB_ERR;
}

bool ComboBoxWindow::notifyParent(int code)
{
    HWND window = m_window;
    if (HWND parent = GetParent(window))
        SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), code), reinterpret_cast<LPARAM>(window));
    // The parent may have destroyed the box while it heard of it.
    return IsWindow(window) != FALSE;
}

void ComboBoxWindow::placeList()
{
    if (!m_list || !IsWindow(m_list))
        return;
    RECT box {};
    GetWindowRect(m_window, &box);
    int rows = std::max<int>(1, static_cast<int>(m_entries.size()));
    SetWindowPos(m_list, HWND_TOP, box.left, box.bottom, box.right - box.left, rows * CE_COMBO_ITEM_HEIGHT,
        SWP_NOACTIVATE);
}

bool ComboBoxWindow::drop()
{
    if (m_dropped)
        return true;
    if (!m_list || !IsWindow(m_list)) {
        // A popup owned by the box: it goes with the box.
        m_list = CreateWindowEx(0, WC_COMBOLISTBOX, nullptr, WS_POPUP, 0, 0, 0, 0, m_window, nullptr, nullptr,
            nullptr);
        if (!m_list)
            return false;
    }
    if (!notifyParent(CBN_DROPDOWN))
        return false;
    m_dropped = true;
    m_typed.clear();
    placeList();
    ShowWindow(m_list, SW_SHOWNOACTIVATE);
    // The list holds the pen while it shows: a tap anywhere else closes it.
    SetCapture(m_list);
    return true;
}

bool ComboBoxWindow::closeUp()
{
    if (!m_dropped)
        return true;
    m_dropped = false;
    m_typed.clear();
    if (m_list && IsWindow(m_list)) {
        ShowWindow(m_list, SW_HIDE);
        if (GetCapture() == m_list)
            ReleaseCapture();
    }
    return notifyParent(CBN_CLOSEUP);
}

bool ComboBoxWindow::selectAsUser(int position)
{
    if (!valid(static_cast<WPARAM>(position)))
        return false;
    m_selection = position;
    if (hasEdit()) {
        m_edit = m_entries[static_cast<size_t>(position)].text;
        m_caret = m_edit.size();
    }
    return notifyParent(CBN_SELCHANGE);
}

size_t ComboBoxWindow::fitting() const
{
    size_t fits = m_limit ? m_limit : static_cast<size_t>(-1);
    if (!(m_style & CBS_AUTOHSCROLL)) {
        // Without horizontal scrolling the edit takes only what it shows.
        RECT client {};
        GetClientRect(m_window, &client);
        int shown = std::max(0, static_cast<int>(client.right - client.left) - CE_COMBO_ARROW_WIDTH) / CE_MENU_CHAR_WIDTH;
        fits = std::min(fits, static_cast<size_t>(shown));
    }
    return fits;
}

bool ComboBoxWindow::editAsUser(std::u16string text, size_t caret)
{
    size_t fits = fitting();
    if (text.size() > fits)
        text.resize(fits);
    m_caret = std::min(caret, text.size());
    if (text == m_edit)
        return true;
    m_edit = std::move(text);
    (void)notifyParent(CBN_EDITCHANGE);
    return true;
}

int ComboBoxWindow::findPrefix(std::u16string_view prefix, int start) const
{
    int count = static_cast<int>(m_entries.size());
    if (prefix.empty() || count == 0)
        return CB_ERR;
    for (int step = 0; step < count; ++step) {
        int i = (std::max(start, 0) + step) % count;
        if (StartsWithNoCase(m_entries[static_cast<size_t>(i)].text, prefix))
            return i;
    }
    return CB_ERR;
}

void ComboBoxWindow::listPicked(int position)
{
    if (position >= 0 && CeTakesInput(m_window) && !selectAsUser(position))
        return;
    (void)closeUp();
}

void ComboBoxWindow::penDown(POINT point)
{
    HWND window = m_window;
    // A tap gives the box the focus, as on the device.
    SetFocus(window);
    if (!IsWindow(window))
        return;
    if (m_dropped) {
        (void)closeUp();
        return;
    }
    RECT client {};
    GetClientRect(window, &client);
    bool onArrow = point.x >= client.right - CE_COMBO_ARROW_WIDTH;
    if (!hasEdit() || onArrow) {
        (void)drop();
        return;
    }
    // The caret goes where the pen touched the text.
    m_caret = std::min(m_edit.size(), static_cast<size_t>(std::max<LONG>(0, point.x) / CE_MENU_CHAR_WIDTH));
}

void ComboBoxWindow::keyDown(WPARAM key)
{
    bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    switch (key) {
    case VK_F4:
        (void)(m_dropped ? closeUp() : drop());
        return;
    case VK_UP:
    case VK_DOWN: {
        if (alt) {
            (void)(m_dropped ? closeUp() : drop());
            return;
        }
        int count = static_cast<int>(m_entries.size());
        if (count == 0)
            return;
        int next = m_selection < 0 ? 0 : m_selection + (key == VK_DOWN ? 1 : -1);
        next = std::clamp(next, 0, count - 1);
        if (next != m_selection)
            (void)selectAsUser(next);
        return;
    }
    case VK_RETURN:
    case VK_ESCAPE:
        (void)closeUp();
        return;
    default:
        break;
    }
    if (!hasEdit())
        return;
    switch (key) {
    case VK_LEFT:
        m_caret = m_caret > 0 ? m_caret - 1 : 0;
        break;
    case VK_RIGHT:
        m_caret = std::min(m_edit.size(), m_caret + 1);
        break;
    case VK_HOME:
        m_caret = 0;
        break;
    case VK_END:
        m_caret = m_edit.size();
        break;
    case VK_DELETE:
        if (m_caret < m_edit.size()) {
            std::u16string text = m_edit;
            text.erase(m_caret, 1);
            (void)editAsUser(std::move(text), m_caret);
        }
        break;
    default:
        break;
    }
}

void ComboBoxWindow::character(WCHAR c)
{
    if (!hasEdit()) {
        // A list without an edit picks the first text that begins with
        // what was typed; a character that begins none starts again.
        if (c < 0x20)
            return;
        m_typed.push_back(c);
        int found = findPrefix(m_typed, 0);
        if (found < 0) {
            m_typed.assign(1, c);
            found = findPrefix(m_typed, 0);
        }
        if (found >= 0 && found != m_selection)
            (void)selectAsUser(found);
        return;
    }
    if (c == 8) {
        if (m_caret == 0 || m_caret > m_edit.size())
            return;
        std::u16string text = m_edit;
        text.erase(m_caret - 1, 1);
        (void)editAsUser(std::move(text), m_caret - 1);
        return;
    }
    if (c < 0x20)
        return;
    if (m_edit.size() >= fitting())
        return; // the box is full; the device refuses the character
    std::u16string text = m_edit;
    size_t at = std::min(m_caret, text.size());
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
    (void)editAsUser(std::move(text), at + 1);
}

LRESULT ComboBoxWindow::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE: {
        m_window = window;
        auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        if (create && create->lpszName && !IS_INTRESOURCE(create->lpszName) && hasEdit())
            m_edit = create->lpszName;
        return TRUE;
    }
    case WM_SETTEXT:
        // Only the edit of a combo box holds text of its own.
        if (!hasEdit())
            return CB_ERR;
        m_edit = lParam ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
        if (m_limit && m_edit.size() > m_limit)
            m_edit.resize(m_limit);
        m_caret = m_edit.size();
        return TRUE;
    case WM_SHOWWINDOW:
        if (!wParam)
            (void)closeUp();
        // The bar that holds the box keeps room for it only while it shows.
        if (auto bar = FindToolbar(GetParent(window)))
            bar->childShown(window, wParam != FALSE);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        penDown(PointOf(lParam));
        return 0;
    case WM_LBUTTONUP:
        return 0;
    case WM_KEYDOWN:
        keyDown(wParam);
        return 0;
    case WM_CHAR:
        character(static_cast<WCHAR>(wParam));
        return 0;
    case WM_KILLFOCUS:
    case WM_ENABLE:
        // The list closes with the focus, and when the box is disabled.
        if (message == WM_KILLFOCUS || !wParam)
            (void)closeUp();
        return 0;
    case WM_WINDOWPOSCHANGED:
        if (m_dropped)
            placeList();
        return 0;
    case WM_DESTROY:
        if (m_list && GetCapture() == m_list)
            ReleaseCapture();
        m_dropped = false;
        return 0;
    case WM_GETTEXT:
        return CopyOut(windowText(), wParam, reinterpret_cast<LPWSTR>(lParam));
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(windowText().size());

    case CB_ADDSTRING: {
        auto* text = reinterpret_cast<LPCWSTR>(lParam);
        if (!text)
            return CB_ERR;
        size_t index = m_entries.size();
        if (m_style & CBS_SORT) {
            // After the texts that sort equal, so equal texts keep their order.
            auto at = std::upper_bound(m_entries.begin(), m_entries.end(), std::u16string_view(text),
                [](std::u16string_view value, const Entry& entry) { return CompareNoCase(value, entry.text) < 0; });
            index = static_cast<size_t>(at - m_entries.begin());
        }
        LRESULT at = insert(static_cast<int>(index), text);
        if (m_dropped)
            placeList();
        return at;
    }
    case CB_INSERTSTRING: {
        int index = static_cast<int>(wParam);
        if (index == -1)
            index = static_cast<int>(m_entries.size());
        if (index < 0 || static_cast<size_t>(index) > m_entries.size())
            return CB_ERR;
        LRESULT at = insert(index, reinterpret_cast<LPCWSTR>(lParam));
        if (m_dropped)
            placeList();
        return at;
    }
    case CB_DELETESTRING: {
        if (!valid(wParam))
            return CB_ERR;
        int index = static_cast<int>(wParam);
        m_entries.erase(m_entries.begin() + index);
        if (m_selection == index)
            m_selection = CB_ERR;
        else if (m_selection > index)
            --m_selection;
        if (m_dropped)
            placeList();
        return static_cast<LRESULT>(m_entries.size());
    }
    case CB_GETCOUNT:
        return static_cast<LRESULT>(m_entries.size());
    case CB_GETCURSEL:
        return m_selection;
    case CB_SETCURSEL:
        if (!valid(wParam)) {
            m_selection = CB_ERR;
            if (hasEdit())
                m_edit.clear();
            return CB_ERR;
        }
        m_selection = static_cast<int>(wParam);
        if (hasEdit()) {
            m_edit = m_entries[static_cast<size_t>(m_selection)].text;
            m_caret = m_edit.size();
        }
        return m_selection;
    case CB_GETLBTEXT: {
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        if (!valid(wParam) || !buffer)
            return CB_ERR;
        const std::u16string& text = m_entries[static_cast<size_t>(static_cast<int>(wParam))].text;
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
        return static_cast<LRESULT>(text.size());
    }
    case CB_GETLBTEXTLEN:
        if (!valid(wParam))
            return CB_ERR;
        return static_cast<LRESULT>(m_entries[static_cast<size_t>(static_cast<int>(wParam))].text.size());
    case CB_RESETCONTENT:
        m_entries.clear();
        m_selection = CB_ERR;
        m_edit.clear();
        m_caret = 0;
        if (m_dropped)
            placeList();
        return CB_OKAY;
    case CB_GETITEMDATA:
        if (!valid(wParam))
            return CB_ERR;
        return m_entries[static_cast<size_t>(static_cast<int>(wParam))].data;
    case CB_SETITEMDATA:
        if (!valid(wParam))
            return CB_ERR;
        m_entries[static_cast<size_t>(static_cast<int>(wParam))].data = lParam;
        return CB_OKAY;
    case CB_FINDSTRING:
        return find(wParam, reinterpret_cast<LPCWSTR>(lParam), false);
    case CB_FINDSTRINGEXACT:
        return find(wParam, reinterpret_cast<LPCWSTR>(lParam), true);
    case CB_SELECTSTRING: {
        LRESULT index = find(wParam, reinterpret_cast<LPCWSTR>(lParam), false);
        if (index == CB_ERR)
            return CB_ERR;
        return handleMessage(window, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    case CB_LIMITTEXT:
        m_limit = static_cast<size_t>(wParam);
        return TRUE;
    case CB_SHOWDROPDOWN:
        (void)(wParam ? drop() : closeUp());
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return m_dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT: {
        auto* rect = reinterpret_cast<RECT*>(lParam);
        if (!rect)
            return FALSE;
        if (m_dropped && IsWindow(m_list))
            return GetWindowRect(m_list, rect);
        RECT box {};
        GetWindowRect(window, &box);
        int rows = std::max<int>(1, static_cast<int>(m_entries.size()));
        *rect = RECT { box.left, box.bottom, box.right, box.bottom + rows * CE_COMBO_ITEM_HEIGHT };
        return TRUE;
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

ComboView ComboBoxWindow::describe() const
{
    ComboView view;
    for (const Entry& entry : m_entries) {
        view.texts.push_back(entry.text);
        view.data.push_back(entry.data);
    }
    view.selection = m_selection;
    view.text = windowText();
    view.style = static_cast<DWORD>(GetWindowLong(m_window, GWL_STYLE));
    view.window = m_window;
    view.dropped = m_dropped && IsWindow(m_list);
    if (view.dropped) {
        view.list = m_list;
        GetWindowRect(m_list, &view.listRect);
        MapWindowPoints(nullptr, GetParent(m_window), reinterpret_cast<POINT*>(&view.listRect), 2);
    }
    return view;
}

bool ComboBoxWindow::userSelect(int position)
{
    HWND window = m_window;
    if (!CeTakesInput(window) || position < 0 || static_cast<size_t>(position) >= m_entries.size())
        return false;
    // A tap on the arrow drops the list ...
    if (!m_dropped) {
        RECT client {};
        GetClientRect(window, &client);
        LPARAM arrow = At(client.right - CE_COMBO_ARROW_WIDTH / 2, client.bottom / 2);
        CeSendInput(window, WM_LBUTTONDOWN, MK_LBUTTON, arrow);
        if (IsWindow(window))
            CeSendInput(window, WM_LBUTTONUP, 0, arrow);
        if (!IsWindow(window) || !m_dropped)
            return false;
    }
    // ... and a tap on the entry picks it.
    HWND list = m_list;
    RECT client {};
    GetClientRect(list, &client);
    LPARAM entry = At(client.right / 2, position * CE_COMBO_ITEM_HEIGHT + CE_COMBO_ITEM_HEIGHT / 2);
    if (!CeSendInput(list, WM_LBUTTONDOWN, MK_LBUTTON, entry))
        return false;
    if (IsWindow(list))
        CeSendInput(list, WM_LBUTTONUP, 0, entry);
    return true;
}

bool ComboBoxWindow::userType(std::u16string_view text)
{
    HWND window = m_window;
    if (!CeTakesInput(window))
        return false;
    if (!hasEdit()) {
        // Character by character, as typed.
        m_typed.clear();
        for (char16_t c : text) {
            CeSendInput(window, WM_CHAR, c, 1);
            if (!IsWindow(window))
                return false;
        }
        return !text.empty() && m_selection >= 0
            && StartsWithNoCase(m_entries[static_cast<size_t>(m_selection)].text, text);
    }
    // A tap on the field gives the box the focus (and closes a dropped
    // list); the typed text then replaces the edit text.
    RECT client {};
    GetClientRect(window, &client);
    LPARAM field = At(1, client.bottom / 2);
    CeSendInput(window, WM_LBUTTONDOWN, MK_LBUTTON, field);
    if (IsWindow(window))
        CeSendInput(window, WM_LBUTTONUP, 0, field);
    if (!IsWindow(window))
        return false;
    return editAsUser(std::u16string(text), text.size());
}

LRESULT ComboListWindow::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        auto box = FindComboBox(GetParent(window));
        if (!box)
            return 0;
        int at = entryAt(window, PointOf(lParam));
        m_penDown = false;
        if (at == -1 || !CeTakesInput(GetParent(window))) {
            // Anywhere off the list (the box's own arrow too) the tap only
            // closes it.
            box->listPicked(-1);
            return 0;
        }
        m_penDown = true;
        m_down = at;
        return 0;
    }
    case WM_LBUTTONUP: {
        if (!m_penDown)
            return 0;
        m_penDown = false;
        auto box = FindComboBox(GetParent(window));
        int at = entryAt(window, PointOf(lParam));
        // Lifted over the entry it went down on: that entry is picked.
        if (box && at >= 0 && at == m_down)
            box->listPicked(at);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Something else took the pen: the list closes.
        if (reinterpret_cast<HWND>(lParam) != window) {
            m_penDown = false;
            if (auto box = FindComboBox(GetParent(window)); box && box->dropped())
                box->listPicked(-1);
        }
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

int ComboListWindow::entryAt(HWND window, POINT point) const
{
    RECT client {};
    GetClientRect(window, &client);
    if (point.x < client.left || point.y < client.top || point.x >= client.right || point.y >= client.bottom)
        return -1;
    auto box = FindComboBox(GetParent(window));
    int index = point.y / CE_COMBO_ITEM_HEIGHT;
    if (!box || index >= box->entryCount())
        return -2; // on the list, below its entries
    return index;
}

} // namespace ce::commctrl
