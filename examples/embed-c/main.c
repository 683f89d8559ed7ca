/* embed-c: a C program that embeds the serial control in a form window,
 * connects to its events through its connection point, and runs the message
 * loop until the bytes it sent come back from a loopback plug (a simulated
 * device, so no serial hardware is needed).
 *
 *     ctlreg register $PREFIX/lib/libserialctl.so   # once, into $CEPLATFORM_REGISTRY
 *     ./embed-c                                     # prints "echo: hello"
 *
 * The control is called early-bound, through the vtable that
 * <ceplatform/serialctl.h> declares (serial->lpVtbl->put_PortNumber(serial, 3));
 * the site and the event sink are COM objects written in C: a struct whose
 * first member points to a table of functions. */
#include <ceplatform/serialctl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ------------------------------------------------------------------------
 * The form's site: one object answering IOleClientSite and IOleInPlaceSite
 * (two vtable pointers, as a C++ class with two bases has). */

typedef struct FormSite {
    /* Both members hold only a vtable pointer, and their addresses are the interface pointers
       handed out, so a FormSite must stay where it was allocated for as long as references to it
       exist. */
    IOleClientSite client;
    IOleInPlaceSite inPlace;
    /* One count serves both interfaces: a reference taken through client may be dropped through
       inPlace, and the object lives until the sum reaches zero. */
    ULONG refs;
    /* Borrowed window handle: the site hands it out in InPlace_GetWindow but never destroys it.
       main does that after Embed has returned. */
    HWND form;
    /* Set at creation, replaced by InPlace_OnPosRectChange and reported by
       InPlace_GetWindowContext. */
    RECT position;
} FormSite;

/* Steps back from the address of the embedded interface to the start of the enclosing FormSite.
   For client the offset is 0, since it is the first member. */
static FormSite* SiteOfClient(IOleClientSite* This)
{
    return (FormSite*)((char*)This - offsetof(FormSite, client));
}

/* Here the subtraction matters: with 8-byte pointers inPlace lies 8 bytes into the struct, so a
   plain cast of This would read every field from the wrong place. */
static FormSite* SiteOfInPlace(IOleInPlaceSite* This)
{
    return (FormSite*)((char*)This - offsetof(FormSite, inPlace));
}

/* Shared by the QueryInterface of both vtables. IUnknown is answered with the client pointer
   whichever interface was asked, because COM compares IUnknown pointers to decide whether two
   interfaces belong to one object. */
static HRESULT Site_QueryInterface(FormSite* site, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, &IID_IOleClientSite))
        *ppv = &site->client;
    else if (IsEqualIID(riid, &IID_IOleWindow) || IsEqualIID(riid, &IID_IOleInPlaceSite))
        *ppv = &site->inPlace;
    else {
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    /* The pointer returned is a new reference that the caller must release. The failing branches
       return earlier and leave the count alone. */
    ++site->refs;
    return S_OK;
}

/* The count is copied to a local because site may be freed before the function returns. */
static ULONG Site_Release(FormSite* site)
{
    ULONG left = --site->refs;
    if (left == 0)
        free(site);
    return left;
}

static HRESULT Client_QueryInterface(IOleClientSite* This, REFIID riid, void** ppv)
{
    return Site_QueryInterface(SiteOfClient(This), riid, ppv);
}
static ULONG Client_AddRef(IOleClientSite* This) { return ++SiteOfClient(This)->refs; }
static ULONG Client_Release(IOleClientSite* This) { return Site_Release(SiteOfClient(This)); }
static HRESULT Client_SaveObject(IOleClientSite* This)
{
    (void)This;
    return S_OK;
}
/* There is no moniker support; the out pointer is still cleared so that a caller does not use a
   stale value. */
static HRESULT Client_GetMoniker(IOleClientSite* This, DWORD assign, DWORD which, IMoniker** ppmk)
{
    (void)This, (void)assign, (void)which;
    if (ppmk)
        *ppmk = NULL;
    return E_NOTIMPL;
}
static HRESULT Client_GetContainer(IOleClientSite* This, IOleContainer** container)
{
    (void)This;
    if (container)
        *container = NULL;
    return E_NOINTERFACE;
}
static HRESULT Client_ShowObject(IOleClientSite* This)
{
    (void)This;
    return S_OK;
}
static HRESULT Client_OnShowWindow(IOleClientSite* This, BOOL show)
{
    (void)This, (void)show;
    return S_OK;
}
static HRESULT Client_RequestNewObjectLayout(IOleClientSite* This)
{
    (void)This;
    return E_NOTIMPL;
}

