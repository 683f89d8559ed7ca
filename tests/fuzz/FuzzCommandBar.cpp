// Fuzzes the command bar control's automation surface on a live control
// embedded on a form, the item, combo box, menu bar and menu entry objects
// it hands out, and the user on the bar: taps on buttons, points and
// adornments, menu choices, combo box picks and typing, the pen on combo
// boxes and their dropped lists and keys sent to them, and requests the
// platform refuses, with a sink connected that may hold the objects events
// carry or clear the bar from inside an event.
#include "DispatchDriver.h"
#include "control/CommandBarInterfaces.h"

#include "commctrl/Introspect.h"

#include <cstdio>
#include <cstdlib>

namespace {

using cefuzz::Kind;

constexpr HRESULT ControlError(unsigned n)
{
    return static_cast<HRESULT>(0x800A0000u + n);
}

// The numbers the objects report through their error information.
constexpr HRESULT kNoWrapper = ControlError(7);
constexpr HRESULT kRefused = ControlError(380);
constexpr HRESULT kBadPosition = ControlError(35600);
constexpr HRESULT kKeyUsed = ControlError(35602);

// What every object may answer when its allocations fail.
const std::vector<HRESULT> kOutOfMemory { E_OUTOFMEMORY };

// What an object answers once its record, its control or its bar is gone.
const std::vector<HRESULT> kLiveness { RPC_E_DISCONNECTED };

// A key or caption argument that is not a text is converted; an object or
// array does not convert.
const std::vector<HRESULT> kTextConversion { DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, DISP_E_BADVARTYPE };

std::vector<HRESULT> Join(std::vector<HRESULT> a, const std::vector<HRESULT>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const cefuzz::ClassRules kCommandBarControl {
    u"ICommandBarControl",
    {
        { u"ImageList", Kind::Get, { kRefused } },
        { u"Items", Kind::Get, {}, { kNoWrapper } },
        // The bar refused the adornments (or could not be made again).
        { u"CloseAdornment", Kind::Put, { kNoWrapper } },
        { u"HelpOkAdornments", Kind::Put, { kNoWrapper } },
        { u"ExtraAdornments", Kind::Put, { kNoWrapper } },
    },
    { kRefused, kNoWrapper },
    {},
    kOutOfMemory,
};

const cefuzz::ClassRules kItemCollection {
    u"IItemCollection",
    {
        { u"Item", Kind::Method, { E_INVALIDARG, E_FAIL }, { kNoWrapper } },
        // Error 7 also when no bar could be made again or no identifier is left.
        { u"Add", Kind::Method, Join({ kKeyUsed, E_INVALIDARG, E_FAIL, kNoWrapper }, kTextConversion) },
        { u"Clear", Kind::Method, { kNoWrapper } },
    },
    { kKeyUsed, kNoWrapper },
    kLiveness,
    kOutOfMemory,
};

const cefuzz::ClassRules kButtonWrapper {
    u"IButtonWrapper",
    {
        { u"Key", Kind::Put, { kKeyUsed } },
        { u"Width", Kind::Put, { kRefused } },
        { u"ImageIndex", Kind::Put, { kRefused } },
    },
    { kKeyUsed, kRefused },
    kLiveness,
    kOutOfMemory,
};

const cefuzz::ClassRules kComboBoxWrapper {
    u"IComboBoxWrapper",
    {
        { u"Key", Kind::Put, { kKeyUsed } },
        { u"Width", Kind::Put, { kRefused } },
        { u"AddText", Kind::Method, { E_INVALIDARG } },
        { u"TextAt", Kind::Get, { E_INVALIDARG } },
        { u"TextAt", Kind::Put, { E_INVALIDARG } },
        { u"Selection", Kind::Put, { E_INVALIDARG } },
        { u"Style", Kind::Put, { E_INVALIDARG } },
    },
    { kKeyUsed, kRefused },
    kLiveness,
    kOutOfMemory,
};

const cefuzz::ClassRules kMenuBarWrapper {
    u"IMenuBarWrapper",
    {
        { u"Key", Kind::Put, { kKeyUsed } },
        { u"Width", Kind::Get, { E_NOTIMPL } },
        { u"Width", Kind::Put, { E_NOTIMPL } },
    },
    { kKeyUsed },
    kLiveness,
    kOutOfMemory,
};

const cefuzz::ClassRules kMenuEntryWrapper {
    u"IMenuEntryWrapper",
    {
        { u"Checked", Kind::Put, { kRefused } },
        { u"Style", Kind::Put, { kRefused } },
        { u"Key", Kind::Put, { kKeyUsed } },
        { u"Parent", Kind::Get, {}, { kNoWrapper } },
    },
    { kRefused, kKeyUsed, kNoWrapper },
    kLiveness,
    kOutOfMemory,
};

const cefuzz::ClassRules kMenuEntryCollection {
    u"IMenuEntryCollection",
    {
        { u"Remove", Kind::Method, { E_INVALIDARG } },
        { u"Item", Kind::Method, { E_INVALIDARG } },
        { u"Add", Kind::Method, Join({ kKeyUsed, kBadPosition, E_INVALIDARG, kNoWrapper }, kTextConversion) },
    },
    { kKeyUsed, kBadPosition, kNoWrapper },
    kLiveness,
    kOutOfMemory,
};

const cefuzz::ClassRules* const kClasses[] = {
    &kCommandBarControl, &kItemCollection, &kButtonWrapper, &kComboBoxWrapper,
    &kMenuBarWrapper, &kMenuEntryWrapper, &kMenuEntryCollection,
};

// CEFUZZ_TRACE=1 names the bar's buttons at each user step and every event,
// which shows what a seed reaches.
bool Tracing()
{
    static const bool tracing = std::getenv("CEFUZZ_TRACE") != nullptr;
    return tracing;
}

// Objects the sink and the container steps hand to the sequence are capped,
// as the sequence's pool is.
constexpr size_t kMaxArrivals = 6;

void Arrive(std::vector<IDispatch*>& arrivals, IDispatch* object)
{
    if (!object)
        return;
    if (arrivals.size() >= kMaxArrivals) {
        object->Release();
        return;
    }
    arrivals.push_back(object);
}

template <typename T>
T* Query(IUnknown* object, REFIID iid)
{
    T* out = nullptr;
    if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return nullptr;
    return out;
}

BSTR NewText(const std::u16string& text)
{
    return SysAllocStringLen(text.data(), UINT(text.size()));
}

// Short texts that the inputs choose among, so that keys and captions meet
// each other and the user's menu paths find them.
const char16_t* const kWords[] = { u"", u"A", u"b", u"File", u"Open", u"open", u"1", u"2", u"Edit", u"-" };

std::u16string ConsumeWord(FuzzedDataProvider& in)
{
    if (in.ConsumeIntegralInRange<int>(0, 5) == 0)
        return cefuzz::ConsumeText(in, 8);
    return in.PickValueInArray(kWords);
}

class Target {
public:
    Target(IDispatch* control, const cefuzz::DriverOptions& options)
        : m_control(control)
        , m_options(options)
    {
    }

    // What a container does between calls of its own choosing: builds the
    // bar through the objects' interfaces, so that sequences reach buttons,
    // combo boxes and menus without having to find every call by chance.
    void ContainerStep(FuzzedDataProvider& in)
    {
        auto* bar = Query<ce::ICommandBarControl>(m_control, ce::IID_ICommandBarControl);
        if (!bar)
            return;
        IDispatch* itemsObject = nullptr;
        HRESULT hr = bar->get_Items(&itemsObject);
        bar->Release();
        cefuzz::Expect(hr == S_OK || hr == E_OUTOFMEMORY || hr == kNoWrapper, "Items answered an unexpected result",
            cefuzz::HexResult(hr));
        auto* items = Query<ce::IItemCollection>(itemsObject, ce::IID_IItemCollection);
        cefuzz::Expect(!itemsObject || items, "the item collection refused its own interface");
        if (!items)
            return;
        if (in.ConsumeIntegralInRange<int>(0, 4) == 0) {
            Arrive(Arrivals(), itemsObject);
            items->Release();
            return;
        }
        itemsObject->Release();
        LONG kind = in.ConsumeIntegralInRange<LONG>(0, 2);
        VARIANT key;
        VariantInit(&key);
        if (in.ConsumeBool()) {
            key.vt = VT_BSTR;
            key.bstrVal = NewText(ConsumeWord(in));
        }
        IDispatch* item = nullptr;
        hr = items->Add(kind, key, &item);
        VariantClear(&key);
        items->Release();
        cefuzz::Expect(hr == S_OK || hr == kKeyUsed || hr == E_INVALIDARG || hr == E_OUTOFMEMORY
                || hr == kNoWrapper || hr == RPC_E_DISCONNECTED,
            "Items.Add answered an unexpected result", cefuzz::HexResult(hr));
        if (!item)
            return;
        if (kind == 1)
            FillCombo(in, item);
        else if (kind == 2)
            FillMenu(in, item);
        Arrive(Arrivals(), item);
    }

    // The user on the bar.
    void UserStep(FuzzedDataProvider& in)
    {
        using namespace ce::commctrl;
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
            RefuseRequests(static_cast<Refusal>(in.ConsumeIntegralInRange<int>(0, 7)), in.ConsumeIntegralInRange<int>(1, 3));
            RequestsRefused();
            return;
        }
        HWND bar = Bar();
        if (!bar)
            return;
        std::optional<BarView> view = DescribeBar(bar);
        if (!view)
            return;
        if (Tracing()) {
            std::fprintf(stderr, "cefuzz: bar of");
            for (const auto& b : view->buttons)
                std::fprintf(stderr, " %s:%d%s", ButtonKindName(b.kind), b.id, b.hidden ? "(hidden)" : "");
            std::fprintf(stderr, "\n");
        }
        switch (in.ConsumeIntegralInRange<int>(0, 10)) {
        case 0:
        case 1:
            TapButton(bar, ButtonId(in, *view));
            break;
        case 2:
            TapPoint(bar, Point(in, *view));
            break;
        case 3:
            DoubleTapButton(bar, ButtonId(in, *view));
            break;
        case 4:
            DoubleTapPoint(bar, Point(in, *view));
            break;
        case 5: {
            // Close posts WM_CLOSE to the form, which then goes away with
            // the control's window while the control and its objects live on.
            int which = in.ConsumeIntegralInRange<int>(0, 7);
            TapAdornment(bar, which < 3 ? Adornment::Ok : which < 6 ? Adornment::Help : Adornment::Close);
            break;
        }
        case 6:
            ChooseFromMenu(in, bar, *view);
            break;
        case 7:
        case 8:
            if (HWND combo = Combo(in, *view)) {
                if (in.ConsumeBool()) {
                    std::optional<ComboView> box = DescribeCombo(combo);
                    int count = box ? int(box->texts.size()) : 0;
                    SelectComboPosition(combo, in.ConsumeIntegralInRange<int>(-1, count + 1));
                } else {
                    TypeIntoCombo(combo, ConsumeWord(in));
                }
            }
            break;
        case 9:
            // The pen on a combo box or its dropped list, as the device
            // delivers it: through the window under the point.
            if (HWND combo = Combo(in, *view))
                TapPoint(bar, ComboPoint(in, combo));
            break;
        case 10:
            // Keys sent to a combo box, as a focused box gets them.
            if (HWND combo = Combo(in, *view))
                SendComboKeys(in, combo);
            break;
        }
        cefuzz::PumpMessages();
    }

    // A point on the box (its field or its arrow), on its dropped list (an
    // entry, or below the last), or just off either, in bar coordinates.
    static POINT ComboPoint(FuzzedDataProvider& in, HWND combo)
    {
        using namespace ce::commctrl;
        std::optional<ComboView> box = DescribeCombo(combo);
        RECT area {};
        GetWindowRect(combo, &area);
        MapWindowPoints(nullptr, GetParent(combo), reinterpret_cast<POINT*>(&area), 2);
        if (box && box->dropped && in.ConsumeBool()) {
            const RECT& list = box->listRect;
            int entries = int(box->texts.size());
            int entry = in.ConsumeIntegralInRange<int>(-1, entries);
            return POINT { list.left + in.ConsumeIntegralInRange<LONG>(-2, list.right - list.left + 2),
                list.top + entry * box->itemHeight + box->itemHeight / 2 };
        }
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            return POINT { area.right - CE_COMBO_ARROW_WIDTH / 2, (area.top + area.bottom) / 2 };
        case 1:
            return POINT { area.left + 2, (area.top + area.bottom) / 2 };
        default:
            return POINT { in.ConsumeIntegralInRange<LONG>(area.left - 5, area.right + 5),
                in.ConsumeIntegralInRange<LONG>(area.top - 5, area.bottom + 60) };
        }
    }

