// The registrar: runs registry scripts, the nested text form in which COM
// servers describe their registration.
//
//     HKCR
//     {
//         NoRemove CLSID
//         {
//             ForceRemove {0B6C1A61-6E1F-4E4B-9C55-3D1E2A4A7F01} = s 'Sample control'
//             {
//                 InprocServer32 = s '%MODULE%'
//                 {
//                     val ThreadingModel = s 'Apartment'
//                 }
//             }
//         }
//     }
//
// Roots: HKCR, HKCU, HKLM, HKU and their long names. A key may carry a default
// value (`= s 'text'`, `= d 'number'`, `= b 'hexbytes'`) and a block of named
// values (`val name = ...`) and subkeys. Names and texts are single words or
// quoted with '...' ('' stands for a quote); %NAME% is replaced from the
// replacement map (%% is a percent sign); names of keywords compare without
// regard to case.
//
// Registering creates the keys and sets the values; `ForceRemove` first
// deletes the key with everything under it, `Delete` only deletes it.
// Unregistering removes the named values and the keys the script names,
// deepest first, a key only when no subkeys are left in it; `ForceRemove`
// keys go with everything under them; `NoRemove` keys always stay (their
// blocks are still unregistered).
//
// The whole script is parsed before the registry is touched, and it is
// applied in one change of the registry file: a malformed script changes
// nothing and answers DISP_E_EXCEPTION.
//
// Thread safety: may be called from any thread.
#pragma once

#include "ceplatform/com.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ce {

using RegistryReplacements = std::vector<std::pair<std::u16string, std::u16string>>;

CEAPI HRESULT RunRegistryScript(std::u16string_view text, bool doRegister, const RegistryReplacements& replacements);
// Runs the registry script resource `id` (UTF-8 text) of a module. %MODULE%
// defaults to the module's file name when the map does not give it.
CEAPI HRESULT RunRegistryScriptResource(HINSTANCE module, UINT id, bool doRegister,
                                        const RegistryReplacements& replacements = {});
// The text of the registry script resource `id` of a module, for a caller
// that runs it later (inside a group of registry changes, which must not
// look resources up: that takes the module lock after the registry's, the
// opposite of a library whose DllMain touches the registry).
CEAPI HRESULT LoadRegistryScriptResource(HINSTANCE module, UINT id, std::u16string& text);
// Why the last script run on this thread failed ("" after a success).
CEAPI std::string LastRegistryScriptError();

} // namespace ce
