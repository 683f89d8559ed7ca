// Persistence through the property map: round trips through a stream, a
// property bag and a storage, the dirty flag, and loads of truncated,
// damaged or refused data that must leave the control as it was.
#include "TestControl.h"
#include "com/Com.h"
#include "comlib/Site.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// While a test watches, the largest single request to operator new is kept,
// and one over kRefusedRequest is refused instead of being served, so a load
// that believes a length it was told cannot take the machine's memory.
std::atomic<bool> g_watchRequests { false };
std::atomic<size_t> g_largestRequest { 0 };
// 64 MiB. A request above this gets a null pointer, which the throwing operator new turns into
// std::bad_alloc.
constexpr size_t kRefusedRequest = 64u * 1024 * 1024;

// Lives only around the load being measured. The destructor ends the watch but leaves
// g_largestRequest alone, so a test can read the maximum after the scope has closed. Copying is
// deleted because a copy's destructor would end the watch early.
struct WatchRequests {
    WatchRequests()
    {
        g_largestRequest = 0;
        g_watchRequests = true;
    }
    ~WatchRequests() { g_watchRequests = false; }
    WatchRequests(const WatchRequests&) = delete;
    WatchRequests& operator=(const WatchRequests&) = delete;
};

// Each replaced form of operator new ends up here. The size is recorded before the limit is
// checked, so a refused request still shows in g_largestRequest.
void* Allocate(size_t size)
{
    if (g_watchRequests.load(std::memory_order_relaxed)) {
        size_t largest = g_largestRequest.load(std::memory_order_relaxed);
        // A failed exchange reloads `largest`, so the loop compares again and stops once this size
        // is stored or another thread has recorded one at least as large. A smaller size thus
        // cannot overwrite a larger one.
        while (size > largest && !g_largestRequest.compare_exchange_weak(largest, size)) { }
        if (size > kRefusedRequest)
            return nullptr;
    }
    // malloc(0) may return null, which would look like a failed allocation, so a request for zero
    // bytes takes one.
    return std::malloc(size ? size : 1);
}

} // namespace

// Replaces the global operator for the whole test program, so it must stand outside the unnamed
// namespace. As the memory comes from malloc, each matching delete below has to release it with
// free.
void* operator new(size_t size)
{
    if (void* p = Allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using test::ControlLog;
using test::TestControl;

// The defaulted comparison goes member by member and compares `ratio` exactly. That works because
// the test values, 0.5 and -2.25, have exact binary representations.
struct Props {
    std::u16string caption;
    LONG level { 0 };
    bool enabled { false };
    double ratio { 0 };
    bool operator==(const Props&) const = default;
};

// Reads the fields directly rather than through the getters, so a comparison depends only on what
// the control holds.
Props Read(TestControl* c) { return Props { c->m_caption, c->m_level, c->m_enabled, c->m_ratio }; }

// Copies the bytes into a vector and frees the task memory at once, so the caller has nothing to
// release. Callers pass a stream straight after saving, without seeking back.
std::vector<BYTE> StreamBytes(IStream* stream)
{
    BYTE* data = nullptr;
    ULONG size = 0;
    EXPECT_EQ(CeGetStreamBytes(stream, &data, &size), S_OK);
    std::vector<BYTE> bytes(data, data + size);
    CoTaskMemFree(data);
    return bytes;
}

ce::ComPtr<IStream> StreamOn(const std::vector<BYTE>& bytes)
{
    ce::ComPtr<IStream> stream;
    EXPECT_EQ(CeCreateStreamOnBytes(bytes.data(), static_cast<ULONG>(bytes.size()), stream.Put()), S_OK);
    return stream;
}

// `source` gets a value other than the constructor's for each of the four properties, while
// `target` keeps the defaults "start", 7, true and 0.5. A property that a load misses therefore
// shows up as a difference.
class Persistence : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = TestControl::Make(&log);
        target = TestControl::Make(&log);
        ASSERT_TRUE(source && target);
        // The accented letter lies outside ASCII, so text narrowed on the way would not compare
        // equal. put_Caption copies the characters, which is why the BSTR can be freed straight
        // afterwards.
        BSTR caption = SysAllocString(u"h\u00e9llo, world");
        ASSERT_EQ(source->put_Caption(caption), S_OK);
        SysFreeString(caption);
        ASSERT_EQ(source->put_Level(42), S_OK);
        ASSERT_EQ(source->put_Enabled(VARIANT_FALSE), S_OK);
        ASSERT_EQ(source->put_Ratio(-2.25), S_OK);
    }
    void TearDown() override
    {
        // Gives back the single reference Make handed out. This runs before `log` is destroyed,
        // which matters because a control still writes to the log in its FinalRelease.
        source->Release();
        target->Release();
    }
    // Saving with TRUE also clears the dirty flag of `source`.
    std::vector<BYTE> SavedBytes()
    {
        ce::ComPtr<IStream> stream;
        EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
        EXPECT_EQ(source->Save(stream.Get(), TRUE), S_OK);
        return StreamBytes(stream.Get());
    }
    // Expects the load to fail and to change neither the properties nor the
    // dirty flag of the target; returns the failure.
    HRESULT FailingLoad(const std::vector<BYTE>& bytes)
    {
        Props before = Read(target);
        HRESULT dirtyBefore = target->IsDirty();
        ce::ComPtr<IStream> stream = StreamOn(bytes);
        HRESULT hr = target->Load(stream.Get());
        EXPECT_TRUE(FAILED(hr)) << bytes.size();
        EXPECT_EQ(Read(target), before);
        EXPECT_EQ(target->IsDirty(), dirtyBefore);
        return hr;
    }

    ControlLog log;
    ce::ComObject<TestControl>* source { nullptr };
    ce::ComObject<TestControl>* target { nullptr };
};

