// Finding what a host.ui call acts on: the command bar of a control on the
// form, and the bar button of an item object.
#include "container/Utf.h"
#include "ui/HostUi.h"

#include <string>

namespace ce::host {

namespace {

// Late-bound calls on an object of unknown kind. Error information the
// object leaves is cleared: these are the host's own look-ups.
HRESULT Call(IDispatch* object, const char16_t* name, WORD flags, VARIANT* args, UINT argCount, VARIANT* result)
{
    DISPID id = DISPID_UNKNOWN;
    // GetIDsOfNames takes an array of non-const strings, so the name is copied into a buffer of
    // its own that lives until the call returns.
    std::u16string wide(name);
    LPOLESTR names[1] = { wide.data() };
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;
    // A property put has to pass its new value as the named argument DISPID_PROPERTYPUT, or Invoke
    // implementations commonly turn the call down. Gets and method calls send only positional
    // arguments.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params {};
    params.rgvarg = args;
    params.cArgs = argCount;
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    UINT argErr = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, &argErr);
    SetErrorInfo(0, nullptr);
    return hr;
}

// Converts whatever number type the property returns to VT_I4, so a VT_I2 of 3 arrives as 3. *out
// is written only on success; callers may rely on their own starting value otherwise.
bool GetInteger(IDispatch* object, const char16_t* name, LONG* out)
{
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Call(object, name, DISPATCH_PROPERTYGET, nullptr, 0, &result);
    if (SUCCEEDED(hr))
        hr = VariantChangeType(&result, &result, 0, VT_I4);
    bool ok = SUCCEEDED(hr) && result.vt == VT_I4;
    if (ok)
        *out = result.lVal;
    VariantClear(&result);
    return ok;
}

// Takes only a real BSTR, with no conversion. A null BSTR is a valid empty string, and
// SysStringLen keeps text after an embedded null character.
bool GetText(IDispatch* object, const char16_t* name, std::u16string* out)
{
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Call(object, name, DISPATCH_PROPERTYGET, nullptr, 0, &result);
    bool ok = SUCCEEDED(hr) && result.vt == VT_BSTR;
    if (ok)
        *out = result.bstrVal ? std::u16string(result.bstrVal, SysStringLen(result.bstrVal)) : std::u16string();
    VariantClear(&result);
    return ok;
}

// The BSTR stays this function's own: the caller of Invoke frees its input arguments, so it is
// cleared whether or not the put succeeded.
bool PutText(IDispatch* object, const char16_t* name, const std::u16string& text)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value.bstrVal)
        return false;
    HRESULT hr = Call(object, name, DISPATCH_PROPERTYPUT, &value, 1, nullptr);
    VariantClear(&value);
    return SUCCEEDED(hr);
}

// Strict about VT_BOOL, unlike GetInteger: a property that answers with a number counts as having
// no such flag, and *out stays untouched.
bool GetBoolean(IDispatch* object, const char16_t* name, bool* out)
{
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Call(object, name, DISPATCH_PROPERTYGET, nullptr, 0, &result);
    bool ok = SUCCEEDED(hr) && result.vt == VT_BOOL;
    if (ok)
        *out = result.boolVal != VARIANT_FALSE;
    VariantClear(&result);
    return ok;
}

bool PutBoolean(IDispatch* object, const char16_t* name, bool value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    // An automation true is VARIANT_TRUE, which is -1 and not 1, so a C++ bool must not be stored
    // directly.
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return SUCCEEDED(Call(object, name, DISPATCH_PROPERTYPUT, &v, 1, nullptr));
}

// The control's item collection, or null.
IDispatch* ItemsOf(EmbeddedControl* control)
{
    IDispatch* controlDispatch = nullptr;
    if (FAILED(control->Control()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&controlDispatch))))
        return nullptr;
    VARIANT items;
    VariantInit(&items);
    HRESULT hr = Call(controlDispatch, u"Items", DISPATCH_PROPERTYGET, nullptr, 0, &items);
    controlDispatch->Release();
    // A VT_DISPATCH result may still hold a null pointer, so both the type and the pointer are
    // tested before it is handed on.
    if (FAILED(hr) || items.vt != VT_DISPATCH || !items.pdispVal) {
        VariantClear(&items);
        return nullptr;
    }
    // The VARIANT is not cleared here, because its reference passes to the caller, who must
    // Release it.
    return items.pdispVal;
}

