// The command bar control as a container drives it: made through COM by its
// program identifier, embedded on a form with a control site, and reached only
// through IDispatch (names resolved once, as a script host does). Figures:
//   - time per Add of a button for N = 10, 100 and 1,000 items, and the growth
//     exponent of that time (least-squares slope of log time against log N);
//   - one rebuild of the menu bar's platform menu for trees of 10, 100 and
//     1,000 entries (and the cost of building each tree through Add);
//   - firing ButtonPressed with 0, 1, 2 and 8 connected sinks, as cost per sink;
//   - Item by key and by position in a bar of 1,000 items, against get Count.
// Every ratio is between figures measured in the same run.
// Usage: uictl_bench [repeats [section...]]: each figure is the best of that
// many runs (default 5); sections add, menu, events, lookup (default all).
#include "com/Com.h"
#include "com/Module.h"
#include "comlib/ComPtr.h"
#include "comlib/Site.h"
#include "commctrl/CommCtrl.h"
#include "oleaut/OleAuto.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Set once by main, which keeps it at 1 or more so that Best runs its body at least once.
int g_repeats = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Best of g_repeats runs of body, in seconds; body returns its own timed span
// so that set-up stays outside the figure.
double Best(const std::function<double()>& body)
{
    // A negative value means no result yet, and a negative time from body is passed over. The
    // minimum is kept because interference from the rest of the system adds time: runs of 3.1, 2.8
    // and 3.0 give 2.8.
    double best = -1;
    for (int i = 0; i < g_repeats; ++i) {
        double t = body();
        if (t >= 0 && (best < 0 || t < best))
            best = t;
    }
    return best;
}

// Leaves through std::exit, which does not unwind the stack, so destructors of locals such as
// Embedded do not run.
[[noreturn]] void Fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "uictl_bench: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::exit(1);
}

// Tests for failure, not for S_OK, so success codes such as S_FALSE pass.
void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr))
        Fail(what, hr);
}

// Widens char by char without decoding, which is correct for ASCII text.
std::u16string Text(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Writes the control's registration by loading the library and calling its own DllRegisterServer.
// It has to succeed before the first Embedded is made, because that looks the class up by program
// identifier. A library that won't load or lacks the export gives false.
bool RegisterDeliverable()
{
    std::u16string path = Text(UICTL_LIBRARY_PATH);
    HMODULE lib = LoadLibrary(path.c_str());
    if (!lib)
        return false;
    auto entry = reinterpret_cast<HRESULT (*)(void)>(GetProcAddress(lib, "DllRegisterServer"));
    bool ok = entry && SUCCEEDED(entry());
    FreeLibrary(lib);
    return ok;
}

// A VARIANT that clears itself.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    explicit Var(LONG n)
    {
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
    }
    explicit Var(const std::u16string& s)
    {
        VariantInit(&v);
        v.vt = VT_BSTR;
        // The string is copied into a BSTR that this object owns and VariantClear frees.
        v.bstrVal = SysAllocString(s.c_str());
    }
    static Var Bool(bool b)
    {
        Var r;
        r.v.vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so a plain bool must not be stored here.
        r.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return r;
    }
    // A bitwise copy would leave two owners of one BSTR or interface pointer, and both would free
    // it.
    Var(const Var&) = delete;
    Var(Var&& other) noexcept
    {
        v = other.v;
        // Emptying the source leaves the new object as sole owner; the source's destructor then
        // has nothing to free.
        other.v.vt = VT_EMPTY;
    }
    ~Var() { VariantClear(&v); }
    // Hands the reference to the caller, who has to release it. Marking the variant empty stops
    // the destructor from releasing it too. A result of another type stays where it is and null is
    // returned.
    IDispatch* TakeDispatch()
    {
        if (v.vt != VT_DISPATCH)
            return nullptr;
        IDispatch* d = v.pdispVal;
        v.vt = VT_EMPTY;
        return d;
    }
};