enum class Form { Stream, Bag, Storage };

TEST_F(Persistence, PropertiesRoundTripThroughEachFormAndSaveAndLoadLeaveBothClean)
{
    for (Form form : { Form::Stream, Form::Bag, Form::Storage }) {
        SCOPED_TRACE(static_cast<int>(form));
        // A fresh target starts from the defaults again. If it were kept, it would already equal
        // `source` after the first form, and a later load that did nothing would still pass.
        target->Release();
        target = TestControl::Make(&log);
        // The previous round left `source` clean, so it is dirtied again to make the IsDirty check
        // at the end depend on this save.
        source->SetDirty(true);
        HRESULT saved = E_FAIL;
        HRESULT loaded = E_FAIL;
        if (form == Form::Stream) {
            ce::ComPtr<IStream> stream;
            ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
            saved = source->Save(stream.Get(), TRUE);
            LARGE_INTEGER zero {};
            // Save leaves the position behind the last byte written, and Load reads from the
            // current position.
            stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            loaded = target->Load(stream.Get());
        } else if (form == Form::Bag) {
            ce::ComPtr<IPropertyBag> bag;
            ASSERT_EQ(CeCreatePropertyBag(bag.Put()), S_OK);
            // The first TRUE asks for the dirty flag to be cleared, the second for all properties
            // to be written, including any that still have default values.
            saved = source->Save(bag.Get(), TRUE, TRUE);
            ULONG count = 0;
            CePropertyBagCount(bag.Get(), &count);
            EXPECT_EQ(count, 4u); // one entry per property
            loaded = target->Load(bag.Get(), nullptr);
        } else {
            ce::ComPtr<IStorage> storage;
            ASSERT_EQ(CeCreateMemoryStorage(storage.Put()), S_OK);
            saved = source->Save(storage.Get(), FALSE);
            loaded = target->Load(storage.Get());
        }
        EXPECT_EQ(saved, S_OK);
        EXPECT_EQ(loaded, S_OK);
        EXPECT_EQ(Read(target), Read(source));
        EXPECT_EQ(source->IsDirty(), S_FALSE);
        EXPECT_EQ(target->IsDirty(), S_FALSE);
    }
}

