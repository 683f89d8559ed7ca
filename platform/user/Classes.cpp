// Window classes, and the classes whose windows are C++ objects.
#include "user/WindowSystem.h"

#include "kernel/Kernel.h"

namespace ce::user {

namespace {

// Shared registration path for plain and object classes. A null factory marks a plain class, which
// must bring its own window procedure; with a factory the procedure may be missing. Failure
// returns 0 with the last error set, and nothing has been added to the list by then.
ATOM AddClass(const WNDCLASS* description, WindowObjectFactory factory)
{
    WindowSystem* system = System();
    // The name has to be a non-empty string: an integer atom in its place is refused.
    // IS_INTRESOURCE is tested before the first character is read, since such a value is no
    // pointer to follow.
    if (!description || !description->lpszClassName || IS_INTRESOURCE(description->lpszClassName)
        || description->lpszClassName[0] == 0 || description->cbWndExtra < 0 || description->cbWndExtra > 4096
        || (!factory && !description->lpfnWndProc) || !system) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (ShouldFailAllocation()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto entry = std::make_shared<WindowClass>();
    entry->info = *description;
    entry->name = description->lpszClassName;
    entry->factory = std::move(factory);
    if (entry->factory)
        entry->info.lpfnWndProc = WindowObjectProc;
    // The copied structure still points at the caller's strings, which may be gone after the call.
    // The name is redirected to the entry's own copy, and the menu name is dropped, so
    // GetClassInfo reports it as null.
    entry->info.lpszClassName = entry->name.c_str();
    entry->info.lpszMenuName = nullptr;

    // The duplicate check, the choice of atom and the insertion share one hold of the lock, so two
    // threads cannot both register the same name.
    std::lock_guard guard(system->lock);
    if (system->findClass(entry->name.c_str())) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // Atoms are unique among registered classes, also after wrapping.
    do {
        // After 0xFFFF the counter goes on at 0xC000. If a registered class still has 0xC000, the
        // loop goes round again and tries 0xC001.
        entry->atom = system->nextAtom;
        system->nextAtom = system->nextAtom == 0xFFFF ? 0xC000 : system->nextAtom + 1;
    } while (system->findClass(MAKEINTATOM(entry->atom)));
    system->classes.push_back(entry);
    return entry->atom;
}

} // namespace

// Window procedure of every class with a factory. The object is made on WM_NCCREATE, and that same
// message is then its first; messages that arrive while there is no object get default handling.
LRESULT WindowObjectProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto object = GetWindowObject(hWnd);
    if (!object && message == WM_NCCREATE) {
        auto record = FindWindowRecord(hWnd);
        if (!record || !lParam)
            return FALSE;
        // The class is fixed for the window's life and its factory for the
        // class's, so they can be used without the lock.
        const WindowObjectFactory& factory = record->windowClass->factory;
        if (!factory)
            return FALSE;
        object = factory(hWnd, *reinterpret_cast<const CREATESTRUCT*>(lParam));
        // The object is attached before it handles anything, so messages sent from inside its
        // handler find it. Returning FALSE to WM_NCCREATE makes window creation fail.
        if (!object || !SetWindowObject(hWnd, object))
            return FALSE;
    }
    if (!object)
        return DefWindowProc(hWnd, message, wParam, lParam);
    // The local shared pointer keeps the object alive until the handler returns, even if the
    // handler replaces or detaches it through SetWindowObject.
    return object->handleMessage(hWnd, message, wParam, lParam);
}

} // namespace ce::user

namespace ce {

WindowObject::~WindowObject() = default;

LRESULT WindowObject::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(window, message, wParam, lParam);
}

ATOM RegisterWindowObjectClass(const WNDCLASS& description, WindowObjectFactory factory)
{
    // AddClass would take an empty factory as a request for a plain class, so it is refused here.
    if (!factory) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return user::AddClass(&description, std::move(factory));
}

// Replaces the window's object; a null `object` detaches the current one.
bool SetWindowObject(HWND window, std::shared_ptr<WindowObject> object)
{
    user::WindowSystem* system = user::System();
    std::shared_ptr<WindowObject> previous;
    {
        if (!system) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        std::lock_guard guard(system->lock);
        auto record = system->find(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        previous = std::move(record->object);
        record->object = std::move(object);
    }
    // The old object goes without the lock held: its destructor may call us.
    previous.reset();
    return true;
}

// Returns a shared reference taken under the lock, so the object outlives a concurrent
// SetWindowObject. Null means no window system, an unknown window or no object attached, and no
// last error is set here to tell them apart.
std::shared_ptr<WindowObject> GetWindowObject(HWND window)
{
    user::WindowSystem* system = user::System();
    if (!system)
        return nullptr;
    std::lock_guard guard(system->lock);
    auto record = system->find(window);
    return record ? record->object : nullptr;
}

} // namespace ce

using namespace ce::user;

CE_BEGIN_DECLS

ATOM RegisterClass(const WNDCLASS* lpWndClass) { return AddClass(lpWndClass, nullptr); }

BOOL UnregisterClass(LPCWSTR lpClassName, HINSTANCE)
{
    WindowSystem* system = System();
    if (!system || !lpClassName) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Declared outside the locked block so that this reference outlasts the lock: if it is the
    // last one, the class and whatever its factory captured are destroyed after the unlock.
    std::shared_ptr<WindowClass> entry;
    {
        std::lock_guard guard(system->lock);
        entry = system->findClass(lpClassName);
        if (!entry) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return FALSE;
        }
        if (entry->liveWindows > 0) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
        std::erase(system->classes, entry);
    }
    return TRUE;
}

// The copy's lpszClassName points into the class entry, so it is good only as long as that entry
// exists. For an object class, lpfnWndProc is WindowObjectProc, whatever was passed at
// registration.
BOOL GetClassInfo(HINSTANCE, LPCWSTR lpClassName, LPWNDCLASS lpWndClass)
{
    WindowSystem* system = System();
    if (!lpWndClass || !system) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(system->lock);
    auto entry = system->findClass(lpClassName);
    if (!entry) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *lpWndClass = entry->info;
    return TRUE;
}

int GetClassName(HWND hWnd, LPWSTR lpClassName, int nMaxCount)
{
    auto record = FindWindowRecord(hWnd);
    if (!record)
        return 0;
    if (!lpClassName || nMaxCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string& name = record->windowClass->name;
    // One place is kept for the terminator. With nMaxCount 4, the name "Button" gives min(6, 3) =
    // 3, so "But" is stored and 3 returned; with nMaxCount 1 the result is an empty string and 0.
    size_t count = std::min(name.size(), static_cast<size_t>(nMaxCount - 1));
    std::copy_n(name.data(), count, lpClassName);
    lpClassName[count] = 0;
    return static_cast<int>(count);
}

CE_END_DECLS
