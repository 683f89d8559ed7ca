// Registration of a type library description in the registry.
#include "TestObjects.h"

#include "com/Com.h"
#include "com/Registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text value of HKEY_CLASSES_ROOT\path (null name: the default value),
// or "<absent>".
std::u16string Value(const std::u16string& path, const char16_t* name = nullptr)
{
    // A missing key, a missing value, a value of another type and a value too long for the buffer
    // all come back as "<absent>". A test that must know the key itself is gone has to open it
    // directly.
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return u"<absent>";
    // Zero-filled, so a shorter value ends in a null. The size passed to the query counts bytes:
    // 512 characters are 1024 bytes.
    char16_t buffer[512] = {};
    DWORD bytes = sizeof buffer;
    DWORD type = 0;
    LONG status = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    // Closed before the status is looked at, so the failing and the succeeding return both release
    // the key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return u"<absent>";
    return buffer;
}

// ctest runs the tests of one program in parallel over one registry file, so
// each test registers a library and interface of its own and removes only
// what it wrote.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DWORD tag = 0x5A1D0100u + static_cast<DWORD>(
            ::testing::UnitTest::GetInstance()->current_test_info()->line());
        m_libid = kLibidTest;
        m_libid.Data1 = tag;
        m_iid = kIidTestObject;
        m_iid.Data1 = tag;
        // The shared descriptions are constants, so they are copied and the copies are pointed at
        // this fixture's ids. The version 1.0 and the name TestLib come along with the copy.
        m_interface = test::kTestObjectDesc;
        m_interface.iid = &m_iid;
        m_interfaces[0] = &m_interface;
        m_lib = test::kTestLib;
        m_lib.libid = &m_libid;
        m_lib.interfaces = m_interfaces;
        m_libKey = u"TypeLib\\" + GuidText(m_libid);
        m_interfaceKey = u"Interface\\" + GuidText(m_iid);
    }
    // Unregisters only the version m_lib holds at that moment, so a test that registers several
    // versions must remove the others itself. The result is ignored because some tests register
    // nothing or have already unregistered.
    void TearDown() override { ce::UnregisterTypeLibDesc(m_lib); }

    static std::u16string GuidText(const GUID& guid)
    {
        // The size is in characters and includes the terminator. The text keeps its braces, as the
        // key names need them.
        char16_t text[CE_GUID_STRING_CHARS] = {};
        StringFromGUID2(guid, text, CE_GUID_STRING_CHARS);
        return text;
    }

    // m_interface and m_lib hold the addresses of these members, so both descriptions are usable
    // only while the fixture lives.
    GUID m_libid {};
    IID m_iid {};
    ce::InterfaceDesc m_interface {};
    const ce::InterfaceDesc* m_interfaces[1] {};
    ce::TypeLibDesc m_lib {};
    std::u16string m_libKey;
    std::u16string m_interfaceKey;
};

TEST_F(RegistrationTest, TheLibraryAndItsInterfacesAreWrittenUnderClassesRoot)
{
    ASSERT_EQ(ce::RegisterTypeLibDesc(m_lib, u"/opt/ce/lib/libtest.so"), S_OK);
    const std::u16string lib = m_libKey + u"\\1.0";
    EXPECT_EQ(Value(lib), u"TestLib");
    // Below the version come the locale, 0 for neutral, and the platform, whose default value is
    // the module path.
    EXPECT_EQ(Value(lib + u"\\0\\linux64"), u"/opt/ce/lib/libtest.so");
    EXPECT_EQ(Value(lib + u"\\FLAGS"), u"0");
    // The help directory is the module path without its file name.
    EXPECT_EQ(Value(lib + u"\\HELPDIR"), u"/opt/ce/lib");
    EXPECT_EQ(Value(m_interfaceKey), u"ITestObject");
    // This is the class id of the system's automation marshaler, which works from the type library
    // named in the sibling TypeLib key.
    EXPECT_EQ(Value(m_interfaceKey + u"\\ProxyStubClsid32"), u"{00020424-0000-0000-C000-000000000046}");
    EXPECT_EQ(Value(m_interfaceKey + u"\\TypeLib"), GuidText(m_libid));
    EXPECT_EQ(Value(m_interfaceKey + u"\\TypeLib", u"Version"), u"1.0");
}

TEST_F(RegistrationTest, VersionsAreWrittenInHexadecimal)
{
    // 10 becomes "a" and 31 becomes "1f", in lower case without padding. TearDown sees the same
    // numbers and so removes this version.
    m_lib.majorVersion = 10;
    m_lib.minorVersion = 31;
    ASSERT_EQ(ce::RegisterTypeLibDesc(m_lib, u"/x.so"), S_OK);
    EXPECT_EQ(Value(m_libKey + u"\\a.1f"), u"TestLib");
    EXPECT_EQ(Value(m_interfaceKey + u"\\TypeLib", u"Version"), u"a.1f");
}