// IsDirty answers S_OK for dirty and S_FALSE for clean. Both are success codes, so the tests
// compare the exact value instead of using SUCCEEDED.
TEST_F(Persistence, DirtyFlagFollowsChangesSavesAndInitNew)
{
    EXPECT_EQ(target->IsDirty(), S_FALSE); // a new control is clean
    ASSERT_EQ(target->put_Level(3), S_OK);
    EXPECT_EQ(target->IsDirty(), S_OK);
    ce::ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    ASSERT_EQ(target->Save(stream.Get(), FALSE), S_OK);
    EXPECT_EQ(target->IsDirty(), S_OK); // not asked to clear
    // This appends a second form to the same stream. The content is not read back here, as only
    // the effect of the clear argument matters.
    ASSERT_EQ(target->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(target->IsDirty(), S_FALSE);

    // A put through IDispatch counts as a change too.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 9;
    // The inner cast picks the ITestControl base, whose IDispatch is the one that serves the
    // dispids in kTestControlMembers.
    ASSERT_EQ(ce::PutDispatchProperty(static_cast<IDispatch*>(static_cast<ITestControl*>(target)), test::kLevel, v),
        S_OK);
    EXPECT_EQ(target->m_level, 9);
    EXPECT_EQ(target->IsDirty(), S_OK);
    // More than one persistence interface declares InitNew, so the cast says which one is meant.
    // Only the dirty flag is checked afterwards, not the property values.
    EXPECT_EQ(static_cast<IPersistStreamInit*>(target)->InitNew(), S_OK);
    EXPECT_EQ(target->IsDirty(), S_FALSE);
}

TEST_F(Persistence, EveryTruncationOfAStreamFailsWithAReadFaultAndChangesNothing)
{
    std::vector<BYTE> bytes = SavedBytes();
    // The header takes 16 bytes, so a longer form guarantees that the cuts below fall in the body
    // as well as in the header.
    ASSERT_GT(bytes.size(), 16u);
    // Both states are tried because a failing load that always cleared the flag, or always set it,
    // would go unnoticed with just one of them.
    for (bool dirty : { false, true }) {
        target->SetDirty(dirty);
        // Starts at zero, so the empty stream counts as a truncation too, and stops one byte short
        // of the complete form.
        for (size_t length = 0; length < bytes.size(); ++length) {
            std::vector<BYTE> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
            EXPECT_EQ(FailingLoad(cut), STG_E_READFAULT) << length;
        }
    }
}

TEST_F(Persistence, EveryDamagedByteOfAStreamMakesLoadFailAndChangesNothing)
{
    std::vector<BYTE> bytes = SavedBytes();
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::vector<BYTE> damaged = bytes;
        // XOR with a nonzero value always changes the byte, so no round tests an undamaged stream
        // by accident.
        damaged[at] ^= 0x5A;
        // The returned code is ignored because it depends on which field the damaged byte belongs
        // to. The three cases after the loop pin down the codes.
        FailingLoad(damaged);
    }
    std::vector<BYTE> foreign = bytes;
    foreign[0] = 'X';
    EXPECT_EQ(FailingLoad(foreign), STG_E_INVALIDHEADER);
    std::vector<BYTE> newer = bytes;
    // Offset 4 is the low byte of the version, which changes from 1 to 2.
    newer[4] = 2;
    EXPECT_EQ(FailingLoad(newer), STG_E_INVALIDHEADER);
    std::vector<BYTE> body = bytes;
    // The header stays valid here and only the hash over the body no longer matches, hence a
    // different code from the two cases above.
    body.back() ^= 1;
    EXPECT_EQ(FailingLoad(body), STG_E_DOCFILECORRUPT);
}

