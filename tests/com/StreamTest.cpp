// Memory streams, memory storages and their bytes form, and the property bag.
#include "TestSupport.h"

#include "kernel/Kernel.h"
#include "oleaut/OleAuto.h"

#include <cstring>

using namespace comtest;

namespace {

// The value is signed, so a negative number can move a seek backwards from the current position or
// from the end.
LARGE_INTEGER Offset(LONGLONG value)
{
    LARGE_INTEGER offset;
    offset.QuadPart = value;
    return offset;
}

// Takes all the bytes of the stream whatever its seek position, so tests can call it right after a
// write without rewinding. The buffer belongs to the caller, so it is copied into the string and
// then freed. Building the string from pointer and size keeps embedded zero bytes.
std::string Content(IStream* stream)
{
    BYTE* data = nullptr;
    ULONG size = 0;
    EXPECT_EQ(CeGetStreamBytes(stream, &data, &size), S_OK);
    std::string text(reinterpret_cast<char*>(data), size);
    CoTaskMemFree(data);
    return text;
}

// Writes extend the stream, reads stop at the end, and Seek reports the position.
TEST(MemoryStream, WriteReadSeek)
{
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG done = 0;
    ASSERT_EQ(stream->Write("hello world", 11, &done), S_OK);
    EXPECT_EQ(done, 11u);
    ULARGE_INTEGER position {};
    // Eleven bytes less five puts the position at 6, the "w" of "world".
    ASSERT_EQ(stream->Seek(Offset(-5), STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 6u);
    char buffer[32] = {};
    // Asking for 32 bytes with 5 left still succeeds, so the count, not the result code, tells how
    // much arrived. The zeroed buffer supplies the terminator that the string comparison needs.
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &done), S_OK);
    EXPECT_EQ(done, 5u);
    EXPECT_STREQ(buffer, "world");
    // At the end of the data a read gives S_OK with a count of zero, not an error.
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &done), S_OK);
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Write("J", 1, nullptr), S_OK);
    // Writing "J" moved the position to 1, so one step back gives 0. The write replaced the "h" in
    // place and left the other ten bytes alone.
    ASSERT_EQ(stream->Seek(Offset(-1), STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 0u);
    EXPECT_EQ(Content(stream), "Jello world");
    stream->Release();
}

// Writing after seeking past the end fills the gap with zeros; SetSize shrinks and grows.
TEST(MemoryStream, SeekPastEndAndSetSize)
{
    IStream* stream = nullptr;
    ASSERT_EQ(CeCreateStreamOnBytes(reinterpret_cast<const BYTE*>("ab"), 2, &stream), S_OK);
    ASSERT_EQ(stream->Seek(Offset(5), STREAM_SEEK_SET, nullptr), S_OK);
    char buffer[8];
    // Starts at a nonzero value so that the zero checked below must have been stored by Read.
    ULONG done = 9;
    ASSERT_EQ(stream->Read(buffer, 8, &done), S_OK);
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(stream->Write("z", 1, nullptr), S_OK);
    // The two original bytes, three zeros at offsets 2 to 4, then "z" at offset 5. The explicit
    // length 6 is needed because a plain literal would end at the first zero.
    EXPECT_EQ(Content(stream), std::string("ab\0\0\0z", 6));
    ULARGE_INTEGER size;
    size.QuadPart = 1;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    EXPECT_EQ(Content(stream), "a");
    // Growing again after the cut to one byte must yield zeros; the old "b" at offset 1 may not
    // reappear.
    size.QuadPart = 3;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    EXPECT_EQ(Content(stream), std::string("a\0\0", 3));
    STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.type, DWORD(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, 3u);
    // The default flag asks for a name, but a stream made outside a storage has none, so there is
    // nothing to free here.
    EXPECT_EQ(stat.pwcsName, nullptr);
    stream->Release();
}

