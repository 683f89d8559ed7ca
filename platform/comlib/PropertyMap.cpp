/*
 * Turns the properties of an IDispatch object into a checksummed byte form, or into property bag
 * entries, and sets them again from either. Saving gets each listed property, converts it to the
 * entry's type and encodes it into a body that BuildBytes puts behind a header. Loading checks the
 * header, then the checksum, then decodes the body into a list of values that runs parallel to the
 * property list. ApplyValues is the common last step of the byte, stream and bag loads, so nothing
 * is set until the input has been read in full. The storage functions open one named stream and
 * pass it to the stream functions.
 */
#include "comlib/PropertyMap.h"

#include "com/Com.h"
#include "oleaut/OleAuto.h"
#include "oleaut/TypeDesc.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ce {

namespace {

constexpr BYTE kMagic[4] = { 'C', 'E', 'P', 'M' };
// CheckHeader accepts exactly this number, so raising it makes streams saved earlier fail with
// STG_E_INVALIDHEADER unless the check learns to take both.
constexpr WORD kVersion = 1;
// Magic 4, version 2, flags 2, body length 4 and checksum 4 bytes. It must stay equal to what
// BuildBytes writes and CheckHeader reads.
constexpr size_t kHeaderSize = 16;
// A stream form larger than this is taken for damage, not read into memory.
constexpr DWORD kMaxBodySize = 16u * 1024 * 1024;

// VARIANTs that are cleared when the scope ends.
class VariantList {
public:
    VariantList() = default;
    // A copy would hold the same BSTR and interface pointers, and both destructors would release
    // them.
    VariantList(const VariantList&) = delete;
    VariantList& operator=(const VariantList&) = delete;
    ~VariantList()
    {
        for (VARIANT& v : m_values)
            VariantClear(&v);
    }
    // The reference holds only until the next Add, which may move the vector's storage. The new
    // entry is VT_EMPTY, so clearing it is harmless if it is never filled.
    VARIANT& Add()
    {
        VARIANT& v = m_values.emplace_back();
        VariantInit(&v);
        return v;
    }
    size_t Size() const { return m_values.size(); }
    VARIANT& operator[](size_t i) { return m_values[i]; }

private:
    std::vector<VARIANT> m_values;
};

// Owns one VARIANT, so that early returns free it too. To hand the content on, copy v bitwise and
// then call VariantInit on it, as ParseBody does.
class ScopedVariant {
public:
    ScopedVariant() { VariantInit(&v); }
    ~ScopedVariant() { VariantClear(&v); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
    VARIANT v;
};

// 32-bit FNV-1a: XOR first, then multiply, with the product wrapping modulo 2^32. The order and
// both constants are part of the stream form. Empty input gives the start value 2166136261.
DWORD Checksum(const BYTE* data, size_t size)
{
    DWORD hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 16777619u;
    }
    return hash;
}

// The byte length of a fixed-size type, 0 for an empty one, -1 for texts,
// -2 for types the stream form does not carry.
int FixedSize(VARTYPE vt)
{
    // EncodeValue and DecodeValue both rely on this table, so changing a size makes existing
    // streams unreadable. Types such as VT_DISPATCH, arrays and VT_BYREF combinations end in the
    // default case.
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return 0;
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
        return 8;
    case VT_BSTR:
        return -1;
    default:
        return -2;
    }
}

class Writer {
public:
    explicit Writer(std::vector<BYTE>& out)
        : m_out(out)
    {
    }
    void Bytes(const void* data, size_t size)
    {
        auto* p = static_cast<const BYTE*>(data);
        m_out.insert(m_out.end(), p, p + size);
    }
    // Numbers go out in the machine's own byte order, which matches the little-endian stream form
    // on a little-endian machine. Reader copies them back the same way.
    void U16(WORD v) { Bytes(&v, sizeof v); }
    void U32(DWORD v) { Bytes(&v, sizeof v); }

private:
    std::vector<BYTE>& m_out;
};

