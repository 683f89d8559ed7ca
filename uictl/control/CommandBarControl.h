// CommandBarControl: the ActiveX control of uictl. It places one platform
// command bar in its container: toolbar buttons, combo boxes and menu bars
// (the items), followed by the close, help and OK adornment buttons.
//
//     ce::ComObject<ce::CommandBarControl>* control = nullptr;
//     ce::ComObject<ce::CommandBarControl>::CreateInstance(&control);
//     ... embed it (SetClientSite, DoVerb) ...
//     ce::CommandBarItem* button = control->AddItem(0, key);   // a button at the end
//     control->Relayout();
//
// The control owns the item records in bar order and the tooltip table the
// bar reads its texts from; the item at list position p is the bar button at
// position p. Its height always follows the bar's rows: SetObjectRects and
// SetExtent keep the container's width and replace its height by the bar's.
//
// Automation objects borrow the control, its bar and its records; they
// watch Life() of the control and of each record, both cleared before the
// things they guard go away.
//
// Thread safety: everything runs on the thread that owns the control
// window. The object lock (the control's critical section) is held while
// events are fired and while sinks connect or disconnect, so a sink may call
// back into the control from the firing thread.
#pragma once

#include "comlib/ClassInfo.h"
#include "comlib/ConnectionPoint.h"
#include "comlib/Control.h"
#include "comlib/ErrorReport.h"
#include "control/BarWindow.h"
#include "control/CommandBarInterfaces.h"
#include "items/CommandBarItem.h"
#include "items/LifeToken.h"
#include "menus/MenuLevel.h"
#include "oleaut/Dispatch.h"

#include <memory>
#include <vector>

