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

// Sends the control id in the low word and the code in the high word. SendMessage returns only
// after the parent has handled it, and the parent may query or change the box meanwhile, so
// callers update their state first and do not touch the entries afterwards.
void ComboBoxWindow::notifyParent(int code)
{
    HWND parent = GetParent(m_window);
    if (!parent)
        return;
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(m_window), code), reinterpret_cast<LPARAM>(m_window));
}

// Serves the program's messages. Selection and text changes made here send the parent no
// notification; those come from userSelect and userType.
LRESULT ComboBoxWindow::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE: {
        m_window = window;
        auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // The name may be a resource ordinal instead of a pointer, and must then not be read as a
        // string.
        if (create && create->lpszName && !IS_INTRESOURCE(create->lpszName) && hasEdit())
            m_edit = create->lpszName;
        return TRUE;
    }
    case WM_SETTEXT:
        // Only the edit of a combo box holds text of its own.
        if (!hasEdit())
            return CB_ERR;
        m_edit = lParam ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
        // A limit of 0 means unlimited.
        if (m_limit && m_edit.size() > m_limit)
            m_edit.resize(m_limit);
        return TRUE;
    case WM_SHOWWINDOW:
        // The bar that holds the box keeps room for it only while it shows.
        if (auto bar = FindToolbar(GetParent(window)))
            bar->childShown(window, wParam != FALSE);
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
            // For "apple" and "Pear", adding "pear" gives index 2, behind its equal.
            index = static_cast<size_t>(at - m_entries.begin());
        }
        return insert(static_cast<int>(index), text);
    }
    // Places the text where asked, even in a box with CBS_SORT; -1 appends.
    case CB_INSERTSTRING: {
        int index = static_cast<int>(wParam);
        if (index == -1)
            index = static_cast<int>(m_entries.size());
        if (index < 0 || static_cast<size_t>(index) > m_entries.size())
            return CB_ERR;
        return insert(index, reinterpret_cast<LPCWSTR>(lParam));
    }
    case CB_DELETESTRING: {
        if (!valid(wParam))
            return CB_ERR;
        int index = static_cast<int>(wParam);
        m_entries.erase(m_entries.begin() + index);
        // Deleting the selected entry clears the selection but leaves the edit text. Deleting an
        // earlier one shifts it: selection 3 becomes 2 when entry 1 goes.
        if (m_selection == index)
            m_selection = CB_ERR;
        else if (m_selection > index)
            --m_selection;
        return static_cast<LRESULT>(m_entries.size());
    }
    case CB_GETCOUNT:
        return static_cast<LRESULT>(m_entries.size());
    case CB_GETCURSEL:
        return m_selection;
    case CB_SETCURSEL:
        // An index outside the list, such as -1, is the way to clear the selection, and the answer
        // is CB_ERR even then.
        if (!valid(wParam)) {
            m_selection = CB_ERR;
            if (hasEdit())
                m_edit.clear();
            return CB_ERR;
        }
        m_selection = static_cast<int>(wParam);
        if (hasEdit())
            m_edit = m_entries[static_cast<size_t>(m_selection)].text;
        return m_selection;
    // The message carries no buffer size, so the caller must provide room for CB_GETLBTEXTLEN
    // characters plus the terminator.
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
    // The text limit survives; entries, selection and edit text do not.
    case CB_RESETCONTENT:
        m_entries.clear();
        m_selection = CB_ERR;
        m_edit.clear();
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
        // Goes through CB_SETCURSEL so that the edit receives the full text of the entry found by
        // its prefix. A miss has returned above with the old selection intact.
        return handleMessage(window, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    case CB_LIMITTEXT:
        // Applies to later WM_SETTEXT and typing; text already in the edit is not cut, and
        // selecting an entry copies it whole.
        m_limit = static_cast<size_t>(wParam);
        return TRUE;
    case CB_SHOWDROPDOWN:
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return FALSE;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

// Returns copies, so the view stays valid when the box changes. The texts and data lists run in
// parallel, one element per entry.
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
    return view;
}

// Acts as a user's pick, so it is refused when the window takes no input. CBN_SELCHANGE is sent
// even if the position was already selected.
bool ComboBoxWindow::userSelect(int position)
{
    if (!CeTakesInput(m_window) || position < 0 || static_cast<size_t>(position) >= m_entries.size())
        return false;
    m_selection = position;
    if (hasEdit())
        m_edit = m_entries[static_cast<size_t>(position)].text;
    notifyParent(CBN_SELCHANGE);
    return true;
}

// The text replaces the whole edit content instead of being added to it. True means the input was
// accepted, not that something changed.
bool ComboBoxWindow::userType(std::u16string_view text)
{
    if (!CeTakesInput(m_window))
        return false;
    if (!hasEdit()) {
        // Typing into a list picks the first text it begins.
        for (size_t i = 0; i < m_entries.size(); ++i) {
            // Empty text is excluded because it is a prefix of everything and would pick the first
            // entry.
            if (!text.empty() && StartsWithNoCase(m_entries[i].text, text)) {
                // The parent hears only of a real change; typing that matches the current
                // selection still succeeds.
                if (m_selection != static_cast<int>(i)) {
                    m_selection = static_cast<int>(i);
                    notifyParent(CBN_SELCHANGE);
                }
                return true;
            }
        }
        return false;
    }
    std::u16string typed(text);
    if (m_limit && typed.size() > m_limit)
        typed.resize(m_limit);
    if (!(m_style & CBS_AUTOHSCROLL)) {
        // Without horizontal scrolling the edit takes only what it shows.
        RECT client {};
        GetClientRect(m_window, &client);
        // The division drops a character that would show only in part, and a box narrower than its
        // arrow yields 0, which leaves the text empty.
        int fits = std::max(0, static_cast<int>(client.right - client.left) - CE_COMBO_ARROW_WIDTH) / CE_MENU_CHAR_WIDTH;
        if (typed.size() > static_cast<size_t>(fits))
            typed.resize(static_cast<size_t>(fits));
    }
    // Compared after both cuts, so extra characters that were trimmed away cause no
    // CBN_EDITCHANGE.
    if (typed == m_edit)
        return true;
    m_edit = std::move(typed);
    notifyParent(CBN_EDITCHANGE);
    return true;
}

} // namespace ce::commctrl
