/*
 * Runs an in-process COM server from its object map: attach publishes the resources and type
 * libraries, class requests fill a cache of factories, and detach undoes both. Path lookup and
 * registration start from the instance handle that Init stores, while class requests need just the
 * map and the cache. Registration gathers its scripts first and then writes them as one group of
 * registry changes.
 */
#include "comlib/Module.h"

#include "com/Registrar.h"
#include "com/Registry.h"
#include "oleaut/TypeInfo.h"

#include <algorithm>

namespace ce {

ComModule::ComModule(std::span<const ObjectMapEntry> objects, std::span<const CeResource> resources)
    : m_objects(objects)
    , m_resources(resources)
    , m_factories(objects.size(), nullptr)
{
    m_table.assign(resources.begin(), resources.end());
    for (const ObjectMapEntry& entry : objects) {
        // Libraries are told apart by pointer. Map entries naming A, B, A give resource 1 for A
        // and 2 for B, because the list's size after the push is the number.
        if (!entry.typeLib || std::find(m_typeLibs.begin(), m_typeLibs.end(), entry.typeLib) != m_typeLibs.end())
            continue;
        m_typeLibs.push_back(entry.typeLib);
        m_table.push_back(CeResource { RT_TYPELIB_ID, static_cast<UINT>(m_typeLibs.size()), entry.typeLib,
            static_cast<DWORD>(sizeof(TypeLibDesc)) });
    }
}

ComModule::~ComModule()
{
    // After a detach this finds empty slots and a null handle, so nothing is released or withdrawn
    // twice.
    Term();
}

BOOL ComModule::DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        return Init(instance) ? TRUE : FALSE;
    if (reason == DLL_PROCESS_DETACH)
        Term();
    return TRUE;
}

bool ComModule::Init(HINSTANCE instance)
{
    if (!instance)
        return false;
    // A failure here leaves m_instance null, so a later Term stops before withdrawing libraries
    // that were not announced.
    if (!m_table.empty() && !CeRegisterModuleResources(instance, m_table.data(), static_cast<UINT>(m_table.size())))
        return false;
    for (const TypeLibDesc* lib : m_typeLibs)
        AnnounceTypeLib(*lib);
    // Stored last, so a thread that reads the new handle also sees the registration done before
    // it.
    m_instance.store(instance, std::memory_order_release);
    return true;
}

void ComModule::Term()
{
    std::vector<IClassFactory*> factories;
    {
        // References move out under the lock and are released after it: a factory's Release may
        // run code that comes back to this module, and m_mapLock is not recursive.
        std::lock_guard lock(m_mapLock);
        for (IClassFactory*& factory : m_factories) {
            factories.push_back(factory);
            factory = nullptr;
        }
    }
    for (IClassFactory* factory : factories) {
        if (factory)
            factory->Release();
    }
    // The exchange gives the handle to one caller; a second Term gets null and skips the teardown
    // below.
    HINSTANCE instance = m_instance.exchange(nullptr, std::memory_order_acq_rel);
    if (!instance)
        return;
    for (const TypeLibDesc* lib : m_typeLibs)
        WithdrawTypeLib(*lib);
    if (!m_table.empty())
        CeUnregisterModuleResources(instance);
}

LONG ComModule::Lock()
{
    return m_lockCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

LONG ComModule::Unlock()
{
    return m_lockCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

std::u16string ComModule::GetModulePath() const
{
    HINSTANCE instance = GetModuleInstance();
    if (!instance)
        return {};
    std::u16string path(4096, u'\0');
    DWORD n = GetModuleFileName(instance, path.data(), static_cast<DWORD>(path.size()));
    // Cuts off the zero fill: a return of 40 leaves 40 characters, and 0 leaves an empty path.
    path.resize(std::min<size_t>(n, path.size()));
    return path;
}

const ObjectMapEntry* ComModule::FindEntry(REFCLSID clsid) const
{
    for (const ObjectMapEntry& entry : m_objects) {
        if (entry.clsid && IsEqualCLSID(*entry.clsid, clsid))
            return &entry;
    }
    return nullptr;
}

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    const ObjectMapEntry* entry = FindEntry(clsid);
    if (!entry || !entry->createFactory)
        return CLASS_E_CLASSNOTAVAILABLE;
    // FindEntry returns a pointer into m_objects, so its distance from the start is also the
    // factory's slot.
    size_t index = static_cast<size_t>(entry - m_objects.data());
    IClassFactory* factory = nullptr;
    {
        // Held across createFactory so that two first requests cannot make two factories. A
        // creator must therefore not call GetClassObject or Term on this module.
        std::lock_guard lock(m_mapLock);
        if (!m_factories[index]) {
            HRESULT hr = entry->createFactory(&m_factories[index]);
            if (FAILED(hr)) {
                m_factories[index] = nullptr;
                return hr;
            }
        }
        factory = m_factories[index];
        // Taken under the lock, so a concurrent Term that drops the cached reference cannot
        // destroy the factory during the query below.
        factory->AddRef();
    }
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

HRESULT ComModule::CanUnloadNow() const
{
    return GetLockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT ComModule::RegisterServer()
{
    HINSTANCE instance = GetModuleInstance();
    if (!instance)
        return SELFREG_E_CLASS;
    std::u16string path = GetModulePath();
    RegistryReplacements replacements { { u"MODULE", path } };
    // The scripts are read before the group opens: a group holds the
    // registry's lock, and looking a resource up takes the module lock.
    std::vector<std::u16string> scripts(m_objects.size());
    std::vector<HRESULT> found(m_objects.size());
    for (size_t i = 0; i < m_objects.size(); ++i)
        found[i] = LoadRegistryScriptResource(instance, m_objects[i].registryScript, scripts[i]);
    // Every script and the type libraries go to the file in one write. A
    // failing step keeps what the steps before it wrote, as separate writes
    // would have.
    RegistryChanges changes;
    for (size_t i = 0; i < m_objects.size(); ++i) {
        // A load failure counts when its turn comes: if the second of three scripts is missing,
        // the first is still run and committed before SELFREG_E_CLASS is returned.
        if (FAILED(found[i]) || FAILED(RunRegistryScript(scripts[i], true, replacements))) {
            changes.Commit();
            return SELFREG_E_CLASS;
        }
    }
    std::vector<const TypeLibDesc*> done;
    for (const ObjectMapEntry& entry : m_objects) {
        if (!entry.typeLib || std::find(done.begin(), done.end(), entry.typeLib) != done.end())
            continue;
        done.push_back(entry.typeLib);
        if (FAILED(RegisterTypeLibDesc(*entry.typeLib, path.c_str()))) {
            changes.Commit();
            return SELFREG_E_TYPELIB;
        }
    }
    return changes.Commit() == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT ComModule::UnregisterServer()
{
    HINSTANCE instance = GetModuleInstance();
    if (!instance)
        return S_OK;
    RegistryReplacements replacements { { u"MODULE", GetModulePath() } };
    // Read before the group opens, as in RegisterServer.
    std::vector<std::u16string> scripts;
    for (const ObjectMapEntry& entry : m_objects) {
        std::u16string text;
        if (SUCCEEDED(LoadRegistryScriptResource(instance, entry.registryScript, text)))
            scripts.push_back(std::move(text));
    }
    // Each script removes what it can; one that fails does not keep the
    // others' entries in place. All of it is one write of the file.
    RegistryChanges changes;
    for (const std::u16string& script : scripts)
        RunRegistryScript(script, false, replacements);
    changes.Commit();
    return S_OK;
}

} // namespace ce