// Bounds-checked cursor over memory it does not own; the buffer must outlive it. m_pos never
// passes m_size, so the subtractions here cannot wrap.
class Reader {
public:
    Reader(const BYTE* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool Bytes(void* out, size_t size)
    {
        // Comparing with what is left, instead of adding size to m_pos, keeps a huge size from
        // overflowing. A refused read leaves both the output and the position unchanged.
        if (size > m_size - m_pos)
            return false;
        std::memcpy(out, m_data + m_pos, size);
        m_pos += size;
        return true;
    }
    bool U16(WORD& v) { return Bytes(&v, sizeof v); }
    bool U32(DWORD& v) { return Bytes(&v, sizeof v); }
    bool AtEnd() const { return m_pos == m_size; }
    size_t Remaining() const { return m_size - m_pos; }

private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_pos { 0 };
};

// The value of one property, converted to the entry's type when it has one.
HRESULT ReadValue(IDispatch* control, const PropertyEntry& entry, VARIANT& out)
{
    ScopedVariant raw;
    HRESULT hr = GetDispatchProperty(control, entry.dispid, &raw.v);
    if (FAILED(hr))
        return hr;
    // An entry type of VT_EMPTY means "as the getter gives it". Otherwise a getter returning VT_I2
    // for a VT_I4 entry is converted, and a value that cannot be converted makes the whole save
    // fail.
    if (entry.vt != VT_EMPTY && raw.v.vt != entry.vt)
        return VariantChangeType(&out, &raw.v, 0, entry.vt);
    return VariantCopy(&out, &raw.v);
}

// Writes type, byte length and bytes. A VT_I4 takes 2 + 4 + 4 = 10 bytes, the text "AB" 2 + 4 + 4
// as well, and VT_EMPTY just 6. An unsupported type is refused before anything is written.
HRESULT EncodeValue(Writer& writer, const VARIANT& value)
{
    int size = FixedSize(value.vt);
    if (size == -2)
        return DISP_E_BADVARTYPE;
    writer.U16(value.vt);
    if (size == -1) {
        // A null BSTR counts as an empty text. It comes back from DecodeValue as an allocated BSTR
        // of length 0, not as null.
        UINT length = value.bstrVal ? SysStringLen(value.bstrVal) : 0;
        writer.U32(static_cast<DWORD>(length * sizeof(OLECHAR)));
        if (length)
            writer.Bytes(value.bstrVal, length * sizeof(OLECHAR));
        return S_OK;
    }
    writer.U32(static_cast<DWORD>(size));
    // Every fixed-size member starts at the union's first byte.
    writer.Bytes(&value.llVal, static_cast<size_t>(size));
    return S_OK;
}

// Reads what EncodeValue wrote. The caller must pass an empty VARIANT, because out is overwritten
// without being cleared, and it owns the BSTR afterwards.
HRESULT DecodeValue(Reader& reader, VARIANT& out)
{
    WORD vt = 0;
    DWORD length = 0;
    if (!reader.U16(vt) || !reader.U32(length))
        return STG_E_DOCFILECORRUPT;
    int size = FixedSize(vt);
    if (size == -2)
        return STG_E_DOCFILECORRUPT;
    if (size == -1) {
        // A length is only believed once the bytes it claims are there, so a
        // damaged record cannot ask for memory the stream does not hold.
        if (length % sizeof(OLECHAR) != 0 || length > reader.Remaining())
            return STG_E_DOCFILECORRUPT;
        std::u16string text(length / sizeof(OLECHAR), u'\0');
        if (length && !reader.Bytes(text.data(), length))
            return STG_E_DOCFILECORRUPT;
        // The length is passed explicitly, so a text with embedded null characters survives the
        // round trip.
        BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!b)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        out.bstrVal = b;
        return S_OK;
    }
    // The stored length is redundant for fixed-size types and must agree with the table: a VT_I4
    // record claiming 8 bytes is damage.
    if (length != static_cast<DWORD>(size) || length > reader.Remaining())
        return STG_E_DOCFILECORRUPT;
    VARIANT value;
    VariantInit(&value);
    if (size && !reader.Bytes(&value.llVal, static_cast<size_t>(size)))
        return STG_E_DOCFILECORRUPT;
    value.vt = vt;
    out = value;
    return S_OK;
}