namespace ce {

class ButtonItem;
class ComboBoxItem;
class MenuEntry;

// The adornment request made whenever a bar is built.
inline constexpr DWORD FULL_ADORNMENTS = 0xF00B;

class CommandBarControl : public Control<CommandBarControl>,
                          public DispatchImpl<ICommandBarControl, &kICommandBarControl>,
                          public SupportErrorInfoImpl<&IID_ICommandBarControl>,
                          public ConnectionPointContainer,
                          public ProvideClassInfo2Impl<&kCommandBarControlClass>,
                          public MenuBarOwner {
public:
    static constexpr InterfaceEntry kInterfaces[] = {
        InterfaceEntryFor<CommandBarControl, ICommandBarControl>(IID_ICommandBarControl),
        InterfaceEntryFor<CommandBarControl, IDispatch, ICommandBarControl>(IID_IDispatch),
        InterfaceEntryFor<CommandBarControl, ISupportErrorInfo>(IID_ISupportErrorInfo),
        InterfaceEntryFor<CommandBarControl, IConnectionPointContainer>(IID_IConnectionPointContainer),
        InterfaceEntryFor<CommandBarControl, IProvideClassInfo, IProvideClassInfo2>(IID_IProvideClassInfo),
        InterfaceEntryFor<CommandBarControl, IProvideClassInfo2>(IID_IProvideClassInfo2),
        CE_CONTROL_INTERFACE_ENTRIES(CommandBarControl),
    };
    // The persisted properties, in the order they are saved. Enabled is
    // saved as what the window does, under a name of its own: states of
    // earlier builds hold "Enabled", which read false for every control
    // never given Enabled := true although such a control took input. Their
    // "Enabled" is skipped, so they load with the control taking input
    // (or, loaded into an existing control, leave it as it is).
    static constexpr PropertyEntry kProperties[] = {
        { u"CloseAdornment", DISPID_CB_CLOSEADORNMENT, VT_BOOL },
        { u"ExtraAdornments", DISPID_CB_EXTRAADORNMENTS, VT_BOOL },
        { u"HelpOkAdornments", DISPID_CB_HELPOKADORNMENTS, VT_BOOL },
        { u"WindowEnabled", DISPID_CB_ENABLED, VT_BOOL },
    };
    static const CLSID& ClassId() { return CLSID_CommandBarControl; }

    CE_BEGIN_MSG_MAP(CommandBarControl)
        CE_CHAIN_MSG_MAP(Control<CommandBarControl>)
        CE_MESSAGE_HANDLER(WM_COMMAND, OnCommand)
        CE_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        CE_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        CE_MESSAGE_HANDLER(WM_CLOSE, OnCloseMessage)
        CE_MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
        CE_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnMouseMessage)
        CE_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMessage)
        CE_MESSAGE_HANDLER(WM_LBUTTONUP, OnMouseMessage)
        CE_MESSAGE_HANDLER(WM_SIZE, OnSize)
        CE_MESSAGE_HANDLER(WM_HELP, OnHelpMessage)
        CE_MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    // The bar's own messages pass through here and go on to its procedure.
    CE_ALT_MSG_MAP(1)
    CE_END_MSG_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    // Items, in bar order; positions are 0-based.
    int ItemCount() const { return static_cast<int>(m_items.size()); }
    CommandBarItem* ItemAt(int position) const;
    int IndexOf(const CommandBarItem* item) const;
    // The first item whose command identifier is the low 16 bits of id.
    CommandBarItem* FindItemByCommandId(UINT id) const;
    // The first item whose key is present and equal to key (KeysEqual);
    // null for an absent key.
    CommandBarItem* FindItemByKey(BSTR key) const;
    // The first menu entry with this identifier in the menu bars, in bar order.
    MenuEntry* FindMenuEntry(UINT id) const;
    // Makes a record of the kind (0 button, 1 combo box, 2 menu bar), opens
    // its tooltip slot and puts it at the end of the bar. Null for another
    // kind or when memory runs out for the record, its tooltip text or a
    // larger tooltip table; nothing has changed then. The record stays in
    // the list even when the bar refuses it.
    CommandBarItem* AddItem(LONG kind, BSTR key);
    // Takes the item off the bar and destroys its record; tooltips stay.
    void DeleteItem(int position);
    // Deletes the bar button of the item: the one at its list position when
    // that carries the item's identifier, else the first that does. After a
    // refused insertion the bar holds fewer buttons than the list, and the
    // button at the item's position is another's (the spacer, an
    // adornment); none is deleted then.
    void DeleteItemButton(const CommandBarItem* item);
    // Removes every item and builds an empty bar again. Error 7 when no new
    // bar or not its adornments could be had: the list is empty then and a
    // later call builds the bar again (EnsureBar).
    HRESULT ClearItems();
    // While the control window exists, makes the bar when it has none (a
    // failed rebuild left it without), with the items and adornments, as
    // the window's creation does. False when the bar is still missing.
    bool EnsureBar();
    // True when the bar holds the adornments the flags ask for.
    bool AdornmentsMatchFlags() const;
    bool InsertButton(ButtonItem* item);
    bool RefreshButton(ButtonItem* item);
    bool InsertComboBox(ComboBoxItem* item);
    bool InsertMenuBar(MenuBarItem* item);
    bool RefreshMenuBar(MenuBarItem* item) override;
    // The control's own pool of command identifiers for its items and menu
    // entries.
    std::shared_ptr<CommandIdPool> CommandIds() const override { return m_ids; }

    // Tooltip table.
    int TooltipSlot(int position) const;
    // Stores a copy of text (null: an empty text) in the slot of the item at
    // position; E_OUTOFMEMORY keeps the old text, E_INVALIDARG for a
    // position without a slot in the table.
    HRESULT SetTooltip(int position, const WCHAR* text);
    // The text in the slot, still owned by the control; null when none.
    const WCHAR* GetTooltip(int position) const;
    // Opens an empty slot for the item at position; false when memory ran out
    // (nothing changed then).
    bool InsertTooltipSlot(int position);
    void RemoveTooltipSlot(int position);
    // Enlarges the table by n entries and gives it to the bar again; false
    // when memory ran out (nothing changed then).
    bool GrowTooltips(int n);
    int TooltipCapacity() const { return m_tooltipCapacity; }
    int TooltipCount() const { return m_tooltipCount; }
    LPWSTR* Tooltips() const { return m_tooltips; }

    // Layout.
    void Relayout();
    void WrapRows();
    // False when the bar refused the request; it keeps the adornments it
    // held then.
    bool UpdateAdornments();
    int AdornmentsWidth() const;
    int BarHeight() const;
    DWORD AdornmentFlags() const;

    BarWindow& Bar() { return m_bar; }
    const BarWindow& Bar() const { return m_bar; }
    HIMAGELIST ImageList() const { return m_imageList; }
    HIMAGELIST BarImageList() const { return m_barImageList; }
    LifeToken& Life() { return m_life; }

    // Event firing: every connected sink in connection order, under the
    // object lock. The caller keeps its reference to an object argument.
    void FireButtonPressed(IDispatch* button);
    void FireComboEdited(IDispatch* comboBox);
    void FireComboSelected(IDispatch* comboBox);
    void FireMenuEntryChosen(IDispatch* entry);
    void FireOkPressed();
    void FireHelpPressed();
    void FireClick();
    void FireDblClick();
    void FireMouseDown(INT button, INT shift, float x, float y);
    void FireMouseMove(INT button, INT shift, float x, float y);
    void FireMouseUp(INT button, INT shift, float x, float y);
    ConnectionPoint& Events() { return m_events; }

    // ICommandBarControl.
    HRESULT get_CloseAdornment(VARIANT_BOOL* value) override;
    HRESULT put_CloseAdornment(VARIANT_BOOL value) override;
    HRESULT get_ExtraAdornments(VARIANT_BOOL* value) override;
    HRESULT put_ExtraAdornments(VARIANT_BOOL value) override;
    HRESULT get_HelpOkAdornments(VARIANT_BOOL* value) override;
    HRESULT put_HelpOkAdornments(VARIANT_BOOL value) override;
    HRESULT get_Enabled(VARIANT_BOOL* value) override;
    HRESULT put_Enabled(VARIANT_BOOL value) override;
    HRESULT get_ImageList(LONG* value) override;
    HRESULT put_ImageList(LONG value) override;
    HRESULT get_Items(IDispatch** value) override;
    HRESULT get_Height(SHORT* value) override;

    // Overrides of the embedding interfaces.
    HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
    HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT TranslateAccelerator(LPMSG lpmsg) override;
    // The control fires its events whatever the container asks.
    HRESULT FreezeEvents(BOOL bFreeze) override;

    // Test hook: after `succeeding` more allocations of tooltip texts and
    // tables, the next one fails (once); -1 turns it off. Tests reach those
    // paths this way without failing the record's own allocations.
    static void FailTooltipAllocation(int succeeding);

    // The reporter of the control's failures: string resource n, result
    // 0x800A0000 + n.
    HRESULT ReportError(UINT n) const;