// Bad seeks, null buffers and absurd sizes are refused and leave the stream as it was.
TEST(MemoryStream, BadRequestsAreRefused)
{
    IStream* stream = nullptr;
    ASSERT_EQ(CeCreateStreamOnBytes(reinterpret_cast<const BYTE*>("abc"), 3, &stream), S_OK);
    ULARGE_INTEGER position {};
    // Three bytes less four would be position -1.
    EXPECT_EQ(stream->Seek(Offset(-4), STREAM_SEEK_END, &position), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Seek(Offset(0), 7, &position), STG_E_INVALIDFUNCTION);
    // Adding the size 3 to the largest signed 64-bit offset would overflow, so the sum has to be
    // checked before it is used.
    EXPECT_EQ(stream->Seek(Offset(0x7FFFFFFFFFFFFFFFll), STREAM_SEEK_END, &position), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    ULARGE_INTEGER huge;
    huge.QuadPart = 1ull << 40;
    EXPECT_EQ(stream->SetSize(huge), STG_E_MEDIUMFULL);
    // The seek itself succeeds because it stores only a position. The limit applies at the write,
    // which would have to grow the stream to 0x80000000 bytes.
    ASSERT_EQ(stream->Seek(Offset(0x7FFFFFFF), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_MEDIUMFULL);
    EXPECT_EQ(stream->Stat(nullptr, 0), STG_E_INVALIDPOINTER);
    EXPECT_EQ(Content(stream), "abc");
    stream->Release();
    // A caller's own memory handle is not accepted; the other tests pass null and let the stream
    // allocate its memory.
    EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(1), TRUE, &stream), E_INVALIDARG);
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    stream = nullptr;
    // Makes the next allocation fail so that creation runs out of memory. The call with 0
    // afterwards ends the forced failure, which could otherwise spill into later tests.
    CeFailNextAllocations(1);
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), E_OUTOFMEMORY);
    CeFailNextAllocations(0);
    EXPECT_EQ(stream, nullptr);
}

