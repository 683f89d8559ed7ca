#include "items/CommandId.h"

#include <bitset>
#include <mutex>

namespace ce {
namespace {

struct Allocator {
    std::mutex lock;
    std::bitset<65536> taken;
    // Where the next search starts, so a freed identifier is not handed out
    // again at once (an event in flight may still name it).
    unsigned next { 2 };

    static bool Reserved(unsigned id) { return id == 0 || id == 1 || id == 16 || id == 83; }
};

Allocator& TheAllocator()
{
    static Allocator allocator;
    return allocator;
}

} // namespace

WORD AllocateCommandId()
{
    Allocator& a = TheAllocator();
    std::lock_guard<std::mutex> guard(a.lock);
    for (unsigned step = 0; step < 65536; ++step) {
        unsigned id = (a.next + step) & 0xFFFF;
        if (Allocator::Reserved(id) || a.taken.test(id))
            continue;
        a.taken.set(id);
        a.next = (id + 1) & 0xFFFF;
        return static_cast<WORD>(id);
    }
    return 0;
}

void ReleaseCommandId(WORD id)
{
    if (Allocator::Reserved(id))
        return;
    Allocator& a = TheAllocator();
    std::lock_guard<std::mutex> guard(a.lock);
    a.taken.reset(id);
}

bool IsCommandIdTaken(WORD id)
{
    Allocator& a = TheAllocator();
    std::lock_guard<std::mutex> guard(a.lock);
    return a.taken.test(id);
}

} // namespace ce
