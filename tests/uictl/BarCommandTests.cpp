// Bar commands and notifications on the control window: which event each
// one fires, with which object, which of a menu entry and a button wins an
// identifier, what is passed on, and the image list chosen while drawing.
#include "ControlFixture.h"
#include "TestText.h"
#include "items/ButtonItem.h"
#include "items/CommandId.h"
#include "items/ComboBoxItem.h"
#include "items/MenuBarItem.h"
#include "kernel/Kernel.h"
#include "menus/MenuEntry.h"

#include <string>

namespace {

using uictltest::Bstr;

struct Heard {
    DISPID id { 0 };
    bool hasObject { false };
    std::u16string key; // the object's Key, when it has one
};

// A sink that records each event with the Key of its object argument.
class KeySink final : public IDispatch {
public:
    std::vector<Heard> heard;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)
            || IsEqualIID(riid, ce::DIID_ICommandBarControlEvents)) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        Heard h;
        h.id = id;
        if (params && params->cArgs == 1 && params->rgvarg[0].vt == VT_DISPATCH && params->rgvarg[0].pdispVal) {
            h.hasObject = true;
            IDispatch* object = params->rgvarg[0].pdispVal;
            LPOLESTR name = const_cast<LPOLESTR>(u"Key");
            DISPID keyId = 0;
            if (SUCCEEDED(object->GetIDsOfNames(IID_NULL, &name, 1, 0, &keyId))) {
                DISPPARAMS none {};
                VARIANT result;
                VariantInit(&result);
                if (SUCCEEDED(object->Invoke(keyId, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr))
                    && result.vt == VT_BSTR)
                    h.key = std::u16string(result.bstrVal, SysStringLen(result.bstrVal));
                VariantClear(&result);
            }
        }
        heard.push_back(h);
        return S_OK;
    }
};

class BarCommands : public uictltest::EmbeddedControl {
protected:
    void SetUp() override
    {
        EmbeddedControl::SetUp();
        Embed(RECT { 0, 0, 800, 100 });
        ce::ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(static_cast<ce::ICommandBarControl*>(m_control)->QueryInterface(IID_IConnectionPointContainer,
                      container.PutVoid()),
            S_OK);
        ASSERT_EQ(container->FindConnectionPoint(ce::DIID_ICommandBarControlEvents, m_point.Put()), S_OK);
        ASSERT_EQ(m_point->Advise(&m_sink, &m_cookie), S_OK);
    }
    void TearDown() override
    {
        CeFailNextAllocations(0);
        if (m_point)
            m_point->Unadvise(m_cookie);
        m_point.Reset();
        EmbeddedControl::TearDown();
    }
    HWND Window() const { return m_site->ControlWindow(); }
    LRESULT Command(WORD id, WORD code) { return SendMessage(Window(), WM_COMMAND, MAKEWPARAM(id, code), 0); }
    ce::CommandBarItem* AddKeyed(LONG kind, const char16_t* key)
    {
        Bstr k(key);
        return m_control->AddItem(kind, k.s);
    }
    ce::MenuEntry* AddEntry(ce::MenuBarItem* bar, const char16_t* key)
    {
        Bstr k(key), caption(key);
        ce::MenuEntry* entry = bar->Menu().AddEntry(bar->Menu().Count(), k.s, caption.s, 0);
        bar->Menu().RequestRebuild();
        return entry;
    }
    std::vector<Heard> Take()
    {
        std::vector<Heard> got;
        got.swap(m_sink.heard);
        return got;
    }

    KeySink m_sink;
    ce::ComPtr<IConnectionPoint> m_point;
    DWORD m_cookie { 0 };
};

// Each command fires its event with a new object of the item or entry it names.
TEST_F(BarCommands, CommandsFireTheirEvents)
{
    auto* button = AddKeyed(0, u"button");
    auto* combo = AddKeyed(1, u"combo");
    auto* bar = static_cast<ce::MenuBarItem*>(AddKeyed(2, u"bar"));
    ce::MenuEntry* entry = AddEntry(bar, u"entry");
    struct Case {
        WORD id;
        WORD code;
        DISPID event;
        std::u16string key;
    };
    for (const Case& c : std::vector<Case> {
             { button->CommandId(), 0, 1, u"button" },
             { combo->CommandId(), CBN_EDITCHANGE, 2, u"combo" },
             { combo->CommandId(), CBN_SELCHANGE, 3, u"combo" },
             { entry->CommandId(), 0, 4, u"entry" },
             { IDOK, 0, 5, u"" },
         }) {
        EXPECT_EQ(Command(c.id, c.code), 1) << c.event;
        auto got = Take();
        ASSERT_EQ(got.size(), 1u) << c.event;
        EXPECT_EQ(got[0].id, c.event);
        EXPECT_EQ(got[0].key, c.key);
        EXPECT_EQ(got[0].hasObject, !c.key.empty());
    }
}

// Commands nobody claims are passed on and fire nothing: an unknown identifier, identifier 0, a combo notification from a button, another code.
TEST_F(BarCommands, UnclaimedCommandsArePassedOn)
{
    auto* button = AddKeyed(0, u"button");
    auto* combo = AddKeyed(1, u"combo");
    WORD unknown = m_control->CommandIds()->Allocate();
    EXPECT_EQ(Command(unknown, 0), 0);
    EXPECT_EQ(Command(0, 0), 0);
    EXPECT_EQ(Command(button->CommandId(), CBN_SELCHANGE), 0);
    EXPECT_EQ(Command(combo->CommandId(), 2), 0);
    EXPECT_EQ(Command(combo->CommandId(), 0), 0);
    EXPECT_TRUE(Take().empty());
    m_control->CommandIds()->Release(unknown);
}

