// ComModule: the module object of one in-process COM server. Each
// deliverable holds one as a global; it keeps the server's object map, its
// lock count, its instance handle and its compiled-in resources, and does the
// work behind the five exported entry points (ServerEntry.h).
//
//     static const ce::ObjectMapEntry kObjects[] = {
//         ce::ObjectEntry<SampleControl>(CLSID_SampleControl, u"Sample.Control.1", &kSampleLib),
//     };
//     static const CeResource kResources[] = {
//         { RT_REGISTRY_ID, 101, kScript, sizeof kScript - 1 },
//         { RT_STRING_ID, 380, u"Invalid property value", 22 * 2 },
//     };
//     ce::ComModule g_module(kObjects, kResources);
//     CE_COM_SERVER_ENTRY_POINTS(g_module)
//
// The module adds each type library of its object map to its resources (type
// RT_TYPELIB, numbers 1, 2, ... in map order), so LoadTypeLib finds it in the
// file, and announces the libraries while it is attached, so the type infos
// its objects hand out know their library.
//
// Every live COM object of the server and every factory locked through
// LockServer(TRUE) holds one module lock; DllCanUnloadNow answers S_OK only
// at a lock count of 0. Class factories are made on first request and
// cached; the cache does not count as a lock.
//
// Thread safety: Lock/Unlock/GetLockCount are atomic; the object map's
// factory cache is guarded by a mutex; any thread may ask for class objects.
#pragma once

#include "com/Module.h"
#include "com/Unknown.h"
#include "oleaut/TypeDesc.h"

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace ce {

// Makes a class's factory with one reference held by *out.
using FactoryCreator = HRESULT (*)(IClassFactory** out);

struct ObjectMapEntry {
    const CLSID* clsid { nullptr };
    FactoryCreator createFactory { nullptr };
    // The registry script resource that registers the class.
    UINT registryScript { 101 };
    // The ProgID the class registers, used when the registry has none.
    const char16_t* progId { nullptr };
    // The type library the class is described in; may be null.
    const TypeLibDesc* typeLib { nullptr };
};

class CEAPI ComModule {
public:
    ComModule(std::span<const ObjectMapEntry> objects, std::span<const CeResource> resources);
    ~ComModule();
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    // Process attach: remembers the instance handle and registers the
    // resources. Detach: drops the cached factories, the resources and the
    // handle. Other reasons are ignored. FALSE when attach fails.
    BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
    bool Init(HINSTANCE instance);
    void Term();

    LONG Lock();
    LONG Unlock();
    LONG GetLockCount() const { return m_lockCount.load(std::memory_order_acquire); }

    HINSTANCE GetModuleInstance() const { return m_instance.load(std::memory_order_acquire); }
    // The file the module was loaded from ("" before attach).
    std::u16string GetModulePath() const;
    std::span<const ObjectMapEntry> GetObjectMap() const { return m_objects; }
    const ObjectMapEntry* FindEntry(REFCLSID clsid) const;

    // DllGetClassObject: E_POINTER for a null ppv, CLASS_E_CLASSNOTAVAILABLE
    // for a class the map does not hold, else the class's factory queried for
    // riid.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv);
    // DllCanUnloadNow: S_OK at lock count 0, else S_FALSE.
    HRESULT CanUnloadNow() const;
    // DllRegisterServer: the registry script of each class with %MODULE% set
    // to the module's path (SELFREG_E_CLASS when one fails), then the type
    // libraries (SELFREG_E_TYPELIB).
    HRESULT RegisterServer();
    // DllUnregisterServer: removes what the scripts registered; the type
    // libraries stay registered. S_OK.
    HRESULT UnregisterServer();

private:
    std::span<const ObjectMapEntry> m_objects;
    std::span<const CeResource> m_resources;
    // m_resources and the type libraries, as registered for the instance.
    std::vector<CeResource> m_table;
    std::vector<const TypeLibDesc*> m_typeLibs;
    std::atomic<LONG> m_lockCount { 0 };
    std::atomic<HINSTANCE> m_instance { nullptr };
    // Guards the factory cache, one slot per map entry.
    mutable std::mutex m_mapLock;
    std::vector<IClassFactory*> m_factories;
};

} // namespace ce
