// The toolbar window. Its layout is recomputed after every change (and when
// a menu it shows changed), so every rectangle a caller reads is current.
#include "commctrl/Toolbar.h"
#include "commctrl/Pictures.h"

#include "kernel/Kernel.h"

#include <algorithm>

namespace ce::commctrl {

namespace {

// Keeps a bar's buttons, separators, combo box placeholders, menu bars and adornments in rows and
// answers the toolbar messages about them. An edit such as an insertion changes m_buttons and
// calls changed(), which lays the bar out and asks for a paint; reads that need rectangles call
// ensureLayout() first. The pen runs from penDown() through penUp() to click(), which sends
// NM_CLICK and then the button's action. SendMessage() runs the parent's code at once, and that
// code may edit or destroy the bar, so later steps look the window and button up again.
constexpr int kAdornmentImageClose = 0;
// These indices follow the order in which AddAdornmentPictures() fills the list; changing one side
// alone would show the wrong picture.
constexpr int kAdornmentImageHelp = 1;
constexpr int kAdornmentImageOk = 2;

// Two sizes pass: the device's and the one this build gives the structure. The check comes before
// other fields of a caller's structure are read or written.
bool ValidInfoSize(UINT cbSize) { return cbSize == CE_TBBUTTONINFO_DEVICE_SIZE || cbSize == sizeof(TBBUTTONINFO); }

// The width follows from the identifier; one that is neither OK nor help gets the close button's
// width.
int AdornmentWidth(int id)
{
    switch (id) {
    case CE_ADORNMENT_ID_OK:
        return CE_ADORNMENT_OK_WIDTH;
    case CE_ADORNMENT_ID_HELP:
        return CE_ADORNMENT_HELP_WIDTH;
    default:
        return CE_ADORNMENT_CLOSE_WIDTH;
    }
}

// The macros read each half as a signed 16-bit number, so a point left of the window survives:
// 0xFFFF comes back as -1, where LOWORD would give 65535.
POINT PointOf(LPARAM lParam) { return POINT { GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam) }; }

// Right and bottom edges are outside. Of two buttons spanning 0 to 24 and 24 to 48, x = 24
// therefore hits the second alone, and an empty rectangle contains no point.
bool Contains(const RECT& rect, POINT point)
{
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// Translates toolbar state bits into custom draw bits. The enabled bit is inverted on the way: a
// button without it is reported as CDIS_DISABLED.
UINT ItemState(BYTE state)
{
    UINT result = 0;
    if (state & TBSTATE_CHECKED)
        result |= CDIS_CHECKED;
    if (state & TBSTATE_PRESSED)
        result |= CDIS_SELECTED;
    if (!(state & TBSTATE_ENABLED))
        result |= CDIS_DISABLED;
    if (state & TBSTATE_INDETERMINATE)
        result |= CDIS_INDETERMINATE;
    return result;
}

} // namespace

std::shared_ptr<ToolbarWindow> FindToolbar(HWND window) { return GetWindowObjectAs<ToolbarWindow>(window); }

// The role is looked at before the style, because a combo box placeholder also carries TBSTYLE_SEP
// and would otherwise pass for a separator.
ButtonKind ToolbarWindow::kindOf(const Button& button) const
{
    switch (button.role) {
    case Role::Combo:
        return ButtonKind::Combo;
    case Role::MenuBar:
        return ButtonKind::MenuBar;
    case Role::Adornment:
        return ButtonKind::Adornment;
    case Role::Spacer:
        return ButtonKind::Separator;
    case Role::Plain:
        break;
    }
    return (button.style & TBSTYLE_SEP) ? ButtonKind::Separator : ButtonKind::Button;
}

// The width a button takes in its row. The spacer has none of its own and answers with what the
// last layout gave it, so callers that may ask for it bring the layout up to date first.
int ToolbarWindow::widthOf(const Button& button) const
{
    if (button.role == Role::Spacer)
        return button.rect.right - button.rect.left;
    // Zero or more is a width fixed by a caller, for a combo box or through TBIF_SIZE; a negative
    // one means the width is worked out below.
    if (button.width >= 0)
        return button.width;
    switch (button.role) {
    case Role::Spacer:
    case Role::Adornment:
        return AdornmentWidth(button.id);
    case Role::MenuBar: {
        std::vector<MenuItemCopy> items;
        if (!CopyMenuItems(button.menu, items))
            return 0;
        // The sum must use the same captions and widths as menuBarTap(), or taps would land on the
        // wrong caption. A menu that was destroyed takes no room.
        int width = 0;
        for (const MenuItemCopy& item : items) {
            if (!(item.flags & MF_SEPARATOR))
                width += CaptionWidth(item.text);
        }
        return width;
    }
    case Role::Combo:
    case Role::Plain:
        break;
    }
    // A separator has no picture, so its image field holds its width: 12 there makes it 12 wide,
    // and 0 or less gives the default.
    if (button.style & TBSTYLE_SEP)
        return button.image > 0 ? button.image : CE_TOOLBAR_SEPARATOR_WIDTH;
    return m_buttonWidth;
}

// Finds a button by command identifier, or -1, through a map built at the first lookup after a
// change. Code that alters an identifier or a position must call idsChanged(), or this answers
// with old positions.
int ToolbarWindow::indexOf(int id)
{
    // The control walks the whole bar by command identifier after every
    // change, so a scan per lookup would make each walk quadratic.
    if (!m_indexValid) {
        m_indexById.clear();
        // emplace() leaves an existing key alone, so the first of several equal identifiers wins:
        // for 0, 5, 0 the identifier 0 leads to index 0.
        for (size_t i = 0; i < m_buttons.size(); ++i)
            m_indexById.emplace(m_buttons[i].id, static_cast<int>(i));
        m_indexValid = true;
    }
    auto found = m_indexById.find(id);
    return found == m_indexById.end() ? -1 : found->second;
}

// Gives each button its rectangle, counts the rows and moves the combo boxes over their
// placeholders, and returns early when nothing that matters has changed. The three members set
// before the walk mark the layout as done, so a call that comes back in through MoveWindow() below
// does not start it over.
void ToolbarWindow::ensureLayout()
{
    RECT client {};
    if (m_window)
        GetClientRect(m_window, &client);
    LONG clientWidth = client.right - client.left;
    // The client width is compared here too, so a resized bar is laid out again even before its
    // WM_SIZE arrives. The menu revision counts for bars with a self-measuring menu bar, since
    // another menu's change cannot move their buttons otherwise.
    if (m_layoutValid && clientWidth == m_layoutWidth && (!m_showsMenu || m_menuRevision == MenuRevision()))
        return;
    m_menuRevision = MenuRevision();
    m_layoutValid = true;
    m_layoutWidth = clientWidth;
    m_showsMenu = false;
    int x = 0;
    int row = 0;
    bool wrapPending = false;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        Button& button = m_buttons[i];
        // Noted before the hidden check, so a hidden menu bar button counts as well. One with a
        // fixed width does not depend on its menu's captions.
        if (button.role == Role::MenuBar && button.width < 0)
            m_showsMenu = true;
        // A hidden button takes no room, and its wrap bit is passed over with it. The empty
        // rectangle keeps hitTest() from finding it.
        if ((button.state & TBSTATE_HIDDEN) || (button.role == Role::Combo && !button.comboShown)) {
            button.rect = RECT {};
            continue;
        }
        if (button.role == Role::Spacer) {
            // The adornments after the spacer stay together at the right end
            // of the last row; when they and the row would fill the width or
            // more, they open a row of their own (the rule by which the
            // command bar control ends a row before them).
            int adornments = 0;
            for (size_t j = i + 1; j < m_buttons.size(); ++j) {
                if (m_buttons[j].role == Role::Adornment && !(m_buttons[j].state & TBSTATE_HIDDEN))
                    adornments += widthOf(m_buttons[j]);
            }
            // With a client width of 240 and adornments 40 wide, a row filled to 199 keeps them
            // (239), while a row filled to 200 sends them to the next one (240). In an empty row
            // they stay, however narrow the bar is.
            if (wrapPending || (x > 0 && x + adornments >= clientWidth)) {
                ++row;
                x = 0;
            }
            wrapPending = false;
            int top = row * (m_buttonHeight + 1);
            // The spacer takes up what is left, which pushes the adornments to the right edge:
            // width 240, row filled to 100, adornments 40 gives a gap of 100, and they run from
            // 200 to 240. The lower bound of 0 covers a bar narrower than its adornments.
            int gap = std::max(0, static_cast<int>(clientWidth) - x - adornments);
            button.rect = RECT { x, top, x + gap, top + m_buttonHeight };
            x += gap;
            continue;
        }
        if (wrapPending) {
            ++row;
            x = 0;
            wrapPending = false;
        }
        // One pixel separates the rows. With buttons 23 high, row 1 starts at 24 and row 2 at 48;
        // height() counts by the same step.
        int top = row * (m_buttonHeight + 1);
        int width = widthOf(button);
        button.rect = RECT { x, top, x + width, top + m_buttonHeight };
        x += width;
        // The adornments keep to one row whatever their state says.
        wrapPending = button.role != Role::Adornment && (button.state & TBSTATE_WRAP) != 0;
    }
    m_rows = row + 1;
    // A combo box lies over its placeholder wherever the layout puts it.
    std::vector<std::pair<HWND, RECT>> moves;
    for (Button& button : m_buttons) {
        if (button.role != Role::Combo || (button.state & TBSTATE_HIDDEN) || !button.comboShown
            || !IsWindow(button.combo))
            continue;
        // A box already in its place is left alone, which spares it a move and a repaint at each
        // layout.
        if (EqualRect(&button.rect, &button.comboPlaced))
            continue;
        // Recorded before the move, and the moves are made after this loop from a list of their
        // own. MoveWindow() sends messages, and a handler that changes the bar would otherwise
        // disturb m_buttons while it is being walked.
        button.comboPlaced = button.rect;
        moves.emplace_back(button.combo, button.rect);
    }
    for (auto& [combo, rect] : moves)
        MoveWindow(combo, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

// Takes a combo box's placeholder out of the layout when the box is hidden and puts it back when
// it is shown. A report that changes nothing costs no layout.
void ToolbarWindow::childShown(HWND child, bool shown)
{
    bool found = false;
    for (Button& button : m_buttons) {
        if (button.role == Role::Combo && button.combo == child && button.comboShown != shown) {
            button.comboShown = shown;
            found = true;
        }
    }
    if (found)
        changed();
}

// The step after an edit of the buttons. It lays out at once instead of waiting for the paint, so
// combo boxes move with the change.
void ToolbarWindow::changed()
{
    m_layoutValid = false;
    ensureLayout();
    // Changes made while the bar paints (an image list chosen per button)
    // must not ask for another paint, or painting would never end.
    if (!m_painting && m_window)
        InvalidateRect(m_window, nullptr, TRUE);
}

// Adds count buttons before index, or at the end. The argument check precedes the refusal and the
// allocation test, so a malformed request uses up neither.
bool ToolbarWindow::insertButtons(int index, const TBBUTTON* buttons, int count)
{
    if (!buttons || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (TakeRefusal(Refusal::InsertButton))
        return false;
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // Positions outside the bar mean the end: with 3 buttons, both -1 and 7 become 3.
    // TB_ADDBUTTONS relies on this by passing -1.
    if (index < 0 || static_cast<size_t>(index) > m_buttons.size())
        index = static_cast<int>(m_buttons.size());
    std::vector<Button> added;
    for (int i = 0; i < count; ++i) {
        Button button;
        button.id = buttons[i].idCommand;
        button.image = buttons[i].iBitmap;
        button.state = buttons[i].fsState;
        button.style = buttons[i].fsStyle;
        button.data = buttons[i].dwData;
        button.string = buttons[i].iString;
        added.push_back(button);
    }
    // The new buttons were gathered first and go in together, so the others shift once and the
    // identifier map is rebuilt once.
    m_buttons.insert(m_buttons.begin() + index, added.begin(), added.end());
    idsChanged();
    changed();
    return true;
}

// Adds the button that stands for a combo box or a menu bar. The width is used for a combo box
// alone. Refusals are counted by the command bar calls, not here, and after a failure the box or
// menu still belongs to the caller.
bool ToolbarWindow::insertPlaceholder(int index, Role role, int width, HWND combo, HMENU menu)
{
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (index < 0 || static_cast<size_t>(index) > m_buttons.size())
        index = static_cast<int>(m_buttons.size());
    Button button;
    // The platform gives a placeholder an identifier of its own (0); the
    // caller sets the one it wants with TB_SETCMDID.
    button.id = 0;
    button.role = role;
    if (role == Role::Combo) {
        button.style = TBSTYLE_SEP;
        // Kept in the image field as well, where a separator's width is looked for, so a program
        // that reads the placeholder as a separator finds the right number.
        button.image = width;
        button.width = width;
        button.combo = combo;
    } else {
        button.style = TBSTYLE_DROPDOWN | TBSTYLE_AUTOSIZE;
        button.menu = menu;
    }
    m_buttons.insert(m_buttons.begin() + index, button);
    idsChanged();
    changed();
    return true;
}

// Removes the button at a position. Its menu goes with it, so a program must not use that menu
// handle afterwards.
bool ToolbarWindow::deleteButton(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_buttons.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Copied out because the erase below destroys the entry, while its role and menu are needed
    // after it.
    Button gone = m_buttons[static_cast<size_t>(index)];
    m_buttons.erase(m_buttons.begin() + index);
    idsChanged();
    if (m_downIndex == index)
        m_penDown = false;
    // The bar owns the menus of its menu bar buttons.
    if (gone.role == Role::MenuBar)
        DestroyMenu(gone.menu);
    changed();
    return true;
}

// Puts the spacer and the adornments at the end of the bar. The close button is added whatever the
// flags say; help and OK come on request.
bool ToolbarWindow::addAdornments(DWORD flags)
{
    // The list is made at the first call and becomes the current one then. Later calls leave the
    // current list alone, so a list the program has set since stays in use.
    if (!m_ownImageList) {
        HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR, 3, 0);
        if (!list)
            return false;
        AddAdornmentPictures(list);
        m_ownImageList = list;
        m_imageList = list;
    }
    if (ce::ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // Asking again replaces the adornments, so the bar never holds two
    // close buttons.
    std::erase_if(m_buttons, [](const Button& b) { return b.role == Role::Adornment || b.role == Role::Spacer; });
    auto add = [this](int id, int image, Role role) {
        Button button;
        button.id = id;
        button.image = image;
        button.role = role;
        if (role == Role::Spacer)
            button.style = TBSTYLE_SEP;
        m_buttons.push_back(button);
    };
    // The spacer (identifier 0, no picture) comes first.
    add(0, -1, Role::Spacer);
    // The order here is the order on screen, with close at the far right. Both flags give spacer,
    // help, OK, close; no flags give spacer, close.
    if (flags & CMDBAR_HELP)
        add(CE_ADORNMENT_ID_HELP, kAdornmentImageHelp, Role::Adornment);
    if (flags & CMDBAR_OK)
        add(CE_ADORNMENT_ID_OK, kAdornmentImageOk, Role::Adornment);
    add(CE_ADORNMENT_ID_CLOSE, kAdornmentImageClose, Role::Adornment);
    idsChanged();
    changed();
    return true;
}

// The height the rows need, which may differ from the window's own: two rows of buttons 23 high
// make 48.
int ToolbarWindow::height()
{
    ensureLayout();
    return m_rows * (m_buttonHeight + 1);
}

// Null for a position outside the bar, for another kind of button, and for a menu that was
// destroyed behind the bar's back.
HMENU ToolbarWindow::menuAt(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_buttons.size())
        return nullptr;
    const Button& button = m_buttons[static_cast<size_t>(index)];
    return button.role == Role::MenuBar && IsMenu(button.menu) ? button.menu : nullptr;
}

void ToolbarWindow::fillButton(const Button& button, TBBUTTON& out) const
{
    out.iBitmap = button.image;
    out.idCommand = button.id;
    out.fsState = button.state;
    out.fsStyle = button.style;
    out.bReserved[0] = out.bReserved[1] = 0;
    out.dwData = static_cast<DWORD>(button.data);
    out.iString = static_cast<int>(button.string);
}

// Fills the fields the mask asks for and returns the button's index, or -1 for a bad structure or
// an unknown button. With TBIF_BYINDEX wParam is a position, without it a command identifier.
LRESULT ToolbarWindow::getButtonInfo(WPARAM wParam, LPTBBUTTONINFO info)
{
    if (!info || !ValidInfoSize(info->cbSize))
        return -1;
    int index = (info->dwMask & TBIF_BYINDEX) ? static_cast<int>(wParam) : indexOf(static_cast<int>(wParam));
    if (index < 0 || static_cast<size_t>(index) >= m_buttons.size())
        return -1;
    // TBIF_SIZE on the spacer reads its rectangle, which must be current by then.
    ensureLayout();
    const Button& button = m_buttons[static_cast<size_t>(index)];
    DWORD mask = info->dwMask;
    if (mask & TBIF_COMMAND)
        info->idCommand = button.id;
    if (mask & TBIF_IMAGE)
        info->iImage = button.image;
    if (mask & TBIF_STATE)
        info->fsState = button.state;
    if (mask & TBIF_STYLE)
        info->fsStyle = button.style;
    if (mask & TBIF_LPARAM)
        info->lParam = static_cast<LPARAM>(button.data);
    if (mask & TBIF_SIZE)
        info->cx = static_cast<WORD>(widthOf(button));
    if ((mask & TBIF_TEXT) && info->pszText && info->cchText > 0)
        info->pszText[0] = 0; // buttons here carry no text of their own
    return index;
}

// Changes the fields the mask names and leaves the others as they are. The button is looked up
// before a new identifier is stored, so wParam refers to the old one.
LRESULT ToolbarWindow::setButtonInfo(WPARAM wParam, const TBBUTTONINFO* info)
{
    if (!info || !ValidInfoSize(info->cbSize))
        return 0;
    int index = (info->dwMask & TBIF_BYINDEX) ? static_cast<int>(wParam) : indexOf(static_cast<int>(wParam));
    if (index < 0 || static_cast<size_t>(index) >= m_buttons.size())
        return 0;
    if (TakeRefusal(Refusal::SetButtonInfo))
        return 0;
    Button& button = m_buttons[static_cast<size_t>(index)];
    DWORD mask = info->dwMask;
    if (mask & TBIF_COMMAND) {
        // The reference stays good after the identifier changes, because the map is keyed by
        // identifier but the button keeps its position.
        button.id = info->idCommand;
        idsChanged();
    }
    if (mask & TBIF_IMAGE)
        button.image = info->iImage;
    if (mask & TBIF_STATE)
        button.state = info->fsState;
    if (mask & TBIF_STYLE)
        button.style = info->fsStyle;
    if (mask & TBIF_LPARAM)
        button.data = static_cast<DWORD_PTR>(info->lParam);
    // From here on the width is fixed, since cx is unsigned. A menu bar button given one no longer
    // follows its captions.
    if (mask & TBIF_SIZE)
        button.width = info->cx;
    changed();
    return TRUE;
}

// TRUE means the button exists, not that something changed. Setting a bit that is already set
// skips the layout and the repaint.
LRESULT ToolbarWindow::setStateBit(WPARAM id, BYTE bit, bool on)
{
    int index = indexOf(static_cast<int>(id));
    if (index < 0)
        return FALSE;
    Button& button = m_buttons[static_cast<size_t>(index)];
    BYTE state = on ? static_cast<BYTE>(button.state | bit) : static_cast<BYTE>(button.state & ~bit);
    if (state != button.state) {
        button.state = state;
        changed();
    }
    return TRUE;
}

// The index of the button under a point in client coordinates, or -1 for empty bar and for the
// spacer.
int ToolbarWindow::hitTest(POINT point)
{
    ensureLayout();
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const Button& button = m_buttons[i];
        // The spacer is the bar itself, as far as the pen is concerned.
        if (button.role != Role::Spacer && !(button.state & TBSTATE_HIDDEN) && Contains(button.rect, point))
            return static_cast<int>(i);
    }
    return -1;
}

// The common head of a notification. idFrom is the bar's child identifier, by which a parent with
// several bars tells them apart.
NMHDR ToolbarWindow::header(UINT code) const
{
    NMHDR result {};
    result.hwndFrom = m_window;
    result.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(m_window));
    result.code = code;
    return result;
}