// An identifier held by both a menu entry and a button fires MenuEntryChosen only.
TEST_F(BarCommands, MenuEntryWinsOverButton)
{
    auto* bar = static_cast<ce::MenuBarItem*>(AddKeyed(2, u"bar"));
    auto* button = AddKeyed(0, u"button");
    WORD shared = button->CommandId();
    // Take every other identifier and give the button's back, so the next
    // entry is made with it.
    std::vector<WORD> taken;
    for (WORD id = m_control->CommandIds()->Allocate(); id != 0; id = m_control->CommandIds()->Allocate())
        taken.push_back(id);
    m_control->CommandIds()->Release(shared);
    ce::MenuEntry* entry = AddEntry(bar, u"entry");
    for (WORD id : taken)
        m_control->CommandIds()->Release(id);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->CommandId(), shared);
    EXPECT_EQ(Command(shared, 0), 1);
    auto got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 4);
    EXPECT_EQ(got[0].key, u"entry");
}

// When no object can be made a button press and a combo change fire nothing and MenuEntryChosen fires with a null entry; all count as handled.
TEST_F(BarCommands, NoObjectForTheEvent)
{
    auto* button = AddKeyed(0, u"button");
    auto* combo = AddKeyed(1, u"combo");
    auto* bar = static_cast<ce::MenuBarItem*>(AddKeyed(2, u"bar"));
    ce::MenuEntry* entry = AddEntry(bar, u"entry");
    for (WORD id : { button->CommandId(), combo->CommandId() }) {
        CeFailNextAllocations(1);
        EXPECT_EQ(Command(id, id == combo->CommandId() ? CBN_SELCHANGE : 0), 1);
        CeFailNextAllocations(0);
        EXPECT_TRUE(Take().empty());
    }
    CeFailNextAllocations(1);
    EXPECT_EQ(Command(entry->CommandId(), 0), 1);
    CeFailNextAllocations(0);
    auto got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 4);
    EXPECT_FALSE(got[0].hasObject);
}

// Click and double click come only from the bar; a notification from another window is passed on.
TEST_F(BarCommands, NotificationsFromTheBarOnly)
{
    NMHDR header {};
    header.hwndFrom = m_control->Bar().Window();
    header.code = NM_CLICK;
    EXPECT_EQ(SendMessage(Window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header)), 1);
    header.code = NM_DBLCLK;
    EXPECT_EQ(SendMessage(Window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header)), 1);
    auto got = Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, -600);
    EXPECT_EQ(got[1].id, -601);
    header.hwndFrom = Window();
    header.code = NM_CLICK;
    EXPECT_EQ(SendMessage(Window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header)), 0);
    EXPECT_TRUE(Take().empty());
}

// Custom draw asks for every button; adornments get the bar's own list, items the container's, and with none the list stays.
TEST_F(BarCommands, CustomDrawSelectsTheImageList)
{
    auto* button = AddKeyed(0, u"button");
    HIMAGELIST own = m_control->BarImageList();
    HIMAGELIST mine = ImageList_Create(16, 16, 0, 2, 0);
    ASSERT_NE(mine, nullptr);
    NMCUSTOMDRAW draw {};
    draw.hdr.hwndFrom = m_control->Bar().Window();
    draw.hdr.code = NM_CUSTOMDRAW;
    draw.dwDrawStage = CDDS_PREPAINT;
    EXPECT_EQ(SendMessage(Window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw)), CDRF_NOTIFYITEMDRAW);
    auto item = [&](DWORD_PTR id) {
        draw.dwDrawStage = CDDS_ITEMPREPAINT;
        draw.dwItemSpec = id;
        return SendMessage(Window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw));
    };
    EXPECT_EQ(m_control->put_ImageList(static_cast<LONG>(reinterpret_cast<UINT_PTR>(mine))), S_OK);
    for (DWORD_PTR id : { 1, 16, 83 }) {
        m_control->Bar().SetImageList(mine);
        EXPECT_EQ(item(id), CDRF_DODEFAULT);
        EXPECT_EQ(m_control->Bar().GetImageList(), own) << id;
    }
    EXPECT_EQ(item(button->CommandId()), CDRF_DODEFAULT);
    EXPECT_EQ(m_control->Bar().GetImageList(), mine);
    EXPECT_EQ(m_control->put_ImageList(0), S_OK);
    (void)item(16);
    EXPECT_EQ(item(button->CommandId()), CDRF_DODEFAULT);
    EXPECT_EQ(m_control->Bar().GetImageList(), own);
    ImageList_Destroy(mine);
}

// WM_HELP fires HelpPressed; WM_CLOSE goes to the container's window, not the control's.
TEST_F(BarCommands, HelpAndClose)
{
    HELPINFO help {};
    EXPECT_EQ(SendMessage(Window(), WM_HELP, 0, reinterpret_cast<LPARAM>(&help)), 1);
    auto got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 6);
    EXPECT_EQ(SendMessage(Window(), WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(Window()));
    MSG msg {};
    ASSERT_TRUE(PeekMessage(&msg, GetParent(Window()), WM_CLOSE, WM_CLOSE, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, GetParent(Window()));
}

// Pen input fires the mouse events and goes on to the window's own handling.
TEST_F(BarCommands, MouseMessagesFireAndPassOn)
{
    for (UINT msg : { WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP })
        SendMessage(Window(), msg, 0, MAKELPARAM(10, 4));
    auto got = Take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, -605);
    EXPECT_EQ(got[1].id, -606);
    EXPECT_EQ(got[2].id, -607);
}

} // namespace