    // Up to four key presses (the arrows, F4, Enter, Escape, Delete, Home,
    // End, with or without Alt) or typed characters.
    static void SendComboKeys(FuzzedDataProvider& in, HWND combo)
    {
        static const WPARAM kKeys[] = { VK_UP, VK_DOWN, VK_F4, VK_RETURN, VK_ESCAPE, VK_DELETE, VK_HOME, VK_END,
            VK_LEFT, VK_RIGHT };
        int presses = in.ConsumeIntegralInRange<int>(1, 4);
        for (int i = 0; i < presses && IsWindow(combo); ++i) {
            if (in.ConsumeBool()) {
                bool alt = in.ConsumeIntegralInRange<int>(0, 3) == 0;
                if (alt)
                    CeSetKeyState(VK_MENU, TRUE);
                CeSendInput(combo, WM_KEYDOWN, in.PickValueInArray(kKeys), 1);
                if (alt)
                    CeSetKeyState(VK_MENU, FALSE);
            } else {
                for (char16_t c : ConsumeWord(in)) {
                    if (!IsWindow(combo))
                        break;
                    CeSendInput(combo, WM_CHAR, c, 1);
                }
                if (IsWindow(combo) && in.ConsumeIntegralInRange<int>(0, 3) == 0)
                    CeSendInput(combo, WM_CHAR, 8, 1);
            }
        }
    }