// Sends the notification and hands back the parent's answer. Without a parent the answer is 0,
// which paint() reads as CDRF_DODEFAULT.
LRESULT ToolbarWindow::notify(NMHDR& hdr)
{
    HWND parent = GetParent(m_window);
    if (!parent)
        return 0;
    return SendMessage(parent, WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
}

// Runs the custom draw conversation with the parent: once for the whole bar, then, if it asked for
// that, for each drawn button, and once at the end on request. The bar itself records which image
// list a button was drawn with.
void ToolbarWindow::paint()
{
    HWND window = m_window;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    ensureLayout();
    // While this is set, changed() and TB_SETIMAGELIST ask for no repaint. It is cleared before
    // EndPaint() so that later changes do.
    m_painting = true;
    NMTBCUSTOMDRAW draw {};
    draw.nmcd.hdr = header(NM_CUSTOMDRAW);
    draw.nmcd.hdc = dc;
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    GetClientRect(window, &draw.nmcd.rc);
    LRESULT asked = notify(draw.nmcd.hdr);
    // A parent that answers CDRF_SKIPDEFAULT has drawn the bar itself, so no button is asked
    // about.
    if (!(asked & CDRF_SKIPDEFAULT) && IsWindow(window)) {
        // The parent may change the bar while it is asked, so every step
        // looks the button up again.
        for (size_t i = 0; i < m_buttons.size() && IsWindow(window); ++i) {
            // A copy, not a reference: the notification below may insert or delete buttons, which
            // can move the vector's storage.
            Button button = m_buttons[i];
            ButtonKind kind = kindOf(button);
            if ((button.state & TBSTATE_HIDDEN) || kind == ButtonKind::Separator || kind == ButtonKind::Combo)
                continue;
            LRESULT answer = CDRF_DODEFAULT;
            if (asked & CDRF_NOTIFYITEMDRAW) {
                draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
                draw.nmcd.rc = button.rect;
                draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(static_cast<DWORD>(button.id));
                draw.nmcd.uItemState = ItemState(button.state);
                draw.nmcd.lItemlParam = static_cast<LPARAM>(button.data);
                answer = notify(draw.nmcd.hdr);
            }
            // If another button has come to this position meanwhile, the answer was not about it,
            // so nothing is recorded for it.
            if (!IsWindow(window) || i >= m_buttons.size() || m_buttons[i].id != button.id)
                continue;
            // Read after the parent answered, so a list it set with TB_SETIMAGELIST for this one
            // button is the list recorded.
            if (!(answer & CDRF_SKIPDEFAULT))
                m_buttons[i].drawnWith = m_imageList;
            // The structure still holds this button's rectangle, identifier and data from the step
            // before.
            if (answer & CDRF_NOTIFYPOSTPAINT) {
                draw.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
                notify(draw.nmcd.hdr);
            }
        }
        if ((asked & CDRF_NOTIFYPOSTPAINT) && IsWindow(window)) {
            draw.nmcd.dwDrawStage = CDDS_POSTPAINT;
            draw.nmcd.dwItemSpec = 0;
            GetClientRect(window, &draw.nmcd.rc);
            notify(draw.nmcd.hdr);
        }
    }
    m_painting = false;
    EndPaint(window, &ps);
}

// Remembers where the pen went down, as position and identifier, and shows the button pressed. The
// click itself waits for penUp().
void ToolbarWindow::penDown(POINT point)
{
    int index = hitTest(point);
    m_penDown = true;
    m_downIndex = index;
    // Kept next to the position because the bar may change before the pen lifts; penUp() trusts
    // the position only if the identifier there is still this one.
    m_downId = index >= 0 ? m_buttons[static_cast<size_t>(index)].id : 0;
    if (index < 0)
        return;
    Button& button = m_buttons[static_cast<size_t>(index)];
    if (button.role == Role::MenuBar) {
        // A menu bar caption opens its menu on pen down and the menu takes
        // the pen, so the pen's release is not a click on the bar.
        m_penDown = false;
        menuBarTap(index, point);
        return;
    }
    // A disabled button is not drawn pressed, yet the press is remembered, since it still produces
    // NM_CLICK.
    if ((button.state & TBSTATE_ENABLED) && kindOf(button) != ButtonKind::Separator) {
        button.state |= TBSTATE_PRESSED;
        changed();
    }
}

// Ends the press and, if the pen is still on the same button, turns it into a click. A press on
// empty bar that lifts on empty bar also counts: both positions are -1.
void ToolbarWindow::penUp(POINT point)
{
    // A lift without a press of the bar's own is ignored, such as the one that follows a menu bar
    // tap or a double tap.
    if (!m_penDown)
        return;
    m_penDown = false;
    int down = m_downIndex;
    // The pressed look is taken back before the click is reported, so the parent finds the button
    // released.
    if (down >= 0 && static_cast<size_t>(down) < m_buttons.size() && m_buttons[static_cast<size_t>(down)].id == m_downId
        && (m_buttons[static_cast<size_t>(down)].state & TBSTATE_PRESSED)) {
        m_buttons[static_cast<size_t>(down)].state &= static_cast<BYTE>(~TBSTATE_PRESSED);
        changed();
    }
    int index = hitTest(point);
    // Lifting the pen off the button it went down on cancels the press.
    if (index != down || (index >= 0 && m_buttons[static_cast<size_t>(index)].id != m_downId))
        return;
    click(index, point);
}

// Tells the parent NM_CLICK, even for a disabled button or empty bar, and then performs the action
// of an enabled one: an adornment's message, or a check change and WM_COMMAND. Index -1 stands for
// empty bar and ends after the notification.
void ToolbarWindow::click(int index, POINT point)
{
    NMMOUSE mouse {};
    mouse.hdr = header(NM_CLICK);
    mouse.pt = point;
    int id = -1;
    if (index >= 0) {
        const Button& button = m_buttons[static_cast<size_t>(index)];
        id = button.id;
        mouse.dwItemSpec = static_cast<DWORD_PTR>(static_cast<DWORD>(id));
        mouse.dwItemData = button.data;
    } else {
        mouse.dwItemSpec = static_cast<DWORD_PTR>(-1);
    }
    // Taken before the notification, so the check after it needs no member of a bar the parent may
    // have destroyed.
    HWND window = m_window;
    notify(mouse.hdr);
    if (index < 0 || !IsWindow(window))
        return;
    // The parent heard the click and may have changed the bar.
    if (static_cast<size_t>(index) >= m_buttons.size() || m_buttons[static_cast<size_t>(index)].id != id)
        index = indexOf(id);
    // The button was deleted by the parent during NM_CLICK, so there is no action left to perform.
    if (index < 0)
        return;
    Button& button = m_buttons[static_cast<size_t>(index)];
    // Tested after NM_CLICK, so a parent can still prevent the action by disabling or hiding the
    // button there.
    if (!(button.state & TBSTATE_ENABLED) || (button.state & TBSTATE_HIDDEN))
        return;
    HWND parent = GetParent(window);
    if (!parent)
        return;
    if (button.role == Role::Adornment) {
        if (id == CE_ADORNMENT_ID_CLOSE) {
            SendMessage(parent, WM_CLOSE, 0, 0);
        } else if (id == CE_ADORNMENT_ID_HELP) {
            HELPINFO help {};
            help.cbSize = sizeof(help);
            help.iContextType = HELPINFO_WINDOW;
            help.iCtrlId = GetDlgCtrlID(window);
            help.hItemHandle = window;
            help.MousePos = point;
            // HELPINFO carries screen coordinates, while the tap came in the bar's own.
            ClientToScreen(window, &help.MousePos);
            SendMessage(parent, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
        } else {
            SendMessage(parent, WM_COMMAND, MAKEWPARAM(IDOK, 0), reinterpret_cast<LPARAM>(window));
        }
        return;
    }
    if (button.role != Role::Plain || (button.style & TBSTYLE_SEP))
        return;
    if (button.style & TBSTYLE_CHECK) {
        // TBSTYLE_CHECKGROUP joins two bits, so the whole mask is compared; testing for non-zero
        // would take a plain check button for a group member.
        if ((button.style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
            // A group is the run of neighbouring group buttons.
            auto inGroup = [this](size_t i) {
                const Button& b = m_buttons[i];
                return b.role == Role::Plain && (b.style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP;
            };
            size_t first = static_cast<size_t>(index), last = static_cast<size_t>(index);
            // The run ends at the first button that is not a group button. In check, separator,
            // group, group, group, a tap on the last one clears the three group buttons and leaves
            // the first check button as it is.
            while (first > 0 && inGroup(first - 1))
                --first;
            while (last + 1 < m_buttons.size() && inGroup(last + 1))
                ++last;
            for (size_t i = first; i <= last; ++i)
                m_buttons[i].state &= static_cast<BYTE>(~TBSTATE_CHECKED);
            // Set, not toggled: tapping the checked button of a group leaves it checked.
            button.state |= TBSTATE_CHECKED;
        } else {
            button.state ^= TBSTATE_CHECKED;
        }
        changed();
    }
    // Sent after the check state changed, so a parent that asks TB_ISBUTTONCHECKED in its handler
    // gets the new state.
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(window));
}

// Finds the caption under the pen by adding up caption widths from the button's left edge, and
// sends WM_COMMAND if it is an enabled command.
void ToolbarWindow::menuBarTap(int index, POINT point)
{
    const Button& button = m_buttons[static_cast<size_t>(index)];
    if (!(button.state & TBSTATE_ENABLED))
        return;
    std::vector<MenuItemCopy> items;
    if (!CopyMenuItems(button.menu, items))
        return;
    int x = button.rect.left;
    for (const MenuItemCopy& item : items) {
        if (item.flags & MF_SEPARATOR)
            continue;
        int width = CaptionWidth(item.text);
        // With the button at 10 and captions 30 and 40 wide, the first covers 10 to 39 and the
        // second 40 to 79, so a tap at 45 picks the second.
        if (point.x >= x && point.x < x + width) {
            // A caption that opens a menu waits for a choice; a command on
            // the bar itself is chosen at once.
            if (!(item.flags & MF_POPUP) && !(item.flags & (MF_GRAYED | MF_DISABLED))) {
                if (HWND parent = GetParent(m_window))
                    SendMessage(parent, WM_COMMAND, MAKEWPARAM(item.id, 0), 0);
            }
            return;
        }
        x += width;
    }
}

// Reports NM_DBLCLK with the button under the pen, or item -1 on empty bar. No command follows
// from it.
void ToolbarWindow::doubleTap(POINT point)
{
    // The lift after the double tap finds no press and so does not add another click.
    m_penDown = false;
    int index = hitTest(point);
    NMMOUSE mouse {};
    mouse.hdr = header(NM_DBLCLK);
    mouse.pt = point;
    mouse.dwItemSpec = static_cast<DWORD_PTR>(-1);
    if (index >= 0) {
        const Button& button = m_buttons[static_cast<size_t>(index)];
        // A menu bar button reports no double tap.
        if (button.role == Role::MenuBar)
            return;
        mouse.dwItemSpec = static_cast<DWORD_PTR>(static_cast<DWORD>(button.id));
        mouse.dwItemData = button.data;
    }
    notify(mouse.hdr);
}

// Looks a button's text up in the array the program handed over. The index must be within the bar.
std::optional<std::u16string> ToolbarWindow::tooltipOf(size_t index) const
{
    const Button& button = m_buttons[index];
    if (button.role == Role::Adornment || kindOf(button) == ButtonKind::Separator)
        return std::nullopt;
    // The array has no slots for separators, the spacer and adornments, so a slot is the number of
    // other buttons before this one. In button, separator, button, combo box, the slots are 0,
    // none, 1 and 2; a hidden button keeps its slot.
    int slot = 0;
    for (size_t i = 0; i < index; ++i) {
        const Button& before = m_buttons[i];
        if (before.role != Role::Adornment && kindOf(before) != ButtonKind::Separator)
            ++slot;
    }
    if (!m_tooltips || slot >= m_tooltipCount || !m_tooltips[slot])
        return std::nullopt;
    return std::u16string(m_tooltips[slot]);
}

// Takes a snapshot of the bar. Rectangles are current, because the layout is settled first, but
// the copy does not follow later changes.
BarView ToolbarWindow::describe()
{
    ensureLayout();
    BarView view;
    view.rows = m_rows;
    view.height = height();
    RECT client {};
    GetClientRect(m_window, &client);
    view.width = client.right - client.left;
    view.buttonWidth = m_buttonWidth;
    view.buttonHeight = m_buttonHeight;
    view.imageList = m_imageList;
    view.ownImageList = m_ownImageList;
    view.visible = IsWindowVisible(m_window) != FALSE;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const Button& button = m_buttons[i];
        ButtonView out;
        out.id = button.id;
        out.kind = kindOf(button);
        out.state = button.state;
        out.style = button.style;
        out.image = button.image;
        out.x = button.rect.left;
        out.y = button.rect.top;
        out.w = button.rect.right - button.rect.left;
        out.h = button.rect.bottom - button.rect.top;
        out.wrap = (button.state & TBSTATE_WRAP) != 0;
        out.hidden = (button.state & TBSTATE_HIDDEN) != 0;
        out.spacer = button.role == Role::Spacer;
        out.tooltip = tooltipOf(i);
        out.drawnWith = button.drawnWith;
        // The placeholder can outlive its box, so a destroyed box is given as null instead of a
        // dead handle.
        if (button.role == Role::Combo)
            out.combo = IsWindow(button.combo) ? button.combo : nullptr;
        if (button.role == Role::MenuBar) {
            std::vector<MenuItemCopy> items;
            // For a destroyed menu both the handle and the captions stay empty.
            if (CopyMenuItems(button.menu, items)) {
                out.menu = button.menu;
                for (const MenuItemCopy& item : items) {
                    if (!(item.flags & MF_SEPARATOR))
                        out.captions.push_back(item.text);
                }
            }
        }
        view.buttons.push_back(std::move(out));
    }
    return view;
}

// The middle of a button, as a place to tap: a rectangle from 24,0 to 48,23 gives 36,11. False for
// an unknown or hidden button and for one without width, as none of these can be hit.
bool ToolbarWindow::buttonCentre(int id, POINT& point)
{
    ensureLayout();
    int index = indexOf(id);
    if (index < 0)
        return false;
    const Button& button = m_buttons[static_cast<size_t>(index)];
    if ((button.state & TBSTATE_HIDDEN) || button.rect.right <= button.rect.left)
        return false;
    point = POINT { (button.rect.left + button.rect.right) / 2, (button.rect.top + button.rect.bottom) / 2 };
    return true;
}

// Plays one tap: a press, or a double tap's second press, and then the lift. The window that gets
// them is worked out for each message anew.
bool ToolbarWindow::tapPoint(POINT point, bool twice)
{
    HWND bar = m_window;
    RECT client {};
    GetClientRect(bar, &client);
    ensureLayout();
    RECT content = client;
    // Three rows of 24 need 72; in a window 24 high, a tap at y = 50 on the third row must still
    // reach the bar.
    content.bottom = std::max<LONG>(content.bottom, height());
    // The pen goes where the device sends it: to the window holding it (a
    // dropped list), else to the window under it, in that window's own
    // client coordinates.
    auto target = [&]() -> HWND {
        if (HWND held = GetCapture())
            return held;
        POINT screen = point;
        ClientToScreen(bar, &screen);
        HWND under = CeWindowAtPoint(screen);
        // Walking up the parents accepts the bar and what lies inside it, such as a combo box. The
        // window found under the pen gets the message, not the bar.
        for (HWND w = under; w; w = GetParent(w)) {
            if (w == bar)
                return under;
        }
        // The rows may reach below a bar window made lower than they are.
        return Contains(content, point) ? bar : nullptr;
    };
    auto deliver = [&](UINT message, WPARAM flags) -> bool {
        HWND to = target();
        if (!to)
            return false;
        POINT local = point;
        // The same spot expressed in the receiver's coordinates. It may turn negative, which the
        // 16-bit halves of the LPARAM carry and PointOf() restores.
        MapWindowPoints(bar, to, &local, 1);
        return CeSendInput(to, message, flags, MAKELPARAM(static_cast<WORD>(local.x), static_cast<WORD>(local.y)))
            != FALSE;
    };
    if (!deliver(twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, MK_LBUTTON))
        return false;
    // The press may have destroyed the bar. It counts as delivered in either case, so the answer
    // to the lift is not looked at.
    if (IsWindow(bar))
        (void)deliver(WM_LBUTTONUP, 0);
    return true;
}

// Follows the captions from the bar's menu down through its pop-ups and sends the last one's
// command to the parent. Nothing is sent unless the whole path holds.
bool ToolbarWindow::chooseMenu(int menuBarId, const std::vector<std::u16string>& captions)
{
    int index = -1;
    // The role is compared as well, so indexOf() will not do: a new combo box placeholder or the
    // spacer also has identifier 0 and might come first.
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i].role == Role::MenuBar && m_buttons[i].id == menuBarId) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0 || captions.empty() || !CeTakesInput(m_window))
        return false;
    const Button& button = m_buttons[static_cast<size_t>(index)];
    if ((button.state & TBSTATE_HIDDEN) || !(button.state & TBSTATE_ENABLED))
        return false;
    HMENU menu = button.menu;
    for (size_t step = 0; step < captions.size(); ++step) {
        std::vector<MenuItemCopy> items;
        if (!CopyMenuItems(menu, items))
            return false;
        // Points into this turn's copy of the items, so what the next turn needs, the pop-up's
        // handle, is taken out before it ends.
        const MenuItemCopy* found = nullptr;
        for (const MenuItemCopy& item : items) {
            if (!(item.flags & MF_SEPARATOR) && item.text == captions[step]) {
                found = &item;
                break;
            }
        }
        // Runs when no caption matched exactly. With "open" and "Open" in one menu, asking for
        // "Open" thus gets the second, not the first.
        for (size_t i = 0; !found && i < items.size(); ++i) {
            if (!(items[i].flags & MF_SEPARATOR) && CompareNoCase(items[i].text, captions[step]) == 0)
                found = &items[i];
        }
        // A greyed match ends the search; a later item with the same caption is not tried.
        if (!found || (found->flags & (MF_GRAYED | MF_DISABLED)))
            return false;
        bool last = step + 1 == captions.size();
        if (!last) {
            if (!found->popup)
                return false;
            menu = found->popup;
            continue;
        }
        // The path stops at a pop-up, which opens a menu and has no command to send.
        if (found->flags & MF_POPUP)
            return false;
        HWND parent = GetParent(m_window);
        if (!parent)
            return false;
        // A menu command has lParam 0, whereas a button's command carries the bar's window; a
        // parent can tell them apart by this.
        SendMessage(parent, WM_COMMAND, MAKEWPARAM(found->id, 0), 0);
        return true;
    }
    return false;
}