TEST_F(RegistrationTest, UnregisteringRemovesWhatWasWritten)
{
    ASSERT_EQ(ce::RegisterTypeLibDesc(m_lib, u"/opt/ce/lib/libtest.so"), S_OK);
    ASSERT_EQ(ce::UnregisterTypeLibDesc(m_lib), S_OK);
    EXPECT_EQ(Value(m_libKey + u"\\1.0"), u"<absent>");
    // Value cannot tell a missing key from one without a default value, so these keys are opened
    // directly. The library's whole key must go once its only version is removed.
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, m_libKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, m_interfaceKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(ce::UnregisterTypeLibDesc(m_lib), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(RegistrationTest, ALibraryNeedsAPathAndAnId)
{
    EXPECT_EQ(ce::RegisterTypeLibDesc(m_lib, nullptr), E_INVALIDARG);
    EXPECT_EQ(Value(m_libKey + u"\\1.0"), u"<absent>");
    // Only the copy loses its id; m_lib keeps its own for TearDown.
    ce::TypeLibDesc anonymous = m_lib;
    anonymous.libid = nullptr;
    EXPECT_EQ(ce::RegisterTypeLibDesc(anonymous, u"/x.so"), E_INVALIDARG);
    // The interface has a valid id, so this shows that the call failed before writing any part of
    // the library.
    EXPECT_EQ(Value(m_interfaceKey), u"<absent>");
}

TEST_F(RegistrationTest, TheRegisteredPathIsTheSameMajorsHighestMinorAtOrAboveTheOneAsked)
{
    const struct {
        WORD major;
        WORD minor;
        const char16_t* path;
    } versions[] = { { 1, 0, u"/lib/one-0.so" }, { 1, 2, u"/lib/one-2.so" }, { 1, 10, u"/lib/one-a.so" },
        { 2, 0, u"/lib/two-0.so" } };
    // One library id carries all four versions, which therefore sit side by side under the same
    // key.
    for (const auto& v : versions) {
        m_lib.majorVersion = v.major;
        m_lib.minorVersion = v.minor;
        ASSERT_EQ(ce::RegisterTypeLibDesc(m_lib, v.path), S_OK);
    }
    // An exact match does not win: asking for 1.0 gives 1.10, the highest minor. 1.3 is not
    // registered but 10 is above it; 11 is above every minor of major 1, and a different major is
    // never used.
    const struct {
        USHORT major;
        USHORT minor;
        LCID lcid;
        HRESULT hr;
        const char16_t* path;
    } cases[] = {
        { 1, 0, 0, S_OK, u"/lib/one-a.so" },
        { 1, 3, 0, S_OK, u"/lib/one-a.so" },
        { 1, 10, 0x409, S_OK, u"/lib/one-a.so" }, // no entry of its own: the neutral one
        { 1, 11, 0, TYPE_E_LIBNOTREGISTERED, nullptr },
        { 2, 0, 0, S_OK, u"/lib/two-0.so" },
        { 3, 0, 0, TYPE_E_LIBNOTREGISTERED, nullptr },
    };
    for (const auto& c : cases) {
        // A non-null start value shows that a failing call resets the output to null; otherwise
        // the next comparison would read through a bad pointer.
        BSTR path = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(QueryPathOfRegTypeLib(m_libid, c.major, c.minor, c.lcid, &path), c.hr) << c.major << "." << c.minor;
        EXPECT_EQ(path ? std::u16string(path) : std::u16string(u"<none>"), c.path ? c.path : u"<none>")
            << c.major << "." << c.minor;
        // Freeing null is allowed, so the failing cases need no branch.
        SysFreeString(path);
    }
    // Registered, but the file is no module: the library cannot be loaded.
    ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
    EXPECT_EQ(LoadRegTypeLib(m_libid, 2, 0, 0, &lib), TYPE_E_CANTLOADLIBRARY);
    // The output started out non-null, so the failing load must have cleared it.
    EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(LoadRegTypeLib(m_libid, 3, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadTypeLib(nullptr, &lib), E_POINTER);
    EXPECT_EQ(QueryPathOfRegTypeLib(m_libid, 1, 0, 0, nullptr), E_POINTER);
    // TearDown would remove only the last version, 2.0. After this loop it finds nothing left,
    // which it tolerates.
    for (const auto& v : versions) {
        m_lib.majorVersion = v.major;
        m_lib.minorVersion = v.minor;
        ce::UnregisterTypeLibDesc(m_lib);
    }
}

} // namespace