    // How the sink treats the objects events carry, chosen per input.
    enum class SinkMode { Ignore, Hold, ClearInside };

    void OnEvent(DISPID id, DISPPARAMS* params)
    {
        if (Tracing())
            std::fprintf(stderr, "cefuzz: event %d\n", int(id));
        const char16_t* expected = nullptr;
        switch (id) {
        case ce::DISPID_EV_BUTTONPRESSED:
            expected = u"IButtonWrapper";
            break;
        case ce::DISPID_EV_COMBOEDITED:
        case ce::DISPID_EV_COMBOSELECTED:
            expected = u"IComboBoxWrapper";
            break;
        case ce::DISPID_EV_MENUENTRYCHOSEN:
            expected = u"IMenuEntryWrapper";
            break;
        default:
            return;
        }
        cefuzz::Expect(params && params->cArgs == 1 && params->rgvarg[0].vt == VT_DISPATCH,
            "an item event came without its object");
        IDispatch* object = params->rgvarg[0].pdispVal;
        if (!object) {
            // Only a menu choice whose object could not be made fires without one.
            cefuzz::Expect(id == ce::DISPID_EV_MENUENTRYCHOSEN, "an item event carried a null object");
            return;
        }
        // A call under injection may leave no memory for the type name.
        std::u16string type = cefuzz::TypeNameOf(object);
        cefuzz::Expect(type == expected || (type.empty() && cefuzz::InjectionArmed()),
            "an event carried an object of another class", std::to_string(id) + ": " + cefuzz::Narrow(type));
        if (m_sinkMode == SinkMode::Ignore)
            return;
        // Key is a member of every item and entry object and reads without failing.
        DISPID keyId = id == ce::DISPID_EV_MENUENTRYCHOSEN ? 7 : ce::DISPID_ITEM_KEY;
        HRESULT hr = GetKey(object, keyId);
        cefuzz::Expect(hr == S_OK || hr == E_OUTOFMEMORY, "the object of an event cannot be read in the event",
            cefuzz::HexResult(hr));
        if (m_sinkMode == SinkMode::ClearInside && ClearItems()) {
            hr = GetKey(object, keyId);
            cefuzz::Expect(hr == RPC_E_DISCONNECTED,
                "the object of an event still answers after the bar was cleared inside the event",
                cefuzz::HexResult(hr));
        }
        object->AddRef();
        Arrive(Arrivals(), object);
    }

