/*
 * Runs the control's whole life on the calling thread: the constructor registers the library,
 * creates the control and, when asked, sites and activates it. Connect then routes its events into
 * a sink, and the pump methods dispatch the messages that a windowed control depends on. Release
 * unwinds this in reverse, and the destructor calls it too.
 */
#include "ControlHarness.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

namespace serialctltest {

std::u16string DeliverablePath()
{
    std::string path = SERIALCTL_LIBRARY_PATH;
    // Widens byte by byte, which gives the right path only for ASCII.
    return std::u16string(path.begin(), path.end());
}

bool RegisterDeliverable()
{
    static std::once_flag once;
    static bool registered = false;
    // A failed attempt is final as well: later calls return the stored false without loading
    // again.
    std::call_once(once, [] {
        HMODULE lib = LoadLibrary(DeliverablePath().c_str());
        if (!lib)
            return;
        auto entry = reinterpret_cast<HRESULT (*)(void)>(GetProcAddress(lib, "DllRegisterServer"));
        registered = entry && SUCCEEDED(entry());
        FreeLibrary(lib);
    });
    return registered;
}

HRESULT EventSink::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)
        || IsEqualIID(riid, ce::DIID_ISerialControlEvents)) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    // The fields are filled before onEvent runs, so the handler can read them; an argument count
    // of 99 means params was null.
    ++events;
    lastId = id;
    lastLcid = lcid;
    lastFlags = flags;
    lastArgCount = params ? params->cArgs : 99;
    if (onEvent)
        onEvent();
    return S_OK;
}

Embedded::Embedded(bool activate)
{
    // Early returns leave m_control null, which ok() reports.
    if (!RegisterDeliverable())
        return;
    if (FAILED(CoCreateInstance(ce::CLSID_SerialControl, nullptr, CLSCTX_INPROC_SERVER, ce::IID_ISerialControl,
            reinterpret_cast<void**>(&m_control))))
        return;
    if (!activate)
        return;
    m_form.Create(nullptr, RECT { 0, 0, 400, 300 }, u"Form", WS_VISIBLE);
    ce::ControlSite::Create(m_form.m_hWnd.load(), m_site.Put());
    m_site->Attach(m_control);
    m_site->InitNew();
    m_site->Activate(OLEIVERB_INPLACEACTIVATE, RECT { 10, 10, 110, 60 });
}

Embedded::~Embedded()
{
    // The site was created on the form's window, so it must be closed before that window goes.
    Release();
    m_form.DestroyWindow();
}

HWND Embedded::window() const
{
    return m_site ? m_site->ControlWindow() : nullptr;
}

bool Embedded::Connect(EventSink& sink)
{
    IConnectionPointContainer* container = nullptr;
    if (FAILED(m_control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))))
        return false;
    HRESULT hr = container->FindConnectionPoint(ce::DIID_ISerialControlEvents, &m_point);
    container->Release();
    if (FAILED(hr))
        return false;
    return SUCCEEDED(m_point->Advise(&sink, &m_cookie));
}

void Embedded::Disconnect()
{
    if (!m_point)
        return;
    m_point->Unadvise(m_cookie);
    m_point->Release();
    m_point = nullptr;
}

bool Embedded::PumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
            // Testing after each message stops at once and leaves later messages queued for the
            // next pump.
            if (pred())
                return true;
        }
        if (pred())
            return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // Sleep until a message arrives; a condition met by another thread is seen within 5 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // With 3000 ms left this waits at most 5, with 2 left at most 2; under 1 ms rounds to 0
        // and the loop polls until the deadline.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(std::min<long long>(left, 5)), QS_ALLINPUT);
    }
}

void Embedded::Pump(int ms)
{
    PumpUntil([] { return false; }, ms);
}

void Embedded::Release()
{
    // Unadvise needs the control alive, so it comes first. Each pointer is cleared, so a second
    // call does nothing.
    Disconnect();
    if (m_site) {
        m_site->Deactivate();
        m_site->Close();
        m_site.Reset();
    }
    if (m_control) {
        m_control->Release();
        m_control = nullptr;
    }
}

} // namespace serialctltest
