/*
 * Moves an object's state out to bytes or a property bag and back in, by asking the object for the
 * persistence interface that matches the requested kind. Saving and loading make a stream, storage
 * or bag, hand it to the object, and release the interface afterwards. SaveState covers all three
 * kinds, while loading is split: LoadState takes bytes, and LoadBag lets a callback fill the bag
 * first.
 */
#include "container/Persistence.h"

#include <cstring>

namespace ce::host {

namespace {

// Returns the interface with a reference the caller must release, or null when the object does not
// support it.
template <class I>
I* Query(IUnknown* object, REFIID iid)
{
    I* out = nullptr;
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&out))))
        return nullptr;
    return out;
}

} // namespace

bool ParsePersistKind(const char* text, PersistKind* kind)
{
    if (std::strcmp(text, "stream") == 0)
        *kind = PersistKind::Stream;
    else if (std::strcmp(text, "bag") == 0)
        *kind = PersistKind::Bag;
    else if (std::strcmp(text, "storage") == 0)
        *kind = PersistKind::Storage;
    else
        return false;
    return true;
}

HRESULT SaveState(IUnknown* object, PersistKind kind, std::string* bytes, IPropertyBag** bagOut, const char** step)
{
    // Stands as the result when Query gives null and the branch below is skipped.
    HRESULT hr = E_NOINTERFACE;
    *step = "the object does not persist that way";
    BYTE* data = nullptr;
    ULONG size = 0;
    IPropertyBag* bag = nullptr;
    if (kind == PersistKind::Stream) {
        if (auto* persist = Query<IPersistStreamInit>(object, IID_IPersistStreamInit)) {
            IStream* stream = nullptr;
            hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
            if (SUCCEEDED(hr)) {
                // TRUE asks the object to clear its dirty flag, so that a later IsDirty is
                // answered relative to this save.
                hr = persist->Save(stream, TRUE);
                *step = "Save failed";
                // The bytes are fetched while the stream is still held; they arrive in a separate
                // block that is freed with CoTaskMemFree below.
                if (SUCCEEDED(hr))
                    hr = CeGetStreamBytes(stream, &data, &size);
                stream->Release();
            }
            persist->Release();
        }
    } else if (kind == PersistKind::Bag) {
        if (auto* persist = Query<IPersistPropertyBag>(object, IID_IPersistPropertyBag)) {
            hr = CeCreatePropertyBag(&bag);
            if (SUCCEEDED(hr)) {
                hr = persist->Save(bag, TRUE, TRUE);
                *step = "Save failed";
            }
            persist->Release();
        }
    } else {
        if (auto* persist = Query<IPersistStorage>(object, IID_IPersistStorage)) {
            IStorage* storage = nullptr;
            hr = CeCreateMemoryStorage(&storage);
            if (SUCCEEDED(hr)) {
                hr = persist->Save(storage, TRUE);
                *step = "Save failed";
                if (SUCCEEDED(hr)) {
                    // Ends the period after Save in which the object must not write to its
                    // storage; null means that no new storage is handed over.
                    persist->SaveCompleted(nullptr);
                    hr = CeGetStorageBytes(storage, &data, &size);
                }
                storage->Release();
            }
            persist->Release();
        }
    }
    if (FAILED(hr)) {
        // The bag is non-null here when it was created but Save failed. CoTaskMemFree accepts the
        // null that data still holds when no bytes were fetched.
        if (bag)
            bag->Release();
        CoTaskMemFree(data);
        return hr;
    }
    // Just one output is written, so a caller may pass null for the one its kind does not use, as
    // with bagOut for a stream.
    if (kind == PersistKind::Bag) {
        *bagOut = bag;
    } else {
        bytes->assign(reinterpret_cast<const char*>(data), size);
        CoTaskMemFree(data);
    }
    return hr;
}

HRESULT LoadState(IUnknown* object, PersistKind kind, std::string_view bytes, const char** step)
{
    HRESULT hr = E_NOINTERFACE;
    *step = "the object does not persist that way";
    if (kind == PersistKind::Stream) {
        if (auto* persist = Query<IPersistStreamInit>(object, IID_IPersistStreamInit)) {
            IStream* stream = nullptr;
            hr = CeCreateStreamOnBytes(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()),
                &stream);
            if (SUCCEEDED(hr)) {
                hr = persist->Load(stream);
                *step = "Load failed";
                stream->Release();
            }
            persist->Release();
        }
    } else if (kind == PersistKind::Storage) {
        if (auto* persist = Query<IPersistStorage>(object, IID_IPersistStorage)) {
            IStorage* storage = nullptr;
            hr = CeCreateStorageOnBytes(reinterpret_cast<const BYTE*>(bytes.data()),
                static_cast<ULONG>(bytes.size()), &storage);
            *step = "the data is not a storage";
            if (SUCCEEDED(hr)) {
                hr = persist->Load(storage);
                *step = "Load failed";
                if (SUCCEEDED(hr))
                    persist->SaveCompleted(nullptr);
                storage->Release();
            }
            persist->Release();
        }
    } else {
        // The bag kind has no byte form here; it is loaded through LoadBag.
        hr = E_INVALIDARG;
    }
    return hr;
}

HRESULT LoadBag(IUnknown* object, const std::function<HRESULT(IPropertyBag* bag, const char** step)>& fill,
    const char** step)
{
    HRESULT hr = E_NOINTERFACE;
    *step = "the object does not persist that way";
    if (auto* persist = Query<IPersistPropertyBag>(object, IID_IPersistPropertyBag)) {
        IPropertyBag* bag = nullptr;
        hr = CeCreatePropertyBag(&bag);
        if (SUCCEEDED(hr)) {
            // fill gets step as well, so its own failure text reaches the caller; the object's
            // Load is not called in that case.
            hr = fill(bag, step);
            if (SUCCEEDED(hr)) {
                hr = persist->Load(bag, nullptr);
                *step = "Load failed";
            }
            bag->Release();
        }
        persist->Release();
    }
    return hr;
}

HRESULT IsDirty(IUnknown* object)
{
    HRESULT hr = E_NOINTERFACE;
    // The stream interface is asked first and storage only when that is lacking, so an object with
    // both answers through the stream one. With neither, the result stays E_NOINTERFACE.
    if (auto* persist = Query<IPersistStreamInit>(object, IID_IPersistStreamInit)) {
        hr = persist->IsDirty();
        persist->Release();
    } else if (auto* storage = Query<IPersistStorage>(object, IID_IPersistStorage)) {
        hr = storage->IsDirty();
        storage->Release();
    }
    return hr;
}

} // namespace ce::host