// Builds the body first, because the header needs its length and checksum. The output vector is
// touched only after every property has been read and encoded, so a failure leaves its old
// content.
HRESULT BuildBytes(IDispatch* control, PropertyList properties, std::vector<BYTE>& out)
{
    std::vector<BYTE> body;
    Writer writer(body);
    writer.U32(static_cast<DWORD>(properties.size()));
    for (const PropertyEntry& entry : properties) {
        if (!entry.name)
            return E_INVALIDARG;
        ScopedVariant value;
        HRESULT hr = ReadValue(control, entry, value.v);
        if (FAILED(hr))
            return hr;
        std::u16string_view name(entry.name);
        // The name length is stored in 16 bits; a longer name would be cut by the cast below and
        // shift every field after it.
        if (name.size() > 0xFFFF)
            return E_INVALIDARG;
        writer.U16(static_cast<WORD>(name.size()));
        writer.Bytes(name.data(), name.size() * sizeof(char16_t));
        hr = EncodeValue(writer, value.v);
        if (FAILED(hr))
            return hr;
    }
    // The same limit as in CheckHeader, so a save does not produce a body that a load would refuse
    // for its size.
    if (body.size() > kMaxBodySize)
        return STG_E_MEDIUMFULL;
    out.clear();
    // Sized once: the header and the body. (It also keeps g++ 12 from a false
    // -Wstringop-overflow on the first insert into the empty vector.)
    out.reserve(sizeof kMagic + 2 * sizeof(WORD) + 2 * sizeof(DWORD) + body.size());
    Writer header(out);
    header.Bytes(kMagic, sizeof kMagic);
    header.U16(kVersion);
    header.U16(0);
    header.U32(static_cast<DWORD>(body.size()));
    header.U32(Checksum(body.data(), body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return S_OK;
}

// Checks a header; the body length goes to *bodySize.
HRESULT CheckHeader(const BYTE* header, DWORD* bodySize, DWORD* checksum)
{
    Reader reader(header, kHeaderSize);
    BYTE magic[4];
    WORD version = 0;
    WORD flags = 0;
    // The results can be ignored: the caller supplies kHeaderSize bytes, and these five reads use
    // exactly 16.
    reader.Bytes(magic, sizeof magic);
    reader.U16(version);
    reader.U16(flags);
    reader.U32(*bodySize);
    reader.U32(*checksum);
    // Checked before the size, so foreign data is reported as an invalid header and not as a
    // damaged stream.
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0 || version != kVersion || flags != 0)
        return STG_E_INVALIDHEADER;
    if (*bodySize > kMaxBodySize)
        return STG_E_DOCFILECORRUPT;
    return S_OK;
}

// Sets values[i] on properties[i] for every i with a value (vt not VT_ERROR
// DISP_E_PARAMNOTFOUND); on a refusal puts the earlier ones back.
HRESULT ApplyValues(IDispatch* control, PropertyList properties, VariantList& values, std::vector<bool>& present)
{
    // The old values are fetched before the first put, since setting one property may change
    // another. Results are ignored: a property that cannot be read may still be settable. Absent
    // entries get an empty slot, which keeps the indexes in step with the property list.
    VariantList previous;
    for (size_t i = 0; i < properties.size(); ++i) {
        VARIANT& old = previous.Add();
        if (present[i])
            (void)GetDispatchProperty(control, properties[i].dispid, &old);
    }
    for (size_t i = 0; i < properties.size(); ++i) {
        // The present flag alone decides whether a property is set; the type of the value is not
        // looked at.
        if (!present[i])
            continue;
        HRESULT hr = PutDispatchProperty(control, properties[i].dispid, values[i]);
        if (FAILED(hr)) {
            // Puts back the entries before the refused one, in list order. Failures here are
            // ignored so that the caller gets the original refusal. Old values that are VT_EMPTY
            // are not put.
            for (size_t j = 0; j < i; ++j) {
                if (present[j] && previous[j].vt != VT_EMPTY)
                    (void)PutDispatchProperty(control, properties[j].dispid, previous[j]);
            }
            return hr;
        }
    }
    return S_OK;
}

// Decodes every record into values, indexed like the property list, and calls the control only
// once the whole body has proved well formed. The records may come in any order.
HRESULT ParseBody(IDispatch* control, PropertyList properties, const BYTE* body, size_t size)
{
    Reader reader(body, size);
    DWORD count = 0;
    if (!reader.U32(count))
        return STG_E_DOCFILECORRUPT;
    // Every record takes at least its name length, type and value length.
    constexpr size_t kSmallestRecord = sizeof(WORD) + sizeof(WORD) + sizeof(DWORD);
    // Smallest record: 2 + 2 + 4 = 8 bytes. With 20 bytes left after the count, at most 2 records
    // are possible, so a count of 3 is refused before the loop starts.
    if (count > reader.Remaining() / kSmallestRecord)
        return STG_E_DOCFILECORRUPT;
    VariantList values;
    std::vector<bool> present(properties.size(), false);
    for (size_t i = 0; i < properties.size(); ++i)
        values.Add();
    for (DWORD n = 0; n < count; ++n) {
        WORD nameLength = 0;
        if (!reader.U16(nameLength) || nameLength * sizeof(char16_t) > reader.Remaining())
            return STG_E_DOCFILECORRUPT;
        std::u16string name(nameLength, u'\0');
        if (nameLength && !reader.Bytes(name.data(), nameLength * sizeof(char16_t)))
            return STG_E_DOCFILECORRUPT;
        ScopedVariant value;
        HRESULT hr = DecodeValue(reader, value.v);
        if (FAILED(hr))
            return hr;
        for (size_t i = 0; i < properties.size(); ++i) {
            // An entry that already has a value is passed over, so when a name is repeated in the
            // stream the first record wins for a name listed once. A record matching no entry is
            // decoded all the same, to move past it, and then freed.
            if (!present[i] && SameName(properties[i].name, name.c_str())) {
                // Moves ownership: the bitwise copy takes over any BSTR, and the VariantInit after
                // it makes the scope forget the value without freeing it. The target slot is still
                // empty, so nothing is lost by overwriting it.
                values[i] = value.v;
                VariantInit(&value.v);
                present[i] = true;
                break;
            }
        }
    }
    // Bytes left after the last record mean that the count and the body length disagree.
    if (!reader.AtEnd())
        return STG_E_DOCFILECORRUPT;
    return ApplyValues(control, properties, values, present);
}

} // namespace