// A clone shares the bytes but keeps its own position; CopyTo moves bytes between streams.
TEST(MemoryStream, CloneAndCopyTo)
{
    IStream* stream = nullptr;
    ASSERT_EQ(CeCreateStreamOnBytes(reinterpret_cast<const BYTE*>("0123456789"), 10, &stream), S_OK);
    ASSERT_EQ(stream->Seek(Offset(4), STREAM_SEEK_SET, nullptr), S_OK);
    IStream* clone = nullptr;
    // The clone starts at the position the original has now, 4, so "AB" replaces "45". The
    // original has not moved, and its read from 4 therefore sees "AB6".
    ASSERT_EQ(stream->Clone(&clone), S_OK);
    ASSERT_EQ(clone->Write("AB", 2, nullptr), S_OK);
    char buffer[4] = {};
    ASSERT_EQ(stream->Read(buffer, 3, nullptr), S_OK);
    EXPECT_STREQ(buffer, "AB6");
    IStream* target = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
    ULARGE_INTEGER count, read, written;
    // The clone stands at 6 after its write, so only 4 of the requested 100 bytes remain. Both
    // counts report what was really moved.
    count.QuadPart = 100;
    ASSERT_EQ(clone->CopyTo(target, count, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 4u);
    EXPECT_EQ(written.QuadPart, 4u);
    EXPECT_EQ(Content(target), "6789");
    target->Release();
    clone->Release();
    stream->Release();
}

// Streams written into a storage come back from its bytes with name, content and class.
TEST(MemoryStorage, RoundTripsThroughBytes)
{
    const GUID clsid = { 0xA1B2C3D4, 0x1111, 0x2222, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    IStorage* storage = nullptr;
    ASSERT_EQ(CeCreateMemoryStorage(&storage), S_OK);
    ASSERT_EQ(storage->SetClass(clsid), S_OK);
    // Starts with a zero byte and so needs its length: three escaped bytes, a space and five
    // letters make 9. The space also ends the \xff escape, which would otherwise take the "b" as
    // another hex digit.
    const std::string binary("\0\x01\xff bytes", 9);
    for (auto [name, data] : { std::pair<const char16_t*, std::string> { u"Contents", binary },
                               { u"Other", std::string("second") },
                               { u"Empty", std::string() } }) {
        IStream* stream = nullptr;
        ASSERT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream),
                  S_OK);
        ASSERT_EQ(stream->Write(data.data(), ULONG(data.size()), nullptr), S_OK);
        stream->Release();
    }
    BYTE* bytes = nullptr;
    ULONG size = 0;
    ASSERT_EQ(CeGetStorageBytes(storage, &bytes, &size), S_OK);
    // The bytes are a separate allocation, so they outlive the storage and are freed on their own
    // at the end.
    storage->Release();

    IStorage* copy = nullptr;
    ASSERT_EQ(CeCreateStorageOnBytes(bytes, size, &copy), S_OK);
    IStream* contents = nullptr;
    // Lookup ignores letter case, while Stat below returns the name as it was first spelled.
    ASSERT_EQ(copy->OpenStream(u"CONTENTS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &contents), S_OK);
    EXPECT_EQ(Content(contents), binary);
    STATSTG stat;
    ASSERT_EQ(contents->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(std::u16string(stat.pwcsName), u"Contents");
    // The name returned by Stat is allocated for the caller, who must free it.
    CoTaskMemFree(stat.pwcsName);
    contents->Release();
    IStream* empty = nullptr;
    ASSERT_EQ(copy->OpenStream(u"Empty", nullptr, STGM_READ, 0, &empty), S_OK);
    EXPECT_EQ(Content(empty), "");
    empty->Release();
    // Without a name request there is no string to free from this second Stat.
    ASSERT_EQ(copy->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.clsid, clsid);
    BYTE* again = nullptr;
    ULONG againSize = 0;
    // Saving the loaded copy must give identical bytes, which also pins down the order of the
    // elements.
    ASSERT_EQ(CeGetStorageBytes(copy, &again, &againSize), S_OK);
    EXPECT_EQ(againSize, size);
    EXPECT_EQ(std::memcmp(again, bytes, size), 0);
    CoTaskMemFree(again);
    CoTaskMemFree(bytes);
    copy->Release();
}

// Element rules: no duplicate without STGM_CREATE, missing names, bad names, rename and destroy.
TEST(MemoryStorage, ElementRules)
{
    IStorage* storage = nullptr;
    ASSERT_EQ(CeCreateMemoryStorage(&storage), S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(storage->CreateStream(u"Contents", STGM_READWRITE, 0, 0, &stream), S_OK);
    stream->Write("x", 1, nullptr);
    stream->Release();
    EXPECT_EQ(storage->CreateStream(u"contents", STGM_READWRITE, 0, 0, &stream), STG_E_FILEALREADYEXISTS);
    // The variable still held the released stream's address, so null here proves that the failed
    // call cleared it.
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(storage->OpenStream(u"Missing", nullptr, STGM_READ, 0, &stream), STG_E_FILENOTFOUND);
    // The last name has 34 characters, more than the 31 that COM allows for an element name.
    for (const char16_t* bad : { u"", u"a/b", u"a\\b", u"0123456789012345678901234567890123" })
        EXPECT_EQ(storage->CreateStream(bad, STGM_CREATE, 0, 0, &stream), STG_E_INVALIDNAME);
    EXPECT_EQ(storage->CreateStream(nullptr, STGM_CREATE, 0, 0, &stream), STG_E_INVALIDPOINTER);
    EXPECT_EQ(storage->RenameElement(u"Contents", u"Renamed"), S_OK);
    ASSERT_EQ(storage->OpenStream(u"renamed", nullptr, STGM_READ, 0, &stream), S_OK);
    EXPECT_EQ(Content(stream), "x");
    stream->Release();
    EXPECT_EQ(storage->DestroyElement(u"Renamed"), S_OK);
    EXPECT_EQ(storage->DestroyElement(u"Renamed"), STG_E_FILENOTFOUND);
    // A non-null start value shows that the refused call sets the output to null.
    IStorage* sub = reinterpret_cast<IStorage*>(1);
    EXPECT_EQ(storage->CreateStorage(u"Sub", STGM_CREATE, 0, 0, &sub), E_NOTIMPL);
    EXPECT_EQ(sub, nullptr);
    storage->Release();
}

// Damaged bytes are refused as a storage, never read out of bounds.
TEST(MemoryStorage, DamagedBytesAreRefused)
{
    IStorage* storage = nullptr;
    ASSERT_EQ(CeCreateMemoryStorage(&storage), S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(storage->CreateStream(u"Contents", STGM_CREATE, 0, 0, &stream), S_OK);
    stream->Write("payload", 7, nullptr);
    stream->Release();
    BYTE* bytes = nullptr;
    ULONG size = 0;
    ASSERT_EQ(CeGetStorageBytes(storage, &bytes, &size), S_OK);
    storage->Release();
    // Tries each shorter length from 0 to size - 1. A cut may fall in the header or in the data
    // after it, hence two accepted errors.
    for (ULONG cut = 0; cut < size; ++cut) {
        IStorage* damaged = reinterpret_cast<IStorage*>(1);
        HRESULT hr = CeCreateStorageOnBytes(bytes, cut, &damaged);
        EXPECT_TRUE(hr == STG_E_INVALIDHEADER || hr == STG_E_DOCFILECORRUPT) << cut;
        EXPECT_EQ(damaged, nullptr);
    }
    std::vector<BYTE> longer(bytes, bytes + size);
    // One surplus byte is refused too: the content must account for the whole length.
    longer.push_back(0);
    EXPECT_EQ(CeCreateStorageOnBytes(longer.data(), ULONG(longer.size()), &storage), STG_E_DOCFILECORRUPT);
    std::vector<BYTE> hugeLength(bytes, bytes + size);
    // The 7 payload bytes come last, with their 4-byte length just before them, lowest byte first.
    // Index size - 8 is the top byte of that length, so 7 becomes 0x7F000007, far beyond the data
    // that follows.
    hugeLength[size - 7 - 4 + 3] = 0x7F;
    EXPECT_EQ(CeCreateStorageOnBytes(hugeLength.data(), size, &storage), STG_E_DOCFILECORRUPT);
    CoTaskMemFree(bytes);
    IStream* notStorage = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &notStorage), S_OK);
    // A stream passed off as a storage must be recognised and refused before it is used as one.
    EXPECT_EQ(CeGetStorageBytes(reinterpret_cast<IStorage*>(notStorage), &bytes, &size), E_INVALIDARG);
    notStorage->Release();
}

// Keeps what the bag reports so that a test can inspect it. It lives on the test's stack, so the
// reference counts are constants and Release destroys nothing.
class RecordingLog final : public IErrorLog {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT AddError(LPCOLESTR name, EXCEPINFO* info) override
    {
        // Both lists grow together, so one index gives the name and code of the same report.
        // Missing error details are recorded as code 0.
        m_names.push_back(name);
        m_codes.push_back(info ? info->scode : 0);
        return S_OK;
    }
    std::vector<std::u16string> m_names;
    std::vector<SCODE> m_codes;
};

// Properties read back by any letter case, converted to a requested type; missing ones give E_INVALIDARG.
TEST(PropertyBag, ReadWriteAndConvert)
{
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(CeCreatePropertyBag(&bag), S_OK);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"42");
    ASSERT_EQ(bag->Write(u"PortNumber", &value), S_OK);
    // Frees the caller's string right after the write; the later reads still find "42", so the bag
    // must hold its own copy.
    VariantClear(&value);
    value.vt = VT_I4;
    value.lVal = 7;
    ASSERT_EQ(bag->Write(u"Other", &value), S_OK);
    // A name differing only in case replaces the value instead of adding a second property, which
    // is why the count below is 2.
    value.lVal = 8;
    ASSERT_EQ(bag->Write(u"OTHER", &value), S_OK);

    VARIANT read;
    VariantInit(&read);
    // The type passed in is the request: an empty variant takes the value as stored, a string
    // here, while VT_I4 further down turns "42" into the number 42.
    ASSERT_EQ(bag->Read(u"portnumber", &read, nullptr), S_OK);
    ASSERT_EQ(read.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(read.bstrVal), u"42");
    VariantClear(&read);
    read.vt = VT_I4;
    ASSERT_EQ(bag->Read(u"PortNumber", &read, nullptr), S_OK);
    EXPECT_EQ(read.vt, VT_I4);
    EXPECT_EQ(read.lVal, 42);
    VariantInit(&read);
    ASSERT_EQ(bag->Read(u"Other", &read, nullptr), S_OK);
    EXPECT_EQ(read.lVal, 8);
    EXPECT_EQ(bag->Read(u"Missing", &read, nullptr), E_INVALIDARG);
    EXPECT_EQ(bag->Read(nullptr, &read, nullptr), E_POINTER);
    EXPECT_EQ(bag->Write(u"x", nullptr), E_POINTER);

    ULONG count = 0;
    ASSERT_EQ(CePropertyBagCount(bag, &count), S_OK);
    EXPECT_EQ(count, 2u);
    BSTR name = nullptr;
    VARIANT item;
    VariantInit(&item);
    // Items are numbered from 0 in the order first written. The second keeps the spelling "Other"
    // although its value 8 came in under "OTHER".
    ASSERT_EQ(CePropertyBagItem(bag, 1, &name, &item), S_OK);
    EXPECT_EQ(std::u16string(name), u"Other");
    EXPECT_EQ(item.lVal, 8);
    SysFreeString(name);
    // An index equal to the count is already out of range.
    EXPECT_EQ(CePropertyBagItem(bag, 2, &name, &item), E_INVALIDARG);
    bag->Release();
}

// A failed conversion is logged under the property's name and answered with the conversion's error.
TEST(PropertyBag, FailedConversionIsLogged)
{
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(CeCreatePropertyBag(&bag), S_OK);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"not a number");
    ASSERT_EQ(bag->Write(u"Baud", &value), S_OK);
    VariantClear(&value);
    RecordingLog log;
    VARIANT read;
    VariantInit(&read);
    read.vt = VT_I4;
    HRESULT hr = bag->Read(u"Baud", &read, &log);
    EXPECT_TRUE(FAILED(hr));
    ASSERT_EQ(log.m_names.size(), 1u);
    EXPECT_EQ(log.m_names[0], u"Baud");
    // The log must receive the very code that Read returns, not a general failure.
    EXPECT_EQ(log.m_codes[0], hr);
    bag->Release();
}

// A property written by reference is stored as its value, not the reference.
TEST(PropertyBag, ByReferenceIsStoredByValue)
{
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(CeCreatePropertyBag(&bag), S_OK);
    LONG number = 5;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &number;
    ASSERT_EQ(bag->Write(u"N", &ref), S_OK);
    // Changing the variable after the write shows whether the bag kept the pointer: it must still
    // answer 5, with the by-reference flag gone from the type.
    number = 6;
    VARIANT read;
    VariantInit(&read);
    ASSERT_EQ(bag->Read(u"N", &read, nullptr), S_OK);
    EXPECT_EQ(read.vt, VT_I4);
    EXPECT_EQ(read.lVal, 5);
    bag->Release();
}

} // namespace
