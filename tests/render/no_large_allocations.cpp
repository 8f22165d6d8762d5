// Loaded into quenvale-render by the tests (LD_PRELOAD) to stand for a
// machine out of memory: every operator new of a large block throws
// std::bad_alloc, as it does when the heap cannot grow, while the small
// ones the program needs to start and to report keep working. A large
// --block's sample buffers are such blocks.

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLargestBlockGranted = std::size_t{256} << 10;

} // namespace

void* operator new(std::size_t size) {
    if (size < kLargestBlockGranted) {
        if (void* block = std::malloc(size ? size : 1)) {
            return block;
        }
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
