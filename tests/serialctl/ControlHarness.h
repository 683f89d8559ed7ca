// A small container for the serial control's C++ tests and benchmark: it
// registers and loads libserialctl.so through COM, embeds the control on a
// form window, and connects an event sink that runs a handler per PortEvent.
#pragma once

#include "ISerialControl.h"

#include "com/Com.h"
#include "comlib/ComPtr.h"
#include "comlib/Site.h"
#include "serial/SimulatedDevice.h"

#include <functional>
#include <string>

namespace serialctltest {

// Where the build put the deliverable.
std::u16string DeliverablePath();

// Registers the deliverable once per process; false when it cannot be loaded.
bool RegisterDeliverable();

// Counts PortEvent calls and runs onEvent for each.
class EventSink final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
        EXCEPINFO* excepInfo, UINT* argErr) override;

    std::function<void()> onEvent;
    int events { 0 };
    DISPID lastId { 0 };
    LCID lastLcid { 0 };
    WORD lastFlags { 0 };
    UINT lastArgCount { 99 };

private:
    ULONG m_refs { 1 };
};

// One embedded control.
class Embedded {
public:
    // Creates the control through COM; activates it on a form when asked.
    explicit Embedded(bool activate = true);
    ~Embedded();
    Embedded(const Embedded&) = delete;
    Embedded& operator=(const Embedded&) = delete;

    bool ok() const { return m_control != nullptr; }
    ce::ISerialControl* operator->() const { return m_control; }
    ce::ISerialControl* get() const { return m_control; }
    ce::ControlSite* site() const { return m_site.Get(); }
    HWND window() const;
    // Connects the sink to the control's event connection point.
    bool Connect(EventSink& sink);
    void Disconnect();
    // Dispatches the thread's messages until pred() holds or timeoutMs passes.
    bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 3000);
    void Pump(int ms);
    // Releases the control now (deactivating and closing the site first).
    void Release();

private:
    ce::FormWindow m_form;
    ce::ComPtr<ce::ControlSite> m_site;
    ce::ISerialControl* m_control { nullptr };
    IConnectionPoint* m_point { nullptr };
    DWORD m_cookie { 0 };
};

} // namespace serialctltest