    SinkMode m_sinkMode { SinkMode::Ignore };

    // A refused request may leave an item without its button (the record
    // stays, as the bar refused it), for the rest of the run.
    void RequestsRefused() { m_gapsPossible = true; }

    // After a call: one that answered S_OK leaves the bar holding a button
    // for every item (fewer only after refusals or failed allocations, and
    // never more) and the adornments the three flags ask for, at the right
    // end of the last row after the spacer. A failed call may leave the
    // adornments to the next call that lays the bar out.
    void AfterCall(const std::string& call, HRESULT hr, bool injected)
    {
        if (injected)
            m_gapsPossible = true;
        if (hr != S_OK) {
            m_adornmentsPending = true;
            return;
        }
        HWND bar = Bar();
        if (!bar)
            return;
        std::optional<ce::commctrl::BarView> view = ce::commctrl::DescribeBar(bar);
        if (!view)
            return;
        auto* control = Query<ce::ICommandBarControl>(m_control, ce::IID_ICommandBarControl);
        if (!control)
            return;
        VARIANT_BOOL close = 0, helpOk = 0, extra = 0;
        control->get_CloseAdornment(&close);
        control->get_HelpOkAdornments(&helpOk);
        control->get_ExtraAdornments(&extra);
        LONG count = -1;
        IDispatch* itemsObject = nullptr;
        if (control->get_Items(&itemsObject) == S_OK && itemsObject) {
            if (auto* items = Query<ce::IItemCollection>(itemsObject, ce::IID_IItemCollection)) {
                items->get_Count(&count);
                items->Release();
            }
            itemsObject->Release();
        }
        control->Release();

        size_t itemButtons = 0;
        while (itemButtons < view->buttons.size() && view->buttons[itemButtons].kind != ce::commctrl::ButtonKind::Adornment
            && !view->buttons[itemButtons].spacer)
            ++itemButtons;
        if (count >= 0) {
            cefuzz::Expect(itemButtons <= size_t(count), "the bar holds more item buttons than Items.Count",
                call + ": " + std::to_string(itemButtons) + " for " + std::to_string(count));
            cefuzz::Expect(m_gapsPossible || itemButtons == size_t(count),
                "the bar's item buttons differ from Items.Count after a call that answered S_OK",
                call + ": " + std::to_string(itemButtons) + " for " + std::to_string(count));
        }

        std::vector<int> wanted;
        if (helpOk)
            wanted = { CE_ADORNMENT_ID_HELP, CE_ADORNMENT_ID_OK, CE_ADORNMENT_ID_CLOSE };
        else if (close || extra)
            wanted = { CE_ADORNMENT_ID_CLOSE };
        std::vector<int> held;
        int room = 0;
        for (size_t i = itemButtons; i < view->buttons.size(); ++i) {
            if (view->buttons[i].kind == ce::commctrl::ButtonKind::Adornment) {
                held.push_back(view->buttons[i].id);
                room += view->buttons[i].w;
            }
        }
        if (held != wanted) {
            cefuzz::Expect(m_adornmentsPending, "the bar's adornments differ from the adornment properties",
                call + ": " + std::to_string(held.size()) + " held, " + std::to_string(wanted.size()) + " wanted");
            return;
        }
        m_adornmentsPending = false;
        if (wanted.empty())
            return;
        cefuzz::Expect(itemButtons < view->buttons.size() && view->buttons[itemButtons].spacer,
            "the adornments come without their spacer", call);
        const auto& last = view->buttons.back();
        int lastRow = (view->rows - 1) * (view->buttonHeight + 1);
        for (size_t i = itemButtons + 1; i < view->buttons.size(); ++i) {
            const auto& b = view->buttons[i];
            cefuzz::Expect(b.y == lastRow, "an adornment is not on the bar's last row", call);
            if (room <= view->width)
                cefuzz::Expect(b.x >= 0 && b.x + b.w <= view->width, "an adornment lies outside the bar", call);
        }
        if (room <= view->width)
            cefuzz::Expect(last.x + last.w == view->width, "the adornments do not end at the bar's right edge", call);
    }

private:
    std::vector<IDispatch*>& Arrivals() { return *m_options.arrivals; }

