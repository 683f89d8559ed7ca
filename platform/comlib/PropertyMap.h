// Property maps: the list of properties a control persists, and their
// saving and loading through a stream, a property bag or a storage.
//
//     static constexpr ce::PropertyEntry kProperties[] = {
//         { u"PortNumber", 5, VT_I4 },
//         { u"LineFormat", 21, VT_BSTR },
//     };
//     ce::SavePropertiesToStream(dispatch, kProperties, stream);
//
// Values are read and written through the control's own IDispatch
// (property get and put by DISPID), in the order of the list. An entry with
// a VARTYPE converts the value to that type when saving and asks for it when
// reading a bag; VT_EMPTY keeps the type the getter gives.
//
// The stream form is versioned and checked:
//     magic "CEPM", version (16 bits), flags (16 bits, 0),
//     body length (32 bits), FNV-1a checksum of the body (32 bits),
//     body: count (32 bits), then per property: name length in characters
//     (16 bits), name (UTF-16), VARTYPE (16 bits), value length (32 bits),
//     value bytes (fixed-size numbers little-endian, texts UTF-16).
// Everything is read and checked before the first property is set, so a
// truncated stream (STG_E_READFAULT), a foreign or newer one
// (STG_E_INVALIDHEADER) or a damaged one (STG_E_DOCFILECORRUPT) changes
// nothing. Names the list does not hold are skipped; properties the stream
// does not hold keep their values. When the control refuses one of the
// values, the properties already set are put back and the refusal returned.
// A property bag is read the same way; an entry missing from the bag keeps
// the property. A storage holds the stream form in its "Contents" stream.
//
// Thread safety: the functions keep no state; they call the control on the
// caller's thread.
#pragma once

#include "com/ComIfaces.h"

#include <span>
#include <vector>

namespace ce {

struct PropertyEntry {
    const char16_t* name { nullptr };
    DISPID dispid { DISPID_UNKNOWN };
    VARTYPE vt { VT_EMPTY };
};

using PropertyList = std::span<const PropertyEntry>;

// The name of the storage element that holds a control's stream form.
inline constexpr const char16_t* kContentsStreamName = u"Contents";

CEAPI HRESULT SavePropertiesToBytes(IDispatch* control, PropertyList properties, std::vector<BYTE>& out);
// *consumed (when given) receives the length of the stream form read.
CEAPI HRESULT LoadPropertiesFromBytes(IDispatch* control, PropertyList properties, const BYTE* data, size_t size,
    size_t* consumed = nullptr);

// The stream is left after the stream form on success.
CEAPI HRESULT SavePropertiesToStream(IDispatch* control, PropertyList properties, IStream* stream);
CEAPI HRESULT LoadPropertiesFromStream(IDispatch* control, PropertyList properties, IStream* stream);
// The length of the stream form of the current values.
CEAPI HRESULT PropertiesSizeMax(IDispatch* control, PropertyList properties, ULARGE_INTEGER* size);

CEAPI HRESULT SavePropertiesToBag(IDispatch* control, PropertyList properties, IPropertyBag* bag);
CEAPI HRESULT LoadPropertiesFromBag(IDispatch* control, PropertyList properties, IPropertyBag* bag,
    IErrorLog* errorLog);

CEAPI HRESULT SavePropertiesToStorage(IDispatch* control, PropertyList properties, IStorage* storage);
CEAPI HRESULT LoadPropertiesFromStorage(IDispatch* control, PropertyList properties, IStorage* storage);

// Property get and put through IDispatch::Invoke.
CEAPI HRESULT GetDispatchProperty(IDispatch* control, DISPID id, VARIANT* value);
CEAPI HRESULT PutDispatchProperty(IDispatch* control, DISPID id, const VARIANT& value);

} // namespace ce