// Turns a name into the number Invoke needs, so callers can do this once and keep it out of their
// timed loops. An unknown name ends the program through Check.
DISPID Id(IDispatch* object, const char16_t* name)
{
    LPOLESTR names[] = { const_cast<LPOLESTR>(name) };
    DISPID id = DISPID_UNKNOWN;
    Check(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), "GetIDsOfNames");
    return id;
}

// Invoke with arguments in declaration order (reversed into the block).
HRESULT Invoke(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result)
{
    // IDispatch takes the last argument first: Add(kind, key) is passed as key, kind. The vector
    // holds bare VARIANT copies that it never clears, so ownership stays with the caller's Var
    // objects, which have to live until the call returns.
    std::reverse(args.begin(), args.end());
    DISPPARAMS params {};
    params.rgvarg = args.empty() ? nullptr : args.data();
    params.cArgs = static_cast<UINT>(args.size());
    DISPID named = DISPID_PROPERTYPUT;
    // A property put must name its value argument DISPID_PROPERTYPUT. The single-element array is
    // the local variable above, which lives until Invoke returns.
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

// The caller owns the returned reference and has to release it. A property that holds no object
// ends the program, so the result is never null.
IDispatch* GetObject(IDispatch* object, DISPID id)
{
    Var r;
    Check(Invoke(object, id, DISPATCH_PROPERTYGET, {}, &r.v), "property get");
    IDispatch* d = r.TakeDispatch();
    if (!d)
        Fail("object property", E_FAIL);
    return d;
}

void Put(IDispatch* object, DISPID id, const VARIANT& value)
{
    Check(Invoke(object, id, DISPATCH_PROPERTYPUT, { value }, nullptr), "property put");
}

// An event sink that counts its calls and does nothing else.
class CountingSink final : public IDispatch {
public:
    explicit CountingSink(const IID& events)
        : m_events(events)
    {
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // Besides the standard interfaces it answers to the control's own event interface, whose
        // identifier is learnt at run time through EventsIid. A connection point normally asks for
        // that one in Advise.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, m_events)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    // Reaching zero deletes nothing, since the sinks are elements of a vector in EventFigures.
    // That vector has to outlive the connections.
    ULONG Release() override { return --m_refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Counts every call whatever its DISPID, so the total equals the number of firings only if
        // nothing else is raised in between.
        ++calls;
        return S_OK;
    }

    long calls { 0 };

private:
    IID m_events;
    ULONG m_refs { 1 };
};

// One control made from its program identifier and embedded in-place on a
// form, as a container does it.
class Embedded {
public:
    // The steps depend on each other: the site needs the form's window, Attach needs the control,
    // and activation comes after InitNew. Any failure ends the program, so a constructed Embedded
    // is always fully active.
    explicit Embedded(int width = 480)
    {
        CLSID clsid {};
        Check(CLSIDFromProgID(u"uictl.CommandBarControl", &clsid), "CLSIDFromProgID");
        Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                  reinterpret_cast<void**>(&m_control)),
            "CoCreateInstance");
        // The form leaves room around the control: at the default width of 480 it is 520 wide and
        // the control spans x from 10 to 490.
        m_form.Create(nullptr, RECT { 0, 0, width + 40, 480 }, u"Form", WS_VISIBLE);
        Check(ce::ControlSite::Create(m_form.m_hWnd.load(), m_site.Put()), "ControlSite::Create");
        Check(m_site->Attach(m_control), "Attach");
        Check(m_site->InitNew(), "InitNew");
        Check(m_site->Activate(OLEIVERB_INPLACEACTIVATE, RECT { 10, 10, 10 + width, 40 }), "Activate");
        m_items = GetObject(m_control, Id(m_control, u"Items"));
        // Names are resolved here once, so Add, ItemReleased and Count time the Invoke call and
        // not the name lookup.
        m_add = Id(m_items, u"Add");
        m_item = Id(m_items, u"Item");
        m_count = Id(m_items, u"Count");
    }
    ~Embedded()
    {
        // Disconnects while the control is still alive. Unadvise ends the sink's connection, then
        // Release gives back the reference that Connect kept.
        for (auto& [point, cookie] : m_connections) {
            point->Unadvise(cookie);
            point->Release();
        }
        m_items->Release();
        m_site->Deactivate();
        m_site->Close();
        m_site.Reset();
        // The last reference held here goes after the site has closed, and the form's window after
        // that, because the control was activated on it.
        m_control->Release();
        m_form.DestroyWindow();
        // Empties the message queue so that leftovers of this control are not handled during the
        // next timed run.
        Pump();
    }
    Embedded(const Embedded&) = delete;
    Embedded& operator=(const Embedded&) = delete;

    IDispatch* items() const { return m_items; }
    HWND window() const { return m_site->ControlWindow(); }
    // Takes the first child of the control's window as the toolbar; EventFigures sends it
    // TB_GETBUTTON.
    HWND bar() const { return GetWindow(window(), GW_CHILD); }

    // Items.Add(kind, key); the wrapper it returns, or null when released.
    IDispatch* Add(LONG kind, const std::u16string* key, bool keep = false)
    {
        Var k = key ? Var(*key) : Var();
        Var r;
        // Var(kind) is a temporary that is gone after this statement. Its copy stays valid because
        // an integer variant owns nothing, whereas the key's string needs k to stay alive until
        // the call is done.
        std::vector<VARIANT> args { Var(kind).v };
        // Without a key the argument is left out altogether, so the call carries one argument and
        // not an empty second one.
        if (key)
            args.push_back(k.v);
        Check(Invoke(m_items, m_add, DISPATCH_METHOD, args, &r.v), "Items.Add");
        IDispatch* d = r.TakeDispatch();
        // Unless keep is set, the wrapper is released at once and its release counts towards the
        // time of the Add. With keep the caller owns it.
        if (!keep && d) {
            d->Release();
            return nullptr;
        }
        return d;
    }
    void ItemReleased(const VARIANT& index)
    {
        Var r;
        // Sets the method and property-get flags together, as script hosts do when a call could be
        // either.
        Check(Invoke(m_items, m_item, DISPATCH_METHOD | DISPATCH_PROPERTYGET, { index }, &r.v), "Items.Item");
        // Releases the wrapper inside the call, so each timed lookup includes making and dropping
        // it. The variant is left empty and Var's destructor does nothing more.
        VariantClear(&r.v);
    }
    LONG Count()
    {
        Var r;
        Check(Invoke(m_items, m_count, DISPATCH_PROPERTYGET, {}, &r.v), "Items.Count");
        return r.v.lVal;
    }
    void Connect(CountingSink& sink)
    {
        ce::ComPtr<IConnectionPointContainer> container;
        Check(m_control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Put())),
            "IConnectionPointContainer");
        ce::ComPtr<IEnumConnectionPoints> points;
        Check(container->EnumConnectionPoints(points.Put()), "EnumConnectionPoints");
        // Uses the first connection point the control lists, the same choice EventsIid makes, so
        // the sink's identifier matches the point it is connected to.
        IConnectionPoint* point = nullptr;
        ULONG fetched = 0;
        if (points->Next(1, &point, &fetched) != S_OK || fetched != 1)
            Fail("connection point", E_FAIL);
        DWORD cookie = 0;
        Check(point->Advise(&sink, &cookie), "Advise");
        // The reference from Next passes to m_connections, and the destructor releases it after
        // Unadvise. The sink has to stay at its address until then.
        m_connections.emplace_back(point, cookie);
    }
    IID EventsIid()
    {
        ce::ComPtr<IConnectionPointContainer> container;
        Check(m_control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Put())),
            "IConnectionPointContainer");
        ce::ComPtr<IEnumConnectionPoints> points;
        Check(container->EnumConnectionPoints(points.Put()), "EnumConnectionPoints");
        IConnectionPoint* point = nullptr;
        ULONG fetched = 0;
        if (points->Next(1, &point, &fetched) != S_OK || fetched != 1)
            Fail("connection point", E_FAIL);
        IID iid {};
        Check(point->GetConnectionInterface(&iid), "GetConnectionInterface");
        // Only the identifier is wanted here, so the point is released at once, unlike in Connect.
        point->Release();
        return iid;
    }
    static void Pump()
    {
        MSG msg;
        // PeekMessage returns false on an empty queue, so this drains what is there and never
        // blocks.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }

private:
    ce::FormWindow m_form;
    ce::ComPtr<ce::ControlSite> m_site;
    // This and m_items are counted references held as raw pointers and released by hand in the
    // destructor, which is why copying is deleted.
    IDispatch* m_control { nullptr };
    IDispatch* m_items { nullptr };
    DISPID m_add { 0 };
    DISPID m_item { 0 };
    DISPID m_count { 0 };
    std::vector<std::pair<IConnectionPoint*, DWORD>> m_connections;
};