// The number of items the control holds, or -1 when it does not say.
LONG ItemCountOf(EmbeddedControl* control)
{
    IDispatch* items = ItemsOf(control);
    if (!items)
        return -1;
    LONG count = -1;
    if (!GetInteger(items, u"Count", &count))
        count = -1;
    items->Release();
    return count;
}

// The item object at a 1-based position of a control's item collection.
IDispatch* ItemOfControl(EmbeddedControl* control, LONG index)
{
    IDispatch* items = ItemsOf(control);
    if (!items)
        return nullptr;
    VARIANT position;
    VariantInit(&position);
    position.vt = VT_I4;
    position.lVal = index;
    VARIANT item;
    VariantInit(&item);
    // Both flags are given because a collection may offer Item as a method or as a property with
    // an argument.
    HRESULT hr = Call(items, u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &position, 1, &item);
    items->Release();
    if (FAILED(hr) || item.vt != VT_DISPATCH || !item.pdispVal) {
        VariantClear(&item);
        return nullptr;
    }
    // As in ItemsOf, the reference moves out of the VARIANT and the caller must Release it.
    return item.pdispVal;
}

// Compares an item's Kind number with what the bar reports. Kind 0 covers plain buttons and
// separators alike, 1 a combo box and 2 a menu bar. Adornments match no kind, so they can't be
// taken for an item.
bool KindMatches(LONG kind, commctrl::ButtonKind buttonKind)
{
    switch (kind) {
    case 0:
        return buttonKind == commctrl::ButtonKind::Button || buttonKind == commctrl::ButtonKind::Separator;
    case 1:
        return buttonKind == commctrl::ButtonKind::Combo;
    case 2:
        return buttonKind == commctrl::ButtonKind::MenuBar;
    default:
        return false;
    }
}

// Which of several controls the item belongs to: the one whose own item
// at that position shows a marker written through the object.
EmbeddedControl* OwnerByMarker(IDispatch* item, LONG index, const std::vector<ItemButton>& candidates)
{
    // Counting up makes each marker new, so text left in some Note by an earlier call can't match
    // this one.
    static unsigned s_markers = 0;
    std::u16string saved;
    if (!GetText(item, u"Note", &saved))
        return nullptr;
    std::u16string marker = Utf8ToUtf16("ctlhost.ui marker " + std::to_string(++s_markers));
    if (!PutText(item, u"Note", marker))
        return nullptr;
    EmbeddedControl* owner = nullptr;
    int owners = 0;
    for (const ItemButton& candidate : candidates) {
        // The item is fetched again through each candidate control and compared by its Note text,
        // not by pointer. Only an object that shares state with the caller's item shows the
        // marker.
        IDispatch* own = ItemOfControl(candidate.control, index);
        if (!own)
            continue;
        std::u16string note;
        if (GetText(own, u"Note", &note) && note == marker) {
            owner = candidate.control;
            ++owners;
        }
        own->Release();
    }
    // The loop has no early return, so the saved Note is put back whatever the candidates
    // answered.
    PutText(item, u"Note", saved);
    // Two controls showing the marker leave the question open, so that case gives null just like
    // no match.
    return owners == 1 ? owner : nullptr;
}

// What the user sees of each item button: hidden buttons and visible combo
// boxes, by bar.
struct Sight {
    EmbeddedControl* control { nullptr };
    HWND bar { nullptr };
    std::vector<std::pair<int, bool>> shown; // button id, shown
    std::vector<std::pair<HWND, bool>> combos; // combo box window, visible
};

// Returns one Sight per control in the given order, with empty lists where there is no bar. Probe
// depends on this to compare entry i of one snapshot with entry i of the next.
std::vector<Sight> Look(const std::vector<EmbeddedControl*>& controls)
{
    std::vector<Sight> sights;
    for (EmbeddedControl* control : controls) {
        Sight sight;
        sight.control = control;
        sight.bar = CommandBarOf(control);
        std::optional<commctrl::BarView> view = sight.bar ? commctrl::DescribeBar(sight.bar) : std::nullopt;
        if (view) {
            for (const commctrl::ButtonView& button : view->buttons) {
                sight.shown.emplace_back(button.id, !button.hidden);
                // Combo boxes are judged by their window, since that is what Probe compares for
                // kind 1. IsWindowVisible also needs every parent window to be visible.
                if (button.combo)
                    sight.combos.emplace_back(button.combo, IsWindowVisible(button.combo) != FALSE);
            }
        }
        sights.push_back(std::move(sight));
    }
    return sights;
}

