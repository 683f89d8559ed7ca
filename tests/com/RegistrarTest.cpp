// Registry scripts: registering, unregistering, the key flags, replacements, errors.
#include "TestSupport.h"

#include "com/Registrar.h"

using namespace comtest;

namespace {

using Registrar = IsolatedRegistry;

const char16_t kScript[] = uR"(
HKCR
{
    Sample.Thing.1 = s 'Sample thing'
    {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
    }
    NoRemove CLSID
    {
        ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Sample thing'
        {
            ProgID = s 'Sample.Thing.1'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            'Quoted Name' = s 'it''s'
            Flags = d '0x1F'
            {
                val Negative = d '-2'
                val Bytes = b '00FF10'
            }
        }
    }
}
HKEY_CURRENT_USER
{
    NoRemove Software
    {
        Sample
        {
            val Installed = d '1'
        }
    }
}
)";

const ce::RegistryReplacements kModule = { { u"MODULE", u"/opt/sample/libsample.so" } };

// Registering creates the keys, default values, named values and replacements the script describes.
TEST_F(Registrar, RegisterCreatesEntries)
{
    ASSERT_EQ(ce::RunRegistryScript(kScript, true, kModule), S_OK) << ce::LastRegistryScriptError();
    const char16_t* clsidKey = u"CLSID\\{11111111-2222-3333-4444-555555555555}";
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, clsidKey, nullptr), u"Sample thing");
    std::u16string inproc = std::u16string(clsidKey) + u"\\InprocServer32";
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, inproc.c_str(), nullptr), u"/opt/sample/libsample.so");
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, inproc.c_str(), u"ThreadingModel"), u"Apartment");
    std::u16string quoted = std::u16string(clsidKey) + u"\\Quoted Name";
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, quoted.c_str(), nullptr), u"it's");
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Sample.Thing.1\\CLSID", nullptr),
              u"{11111111-2222-3333-4444-555555555555}");

    HKEY flags = nullptr;
    std::u16string flagsKey = std::u16string(clsidKey) + u"\\Flags";
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, flagsKey.c_str(), 0, KEY_READ, &flags), ERROR_SUCCESS);
    DWORD value = 0, type = 0, size = 4;
    ASSERT_EQ(RegQueryValueEx(flags, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 0x1Fu);
    size = 4;
    ASSERT_EQ(RegQueryValueEx(flags, u"Negative", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 0xFFFFFFFEu);
    BYTE bytes[8];
    size = sizeof bytes;
    ASSERT_EQ(RegQueryValueEx(flags, u"Bytes", nullptr, &type, bytes, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(bytes[1], 0xFF);
    RegCloseKey(flags);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Sample"));
}

// Unregistering removes what registering made but keeps NoRemove keys and keys others added below.
TEST_F(Registrar, UnregisterRemovesOnlyScriptEntries)
{
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"CLSID\\{99999999-0000-0000-0000-000000000000}", nullptr, u"other"),
              ERROR_SUCCESS);
    ASSERT_EQ(ce::RunRegistryScript(kScript, true, kModule), S_OK);
    // Someone else's key below a key the script names keeps that key alive.
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Sample\\Foreign", nullptr, u"x"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Sample", u"Unnamed by script", u"x"), ERROR_SUCCESS);

    ASSERT_EQ(ce::RunRegistryScript(kScript, false, kModule), S_OK) << ce::LastRegistryScriptError();
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Sample.Thing.1"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{99999999-0000-0000-0000-000000000000}"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Sample\\Foreign"));
    bool found = true;
    HKEY sample = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Sample", 0, KEY_READ, &sample), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(sample, u"Installed", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(sample);
    GetString(HKEY_CURRENT_USER, u"Software\\Sample", u"Unnamed by script", &found);
    EXPECT_TRUE(found);
}

// ForceRemove clears the old subtree on registering and takes foreign subkeys with it on unregistering.
TEST_F(Registrar, ForceRemoveReplacesWholeSubtree)
{
    const char16_t* stale = u"CLSID\\{11111111-2222-3333-4444-555555555555}\\Stale";
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, stale, nullptr, u"old"), ERROR_SUCCESS);
    ASSERT_EQ(ce::RunRegistryScript(kScript, true, kModule), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, stale));
    const char16_t* foreign = u"CLSID\\{11111111-2222-3333-4444-555555555555}\\Foreign";
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, foreign, nullptr, u"x"), ERROR_SUCCESS);
    ASSERT_EQ(ce::RunRegistryScript(kScript, false, kModule), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, foreign));
}

// Delete removes a key on registering and leaves the registry alone on unregistering.
TEST_F(Registrar, DeleteRemovesKeyOnRegister)
{
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Obsolete\\Child", nullptr, u"x"), ERROR_SUCCESS);
    ASSERT_EQ(ce::RunRegistryScript(u"HKCR { Delete Obsolete }", true, {}), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Obsolete"));
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"Obsolete", nullptr, u"x"), ERROR_SUCCESS);
    ASSERT_EQ(ce::RunRegistryScript(u"HKCR { Delete Obsolete }", false, {}), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Obsolete"));
}

