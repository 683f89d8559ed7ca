// The platform's whole public API, for C11 and C++: one header per area.
//
//     <ceplatform/kernel.h>    types, handles, result codes, threads, critical
//                              sections, Sleep, last error, local memory
//     <ceplatform/serial.h>    serial devices (CreateFile, DCB, the comm calls),
//                              device mapping and simulated devices
//     <ceplatform/user.h>      windows, classes, messages and the message
//                              loop, timers, focus, key state, input (CeSendInput)
//     <ceplatform/commctrl.h>  toolbars, command bars, combo boxes, menus,
//                              image lists
//     <ceplatform/unknown.h>   GUIDs, IUnknown, IClassFactory, the interface macros
//     <ceplatform/oleaut.h>    BSTR, VARIANT, SAFEARRAY, IDispatch, error
//                              information, ITypeInfo / ITypeLib, LoadTypeLib
//     <ceplatform/com.h>       the loader, activation (CoCreateInstance, ...), the
//                              registry, streams, storages, property bags,
//                              connection points, persistence, OLE embedding
//
// Link with libceplatform (find_package(ceplatform CONFIG) and
// ceplatform::ceplatform, or pkg-config ceplatform).
#pragma once

#include <ceplatform/kernel.h>
#include <ceplatform/serial.h>
#include <ceplatform/user.h>
#include <ceplatform/commctrl.h>
#include <ceplatform/unknown.h>
#include <ceplatform/oleaut.h>
#include <ceplatform/com.h>