protected:
    CommandBarControl();
    ~CommandBarControl();

    LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnSize(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
    // The window was enabled or disabled, by put Enabled or by anyone else:
    // the stored value follows it.
    LRESULT OnEnable(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
    // Bar commands, notifications and pen input (BarCommands.cpp).
    LRESULT OnCommand(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnNotify(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnCloseMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnMouseMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnHelpMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);

private:
    // Puts a record on the bar by its kind.
    bool InsertByKind(CommandBarItem* item);
    // Fires MenuEntryChosen for the first menu entry with the identifier, in
    // bar order; false when no menu bar holds one.
    bool FireMenuCommand(WORD id);
    // Destroys every record (borrowers first learn that they are gone).
    void DestroyItems();
    void FreeTooltipTexts();
    HRESULT PutAdornmentFlag(BYTE& flag, VARIANT_BOOL value);
    // The bar's set-up after it was made: tooltips, adornments and their
    // image list, the items, the layout. False when the adornments failed.
    bool BuildBar();
    void Fire(DISPID id, const VARIANT* args, UINT count);
    void FireMouse(DISPID id, INT button, INT shift, float x, float y);

    std::shared_ptr<CommandIdPool> m_ids;
    // What Enabled reads while there is no window, and what a new window
    // is made with: a new control takes input.
    LONG m_enabled { 1 };
    BYTE m_extraAdornments { 1 };
    BYTE m_helpOkAdornments { 1 };
    BYTE m_closeAdornment { 1 };
    HIMAGELIST m_imageList { nullptr };
    HIMAGELIST m_barImageList { nullptr };
    BarWindow m_bar { this, 1 };
    std::vector<std::unique_ptr<CommandBarItem>> m_items;
    LPWSTR* m_tooltips { nullptr };
    int m_tooltipCapacity { 0 };
    int m_tooltipCount { 0 };
    // Guards the layout round trip through the container against a site
    // that never agrees.
    int m_relayoutDepth { 0 };
    ConnectionPoint m_events { *this, DIID_ICommandBarControlEvents };
    LifeToken m_life;
};

} // namespace ce