    HWND Bar() const
    {
        auto* inPlace = Query<IOleInPlaceObject>(m_control, IID_IOleInPlaceObject);
        if (!inPlace)
            return nullptr;
        HWND window = nullptr;
        HRESULT hr = inPlace->GetWindow(&window);
        inPlace->Release();
        if (FAILED(hr) || !window || !IsWindow(window))
            return nullptr;
        return ce::commctrl::FindCommandBar(window);
    }

    static int ButtonId(FuzzedDataProvider& in, const ce::commctrl::BarView& view)
    {
        if (view.buttons.empty() || in.ConsumeIntegralInRange<int>(0, 7) == 0)
            return in.ConsumeIntegralInRange<int>(-1, 120);
        return view.buttons[in.ConsumeIntegralInRange<size_t>(0, view.buttons.size() - 1)].id;
    }

    static POINT Point(FuzzedDataProvider& in, const ce::commctrl::BarView& view)
    {
        if (!view.buttons.empty() && in.ConsumeIntegralInRange<int>(0, 3) != 0) {
            const auto& b = view.buttons[in.ConsumeIntegralInRange<size_t>(0, view.buttons.size() - 1)];
            return POINT { b.x + b.w / 2, b.y + b.h / 2 };
        }
        return POINT { in.ConsumeIntegralInRange<LONG>(-5, view.width + 5), in.ConsumeIntegralInRange<LONG>(-5, view.height + 5) };
    }

