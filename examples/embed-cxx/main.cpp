// embed-cxx: a C++ program that embeds the serial control in a form window,
// connects to its events through its connection point, and runs the message
// loop until the bytes it sent come back from a loopback plug (a simulated
// device, so no serial hardware is needed).
//
//     ctlreg register $PREFIX/lib/libserialctl.so   # once, into $CEPLATFORM_REGISTRY
//     ./embed-cxx                                   # prints "echo: hello"
//
// Only the installed headers are used: <ceplatform/serialctl.h> (the control's
// interface, identifiers and codes, written from its type library) brings
// <ceplatform/ceplatform.h> (the platform) with it.
#include <ceplatform/serialctl.h>

#include <cstdio>
#include <string>

namespace {

// What a container gives an embedded control: the client site, and the
// in-place site that names the form window the control's window goes into.
class FormSite final : public IOleClientSite, public IOleInPlaceSite {
public:
    FormSite(HWND form, RECT position) : form_(form), position_(position) { }

    // IUnknown.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
            *ppv = static_cast<IOleClientSite*>(this);
        else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceSite))
            *ppv = static_cast<IOleInPlaceSite*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    // IOleClientSite.
    HRESULT SaveObject() override { return S_OK; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker** ppmk) override
    {
        if (ppmk)
            *ppmk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetContainer(IOleContainer** container) override
    {
        if (container)
            *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow and IOleInPlaceSite.
    HRESULT GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = form_;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override { return S_OK; }
    HRESULT OnUIActivate() override { return S_OK; }
    HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
        LPRECT clip, LPOLEINPLACEFRAMEINFO) override
    {
        if (!frame || !document || !position || !clip)
            return E_POINTER;
        *frame = nullptr;
        *document = nullptr;
        *position = position_;
        *clip = position_;
        return S_OK;
    }
    HRESULT Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT OnInPlaceDeactivate() override { return S_OK; }
    HRESULT DiscardUndoState() override { return S_OK; }
    HRESULT DeactivateAndUndo() override { return S_OK; }
    HRESULT OnPosRectChange(LPCRECT position) override
    {
        if (position)
            position_ = *position;
        return S_OK;
    }

private:
    ULONG refs_ = 1;
    HWND form_;
    RECT position_;
};

// The sink of ISerialControlEvents: a dispinterface, so the control calls
// Invoke with the event's DISPID. PortEvent reads what arrived and ends the
// message loop once the whole echo is in.
class PortEvents final : public IDispatch {
public:
    PortEvents(ISerialControl* control, std::string expected) : control_(control), expected_(std::move(expected)) { }

    const std::string& received() const { return received_; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)
            || IsEqualIID(riid, DIID_ISerialControlEvents)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != DISPID_ISerialControlEvents_PortEvent)
            return DISP_E_MEMBERNOTFOUND;
        LONG code = 0;
        if (FAILED(control_->get_LastEventCode(&code)) || code != PE_RECEIVE_LEVEL)
            return S_OK;
        VARIANT data;
        VariantInit(&data);
        if (SUCCEEDED(control_->get_ReadData(&data)) && data.vt == VT_BSTR) {
            // Text form: one character per byte of the line.
            for (UINT i = 0; i < SysStringLen(data.bstrVal); ++i)
                received_ += static_cast<char>(data.bstrVal[i]);
        }
        VariantClear(&data);
        if (received_.size() >= expected_.size())
            PostQuitMessage(0);
        return S_OK;
    }

private:
    ULONG refs_ = 1;
    ISerialControl* control_;
    std::string expected_;
    std::string received_;
};

