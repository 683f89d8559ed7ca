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
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return u"<absent>";
    char16_t buffer[512] = {};
    DWORD bytes = sizeof buffer;
    DWORD type = 0;
    LONG status = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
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
        m_interface = test::kTestObjectDesc;
        m_interface.iid = &m_iid;
        m_interfaces[0] = &m_interface;
        m_lib = test::kTestLib;
        m_lib.libid = &m_libid;
        m_lib.interfaces = m_interfaces;
        m_libKey = u"TypeLib\\" + GuidText(m_libid);
        m_interfaceKey = u"Interface\\" + GuidText(m_iid);
    }
    void TearDown() override { ce::UnregisterTypeLibDesc(m_lib); }

    static std::u16string GuidText(const GUID& guid)
    {
        char16_t text[CE_GUID_STRING_CHARS] = {};
        StringFromGUID2(guid, text, CE_GUID_STRING_CHARS);
        return text;
    }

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
    EXPECT_EQ(Value(lib + u"\\0\\linux64"), u"/opt/ce/lib/libtest.so");
    EXPECT_EQ(Value(lib + u"\\FLAGS"), u"0");
    EXPECT_EQ(Value(lib + u"\\HELPDIR"), u"/opt/ce/lib");
    EXPECT_EQ(Value(m_interfaceKey), u"ITestObject");
    EXPECT_EQ(Value(m_interfaceKey + u"\\ProxyStubClsid32"), u"{00020424-0000-0000-C000-000000000046}");
    EXPECT_EQ(Value(m_interfaceKey + u"\\TypeLib"), GuidText(m_libid));
    EXPECT_EQ(Value(m_interfaceKey + u"\\TypeLib", u"Version"), u"1.0");
}

TEST_F(RegistrationTest, VersionsAreWrittenInHexadecimal)
{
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
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, m_libKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, m_interfaceKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(ce::UnregisterTypeLibDesc(m_lib), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(RegistrationTest, ALibraryNeedsAPathAndAnId)
{
    EXPECT_EQ(ce::RegisterTypeLibDesc(m_lib, nullptr), E_INVALIDARG);
    EXPECT_EQ(Value(m_libKey + u"\\1.0"), u"<absent>");
    ce::TypeLibDesc anonymous = m_lib;
    anonymous.libid = nullptr;
    EXPECT_EQ(ce::RegisterTypeLibDesc(anonymous, u"/x.so"), E_INVALIDARG);
    EXPECT_EQ(Value(m_interfaceKey), u"<absent>");
}

} // namespace