// Builds a stream form by hand, as the format is documented, so the tests
// see the layout and not only our own writer.
class FormBuilder {
public:
    // Appends one record: name length in 16-bit units, the name without a terminator, the type,
    // the data length in bytes, then the data. Long(u"Level", 7) gives 2 + 10 + 2 + 4 + 4 = 22
    // bytes. Nothing checks that type and length agree, which lets tests build malformed records.
    FormBuilder& Property(const std::u16string& name, VARTYPE vt, const void* data, DWORD length)
    {
        ++m_count;
        U16(static_cast<WORD>(name.size()));
        Bytes(name.data(), name.size() * 2);
        U16(vt);
        U32(length);
        Bytes(data, length);
        return *this;
    }
    FormBuilder& Long(const std::u16string& name, LONG value) { return Property(name, VT_I4, &value, 4); }
    // A record whose length field claims `claimed` bytes while only `data`
    // follows it.
    FormBuilder& Claim(const std::u16string& name, VARTYPE vt, DWORD claimed, const std::vector<BYTE>& data)
    {
        ++m_count;
        U16(static_cast<WORD>(name.size()));
        Bytes(name.data(), name.size() * 2);
        U16(vt);
        U32(claimed);
        Bytes(data.data(), data.size());
        return *this;
    }
    // Replaces the running count, so it has to come after the records: Property and Claim each add
    // one to whatever is there.
    FormBuilder& Count(DWORD count)
    {
        m_count = count;
        return *this;
    }
    // Adds a raw byte to the body without counting a record, either as trailing junk or as part of
    // a record spelled out by hand.
    FormBuilder& Extra(BYTE b)
    {
        m_body.push_back(b);
        return *this;
    }
    // The body is the record count followed by the records. Length and hash are worked out from
    // the finished body, so even a malformed form carries a correct checksum and gets past that
    // check.
    std::vector<BYTE> Build() const
    {
        std::vector<BYTE> body;
        Append(body, &m_count, 4);
        body.insert(body.end(), m_body.begin(), m_body.end());
        // 32-bit FNV-1a: each byte is XORed in before the multiplication, and the product is meant
        // to wrap at 32 bits. The hash covers the count and the records but not the header.
        DWORD hash = 2166136261u;
        for (BYTE b : body) {
            hash ^= b;
            hash *= 16777619u;
        }
        // The header holds the four letters at offset 0, version at 4, flags at 6, body length at
        // 8 and hash at 12. Tests that patch a built form rely on these offsets.
        std::vector<BYTE> out { 'C', 'E', 'P', 'M' };
        WORD version = 1;
        WORD flags = 0;
        DWORD length = static_cast<DWORD>(body.size());
        Append(out, &version, 2);
        Append(out, &flags, 2);
        Append(out, &length, 4);
        Append(out, &hash, 4);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

private:
    static void Append(std::vector<BYTE>& out, const void* data, size_t size)
    {
        auto* p = static_cast<const BYTE*>(data);
        out.insert(out.end(), p, p + size);
    }
    void Bytes(const void* data, size_t size) { Append(m_body, data, size); }
    void U16(WORD v) { Bytes(&v, 2); }
    void U32(DWORD v) { Bytes(&v, 4); }

    DWORD m_count { 0 };
    std::vector<BYTE> m_body;
};

TEST_F(Persistence, AFailedAllocationDuringLoadChangesNothing)
{
    std::vector<BYTE> bytes = SavedBytes();
    ce::ComPtr<IStream> stream = StreamOn(bytes);
    Props before = Read(target);
    // Armed only after the stream and the snapshot exist, so that the failure hits the load and
    // not the preparation.
    CeFailNextAllocations(1);
    HRESULT hr = target->Load(stream.Get());
    EXPECT_EQ(CeAllocationFailuresPending(), 0); // the load did ask for memory
    // Disarms a failure the load may not have used up, which would otherwise strike some later,
    // unrelated allocation.
    CeFailNextAllocations(0);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(Read(target), before);
}

TEST(ControlSiteCreation, AFailedAllocationGivesOutOfMemory)
{
    // A non-null start value shows that Create itself writes null on failure. Starting from null
    // would prove nothing.
    ce::ControlSite* site = reinterpret_cast<ce::ControlSite*>(1);
    CeFailNextAllocations(1);
    EXPECT_EQ(ce::ControlSite::Create(nullptr, &site), E_OUTOFMEMORY);
    CeFailNextAllocations(0);
    EXPECT_EQ(site, nullptr);
    EXPECT_EQ(ce::ControlSite::Create(nullptr, nullptr), E_POINTER);
}

TEST_F(Persistence, AStreamMaySkipPropertiesAndCarryUnknownOnes)
{
    // The unknown record comes first, so the load must step over it by its length to find the
    // level. Caption, Enabled and Ratio are absent and keep their values.
    std::vector<BYTE> bytes = FormBuilder().Long(u"Unknown", 5).Long(u"level", 12).Build();
    Props before = Read(target);
    ce::ComPtr<IStream> stream = StreamOn(bytes);
    ASSERT_EQ(target->Load(stream.Get()), S_OK);
    Props expected = before;
    expected.level = 12; // names compare without regard to case
    EXPECT_EQ(Read(target), expected);
}

TEST_F(Persistence, WellChecksummedButMalformedStreamsAreRefused)
{
    LONG value = 1;
    // In order: a 4-byte type with 2 bytes of data, a type no property declares, a byte left over
    // after the last counted record, and text of 5 bytes, which is no whole number of 16-bit
    // characters.
    EXPECT_EQ(FailingLoad(FormBuilder().Property(u"Level", VT_I4, &value, 2).Build()), STG_E_DOCFILECORRUPT);
    EXPECT_EQ(FailingLoad(FormBuilder().Property(u"Level", VT_DISPATCH, &value, 4).Build()), STG_E_DOCFILECORRUPT);
    EXPECT_EQ(FailingLoad(FormBuilder().Long(u"Level", 1).Extra(0).Build()), STG_E_DOCFILECORRUPT);
    EXPECT_EQ(FailingLoad(FormBuilder().Property(u"Caption", VT_BSTR, u"abc", 5).Build()), STG_E_DOCFILECORRUPT);
}

// A well-checksummed stream whose text length runs past its end fails as corrupt without asking for that memory.
TEST_F(Persistence, ClaimedLengthsBeyondTheStreamAreRefusedBeforeAllocating)
{
    // The text "abc" as little-endian UTF-16: six bytes, no terminator.
    const std::vector<BYTE> someText { 'a', 0, 'b', 0, 'c', 0 };
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
    };
    // The claimed text lengths are all even, so an odd-length check cannot be what refuses them.
    // In the name case the two 0xFF bytes form a length of 65535 with only two bytes behind it.
    const Case cases[] = {
        { "3.2 GB of text", FormBuilder().Claim(u"Caption", VT_BSTR, 0xC0000000u, someText).Build() },
        { "the largest even length", FormBuilder().Claim(u"Caption", VT_BSTR, 0xFFFFFFFEu, {}).Build() },
        { "two bytes more than follow", FormBuilder().Claim(u"Caption", VT_BSTR, 8, someText).Build() },
        { "after a good property", FormBuilder().Long(u"Level", 7).Claim(u"Caption", VT_BSTR, 0x7FFFFFFEu, {}).Build() },
        { "a fixed-size value cut short", FormBuilder().Claim(u"Level", VT_I4, 4, { 1, 0 }).Build() },
        { "a name longer than the stream", FormBuilder().Count(1).Extra(0xFF).Extra(0xFF).Extra('L').Extra(0).Build() },
        { "more records than bytes", FormBuilder().Long(u"Level", 7).Count(0xFFFFFFFFu).Build() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT hr = E_FAIL;
        {
            // The inner scope ends the watch before the checks below, so their own allocations do
            // not count toward the maximum.
            WatchRequests watch;
            hr = FailingLoad(c.bytes);
        }
        EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
        // The limit leaves room for small incidental requests, including those FailingLoad makes
        // itself, yet lies far below the huge claims.
        EXPECT_LE(g_largestRequest.load(), 4096u) << "the load asked for memory the stream only claimed";
    }
    // A header claiming the largest body the form allows, in front of a short one, is a truncated stream.
    std::vector<BYTE> claimsMore = FormBuilder().Long(u"Level", 7).Build();
    // 16 MiB is below kRefusedRequest, so operator new would serve it. Only the recorded maximum
    // can show that the load did not ask for it in one piece.
    const DWORD largestBody = 16u * 1024 * 1024;
    // Offset 8 is the body length in the header. The stream ends before the claimed body does, so
    // a read fault is expected rather than a hash mismatch.
    std::memcpy(claimsMore.data() + 8, &largestBody, sizeof largestBody);
    HRESULT hr = E_FAIL;
    {
        WatchRequests watch;
        hr = FailingLoad(claimsMore);
    }
    EXPECT_EQ(hr, STG_E_READFAULT);
    EXPECT_LE(g_largestRequest.load(), 256u * 1024) << "the load asked for the whole claimed body at once";
    // The same record with its length told truthfully loads.
    ce::ComPtr<IStream> stream = StreamOn(FormBuilder().Claim(u"Caption", VT_BSTR, 6, someText).Build());
    ASSERT_EQ(target->Load(stream.Get()), S_OK);
    EXPECT_EQ(target->m_caption, u"abc");
}

TEST_F(Persistence, AValueTheControlRefusesUndoesTheValuesAlreadySet)
{
    BSTR text = SysAllocString(u"changed");
    // Caption precedes Level both here and in kProperties, so it is already set when the level is
    // refused. Its length of 14 is seven characters of two bytes. FailingLoad then checks that the
    // caption is back and that the dirty flag, which put_Caption raised, is restored.
    std::vector<BYTE> bytes = FormBuilder()
                                  .Property(u"Caption", VT_BSTR, text, 14)
                                  .Long(u"Level", -1) // put_Level refuses negatives
                                  .Build();
    SysFreeString(text);
    EXPECT_EQ(FailingLoad(bytes), E_INVALIDARG);
}

TEST_F(Persistence, StreamLoadsReadExactlyTheirOwnFormSoFormsCanFollowEachOther)
{
    ce::ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    ASSERT_EQ(source->Save(stream.Get(), TRUE), S_OK);
    // Written directly behind the first form. If a load read past its own end, the second load
    // would start in the wrong place.
    ASSERT_EQ(target->Save(stream.Get(), TRUE), S_OK);
    Props first = Read(source);
    Props second = Read(target);
    ULARGE_INTEGER max {};
    ASSERT_EQ(source->GetSizeMax(&max), S_OK);
    // For this control GetSizeMax has to be exact and not just an upper bound, since the two sizes
    // must add up to the stream's length.
    EXPECT_EQ(StreamBytes(stream.Get()).size(), max.QuadPart + [&] {
        ULARGE_INTEGER other {};
        target->GetSizeMax(&other);
        return other.QuadPart;
    }());

    LARGE_INTEGER zero {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ControlLog otherLog;
    auto* a = TestControl::Make(&otherLog);
    auto* b = TestControl::Make(&otherLog);
    // `b` loads first and so receives the form of `source`; `a` continues where it stopped and
    // receives that of `target`.
    EXPECT_EQ(b->Load(stream.Get()), S_OK);
    EXPECT_EQ(a->Load(stream.Get()), S_OK);
    EXPECT_EQ(Read(b), first);
    EXPECT_EQ(Read(a), second);
    a->Release();
    b->Release();
}

TEST_F(Persistence, BagEntriesMayBeMissingOrConvertedButABadOneChangesNothing)
{
    ce::ComPtr<IPropertyBag> bag;
    ASSERT_EQ(CeCreatePropertyBag(bag.Put()), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"12");
    ASSERT_EQ(bag->Write(u"Level", &v), S_OK);
    // Frees the string and resets the type to VT_EMPTY, so `v` has to be given a type again before
    // each use. The entry in the bag stays usable.
    VariantClear(&v);
    Props expected = Read(target);
    expected.level = 12;
    ASSERT_EQ(target->Load(bag.Get(), nullptr), S_OK); // the others are missing and keep their values
    EXPECT_EQ(Read(target), expected);

    // Not convertible to the declared type.
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"twelve");
    ASSERT_EQ(bag->Write(u"Level", &v), S_OK);
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"new caption");
    // The caption is valid and the level is not, so the load has to fail without leaving the new
    // caption behind.
    ASSERT_EQ(bag->Write(u"Caption", &v), S_OK);
    VariantClear(&v);
    target->SetDirty(false);
    EXPECT_TRUE(FAILED(target->Load(bag.Get(), nullptr)));
    EXPECT_EQ(Read(target), expected);
    EXPECT_EQ(target->IsDirty(), S_FALSE);

