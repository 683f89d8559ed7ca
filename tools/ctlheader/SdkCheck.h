// The checks of the programs that ctlheader writes: a generated interface
// (global namespace) and the server's own declaration of it (namespace ce)
// have the same base, the same members with the same types, each in the
// same vtable slot, and the same number of slots.
//
// Types are compared at compile time; slots at run time, from the member
// pointers (in the Itanium C++ ABI a pointer to a virtual member function
// holds 1 + the function's byte offset in the vtable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

// The server's type that a generated one stands for: itself, unless
// CE_SDK_PEER says otherwise; through pointers and const.
template <class T>
struct CeSdkPeer {
    using type = T;
};
template <class T>
struct CeSdkPeer<T*> {
    using type = typename CeSdkPeer<T>::type*;
};
template <class T>
struct CeSdkPeer<const T> {
    using type = const typename CeSdkPeer<T>::type;
};
#define CE_SDK_PEER(itf)           \
    template <>                    \
    struct CeSdkPeer<::itf> {      \
        using type = ce::itf;      \
    }

template <class T>
struct CeSdkMember;
template <class C, class R, class... A>
struct CeSdkMember<R (C::*)(A...)> {
    using server = R(A...);
    using generated = typename CeSdkPeer<R>::type(typename CeSdkPeer<A>::type...);
};

// The vtable slot of a virtual member, or -1 for any other member.
template <class P>
long CeSdkSlot(P member)
{
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof raw == sizeof member, "an Itanium member function pointer");
    std::memcpy(&raw, &member, sizeof raw);
    return (raw.ptr & 1) ? static_cast<long>((raw.ptr - 1) / sizeof(void*)) : -1;
}

#define CE_SDK_CHECK_BASE(itf, base)                                                                  \
    static_assert(std::is_base_of_v<CeSdkPeer<::base>::type, ce::itf>,                              \
        #itf " derives from " #base " in the generated header, not in the server")

#define CE_SDK_CHECK_SLOT(itf, member)                                                                \
    static_assert(std::is_same_v<CeSdkMember<decltype(&::itf::member)>::generated,                  \
                      CeSdkMember<decltype(&ce::itf::member)>::server>,                             \
        #itf "::" #member " has another type in the server");                                       \
    if (CeSdkSlot(&::itf::member) != CeSdkSlot(&ce::itf::member)) {                                 \
        std::fprintf(stderr, "%s::%s: slot %ld in the generated header, %ld in the server\n", #itf,  \
            #member, CeSdkSlot(&::itf::member), CeSdkSlot(&ce::itf::member));                       \
        ++failures;                                                                                 \
    }

// The first slot past the interface's own: its vtable's size in slots.
#define CE_SDK_CHECK_SIZE(itf, slots)                                                                 \
    do {                                                                                            \
        struct Probe : ce::itf {                                                                    \
            virtual void CeSdkProbe() = 0;                                                          \
        };                                                                                          \
        if (CeSdkSlot(&Probe::CeSdkProbe) != (slots)) {                                             \
            std::fprintf(stderr, "%s: %d slots in the generated header, %ld in the server\n", #itf, \
                (slots), CeSdkSlot(&Probe::CeSdkProbe));                                            \
            ++failures;                                                                             \
        }                                                                                           \
    } while (0)

inline int CeSdkCheckDone(int failures, const char* header)
{
    if (failures)
        std::fprintf(stderr, "%s differs from the server's declarations in %d place(s)\n", header, failures);
    else
        std::printf("%s matches the server's declarations\n", header);
    return failures ? 1 : 0;
}
