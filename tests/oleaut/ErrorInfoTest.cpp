// Error information objects and the per-thread slot.
#include "TestSupport.h"

#include "kernel/Kernel.h"
#include "oleaut/ErrorInfo.h"

#include <gtest/gtest.h>

#include <thread>

using ce::test::Text;

namespace {

// Makes an error object with the given description and hands out its IErrorInfo.
IErrorInfo* MakeError(const char16_t* description)
{
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)))
        return nullptr;
    create->SetDescription(const_cast<LPOLESTR>(description));
    IErrorInfo* info = nullptr;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    create->Release();
    return info;
}

std::u16string DescriptionOf(IErrorInfo* info)
{
    BSTR text = nullptr;
    if (FAILED(info->GetDescription(&text)))
        return u"<failed>";
    std::u16string result = Text(text);
    SysFreeString(text);
    return result;
}

// The current reference count, read without changing it.
ULONG ReferencesOf(IUnknown* object)
{
    ULONG count = object->AddRef() - 1;
    object->Release();
    return count;
}

} // namespace

// The error object stores every field and answers both interfaces.
TEST(ErrorInfo, FieldsAndInterfaces)
{
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    ASSERT_NE(create, nullptr);
    const GUID guid = { 0x12345678, 0x1234, 0x5678, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    EXPECT_EQ(create->SetGUID(guid), S_OK);
    EXPECT_EQ(create->SetSource(const_cast<LPOLESTR>(u"Source.Object")), S_OK);
    EXPECT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"Something failed")), S_OK);
    EXPECT_EQ(create->SetHelpFile(const_cast<LPOLESTR>(u"help.hlp")), S_OK);
    EXPECT_EQ(create->SetHelpContext(77), S_OK);

    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    GUID read {};
    ASSERT_EQ(info->GetGUID(&read), S_OK);
    EXPECT_TRUE(IsEqualGUID(read, guid));
    BSTR text = nullptr;
    ASSERT_EQ(info->GetSource(&text), S_OK);
    EXPECT_EQ(Text(text), u"Source.Object");
    SysFreeString(text);
    EXPECT_EQ(DescriptionOf(info), u"Something failed");
    ASSERT_EQ(info->GetHelpFile(&text), S_OK);
    EXPECT_EQ(Text(text), u"help.hlp");
    SysFreeString(text);
    DWORD context = 0;
    ASSERT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 77u);

    ICreateErrorInfo* again = nullptr;
    ASSERT_EQ(info->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, create);
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ASSERT_EQ(info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(create->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(info->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(info->GetDescription(nullptr), E_INVALIDARG);
    a->Release();
    b->Release();
    again->Release();
    info->Release();
    EXPECT_EQ(create->Release(), 0u);
}

// Unset texts read as empty texts.
TEST(ErrorInfo, UnsetTextsAreEmpty)
{
    IErrorInfo* info = MakeError(nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(DescriptionOf(info), u"");
    info->Release();
}

// The slot hands its object out once, then reports S_FALSE with null.
TEST(ErrorInfo, SlotIsTakenOnce)
{
    IErrorInfo* info = MakeError(u"once");
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();
    IErrorInfo* taken = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(DescriptionOf(taken), u"once");
    EXPECT_EQ(taken->Release(), 0u);
    IErrorInfo* again = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
    EXPECT_EQ(again, nullptr);
}

// Storing a new object releases the old one; storing null clears the slot.
TEST(ErrorInfo, ReplaceAndClear)
{
    IErrorInfo* first = MakeError(u"first");
    IErrorInfo* second = MakeError(u"second");
    ASSERT_EQ(SetErrorInfo(0, first), S_OK);
    ASSERT_EQ(SetErrorInfo(0, second), S_OK);
    // Only our reference to the first object is left.
    EXPECT_EQ(first->Release(), 0u);
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(second->Release(), 0u);
    IErrorInfo* taken = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
}

// Reserved arguments and null out pointers are refused.
TEST(ErrorInfo, BadArguments)
{
    EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
    IErrorInfo* taken = nullptr;
    EXPECT_EQ(GetErrorInfo(1, &taken), E_INVALIDARG);
    EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

// Two threads each see only their own error information.
TEST(ErrorInfo, SlotsArePerThread)
{
    IErrorInfo* mine = MakeError(u"main thread");
    ASSERT_EQ(SetErrorInfo(0, mine), S_OK);
    mine->Release();

    std::u16string seenByOther;
    HRESULT otherBefore = E_FAIL;
    std::thread other([&] {
        IErrorInfo* info = nullptr;
        otherBefore = GetErrorInfo(0, &info);
        IErrorInfo* own = MakeError(u"other thread");
        SetErrorInfo(0, own);
        own->Release();
        if (SUCCEEDED(GetErrorInfo(0, &info)) && info) {
            seenByOther = DescriptionOf(info);
            info->Release();
        }
    });
    other.join();
    EXPECT_EQ(otherBefore, S_FALSE);
    EXPECT_EQ(seenByOther, u"other thread");

    IErrorInfo* taken = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    EXPECT_EQ(DescriptionOf(taken), u"main thread");
    taken->Release();
}

// Error information left in a slot is released when its thread ends.
TEST(ErrorInfo, ReleasedAtThreadExit)
{
    IErrorInfo* info = MakeError(u"left behind");
    ASSERT_NE(info, nullptr);
    std::thread worker([info] { SetErrorInfo(0, info); });
    worker.join();
    // The slot's reference is gone once the thread has been joined.
    EXPECT_EQ(ReferencesOf(info), 1u);

    // The platform's own threads release their slot in the same way. Their
    // handle is signalled when the thread routine returns, which may be just
    // before the thread's storage is torn down, so wait for the release.
    auto store = [](LPVOID parameter) -> DWORD {
        return DWORD(SetErrorInfo(0, static_cast<IErrorInfo*>(parameter)));
    };
    HANDLE thread = CreateThread(nullptr, 0, store, info, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, DWORD(S_OK));
    CloseHandle(thread);
    for (int i = 0; i < 5000 && ReferencesOf(info) != 1u; ++i)
        Sleep(1);
    EXPECT_EQ(ReferencesOf(info), 1u);
    EXPECT_EQ(info->Release(), 0u);
}

// Error objects may be filled and read from many threads at once.
TEST(ErrorInfo, ConcurrentUse)
{
    IErrorInfo* info = MakeError(u"start");
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(info->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(&create)), S_OK);
    std::thread writer([create] {
        for (int i = 0; i < 500; ++i)
            create->SetDescription(const_cast<LPOLESTR>(i % 2 ? u"odd" : u"even"));
    });
    std::thread reader([info] {
        for (int i = 0; i < 500; ++i) {
            std::u16string d = DescriptionOf(info);
            EXPECT_TRUE(d == u"odd" || d == u"even" || d == u"start");
        }
    });
    writer.join();
    reader.join();
    create->Release();
    EXPECT_EQ(info->Release(), 0u);
}