// The value should be empty on entry, as it is for the callers here, because a VARIANT's former
// content may be overwritten without being freed.
HRESULT GetDispatchProperty(IDispatch* control, DISPID id, VARIANT* value)
{
    if (!control || !value)
        return E_POINTER;
    DISPPARAMS none { nullptr, nullptr, 0, 0 };
    return control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

HRESULT PutDispatchProperty(IDispatch* control, DISPID id, const VARIANT& value)
{
    if (!control)
        return E_POINTER;
    // A bitwise copy, needed because DISPPARAMS takes a non-const pointer. It shares the caller's
    // BSTR or interface and so must not be cleared here.
    VARIANT argument = value;
    // A property put has to pass its new value as an argument named DISPID_PROPERTYPUT;
    // IDispatch::Invoke requires this.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params { &argument, &named, 1, 1 };
    return control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
        nullptr);
}

HRESULT SavePropertiesToBytes(IDispatch* control, PropertyList properties, std::vector<BYTE>& out)
{
    if (!control)
        return E_POINTER;
    return BuildBytes(control, properties, out);
}

HRESULT LoadPropertiesFromBytes(IDispatch* control, PropertyList properties, const BYTE* data, size_t size,
    size_t* consumed)
{
    // A null pointer with size 0 gets through and is reported as a truncated form by the next
    // check.
    if (!control || (!data && size))
        return E_POINTER;
    if (size < kHeaderSize)
        return STG_E_READFAULT;
    DWORD bodySize = 0;
    DWORD checksum = 0;
    HRESULT hr = CheckHeader(data, &bodySize, &checksum);
    if (FAILED(hr))
        return hr;
    // The size is known to be at least kHeaderSize here, so the subtraction cannot wrap. Extra
    // bytes after the body are allowed.
    if (size - kHeaderSize < bodySize)
        return STG_E_READFAULT;
    const BYTE* body = data + kHeaderSize;
    if (Checksum(body, bodySize) != checksum)
        return STG_E_DOCFILECORRUPT;
    hr = ParseBody(control, properties, body, bodySize);
    // Set on success only. It lets a caller go on with data that follows the form in the same
    // buffer.
    if (SUCCEEDED(hr) && consumed)
        *consumed = kHeaderSize + bodySize;
    return hr;
}

HRESULT SavePropertiesToStream(IDispatch* control, PropertyList properties, IStream* stream)
{
    if (!control || !stream)
        return E_POINTER;
    // The form is built in memory first, so a property that cannot be read or encoded fails the
    // save before anything reaches the stream.
    std::vector<BYTE> bytes;
    HRESULT hr = BuildBytes(control, properties, bytes);
    if (FAILED(hr))
        return hr;
    ULONG written = 0;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr))
        return hr;
    // A stream may report success and still take fewer bytes than it was given.
    return written == bytes.size() ? S_OK : STG_E_WRITEFAULT;
}

