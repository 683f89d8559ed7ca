// Registration of a type library description in the registry.
#include "TestObjects.h"

#include "com/Registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char16_t kLibKey[] = u"TypeLib\\{5A1D0004-1234-4321-8001-020304050607}";
const char16_t kInterfaceKey[] = u"Interface\\{5A1D0001-1234-4321-8001-020304050607}";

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

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { ce::ResetRegistry(); }
    void TearDown() override { ce::ResetRegistry(); }
};

TEST_F(RegistrationTest, TheLibraryAndItsInterfacesAreWrittenUnderClassesRoot)
{
    ASSERT_EQ(ce::RegisterTypeLibDesc(test::kTestLib, u"/opt/ce/lib/libtest.so"), S_OK);
    const std::u16string lib = std::u16string(kLibKey) + u"\\1.0";
    EXPECT_EQ(Value(lib), u"TestLib");
    EXPECT_EQ(Value(lib + u"\\0\\linux64"), u"/opt/ce/lib/libtest.so");
    EXPECT_EQ(Value(lib + u"\\FLAGS"), u"0");
    EXPECT_EQ(Value(lib + u"\\HELPDIR"), u"/opt/ce/lib");
    const std::u16string iface = kInterfaceKey;
    EXPECT_EQ(Value(iface), u"ITestObject");
    EXPECT_EQ(Value(iface + u"\\ProxyStubClsid32"), u"{00020424-0000-0000-C000-000000000046}");
    EXPECT_EQ(Value(iface + u"\\TypeLib"), u"{5A1D0004-1234-4321-8001-020304050607}");
    EXPECT_EQ(Value(iface + u"\\TypeLib", u"Version"), u"1.0");
    EXPECT_EQ(Value(u"Interface\\{5A1D0002-1234-4321-8001-020304050607}"), u"ITestEvents");
}

TEST_F(RegistrationTest, UnregisteringRemovesWhatWasWritten)
{
    ASSERT_EQ(ce::RegisterTypeLibDesc(test::kTestLib, u"/opt/ce/lib/libtest.so"), S_OK);
    ASSERT_EQ(ce::UnregisterTypeLibDesc(test::kTestLib), S_OK);
    EXPECT_EQ(Value(std::u16string(kLibKey) + u"\\1.0"), u"<absent>");
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, kLibKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, kInterfaceKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(ce::UnregisterTypeLibDesc(test::kTestLib), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(RegistrationTest, ALibraryNeedsAPathAndAnId)
{
    EXPECT_EQ(ce::RegisterTypeLibDesc(test::kTestLib, nullptr), E_INVALIDARG);
    ce::TypeLibDesc anonymous = test::kTestLib;
    anonymous.libid = nullptr;
    EXPECT_EQ(ce::RegisterTypeLibDesc(anonymous, u"/x.so"), E_INVALIDARG);
    EXPECT_EQ(Value(std::u16string(kLibKey) + u"\\1.0"), u"<absent>");
}

} // namespace