// Finds the item's button by what changes on the bars while the item's
// Visible is flipped (and put back): its button is hidden or shown, or its
// combo box window is. Used when the positions of the items on the bars
// cannot be trusted, as when the platform refused some of their buttons.
bool Probe(IDispatch* item, LONG kind, const std::vector<EmbeddedControl*>& controls, ItemButton* out)
{
    bool visible = false;
    if (!GetBoolean(item, u"Visible", &visible))
        return false;
    // The order matters: snapshot, flip, snapshot, put back. Comparing starts only after Visible
    // is restored, so no later return can leave the item flipped.
    std::vector<Sight> before = Look(controls);
    if (!PutBoolean(item, u"Visible", !visible))
        return false;
    std::vector<Sight> after = Look(controls);
    PutBoolean(item, u"Visible", visible);
    // Counts the changes over all bars. If flipping hides button 7 on one bar and nothing else
    // changes, matches is 1 and button 7 is the answer; 0 or 2 changes prove nothing and end in
    // false.
    int matches = 0;
    EmbeddedControl* owner = nullptr;
    HWND ownerBar = nullptr;
    int id = 0;
    HWND combo = nullptr;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (kind == 1) {
            for (const auto& [window, shown] : before[i].combos) {
                for (const auto& [windowAfter, shownAfter] : after[i].combos) {
                    // Entries are paired by window, and below by button id, rather than by
                    // position, so a button added or removed by the flip doesn't shift the
                    // comparison.
                    if (window == windowAfter && shown != shownAfter) {
                        ++matches;
                        owner = before[i].control;
                        ownerBar = before[i].bar;
                        combo = window;
                    }
                }
            }
            continue;
        }
        for (const auto& [buttonId, shown] : before[i].shown) {
            for (const auto& [buttonIdAfter, shownAfter] : after[i].shown) {
                if (buttonId == buttonIdAfter && shown != shownAfter) {
                    ++matches;
                    owner = before[i].control;
                    ownerBar = before[i].bar;
                    id = buttonId;
                }
            }
        }
    }
    if (matches != 1)
        return false;
    // The bar is described again because the snapshots kept only visibility, and the result should
    // show the button after Visible was put back.
    std::optional<commctrl::BarView> view = commctrl::DescribeBar(ownerBar);
    if (!view)
        return false;
    for (const commctrl::ButtonView& button : view->buttons) {
        bool same = kind == 1 ? button.combo == combo : button.id == id;
        if (same && KindMatches(kind, button.kind)) {
            *out = ItemButton { owner, ownerBar, button };
            return true;
        }
    }
    return false;
}

} // namespace

// Null stands for every reason there is no bar: no control, a control no longer alive, a window
// already gone, or none found. Callers need only this one test.
HWND CommandBarOf(EmbeddedControl* control)
{
    if (!control || !control->IsAlive())
        return nullptr;
    HWND window = control->ControlWindow();
    if (!window || !IsWindow(window))
        return nullptr;
    return commctrl::FindCommandBar(window);
}

// Gives the control's rectangle in the form's client coordinates. With the client origin at screen
// (100, 50), a window whose corner is at (120, 80) yields (20, 30). Without a form the values stay
// in screen coordinates, and without a usable window the control's PositionRect is used.
RECT FormRectOf(EmbeddedControl* control)
{
    HWND window = control->ControlWindow();
    RECT r {};
    if (window && GetWindowRect(window, &r)) {
        POINT corners[2] = { { r.left, r.top }, { r.right, r.bottom } };
        HWND form = control->Site() ? control->Site()->Form() : nullptr;
        if (form) {
            ScreenToClient(form, &corners[0]);
            ScreenToClient(form, &corners[1]);
        }
        return RECT { corners[0].x, corners[0].y, corners[1].x, corners[1].y };
    }
    return control->PositionRect();
}

