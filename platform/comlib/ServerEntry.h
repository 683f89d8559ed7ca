// The five exported entry points of an in-process COM server, defined over
// the deliverable's module object.
//
//     // SampleServer.cpp, once per deliverable:
//     ce::ComModule g_module(kObjects, kResources);
//     CE_COM_SERVER_ENTRY_POINTS(g_module)
//
// Deliverables are built with hidden symbols; these five (DllMain,
// DllCanUnloadNow, DllGetClassObject, DllRegisterServer,
// DllUnregisterServer) are marked for export with C linkage and are the only
// symbols that leave the library. The macro also defines ce::ThisModule() for
// the deliverable, so the objects it makes lock its own module. A program
// that makes COM objects without being a server uses CE_COM_THIS_MODULE.
//
// A deliverable with work of its own at load or unload names its DllMain
// with CE_COM_SERVER_ENTRY_POINTS_WITH_DLLMAIN(module, function); the
// function has DllMain's signature and calls module.DllMain itself.
//
// Thread safety: as ComModule's members.
#pragma once

#include "comlib/Module.h"

#define CE_COM_THIS_MODULE(module)      \
    namespace ce {                      \
    ComModule& ThisModule()             \
    {                                   \
        return (module);                \
    }                                   \
    }

#define CE_COM_SERVER_ENTRY_POINTS(module)                                                    \
    CE_COM_SERVER_ENTRY_POINTS_WITH_DLLMAIN(module, (module).DllMain)

#define CE_COM_SERVER_ENTRY_POINTS_WITH_DLLMAIN(module, function)                             \
    CE_COM_THIS_MODULE(module)                                                                \
    CE_EXTERN_C CEAPI BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved)    \
    {                                                                                         \
        return function(hInstance, dwReason, lpReserved);                                     \
    }                                                                                         \
    CE_EXTERN_C CEAPI HRESULT DllCanUnloadNow(void)                                           \
    {                                                                                         \
        return (module).CanUnloadNow();                                                       \
    }                                                                                         \
    CE_EXTERN_C CEAPI HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)    \
    {                                                                                         \
        return (module).GetClassObject(rclsid, riid, ppv);                                    \
    }                                                                                         \
    CE_EXTERN_C CEAPI HRESULT DllRegisterServer(void)                                         \
    {                                                                                         \
        return (module).RegisterServer();                                                     \
    }                                                                                         \
    CE_EXTERN_C CEAPI HRESULT DllUnregisterServer(void)                                       \
    {                                                                                         \
        return (module).UnregisterServer();                                                   \
    }