    // Convertible, but refused by the control: the caption set before it is undone.
    v.vt = VT_I4;
    v.lVal = -4;
    ASSERT_EQ(bag->Write(u"Level", &v), S_OK);
    // The bag still holds "new caption" from the step before. The error is the one put_Level
    // returned, passed on unchanged.
    EXPECT_EQ(target->Load(bag.Get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(Read(target), expected);
}

TEST_F(Persistence, AStorageHoldsTheStreamFormInItsContentsStream)
{
    ce::ComPtr<IStorage> storage;
    ASSERT_EQ(CeCreateMemoryStorage(storage.Put()), S_OK);
    Props before = Read(target);
    EXPECT_TRUE(FAILED(target->Load(storage.Get()))); // no Contents yet
    EXPECT_EQ(Read(target), before);

    ASSERT_EQ(source->Save(storage.Get(), TRUE), S_OK);
    ce::ComPtr<IStream> contents;
    // Loading this stream through the plain stream interface shows that the storage uses the same
    // format. A newly opened stream is at its start, so no seek is needed.
    ASSERT_EQ(storage->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, contents.Put()), S_OK);
    ASSERT_EQ(target->Load(contents.Get()), S_OK);
    EXPECT_EQ(Read(target), Read(source));
    EXPECT_EQ(target->InitNew(storage.Get()), S_OK);
    // Null means there is no new storage to switch to, and the control has to accept that.
    EXPECT_EQ(target->SaveCompleted(nullptr), S_OK);
    EXPECT_EQ(target->HandsOffStorage(), S_OK);
}

} // namespace
