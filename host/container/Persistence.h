// Saving and loading a control's state through its IPersistStreamInit,
// IPersistPropertyBag or IPersistStorage, as a container saving and opening
// a form does (host.save, host.load and host.dirty are in bridge/).
//
//     std::string bytes; const char* step = nullptr;
//     HRESULT hr = SaveState(object, PersistKind::Stream, &bytes, nullptr, &step);
//     hr = LoadState(object, PersistKind::Stream, bytes, &step);
//
// On failure *step names what failed ("the object does not persist that
// way", "Save failed", ...). Thread safety: the object's thread.
#pragma once

#include "com/Com.h"
#include "oleaut/OleAuto.h"

#include <functional>
#include <string>
#include <string_view>

namespace ce::host {

enum class PersistKind { Stream, Bag, Storage };

// "stream", "bag" or "storage"; false for anything else.
bool ParsePersistKind(const char* text, PersistKind* kind);

// Saves the object's state: the bytes of a stream or a storage, or a new
// property bag (*bag, the caller's to release).
HRESULT SaveState(IUnknown* object, PersistKind kind, std::string* bytes, IPropertyBag** bag, const char** step);
// Loads the bytes of a stream or a storage.
HRESULT LoadState(IUnknown* object, PersistKind kind, std::string_view bytes, const char** step);
// Loads a new property bag that fill writes first; fill's failure (with its
// step) ends the load.
HRESULT LoadBag(IUnknown* object, const std::function<HRESULT(IPropertyBag* bag, const char** step)>& fill,
    const char** step);
// S_OK when the object's state changed since it was saved, S_FALSE when
// not, or the failure.
HRESULT IsDirty(IUnknown* object);

} // namespace ce::host