/* Entries are positional and must follow the order in which the interface declares its methods,
   starting with the three of IUnknown. The table is const and shared, so instances carry only a
   pointer to it. */
static const IOleClientSiteVtbl kClientSiteVtbl = {
    Client_QueryInterface,
    Client_AddRef,
    Client_Release,
    Client_SaveObject,
    Client_GetMoniker,
    Client_GetContainer,
    Client_ShowObject,
    Client_OnShowWindow,
    Client_RequestNewObjectLayout,
};

static HRESULT InPlace_QueryInterface(IOleInPlaceSite* This, REFIID riid, void** ppv)
{
    return Site_QueryInterface(SiteOfInPlace(This), riid, ppv);
}
static ULONG InPlace_AddRef(IOleInPlaceSite* This) { return ++SiteOfInPlace(This)->refs; }
static ULONG InPlace_Release(IOleInPlaceSite* This) { return Site_Release(SiteOfInPlace(This)); }
/* Gives the control the form as the window to live in, the same handle that Embed passes to DoVerb
   as the parent. */
static HRESULT InPlace_GetWindow(IOleInPlaceSite* This, HWND* window)
{
    if (!window)
        return E_POINTER;
    *window = SiteOfInPlace(This)->form;
    return S_OK;
}
static HRESULT InPlace_ContextSensitiveHelp(IOleInPlaceSite* This, BOOL enter)
{
    (void)This, (void)enter;
    return E_NOTIMPL;
}
/* Answers S_OK: the calls a site only acknowledges. */
static HRESULT InPlace_Ok(IOleInPlaceSite* This)
{
    (void)This;
    return S_OK;
}
/* Frame and document come back NULL, as the form offers neither. The clip rectangle equals the
   position, so the control's whole area may show: {10, 10, 42, 42} yields the same four numbers
   twice, a 32 by 32 square. */
static HRESULT InPlace_GetWindowContext(IOleInPlaceSite* This, IOleInPlaceFrame** frame,
    IOleInPlaceUIWindow** document, LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info)
{
    (void)info;
    if (!frame || !document || !position || !clip)
        return E_POINTER;
    *frame = NULL;
    *document = NULL;
    *position = SiteOfInPlace(This)->position;
    *clip = *position;
    return S_OK;
}
static HRESULT InPlace_Scroll(IOleInPlaceSite* This, SIZE extent)
{
    (void)This, (void)extent;
    return E_NOTIMPL;
}
static HRESULT InPlace_OnUIDeactivate(IOleInPlaceSite* This, BOOL undoable)
{
    (void)This, (void)undoable;
    return S_OK;
}
/* Only records the new rectangle, so that a later InPlace_GetWindowContext reports it; no window
   is moved here. A NULL rectangle leaves the old one in force. */
static HRESULT InPlace_OnPosRectChange(IOleInPlaceSite* This, LPCRECT position)
{
    if (position)
        SiteOfInPlace(This)->position = *position;
    return S_OK;
}

/* InPlace_Ok fills five slots because those methods take no argument beyond This; methods with
   other parameters need functions of their own signature. */
static const IOleInPlaceSiteVtbl kInPlaceSiteVtbl = {
    InPlace_QueryInterface,
    InPlace_AddRef,
    InPlace_Release,
    InPlace_GetWindow,
    InPlace_ContextSensitiveHelp,
    InPlace_Ok, /* CanInPlaceActivate */
    InPlace_Ok, /* OnInPlaceActivate */
    InPlace_Ok, /* OnUIActivate */
    InPlace_GetWindowContext,
    InPlace_Scroll,
    InPlace_OnUIDeactivate,
    InPlace_Ok, /* OnInPlaceDeactivate */
    InPlace_Ok, /* DiscardUndoState */
    InPlace_Ok, /* DeactivateAndUndo */
    InPlace_OnPosRectChange,
};