HRESULT LoadPropertiesFromStream(IDispatch* control, PropertyList properties, IStream* stream)
{
    if (!control || !stream)
        return E_POINTER;
    BYTE header[kHeaderSize];
    ULONG read = 0;
    HRESULT hr = stream->Read(header, kHeaderSize, &read);
    if (FAILED(hr))
        return hr;
    // A read at the end of a stream can succeed with fewer bytes, so the count is checked as well
    // as the result.
    if (read != kHeaderSize)
        return STG_E_READFAULT;
    DWORD bodySize = 0;
    DWORD checksum = 0;
    hr = CheckHeader(header, &bodySize, &checksum);
    if (FAILED(hr))
        return hr;
    // The body grows by what the stream really gives, so a header claiming
    // more than the stream holds costs no more memory than the stream.
    constexpr DWORD kChunk = 64 * 1024;
    std::vector<BYTE> body;
    while (body.size() < bodySize) {
        // A body of 150000 bytes is read as 65536, 65536 and 18928.
        DWORD want = std::min<DWORD>(kChunk, bodySize - static_cast<DWORD>(body.size()));
        size_t at = body.size();
        body.resize(at + want);
        read = 0;
        hr = stream->Read(body.data() + at, want, &read);
        if (FAILED(hr))
            return hr;
        if (read != want)
            return STG_E_READFAULT;
    }
    if (Checksum(body.data(), body.size()) != checksum)
        return STG_E_DOCFILECORRUPT;
    // By now the stream stands just behind the body, even if a value is refused later.
    return ParseBody(control, properties, body.data(), body.size());
}

HRESULT PropertiesSizeMax(IDispatch* control, PropertyList properties, ULARGE_INTEGER* size)
{
    if (!control || !size)
        return E_POINTER;
    // Text lengths depend on the current values, so the form is really built and measured. One
    // VT_I4 named PortNumber gives 16 + 4 + 2 + 20 + 2 + 4 + 4 = 52 bytes. The result holds only
    // until a value changes.
    std::vector<BYTE> bytes;
    HRESULT hr = BuildBytes(control, properties, bytes);
    if (FAILED(hr))
        return hr;
    size->QuadPart = bytes.size();
    return S_OK;
}

HRESULT SavePropertiesToBag(IDispatch* control, PropertyList properties, IPropertyBag* bag)
{
    if (!control || !bag)
        return E_POINTER;
    // Entries are written as they are read, so a failure leaves the earlier ones in the bag.
    for (const PropertyEntry& entry : properties) {
        ScopedVariant value;
        HRESULT hr = ReadValue(control, entry, value.v);
        if (FAILED(hr))
            return hr;
        hr = bag->Write(entry.name, &value.v);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT LoadPropertiesFromBag(IDispatch* control, PropertyList properties, IPropertyBag* bag, IErrorLog* errorLog)
{
    if (!control || !bag)
        return E_POINTER;
    VariantList values;
    std::vector<bool> present(properties.size(), false);
    for (size_t i = 0; i < properties.size(); ++i) {
        VARIANT& value = values.Add();
        // The type set beforehand tells the bag which type to deliver; VT_EMPTY leaves the choice
        // to the bag.
        value.vt = properties[i].vt;
        HRESULT hr = bag->Read(properties[i].name, &value, errorLog);
        if (hr == E_INVALIDARG) {
            // Not in the bag: the property keeps its value.
            VariantInit(&value);
            continue;
        }
        if (FAILED(hr)) {
            // Resets the preset type, so the list's destructor does not try to free content for a
            // value that was not delivered.
            VariantInit(&value);
            return hr;
        }
        present[i] = true;
    }
    // Reached only when each entry was either read or found missing, so a failed read changes no
    // property.
    return ApplyValues(control, properties, values, present);
}

HRESULT SavePropertiesToStorage(IDispatch* control, PropertyList properties, IStorage* storage)
{
    if (!control || !storage)
        return E_POINTER;
    IStream* stream = nullptr;
    // STGM_CREATE replaces an element of the same name. Streams inside a storage must be opened
    // with STGM_SHARE_EXCLUSIVE.
    HRESULT hr = storage->CreateStream(kContentsStreamName, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
        0, &stream);
    if (FAILED(hr))
        return hr;
    hr = SavePropertiesToStream(control, properties, stream);
    // Released whether or not the save worked. The stream was opened exclusively, so holding on to
    // it would block the next open.
    stream->Release();
    return hr;
}

HRESULT LoadPropertiesFromStorage(IDispatch* control, PropertyList properties, IStorage* storage)
{
    if (!control || !storage)
        return E_POINTER;
    IStream* stream = nullptr;
    // A storage without this stream returns the error from OpenStream, and the control is not
    // touched.
    HRESULT hr = storage->OpenStream(kContentsStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(hr))
        return hr;
    hr = LoadPropertiesFromStream(control, properties, stream);
    stream->Release();
    return hr;
}

} // namespace ce
