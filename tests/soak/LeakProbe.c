/* A deliberate leak for checking the leak checkers: a script loads this
 * library with package.loadlib and calls soak_leak, which allocates a block
 * and drops the only pointer to it. A leak checker that is working reports
 * it at the container's exit. */
#include <stdlib.h>
#include <string.h>

struct lua_State;

__attribute__((visibility("default"), noinline)) int soak_leak(struct lua_State* L)
{
    (void)L;
    char* block = malloc(4000);
    if (block)
        memset(block, 0x5A, 4000);
    block = NULL;
    return 0;
}