std::u16string Key(int i)
{
    char buf[16];
    // Padding to four digits gives 7 as key0007 and 1000 as key1000. Equal lengths up to 9999 mean
    // that lookups differ by position in the bar, not by key length.
    std::snprintf(buf, sizeof buf, "key%04d", i);
    return Text(buf);
}

// Least-squares slope of log y against log x.
double GrowthExponent(const std::vector<double>& x, const std::vector<double>& y)
{
    // Needs at least two different x and positive values throughout, or the logarithm or the
    // division has no meaning. For x of 10 and 100, y of 2 and 20 gives 1, and y of 2 and 200
    // gives 2.
    double n = static_cast<double>(x.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        double lx = std::log(x[i]), ly = std::log(y[i]);
        sx += lx;
        sy += ly;
        sxx += lx * lx;
        sxy += lx * ly;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The figures below pick entries 1 and 2 for the range 100 to 1000 and print these sizes in their
// labels, so a change here has to be carried through there.
const std::vector<int> kSizes { 10, 100, 1000 };

void AddFigures()
{
    std::printf("Items.Add of a keyed button, bar 480 px wide (best of %d):\n", g_repeats);
    std::printf("  %6s %14s %14s\n", "N", "per Add (us)", "total (ms)");
    std::vector<double> xs, perAdd;
    for (int n : kSizes) {
        double total = Best([n] {
            // A fresh control for each run, made before the clock starts, as are the keys.
            // Otherwise a run would begin with the buttons of the one before.
            Embedded control;
            std::vector<std::u16string> keys;
            for (int i = 0; i < n; ++i)
                keys.push_back(Key(i));
            auto start = Clock::now();
            for (int i = 0; i < n; ++i)
                control.Add(0, &keys[static_cast<size_t>(i)]);
            double t = Seconds(Clock::now() - start);
            // Checked after the clock has stopped: proves that every Add left an item in the bar,
            // without being part of the time.
            if (control.Count() != n)
                Fail("Add count", E_FAIL);
            return t;
        });
        xs.push_back(n);
        perAdd.push_back(total / n);
        // A total of 0.25 s for 1000 items prints as 250.00 us per Add and 250.000 ms in all.
        std::printf("  %6d %14.2f %14.3f\n", n, total / n * 1e6, total * 1e3);
    }
    std::printf("  growth exponent of time per Add: %.2f over N = 10..1000, %.2f over N = 100..1000\n",
        GrowthExponent(xs, perAdd), GrowthExponent({ xs[1], xs[2] }, { perAdd[1], perAdd[2] }));
    std::printf("  (1 = each Add lays out the whole bar once, which the control asks for)\n");
    std::printf("  ratio per Add N=1000 / N=10:     %.1f\n", perAdd.back() / perAdd.front());
}

// A menu bar whose tree has n entries: n / 10 titles, each opening nine
// commands (one title and nine commands for n = 10).
struct MenuTree {
    // A counted reference that the receiver of the tree has to release while the control still
    // exists.
    IDispatch* leaf { nullptr }; // the last command of the last title
    double buildSeconds { 0 };
};

MenuTree BuildMenu(Embedded& control, int n)
{
    // Keeps the wrapper, because the tree is reached through its Entries property.
    IDispatch* menuBar = control.Add(2, nullptr, true);
    IDispatch* top = GetObject(menuBar, Id(menuBar, u"Entries"));
    DISPID add = Id(top, u"Add");
    MenuTree tree;
    auto start = Clock::now();
    // The nine commands plus their title make ten entries: n of 10, 100 and 1000 gives 1, 10 and
    // 100 titles, so the tree has exactly n entries for these sizes.
    int titles = std::max(1, n / 10);
    for (int t = 0; t < titles; ++t) {
        Var caption(Text("Menu " + std::to_string(t)));
        Var title;
        // Two empty variants fill the leading arguments so that the caption lands in third place.
        // These temporaries last until the full statement ends, which covers the call.
        Check(Invoke(top, add, DISPATCH_METHOD, { Var().v, Var().v, caption.v }, &title.v), "Entries.Add title");
        IDispatch* titleEntry = title.TakeDispatch();
        IDispatch* sub = GetObject(titleEntry, Id(titleEntry, u"Entries"));
        DISPID subAdd = Id(sub, u"Add");
        for (int c = 0; c < 9; ++c) {
            Var text(Text("Command " + std::to_string(t) + "." + std::to_string(c)));
            Var entry;
            Check(Invoke(sub, subAdd, DISPATCH_METHOD, { Var().v, Var().v, text.v }, &entry.v), "Entries.Add");
            // True once, for the ninth command of the last title. The other wrappers are released
            // by entry's destructor at the end of each pass.
            if (t == titles - 1 && c == 8) {
                if (tree.leaf)
                    tree.leaf->Release();
                tree.leaf = entry.TakeDispatch();
            }
        }
        sub->Release();
        titleEntry->Release();
    }
    // The span covers making the captions and resolving Add for each title's submenu as well as
    // the Add calls themselves.
    tree.buildSeconds = Seconds(Clock::now() - start);
    top->Release();
    menuBar->Release();
    return tree;
}

void MenuFigures()
{
    std::printf("menu bar rebuild (put Enabled on one command rebuilds the whole platform menu; best of %d):\n",
        g_repeats);
    std::printf("  %6s %16s %22s\n", "N", "rebuild (us)", "build by Add (us/entry)");
    std::vector<double> xs, rebuild;
    for (int n : kSizes) {
        // The best build time is tracked apart from the best rebuild time, so the two figures in
        // one row may come from different runs.
        double build = -1;
        double one = Best([n, &build] {
            Embedded control;
            MenuTree tree = BuildMenu(control, n);
            if (build < 0 || tree.buildSeconds < build)
                build = tree.buildSeconds;
            DISPID enabled = Id(tree.leaf, u"Enabled");
            // Fewer rounds for the large tree keep the run short; the time is divided by the same
            // number, so the rows stay comparable.
            const int rounds = n >= 1000 ? 50 : 200;
            auto start = Clock::now();
            // Alternates false and true, so each put differs from the one before and the control
            // cannot skip it as no change.
            for (int i = 0; i < rounds; ++i)
                Put(tree.leaf, enabled, Var::Bool(i % 2 != 0).v);
            double t = Seconds(Clock::now() - start) / rounds;
            // The leaf goes before control is destroyed at the end of the lambda.
            tree.leaf->Release();
            return t;
        });
        xs.push_back(n);
        rebuild.push_back(one);
        std::printf("  %6d %16.2f %22.2f\n", n, one * 1e6, build / n * 1e6);
    }
    std::printf("  growth exponent of one rebuild:  %.2f over N = 10..1000, %.2f over N = 100..1000\n",
        GrowthExponent(xs, rebuild), GrowthExponent({ xs[1], xs[2] }, { rebuild[1], rebuild[2] }));
    std::printf("  (1 = proportional to the tree)\n");
    std::printf("  ratio rebuild N=1000 / N=10:     %.1f\n", rebuild.back() / rebuild.front());
}

void EventFigures()
{
    const int firings = 20000;
    std::printf("ButtonPressed fired by the bar's WM_COMMAND, %d firings, trivial sinks (best of %d):\n", firings,
        g_repeats);
    // Zero comes first because its time is the baseline taken off the others. The ratio at the end
    // relies on entries 1 and 3 being one and eight sinks.
    std::vector<int> sinkCounts { 0, 1, 2, 8 };
    std::vector<double> perFiring;
    for (int sinks : sinkCounts) {
        double t = Best([sinks, firings] {
            // The sinks outlive the control, which releases them when it disconnects.
            std::vector<CountingSink> sinksHeld;
            Embedded control;
            for (int i = 0; i < 10; ++i)
                control.Add(0, nullptr);
            TBBUTTON button {};
            // Reads the fifth of the ten buttons to learn the command number the control gave it,
            // which the fired messages have to carry.
            if (!SendMessage(control.bar(), TB_GETBUTTON, 4, reinterpret_cast<LPARAM>(&button)))
                Fail("TB_GETBUTTON", E_FAIL);
            IID events = control.EventsIid();
            // Connections hold the addresses of the sinks. Reserving up front keeps emplace_back
            // from moving those already connected.
            sinksHeld.reserve(static_cast<size_t>(sinks));
            for (int i = 0; i < sinks; ++i) {
                sinksHeld.emplace_back(events);
                control.Connect(sinksHeld.back());
            }
            HWND window = control.window();
            HWND bar = control.bar();
            // The low word is the command number and the high word a zero notification code. With
            // the bar's handle in the other parameter, this is the message a toolbar sends its
            // parent on a click.
            WPARAM command = MAKEWPARAM(button.idCommand, 0);
            auto start = Clock::now();
            for (int i = 0; i < firings; ++i)
                SendMessage(window, WM_COMMAND, command, reinterpret_cast<LPARAM>(bar));
            double seconds = Seconds(Clock::now() - start) / firings;
            // Every sink has to have seen all 20,000 firings; otherwise the time would be for
            // events that were not delivered.
            for (const CountingSink& s : sinksHeld) {
                if (s.calls != firings)
                    Fail("event count", E_FAIL);
            }
            return seconds;
        });
        perFiring.push_back(t);
    }
    std::printf("  %6s %16s %18s\n", "sinks", "per firing (us)", "per sink (us)");
    for (size_t i = 0; i < sinkCounts.size(); ++i) {
        if (sinkCounts[i] == 0) {
            std::printf("  %6d %16.3f %18s\n", 0, perFiring[i] * 1e6, "-");
            continue;
        }
        // The last column is the extra cost over a firing with no sinks, shared out: 5.0 us with 8
        // sinks against 1.0 us with none gives 0.5 us per sink.
        std::printf("  %6d %16.3f %18.3f\n", sinkCounts[i], perFiring[i] * 1e6,
            (perFiring[i] - perFiring[0]) / sinkCounts[i] * 1e6);
    }
    // Compares whole firings with the baseline left in, so a high fixed cost pulls this well below
    // 8.
    std::printf("  ratio 8 sinks / 1 sink:          %.2f\n", perFiring[3] / perFiring[1]);
}

void LookupFigures()
{
    const int n = 1000;
    const int calls = 20000;
    std::printf("Items.Item in a bar of %d items, %d calls each, wrapper released (best of %d):\n", n, calls,
        g_repeats);
    // One control serves all the cases, since a lookup leaves the bar as it was. Building the
    // 1,000 items is not timed.
    Embedded control;
    // Counts from 1 so that key and position agree: key0500 is the 500th item, and the two kinds
    // of lookup can be compared on the same item.
    for (int i = 1; i <= n; ++i) {
        std::u16string key = Key(i);
        control.Add(0, &key);
    }
    struct Case {
        const char* name;
        // Each case runs through the same kind of wrapper, Count included, so its small overhead
        // is in every row.
        std::function<void()> call;
    };
    // The arguments are built once, outside the timing. The upper-case key has to be found as
    // well, because a failed lookup ends the program through Check.
    Var first(Key(1)), middle(Key(500)), last(Key(1000)), upper(Text("KEY0500"));
    Var posFirst(1), posMiddle(500), posLast(1000);
    std::vector<Case> cases {
        { "get Count (no lookup)", [&] { control.Count(); } },
        { "Item(1) by position", [&] { control.ItemReleased(posFirst.v); } },
        { "Item(500) by position", [&] { control.ItemReleased(posMiddle.v); } },
        { "Item(1000) by position", [&] { control.ItemReleased(posLast.v); } },
        { "Item(\"key0001\") by key", [&] { control.ItemReleased(first.v); } },
        { "Item(\"key0500\") by key", [&] { control.ItemReleased(middle.v); } },
        { "Item(\"KEY0500\") by key", [&] { control.ItemReleased(upper.v); } },
        { "Item(\"key1000\") by key", [&] { control.ItemReleased(last.v); } },
    };
    std::vector<double> t;
    for (const Case& c : cases) {
        double s = Best([&] {
            auto start = Clock::now();
            for (int i = 0; i < calls; ++i)
                c.call();
            return Seconds(Clock::now() - start) / calls;
        });
        t.push_back(s);
        std::printf("  %-26s %10.3f us\n", c.name, s * 1e6);
    }
    // The indexes follow the order of cases: 0 is Count, 2 is position 500, and 4, 5 and 7 are
    // key0001, key0500 and key1000. Inserting a case means renumbering them here.
    std::printf("  ratio key(500) / position(500):  %.2f\n", t[5] / t[2]);
    std::printf("  ratio key(1000) / key(1):        %.2f (the key lookup scans the list in bar order)\n",
        t[7] / t[4]);
    std::printf("  ratio position(500) / Count:     %.2f\n", t[2] / t[0]);
}

} // namespace

int main(int argc, char** argv)
{
    // Unbuffered output shows each row as soon as it is measured and keeps the earlier rows if a
    // later section crashes.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc > 1)
        g_repeats = std::max(1, std::atoi(argv[1]));
    if (!std::getenv("CEPLATFORM_REGISTRY"))
        setenv("CEPLATFORM_REGISTRY", UICTL_BENCH_REGISTRY, 1);
    CoInitialize(nullptr);
    if (!RegisterDeliverable()) {
        std::fprintf(stderr, "uictl_bench: cannot register %s\n", UICTL_LIBRARY_PATH);
        return 1;
    }
    // Section names start at the third argument. With fewer arguments than that both ends of the
    // range meet and the list is empty, which wanted takes as a request for everything.
    std::vector<std::string> sections(argv + std::min(argc, 2), argv + argc);
    auto wanted = [&](const char* name) {
        return sections.empty() || std::find(sections.begin(), sections.end(), name) != sections.end();
    };
    if (wanted("add"))
        AddFigures();
    if (wanted("menu"))
        MenuFigures();
    if (wanted("events"))
        EventFigures();
    if (wanted("lookup"))
        LookupFigures();
    // Each section destroys its controls before it returns, so no COM object made here is still
    // held at this point.
    CoUninitialize();
    return 0;
}