// Releases what the bar owns when its window goes: the menus of its menu bar buttons and the image
// list it made for its adornments.
void ToolbarWindow::destroyOwned()
{
    for (const Button& button : m_buttons) {
        if (button.role == Role::MenuBar)
            DestroyMenu(button.menu);
    }
    m_buttons.clear();
    idsChanged();
    if (m_ownImageList) {
        ImageList_Destroy(m_ownImageList);
        // A current list that is not the bar's own came from the program and is not destroyed
        // here.
        if (m_imageList == m_ownImageList)
            m_imageList = nullptr;
        m_ownImageList = nullptr;
    }
    // The array belongs to the program; the bar merely forgets it.
    m_tooltips = nullptr;
    m_tooltipCount = 0;
}

LRESULT ToolbarWindow::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        // Stored at creation, as layout, painting and notifications reach the window through this
        // member.
        m_window = window;
        return DefWindowProc(window, message, wParam, lParam);
    case WM_DESTROY:
        destroyOwned();
        return 0;
    case WM_PAINT:
        paint();
        return 0;
    case WM_SIZE:
        // The layout is only marked old here; the next paint or read works it out.
        m_layoutValid = false;
        if (!m_painting)
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_COMMAND:
        // Commands of the bar's children (its combo boxes) go on to its
        // parent unchanged.
        if (HWND parent = GetParent(window))
            return SendMessage(parent, WM_COMMAND, wParam, lParam);
        return 0;
    case WM_LBUTTONDOWN:
        penDown(PointOf(lParam));
        return 0;
    case WM_LBUTTONUP:
        penUp(PointOf(lParam));
        return 0;
    case WM_LBUTTONDBLCLK:
        doubleTap(PointOf(lParam));
        return 0;

    case TB_INSERTBUTTON:
        return insertButtons(static_cast<int>(wParam), reinterpret_cast<const TBBUTTON*>(lParam), 1) ? TRUE : FALSE;
    case TB_ADDBUTTONS:
        return insertButtons(-1, reinterpret_cast<const TBBUTTON*>(lParam), static_cast<int>(wParam)) ? TRUE
                                                                                                     : FALSE;
    case TB_DELETEBUTTON:
        return deleteButton(static_cast<int>(wParam)) ? TRUE : FALSE;
    case TB_GETBUTTON: {
        auto* out = reinterpret_cast<TBBUTTON*>(lParam);
        int index = static_cast<int>(wParam);
        if (!out || index < 0 || static_cast<size_t>(index) >= m_buttons.size())
            return FALSE;
        fillButton(m_buttons[static_cast<size_t>(index)], *out);
        return TRUE;
    }
    case TB_BUTTONCOUNT:
        return static_cast<LRESULT>(m_buttons.size());
    case TB_COMMANDTOINDEX:
        return indexOf(static_cast<int>(wParam));
    case TB_GETSTATE: {
        int index = indexOf(static_cast<int>(wParam));
        return index < 0 ? -1 : m_buttons[static_cast<size_t>(index)].state;
    }
    case TB_SETSTATE: {
        int index = indexOf(static_cast<int>(wParam));
        if (index < 0)
            return FALSE;
        // Replaces the whole state: sending TBSTATE_PRESSED alone also disables the button.
        // TB_ENABLEBUTTON and its kin change one bit.
        m_buttons[static_cast<size_t>(index)].state = static_cast<BYTE>(LOWORD(lParam));
        changed();
        return TRUE;
    }
    case TB_ENABLEBUTTON:
        return setStateBit(wParam, TBSTATE_ENABLED, LOWORD(lParam) != 0);
    case TB_CHECKBUTTON:
        return setStateBit(wParam, TBSTATE_CHECKED, LOWORD(lParam) != 0);
    case TB_PRESSBUTTON:
        return setStateBit(wParam, TBSTATE_PRESSED, LOWORD(lParam) != 0);
    case TB_HIDEBUTTON:
        return setStateBit(wParam, TBSTATE_HIDDEN, LOWORD(lParam) != 0);
    case TB_INDETERMINATE:
        return setStateBit(wParam, TBSTATE_INDETERMINATE, LOWORD(lParam) != 0);
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED:
    case TB_ISBUTTONPRESSED:
    case TB_ISBUTTONHIDDEN:
    case TB_ISBUTTONINDETERMINATE: {
        static constexpr BYTE kBits[] = { TBSTATE_ENABLED, TBSTATE_CHECKED, TBSTATE_PRESSED, TBSTATE_HIDDEN,
            TBSTATE_INDETERMINATE };
        int index = indexOf(static_cast<int>(wParam));
        if (index < 0)
            return 0;
        // The five messages are numbered in a row, so the difference picks the bit and kBits must
        // keep their order. The answer is the bit itself, not 1: an enabled button gives 4, a
        // hidden one 8.
        return m_buttons[static_cast<size_t>(index)].state & kBits[message - TB_ISBUTTONENABLED];
    }
    case TB_SETCMDID: {
        int index = static_cast<int>(wParam);
        if (index < 0 || static_cast<size_t>(index) >= m_buttons.size())
            return FALSE;
        // Addressed by position, since new placeholders share the identifier 0 and could not be
        // told apart by it.
        m_buttons[static_cast<size_t>(index)].id = static_cast<int>(lParam);
        idsChanged();
        return TRUE;
    }
    case TB_GETRECT:
    case TB_GETITEMRECT: {
        auto* rect = reinterpret_cast<RECT*>(lParam);
        // TB_GETRECT names the button by identifier, TB_GETITEMRECT by position; the rest is
        // common to both.
        int index = message == TB_GETRECT ? indexOf(static_cast<int>(wParam)) : static_cast<int>(wParam);
        if (!rect || index < 0 || static_cast<size_t>(index) >= m_buttons.size())
            return FALSE;
        ensureLayout();
        const Button& button = m_buttons[static_cast<size_t>(index)];
        // A hidden combo box's placeholder has no place, as a hidden button.
        if ((button.state & TBSTATE_HIDDEN) || (button.role == Role::Combo && !button.comboShown))
            return FALSE;
        *rect = button.rect;
        return TRUE;
    }
    case TB_GETBUTTONSIZE:
        return MAKELONG(m_buttonWidth, m_buttonHeight);
    case TB_SETBUTTONSIZE: {
        int cx = LOWORD(lParam), cy = HIWORD(lParam);
        // A zero half restores the default for that measure: 0 by 30 gives the default width and a
        // height of 30.
        m_buttonWidth = cx > 0 ? cx : CE_TOOLBAR_BUTTON_WIDTH;
        m_buttonHeight = cy > 0 ? cy : CE_TOOLBAR_BUTTON_HEIGHT;
        changed();
        return TRUE;
    }
    case TB_GETROWS:
        ensureLayout();
        return m_rows;
    case TB_SETIMAGELIST: {
        HIMAGELIST previous = m_imageList;
        m_imageList = reinterpret_cast<HIMAGELIST>(lParam);
        // A parent may switch lists per button while the bar paints; a repaint for that would
        // start the next round of switching.
        if (previous != m_imageList && !m_painting)
            InvalidateRect(window, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(previous);
    }
    case TB_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(m_imageList);
    case TB_GETBUTTONINFO:
        return getButtonInfo(wParam, reinterpret_cast<LPTBBUTTONINFO>(lParam));
    case TB_SETBUTTONINFO:
        return setButtonInfo(wParam, reinterpret_cast<const TBBUTTONINFO*>(lParam));
    case TB_HITTEST: {
        auto* point = reinterpret_cast<POINT*>(lParam);
        return point ? hitTest(*point) : -1;
    }
    case TB_SETTOOLTIPS:
        // The bar keeps the pointer and reads the texts later, so the array and its strings must
        // stay in place until another array or null is set.
        m_tooltips = reinterpret_cast<LPWSTR*>(lParam);
        // Capped so that a huge count stays positive as an int; without the cap 0xFFFFFFFF would
        // become -1 and hide the tooltips.
        m_tooltipCount = m_tooltips ? static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFF)) : 0;
        return TRUE;
    case TB_BUTTONSTRUCTSIZE:
    case TB_AUTOSIZE:
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

} // namespace ce::commctrl