    static HWND Combo(FuzzedDataProvider& in, const ce::commctrl::BarView& view)
    {
        std::vector<HWND> combos;
        for (const auto& b : view.buttons) {
            if (b.combo)
                combos.push_back(b.combo);
        }
        if (combos.empty())
            return nullptr;
        return combos[in.ConsumeIntegralInRange<size_t>(0, combos.size() - 1)];
    }

    // A path of captions down the menu of a menu bar, as it is shown, with
    // now and then a caption that is not there.
    static void ChooseFromMenu(FuzzedDataProvider& in, HWND bar, const ce::commctrl::BarView& view)
    {
        std::vector<const ce::commctrl::ButtonView*> menuBars;
        for (const auto& b : view.buttons) {
            if (b.kind == ce::commctrl::ButtonKind::MenuBar)
                menuBars.push_back(&b);
        }
        if (menuBars.empty())
            return;
        const auto& chosen = *menuBars[in.ConsumeIntegralInRange<size_t>(0, menuBars.size() - 1)];
        std::vector<std::u16string> path;
        std::optional<std::vector<ce::commctrl::MenuItemView>> level;
        if (chosen.menu)
            level = ce::commctrl::DescribeMenu(chosen.menu);
        int depth = in.ConsumeIntegralInRange<int>(1, 3);
        for (int d = 0; d < depth; ++d) {
            if (!level || level->empty() || in.ConsumeIntegralInRange<int>(0, 7) == 0) {
                path.push_back(ConsumeWord(in));
                break;
            }
            const auto& item = (*level)[in.ConsumeIntegralInRange<size_t>(0, level->size() - 1)];
            path.push_back(item.text);
            if (item.items.empty())
                break;
            // The sub-level lives inside the level it replaces.
            std::vector<ce::commctrl::MenuItemView> next = item.items;
            level = std::move(next);
        }
        ce::commctrl::ChooseMenu(bar, chosen.id, path);
    }