/* Returns a site with one reference, owned by the caller and given back with Site_Release, or NULL
   when memory runs out. */
static FormSite* NewFormSite(HWND form, RECT position)
{
    FormSite* site = (FormSite*)calloc(1, sizeof *site);
    if (!site)
        return NULL;
    site->client.lpVtbl = &kClientSiteVtbl;
    site->inPlace.lpVtbl = &kInPlaceSiteVtbl;
    site->refs = 1;
    site->form = form;
    site->position = position;
    return site;
}

/* ------------------------------------------------------------------------
 * The sink of ISerialControlEvents, a dispinterface: the control calls
 * Invoke with the event's DISPID. PortEvent reads what arrived and ends the
 * message loop once the whole echo is in. */

typedef struct PortEvents {
    /* Must stay the first member: the Events functions cast the IDispatch pointer straight to
       PortEvents, and Events_Release frees through that same pointer. */
    IDispatch dispatch;
    ULONG refs;
    /* Borrowed, without a reference of its own: main holds the control until Embed, and with it
       the connection, is finished. */
    ISerialControl* control;
    const char* expected;
    /* Holds up to 63 characters and the terminating zero. calloc makes it an empty string from the
       start, so Echo can compare and print it even if no event ever came. */
    char received[64];
    size_t count;
} PortEvents;

/* Besides the two general interfaces the sink must answer to the event interface's own IID, since
   a connection point may ask for exactly that one. All three share one pointer. */
static HRESULT Events_QueryInterface(IDispatch* This, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, &IID_IDispatch)
        || IsEqualIID(riid, &DIID_ISerialControlEvents)) {
        *ppv = This;
        ++((PortEvents*)This)->refs;
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}
static ULONG Events_AddRef(IDispatch* This) { return ++((PortEvents*)This)->refs; }
static ULONG Events_Release(IDispatch* This)
{
    ULONG left = --((PortEvents*)This)->refs;
    if (left == 0)
        free(This);
    return left;
}
static HRESULT Events_GetTypeInfoCount(IDispatch* This, UINT* count)
{
    (void)This;
    if (count)
        *count = 0;
    return S_OK;
}
static HRESULT Events_GetTypeInfo(IDispatch* This, UINT index, LCID lcid, ITypeInfo** info)
{
    (void)This, (void)index, (void)lcid;
    if (info)
        *info = NULL;
    return E_NOTIMPL;
}
static HRESULT Events_GetIDsOfNames(IDispatch* This, REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
    DISPID* ids)
{
    (void)This, (void)riid, (void)names, (void)count, (void)lcid, (void)ids;
    return E_NOTIMPL;
}
/* Runs while RunLoop is pumping messages and gathers the echo piece by piece. The event's
   arguments are ignored; what happened is read back from the control through its properties. */
static HRESULT Events_Invoke(IDispatch* This, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
    VARIANT* result, EXCEPINFO* exception, UINT* argError)
{
    PortEvents* events = (PortEvents*)This;
    ISerialControl* serial = events->control;
    LONG code = 0;
    VARIANT data;
    (void)riid, (void)lcid, (void)flags, (void)params, (void)result, (void)exception, (void)argError;
    if (id != DISPID_ISerialControlEvents_PortEvent)
        return DISP_E_MEMBERNOTFOUND;
    /* Other port events are acknowledged with S_OK and otherwise ignored, so only received data
       moves the count. */
    if (FAILED(serial->lpVtbl->get_LastEventCode(serial, &code)) || code != PE_RECEIVE_LEVEL)
        return S_OK;
    /* Initialised first so that VariantClear below is valid even when get_ReadData fails and
       leaves the variant untouched. */
    VariantInit(&data);
    if (SUCCEEDED(serial->lpVtbl->get_ReadData(serial, &data)) && data.vt == VT_BSTR) {
        /* Text form: one character per byte of the line. */
        UINT n = SysStringLen(data.bstrVal);
        /* The + 1 keeps room for the terminator: the last character goes to index 62 and the zero
           to index 63. Characters beyond that are dropped. */
        for (UINT i = 0; i < n && events->count + 1 < sizeof events->received; ++i)
            events->received[events->count++] = (char)data.bstrVal[i];
        events->received[events->count] = 0;
    }
    VariantClear(&data);
    /* The echo may arrive in parts. For "hello", a first "he" gives count 2 and the loop goes on;
       "llo" makes it 5, which equals the expected length, and WM_QUIT ends RunLoop. Only the
       length is tested here; Echo compares the text. */
    if (events->count >= strlen(events->expected))
        PostQuitMessage(0);
    return S_OK;
}