// Reports a failed call and answers whether it failed.
bool Failed(HRESULT hr, const char* what)
{
    if (SUCCEEDED(hr))
        return false;
    std::fprintf(stderr, "embed-cxx: %s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    return true;
}

int Run(HWND form)
{
    ISerialControl* serial = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SerialControl, nullptr, CLSCTX_INPROC_SERVER, IID_ISerialControl,
        reinterpret_cast<void**>(&serial));
    if (Failed(hr, "CoCreateInstance(CLSID_SerialControl)")) {
        std::fprintf(stderr, "embed-cxx: is the server registered (ctlreg register .../libserialctl.so) in the "
                             "registry CEPLATFORM_REGISTRY names?\n");
        return 1;
    }

    // Embedding: the site, then in-place activation into the form.
    RECT position = { 10, 10, 42, 42 };
    FormSite* site = new FormSite(form, position);
    IOleObject* object = nullptr;
    int status = 1;
    if (!Failed(serial->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)), "IOleObject")
        && !Failed(object->SetClientSite(site), "SetClientSite")
        && !Failed(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, form, &position), "DoVerb")) {
        // Events: the control's connection point for ISerialControlEvents.
        IConnectionPointContainer* points = nullptr;
        IConnectionPoint* point = nullptr;
        PortEvents* events = new PortEvents(serial, "hello");
        DWORD cookie = 0;
        if (!Failed(serial->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)),
                "IConnectionPointContainer")
            && !Failed(points->FindConnectionPoint(DIID_ISerialControlEvents, &point), "FindConnectionPoint")
            && !Failed(point->Advise(events, &cookie), "Advise")) {
            // COM3: is a loopback plug; a PortEvent for every arrival.
            VARIANT data;
            VariantInit(&data);
            data.vt = VT_BSTR;
            data.bstrVal = SysAllocString(u"hello");
            if (!Failed(serial->put_PortNumber(3), "PortNumber")
                && !Failed(serial->put_ReceiveNotifyLevel(1), "ReceiveNotifyLevel")
                && !Failed(serial->put_Opened(VARIANT_TRUE), "Opened")
                && !Failed(serial->put_WriteData(&data), "WriteData")) {
                // The message loop, until the echo is in or 30 seconds have passed.
                UINT_PTR timer = SetTimer(form, 1, 30000, nullptr);
                MSG msg;
                while (GetMessage(&msg, nullptr, 0, 0) > 0) {
                    if (msg.message == WM_TIMER && msg.hwnd == form)
                        break;
                    TranslateMessage(&msg);
                    DispatchMessage(&msg);
                }
                KillTimer(form, timer);
                if (events->received() == "hello") {
                    std::printf("echo: %s\n", events->received().c_str());
                    status = 0;
                } else {
                    std::fprintf(stderr, "embed-cxx: no echo within 30 s (received \"%s\")\n",
                        events->received().c_str());
                }
                serial->put_Opened(VARIANT_FALSE);
            }
            VariantClear(&data);
            point->Unadvise(cookie);
        }
        if (point)
            point->Release();
        if (points)
            points->Release();
        events->Release();
    }
    if (object) {
        object->Close(OLECLOSE_NOSAVE);
        object->SetClientSite(nullptr);
        object->Release();
    }
    site->Release();
    serial->Release();
    return status;
}

} // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WNDCLASS wc = {};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"EmbedCxxForm";
    RegisterClass(&wc);
    HWND form = CreateWindowEx(0, u"EmbedCxxForm", u"embed-cxx", WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr,
        nullptr, nullptr);
    int status = 1;
    if (!form)
        std::fprintf(stderr, "embed-cxx: no form window (error %u)\n", static_cast<unsigned>(GetLastError()));
    else if (!CeSimulateSerialDevice(u"COM3:", CE_SIM_LOOPBACK))
        std::fprintf(stderr, "embed-cxx: no simulated COM3: (error %u)\n", static_cast<unsigned>(GetLastError()));
    else {
        status = Run(form);
        CeRemoveSimulatedDevice(u"COM3:");
    }
    if (form)
        DestroyWindow(form);
    UnregisterClass(u"EmbedCxxForm", nullptr);
    CoFreeUnusedLibraries();
    CoUninitialize();
    return status;
}