// Tries the cheapest proof first: position and kind, then a marker in Note, then flipping Visible.
// *out is written only on success. On failure hr and description are filled in, while
// error->member is left to the caller.
bool ResolveItem(IDispatch* item, ItemButton* out, CallError* error)
{
    LONG index = 0;
    LONG kind = 0;
    if (!item || !GetInteger(item, u"Index", &index) || !GetInteger(item, u"Kind", &kind)) {
        error->hr = E_INVALIDARG;
        error->description = "not an item object of a command bar (it has no Index and Kind)";
        return false;
    }
    // The item at Index is the bar button at Index - 1 as long as every item
    // of the control has its button on the bar.
    std::vector<ItemButton> candidates;
    std::vector<EmbeddedControl*> bars;
    // Set when some bar has a different number of buttons than its control has items. Even a
    // single candidate from another bar is then not accepted, since the skipped bar may be the
    // real owner.
    bool incomplete = false;
    for (EmbeddedControl* control : Container().controls) {
        HWND bar = CommandBarOf(control);
        if (!bar)
            continue;
        std::optional<commctrl::BarView> view = commctrl::DescribeBar(bar);
        if (!view)
            continue;
        // Added before the count is compared, so that Probe also searches the bars whose positions
        // are not used.
        bars.push_back(control);
        size_t itemButtons = 0;
        for (const commctrl::ButtonView& button : view->buttons) {
            // Adornments and spacers belong to no item. Three items, a spacer and one adornment
            // make five buttons but itemButtons 3: Index 3 reads buttons[2], and Index 4 is out of
            // range.
            if (button.kind != commctrl::ButtonKind::Adornment && !button.spacer)
                ++itemButtons;
        }
        LONG count = ItemCountOf(control);
        // A count of -1 means the control did not say; its positions are then used as they are.
        if (count >= 0 && static_cast<size_t>(count) != itemButtons) {
            incomplete = true;
            continue;
        }
        if (index < 1 || static_cast<size_t>(index) > itemButtons)
            continue;
        const commctrl::ButtonView& button = view->buttons[static_cast<size_t>(index - 1)];
        if (KindMatches(kind, button.kind))
            candidates.push_back(ItemButton { control, bar, button });
    }
    if (!incomplete && candidates.size() == 1) {
        *out = candidates.front();
        return true;
    }
    if (!incomplete && candidates.size() > 1) {
        // A null owner matches no candidate, because a control has to be non-null to have a bar.
        // The search then goes on to Probe.
        EmbeddedControl* owner = OwnerByMarker(item, index, candidates);
        for (const ItemButton& candidate : candidates) {
            if (candidate.control == owner) {
                *out = candidate;
                return true;
            }
        }
    }
    // With complete bars and no candidate, Probe is not called, so a plain mismatch fails without
    // touching the item.
    if ((incomplete || candidates.size() > 1) && Probe(item, kind, bars, out))
        return true;
    error->hr = E_INVALIDARG;
    if (candidates.size() > 1)
        error->description = "the item's command bar cannot be told apart from the others on the form";
    else
        error->description = "no command bar on the form has an item of kind " + std::to_string(kind)
            + " at position " + std::to_string(index);
    return false;
}

// Accepts only objects that carry a live site. If CheckLiveObject reports failure, null is
// returned without pushing a second error; a missing or dead site pushes its own.
EmbeddedControl* CheckUiControl(lua_State* L, int idx, const char* member)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, idx, member, &failed);
    if (failed)
        return nullptr;
    if (!ref->site || !ref->site->IsAlive()) {
        PushError(L, CallError { E_INVALIDARG, "not a control on the form (made by host.create)", "", member });
        return nullptr;
    }
    return ref->site;
}

// Builds on CheckUiControl and adds the demand for a command bar. On success *bar is non-null; on
// null the caller should return its failure at once.
EmbeddedControl* CheckBarControl(lua_State* L, int idx, const char* member, HWND* bar)
{
    EmbeddedControl* control = CheckUiControl(L, idx, member);
    if (!control)
        return nullptr;
    *bar = CommandBarOf(control);
    if (!*bar) {
        PushError(L, CallError { E_INVALIDARG, "the control has no command bar", "", member });
        return nullptr;
    }
    return control;
}

bool CheckItem(lua_State* L, int idx, const char* member, ItemButton* out)
{
    bool failed = false;
    ObjectRef* ref = CheckLiveObject(L, idx, member, &failed);
    if (failed)
        return false;
    CallError error;
    // Set up front because ResolveItem fills in only hr and description.
    error.member = member;
    if (!ref->dispatch) {
        error.hr = E_INVALIDARG;
        error.description = "not an item object of a command bar (it has no IDispatch)";
        PushError(L, error);
        return false;
    }
    if (!ResolveItem(ref->dispatch, out, &error)) {
        PushError(L, error);
        return false;
    }
    return true;
}

} // namespace ce::host