static const IDispatchVtbl kEventsVtbl = {
    Events_QueryInterface,
    Events_AddRef,
    Events_Release,
    Events_GetTypeInfoCount,
    Events_GetTypeInfo,
    Events_GetIDsOfNames,
    Events_Invoke,
};

/* ------------------------------------------------------------------------ */

/* Reports a failed call and answers whether it failed. */
static int Failed(HRESULT hr, const char* what)
{
    /* Tests success rather than S_OK, so success codes such as S_FALSE pass silently. Callers
       chain the result with &&, which stops at the first failing call and prints just that one. */
    if (SUCCEEDED(hr))
        return 0;
    fprintf(stderr, "embed-c: %s failed: 0x%08X\n", what, (unsigned)hr);
    return 1;
}

/* The message loop, until the echo is in or 30 seconds have passed. */
static void RunLoop(HWND form)
{
    /* With no callback, the timer shows up as a WM_TIMER message for the form, which the loop can
       catch itself. */
    UINT_PTR timer = SetTimer(form, 1, 30000, NULL);
    MSG msg;
    /* GetMessage returns 0 for WM_QUIT and -1 on error; comparing with > 0 ends the loop in both
       cases. */
    while (GetMessage(&msg, NULL, 0, 0) > 0) {
        /* Checked before dispatching. Timers of other windows fail the hwnd test and are
           dispatched normally. The function does not tell its caller how it ended; Echo judges by
           the received text. */
        if (msg.message == WM_TIMER && msg.hwnd == form)
            break;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    KillTimer(form, timer);
}

/* Opens COM3: (a loopback plug), sends the text and waits for its echo. */
static int Echo(ISerialControl* serial, PortEvents* events, HWND form)
{
    /* Stays 1, the failing exit code that main finally returns, unless the full text matches. */
    int status = 1;
    VARIANT data;
    VariantInit(&data);
    data.vt = VT_BSTR;
    data.bstrVal = SysAllocString(u"hello");
    /* Port number and notify level are set before the port is opened, and the sink is already
       connected by Connect, so an echo cannot arrive before someone listens. */
    if (!Failed(serial->lpVtbl->put_PortNumber(serial, 3), "PortNumber")
        && !Failed(serial->lpVtbl->put_ReceiveNotifyLevel(serial, 1), "ReceiveNotifyLevel")
        && !Failed(serial->lpVtbl->put_Opened(serial, VARIANT_TRUE), "Opened")) {
        if (!Failed(serial->lpVtbl->put_WriteData(serial, &data), "WriteData")) {
            RunLoop(form);
            if (strcmp(events->received, events->expected) == 0) {
                printf("echo: %s\n", events->received);
                status = 0;
            } else {
                fprintf(stderr, "embed-c: no echo within 30 s (received \"%s\")\n", events->received);
            }
        }
        /* Reached whenever opening succeeded, even if the write failed, so the port is closed
           before Connect takes the sink away. */
        serial->lpVtbl->put_Opened(serial, VARIANT_FALSE);
    }
    /* Frees the string allocated above; the variant owns it on every path. */
    VariantClear(&data);
    return status;
}

/* Connects the sink to the control's connection point for its events. */
static int Connect(ISerialControl* serial, HWND form)
{
    IConnectionPointContainer* points = NULL;
    IConnectionPoint* point = NULL;
    PortEvents* events = (PortEvents*)calloc(1, sizeof *events);
    DWORD cookie = 0;
    int status = 1;
    if (!events)
        return 1;
    events->dispatch.lpVtbl = &kEventsVtbl;
    events->refs = 1;
    events->control = serial;
    events->expected = "hello";
    /* Each step needs the pointer the previous one produced, so the short circuit also keeps
       points and point from being used while NULL. */
    if (!Failed(serial->lpVtbl->QueryInterface(serial, &IID_IConnectionPointContainer, (void**)&points),
            "IConnectionPointContainer")
        && !Failed(points->lpVtbl->FindConnectionPoint(points, &DIID_ISerialControlEvents, &point),
            "FindConnectionPoint")
        && !Failed(point->lpVtbl->Advise(point, (IUnknown*)&events->dispatch, &cookie), "Advise")) {
        status = Echo(serial, events, form);
        /* The cookie from Advise names this connection. It is cut before the references are
           dropped, so that the control lets go of the sink. */
        point->lpVtbl->Unadvise(point, cookie);
    }
    if (point)
        point->lpVtbl->Release(point);
    if (points)
        points->lpVtbl->Release(points);
    /* Drops the reference taken at creation. The sink is freed here only if no one else still
       holds one, hence Release and not free. */
    events->dispatch.lpVtbl->Release(&events->dispatch);
    return status;
}

/* Embeds the control in the form: the site, then in-place activation. */
static int Embed(ISerialControl* serial, HWND form)
{
    RECT position = { 10, 10, 42, 42 };
    FormSite* site = NewFormSite(form, position);
    IOleObject* object = NULL;
    int status = 1;
    if (!site)
        return 1;
    /* The site has to be set before the verb: in-place activation asks it for the window and
       rectangle. Connect runs only once the control is active. */
    if (!Failed(serial->lpVtbl->QueryInterface(serial, &IID_IOleObject, (void**)&object), "IOleObject")
        && !Failed(object->lpVtbl->SetClientSite(object, &site->client), "SetClientSite")
        && !Failed(object->lpVtbl->DoVerb(object, OLEIVERB_INPLACEACTIVATE, NULL, &site->client, 0, form, &position),
            "DoVerb"))
        status = Connect(serial, form);
    /* Runs after a failed activation too. Close comes while the site is still attached, then
       SetClientSite with NULL makes the control give up its reference to the site, and only then
       is the object released. */
    if (object) {
        object->lpVtbl->Close(object, OLECLOSE_NOSAVE);
        object->lpVtbl->SetClientSite(object, NULL);
        object->lpVtbl->Release(object);
    }
    /* Gives up the reference from NewFormSite; the memory goes with the last one. */
    Site_Release(site);
    return status;
}

/* Sets up COM, the form and the simulated port in that order and takes them down in reverse: the
   control is released before its device is removed, and the window goes after both. */
int main(void)
{
    WNDCLASS wc;
    HWND form;
    ISerialControl* serial = NULL;
    int status = 1;
    /* The apartment-threaded model suits a thread that owns windows and pumps messages, as this
       one does in RunLoop. */
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"EmbedCForm";
    RegisterClass(&wc);
    form = CreateWindowEx(0, u"EmbedCForm", u"embed-c", WS_VISIBLE, 0, 0, 320, 240, NULL, NULL, NULL, NULL);
    if (!form) {
        fprintf(stderr, "embed-c: no form window (error %u)\n", (unsigned)GetLastError());
    } else if (!CeSimulateSerialDevice(u"COM3:", CE_SIM_LOOPBACK)) {
        fprintf(stderr, "embed-c: no simulated COM3: (error %u)\n", (unsigned)GetLastError());
    } else {
        if (Failed(CoCreateInstance(&CLSID_SerialControl, NULL, CLSCTX_INPROC_SERVER, &IID_ISerialControl,
                       (void**)&serial),
                "CoCreateInstance(CLSID_SerialControl)")) {
            fprintf(stderr, "embed-c: is the server registered (ctlreg register .../libserialctl.so) in the "
                            "registry CEPLATFORM_REGISTRY names?\n");
        } else {
            status = Embed(serial, form);
            serial->lpVtbl->Release(serial);
        }
        CeRemoveSimulatedDevice(u"COM3:");
    }
    /* Shared by all paths, so the window may not exist. It must be gone before its class can be
       unregistered. */
    if (form)
        DestroyWindow(form);
    UnregisterClass(u"EmbedCForm", NULL);
    CoFreeUnusedLibraries();
    CoUninitialize();
    return status;
}
