// Helpers shared by the COM tests: a fixture that gives every test a
// registry file of its own (tests of one program run in parallel), registry
// read and write shortcuts, and the event hook of the test server.
#pragma once

#include "com/Com.h"
#include "com/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

extern "C" __attribute__((visibility("default"))) void ComTestServerEvent(const char* event, HINSTANCE instance);

namespace comtest {

extern std::atomic<int> g_serverAttaches;
extern std::atomic<int> g_serverDetaches;
extern std::atomic<HINSTANCE> g_serverInstance;

class IsolatedRegistry : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string m_path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

LONG SetString(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& value);
LONG SetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value);
// The REG_SZ value without its NUL; empty with `found` false when missing.
std::u16string GetString(HKEY root, const char16_t* path, const char16_t* name, bool* found = nullptr);
bool KeyExists(HKEY root, const char16_t* path);

// ASCII only: paths and names in these tests are plain ASCII.
std::u16string Widen(const std::string& text);
std::string Narrow(const std::u16string& text);
std::u16string ServerPath();

} // namespace comtest