    void FillCombo(FuzzedDataProvider& in, IDispatch* item)
    {
        auto* combo = Query<ce::IComboBoxWrapper>(item, ce::IID_IComboBoxWrapper);
        cefuzz::Expect(combo != nullptr, "an item of kind 1 is no combo box object");
        int texts = in.ConsumeIntegralInRange<int>(0, 4);
        for (int i = 0; i < texts; ++i) {
            VARIANT position;
            VariantInit(&position);
            BSTR text = NewText(ConsumeWord(in));
            HRESULT hr = combo->AddText(text, position);
            SysFreeString(text);
            cefuzz::Expect(hr == S_OK || hr == E_OUTOFMEMORY || hr == RPC_E_DISCONNECTED,
                "AddText answered an unexpected result", cefuzz::HexResult(hr));
        }
        combo->Release();
    }

    // Entries on the menu bar, and under one of them a level of its own.
    void FillMenu(FuzzedDataProvider& in, IDispatch* item)
    {
        auto* menuBar = Query<ce::IMenuBarWrapper>(item, ce::IID_IMenuBarWrapper);
        cefuzz::Expect(menuBar != nullptr, "an item of kind 2 is no menu bar object");
        IDispatch* levelObject = nullptr;
        HRESULT hr = menuBar->get_Entries(&levelObject);
        menuBar->Release();
        cefuzz::Expect(hr == S_OK || hr == E_OUTOFMEMORY || hr == RPC_E_DISCONNECTED,
            "Entries answered an unexpected result", cefuzz::HexResult(hr));
        for (int depth = 0; levelObject && depth < 2; ++depth) {
            auto* level = Query<ce::IMenuEntryCollection>(levelObject, ce::IID_IMenuEntryCollection);
            cefuzz::Expect(level != nullptr, "Entries is no entry collection");
            IDispatch* next = nullptr;
            int entries = in.ConsumeIntegralInRange<int>(1, 4);
            for (int i = 0; i < entries; ++i) {
                VARIANT index, key, caption, style;
                VariantInit(&index);
                VariantInit(&key);
                VariantInit(&caption);
                VariantInit(&style);
                caption.vt = VT_BSTR;
                caption.bstrVal = NewText(ConsumeWord(in));
                if (in.ConsumeBool()) {
                    key.vt = VT_BSTR;
                    key.bstrVal = NewText(ConsumeWord(in));
                }
                style.vt = VT_I4;
                style.lVal = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? 1 : 0;
                IDispatch* entry = nullptr;
                hr = level->Add(index, key, caption, style, &entry);
                VariantClear(&key);
                VariantClear(&caption);
                cefuzz::Expect(hr == S_OK || hr == kKeyUsed || hr == E_OUTOFMEMORY || hr == kNoWrapper || hr == RPC_E_DISCONNECTED,
                    "Entries.Add answered an unexpected result", cefuzz::HexResult(hr));
                if (!entry)
                    continue;
                if (!next && style.lVal == 0 && in.ConsumeBool()) {
                    auto* wrapper = Query<ce::IMenuEntryWrapper>(entry, ce::IID_IMenuEntryWrapper);
                    cefuzz::Expect(wrapper != nullptr, "an entry is no entry object");
                    wrapper->get_Entries(&next);
                    wrapper->Release();
                }
                if (in.ConsumeIntegralInRange<int>(0, 3) == 0)
                    Arrive(Arrivals(), entry);
                else
                    entry->Release();
            }
            level->Release();
            if (in.ConsumeIntegralInRange<int>(0, 3) == 0)
                Arrive(Arrivals(), levelObject);
            else
                levelObject->Release();
            levelObject = next;
        }
        if (levelObject)
            levelObject->Release();
    }

