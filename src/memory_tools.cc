// memcheck's client requests, the one unit that includes valgrind's header.

#include "memory_tools.h"

// valgrind's own client requests, carried with the sources (third_party/valgrind), so that every
// build makes them whatever the build machine has installed. On a platform valgrind does not
// know, each is a constant.
#include "valgrind/memcheck.h"

namespace memory_tools::memcheck {

bool running() { return RUNNING_ON_VALGRIND != 0; }
void noAccess(void* p, std::size_t size) { VALGRIND_MAKE_MEM_NOACCESS(p, size); }
void defined(void* p, std::size_t size) { VALGRIND_MAKE_MEM_DEFINED(p, size); }
void createPool(const void* pool) { VALGRIND_CREATE_MEMPOOL(pool, 0, 0); }
void destroyPool(const void* pool) { VALGRIND_DESTROY_MEMPOOL(pool); }
void alloc(const void* pool, void* p, std::size_t size) { VALGRIND_MEMPOOL_ALLOC(pool, p, size); }
void free(const void* pool, void* p) { VALGRIND_MEMPOOL_FREE(pool, p); }

}  // namespace memory_tools::memcheck