// Replacement names ignore case, %% gives a percent sign, and a value with spaces or quotes stays one token.
TEST_F(Registrar, ReplacementsAreSubstituted)
{
    ce::RegistryReplacements map = { { u"Module", u"/a path/with 'quote' {braces}.so" }, { u"NAME", u"Thing" } };
    ASSERT_EQ(ce::RunRegistryScript(u"HKCR { %name%.Key = s '%MODULE% 100%%' }", true, map), S_OK)
        << ce::LastRegistryScriptError();
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Thing.Key", nullptr), u"/a path/with 'quote' {braces}.so 100%");
}

// Malformed scripts fail with DISP_E_EXCEPTION, say why, and change nothing, even after a valid first part.
TEST_F(Registrar, MalformedScriptsChangeNothing)
{
    const char16_t* bad[] = {
        u"HKCR { First = s 'ok' } HKCR { Second = s 'unterminated }",
        u"HKCR { First = s 'ok' } HKCR { Unclosed { }",
        u"HKCR { First = s 'ok' } HKXX { }",
        u"HKCR { First = s 'ok' Second = q 'bad type' }",
        u"HKCR { First = s 'ok' Second = d 'twelve' }",
        u"HKCR { First = s 'ok' Second = d '0x100000000' }",
        u"HKCR { First = s 'ok' Second = b 'ABC' }",
        u"HKCR { First = s 'ok' Second = s '%UNKNOWN%' }",
        u"HKCR { First = s 'ok' Second = s '%MODULE' }",
        u"HKCR { val Outside = s 'x' }",
        u"HKCR { First = s 'ok' Bad\\Name }",
        u"HKCR { First = s 'ok' } }",
        u"HKCR { First = }",
        u"HKCR",
        u"{ }",
    };
    for (const char16_t* script : bad) {
        EXPECT_EQ(ce::RunRegistryScript(script, true, kModule), DISP_E_EXCEPTION) << Narrow(script);
        EXPECT_FALSE(ce::LastRegistryScriptError().empty()) << Narrow(script);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"First")) << Narrow(script);
    }
    EXPECT_FALSE(FileExists(m_path));
}

// A NUL inside a key or value name, written or substituted, makes the script malformed: nothing is applied.
TEST_F(Registrar, NamesWithNulAreRefused)
{
    using namespace std::string_literals;
    const ce::RegistryReplacements withNul = { { u"MODULE", u"/lib/x.so" }, { u"PART", u"A\0B"s } };
    const std::u16string bad[] = {
        u"HKCR { First = s 'ok' } HKCU { A\0B }"s,
        u"HKCR { First = s 'ok' } HKCU { 'A\0B' = s 'x' }"s,
        u"HKCR { First = s 'ok' } HKCU { A { val B\0C = s 'x' } }"s,
        u"HKCR { First = s 'ok' } HKCU { A { val 'B\0' = d 1 } }"s,
        u"HKCR { First = s 'ok' } HKCU { Key%PART% }"s,
        u"HKCR { First = s 'ok' } HKCU { A { val %PART% = s 'x' } }"s,
    };
    for (const std::u16string& script : bad) {
        EXPECT_EQ(ce::RunRegistryScript(script, true, withNul), DISP_E_EXCEPTION) << Narrow(script);
        EXPECT_NE(ce::LastRegistryScriptError().find("NUL"), std::string::npos) << ce::LastRegistryScriptError();
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"First")) << Narrow(script);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"A")) << Narrow(script);
        EXPECT_EQ(ce::RunRegistryScript(script, false, withNul), DISP_E_EXCEPTION) << Narrow(script);
    }
    EXPECT_FALSE(FileExists(m_path));
    // A NUL inside a value's text is data, not a name, and is kept.
    ASSERT_EQ(ce::RunRegistryScript(u"HKCU { A = s 'x\0y' }"s, true, withNul), S_OK) << ce::LastRegistryScriptError();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &key), ERROR_SUCCESS);
    char16_t text[8] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::u16string(text, size / sizeof(char16_t)), u"x\0y\0"s);
}

// The C form runs a script with a null-ended replacement list and refuses a missing value.
TEST_F(Registrar, CFormTakesReplacementList)
{
    const LPCWSTR replacements[] = { u"MODULE", u"/lib/x.so", nullptr };
    ASSERT_EQ(CeRunRegistryScript(u"HKCR { CForm = s '%MODULE%' }", TRUE, replacements), S_OK);
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CForm", nullptr), u"/lib/x.so");
    const LPCWSTR unpaired[] = { u"MODULE", nullptr };
    EXPECT_EQ(CeRunRegistryScript(u"HKCR { X }", TRUE, unpaired), E_INVALIDARG);
    EXPECT_EQ(CeRunRegistryScript(nullptr, TRUE, nullptr), E_POINTER);
    ASSERT_EQ(CeRunRegistryScript(u"HKCR { CForm = s '%MODULE%' }", FALSE, replacements), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CForm"));
}

} // namespace