    HRESULT GetKey(IDispatch* object, DISPID keyId)
    {
        DISPPARAMS none {};
        VARIANT result;
        VariantInit(&result);
        HRESULT hr = object->Invoke(keyId, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        VariantClear(&result);
        return hr;
    }

    // Whether the bar was cleared; under injection it may have had no
    // memory for the collection object or for the clearing.
    bool ClearItems()
    {
        auto* bar = Query<ce::ICommandBarControl>(m_control, ce::IID_ICommandBarControl);
        cefuzz::Expect(bar != nullptr, "the control refused its own interface");
        IDispatch* itemsObject = nullptr;
        HRESULT hr = bar->get_Items(&itemsObject);
        bar->Release();
        bool armed = cefuzz::InjectionArmed();
        cefuzz::Expect(hr == S_OK || (armed && (hr == E_OUTOFMEMORY || hr == kNoWrapper)),
            "Items inside an event failed", cefuzz::HexResult(hr));
        bool cleared = false;
        if (auto* items = Query<ce::IItemCollection>(itemsObject, ce::IID_IItemCollection)) {
            hr = items->Clear();
            cefuzz::Expect(hr == S_OK || hr == kNoWrapper || (armed && hr == E_OUTOFMEMORY),
                "Items.Clear inside an event failed", cefuzz::HexResult(hr));
            cleared = hr == S_OK;
            items->Release();
        }
        if (itemsObject)
            itemsObject->Release();
        return cleared;
    }

    IDispatch* m_control { nullptr };
    const cefuzz::DriverOptions& m_options;
    bool m_gapsPossible { false };
    bool m_adornmentsPending { false };
};

void RunOnce(FuzzedDataProvider& in)
{
    ce::commctrl::ClearRefusals();
    cefuzz::Baseline baseline;
    cefuzz::UnrelatedObject unrelated;
    cefuzz::EventSink sink(ce::DIID_ICommandBarControlEvents);
    std::vector<IDispatch*> arrivals;
    std::vector<IDispatch*> kept;
    // One choice says whether the control is activated (no bar window
    // without) and whether the objects outlive it.
    int start = in.ConsumeIntegralInRange<int>(0, 7);
    bool keep = start >= 4;
    cefuzz::DriverOptions options;
    options.classes.assign(std::begin(kClasses), std::end(kClasses));
    options.unrelated = &unrelated;
    options.arrivals = &arrivals;
    options.keep = keep ? &kept : nullptr;
    {
        cefuzz::EmbeddedControl control(ce::CLSID_CommandBarControl, start != 0);
        Target target(control.Dispatch(), options);
        {
            cefuzz::Connection connection(control.Unknown(), ce::DIID_ICommandBarControlEvents, &sink);
            sink.onEventWith = [&target](DISPID id, DISPPARAMS* params) { target.OnEvent(id, params); };
            options.afterCall = [&target](const std::string& call, HRESULT hr, bool injected) {
                target.AfterCall(call, hr, injected);
            };
            options.environment = [&target](FuzzedDataProvider& data) {
                int what = data.ConsumeIntegralInRange<int>(0, 9);
                if (what == 0)
                    target.m_sinkMode = static_cast<Target::SinkMode>(data.ConsumeIntegralInRange<int>(0, 2));
                else if (what < 5)
                    target.ContainerStep(data);
                else
                    target.UserStep(data);
            };
            cefuzz::RunDispatchSequence(in, control.Dispatch(), options);
            cefuzz::PumpMessages();
            sink.onEventWith = nullptr;
        }
        for (IDispatch* object : arrivals)
            object->Release();
        arrivals.clear();
        control.Destroy();
    }
    // Every object of the bar answers RPC_E_DISCONNECTED once the control
    // is gone, and can still be released.
    for (IDispatch* object : kept) {
        std::u16string type = cefuzz::TypeNameOf(object);
        if (!type.empty() && type != u"ICommandBarControl")
            cefuzz::ExpectEveryMemberAnswers(object, RPC_E_DISCONNECTED, options,
            "an object of a released control did not answer RPC_E_DISCONNECTED");
        object->Release();
    }
    ce::commctrl::ClearRefusals();
    cefuzz::Expect(unrelated.References() == 1, "the control kept a reference to an object it was given",
        std::to_string(unrelated.References() - 1) + " left");
    cefuzz::Expect(sink.References() == 1, "the control kept a reference to its event sink");
    baseline.Check("after the command bar control was released");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cefuzz::InitProcess();
    cefuzz::Expect(cefuzz::RegisterServer(UICTL_LIBRARY_PATH), "libuictl cannot be registered");
    const uint8_t warmUp[] = { 5, 0, 6, 1, 1, 0, 0, 1, 3, 0 };
    FuzzedDataProvider in(warmUp, sizeof warmUp);
    RunOnce(in);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    RunOnce(in);
    return 0;
}
