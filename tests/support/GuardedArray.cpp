// Guarded caller arrays.
#include "GuardedArray.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

namespace testsupport {

namespace {

constexpr unsigned char kCanary = 0xA5;
// How many retired mappings are kept reserved after their arrays are gone.
constexpr size_t kKeptRetired = 256;

size_t PageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Retired mappings: inaccessible and without physical pages, released only when newer ones
// push them out.
struct Graveyard {
    std::mutex mutex;
    std::deque<std::pair<void*, size_t>> mappings;

    void Keep(void* base, size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        mappings.emplace_back(base, size);
        while (mappings.size() > kKeptRetired) {
            munmap(mappings.front().first, mappings.front().second);
            mappings.pop_front();
        }
    }
};

Graveyard& Retired() {
    static Graveyard* graveyard = new Graveyard;  // never destroyed: a late access must still fault
    return *graveyard;
}

}  // namespace

GuardedRegion::GuardedRegion(size_t bytes) : bytes_(bytes) {
    const size_t page = PageSize();
    const size_t dataPages = (bytes + page - 1) / page + 1;  // at least one byte of canary room
    mapped_ = (dataPages + 2) * page;
    void* base = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        std::perror("GuardedRegion: mmap");
        std::abort();
    }
    base_ = static_cast<unsigned char*>(base);
    unsigned char* first = base_ + page;
    if (mprotect(first, dataPages * page, PROT_READ | PROT_WRITE) != 0) {
        std::perror("GuardedRegion: mprotect");
        std::abort();
    }
    unsigned char* end = first + dataPages * page;
    data_ = end - bytes;
    std::memset(first, kCanary, static_cast<size_t>(data_ - first));
}

GuardedRegion::~GuardedRegion() {
    if (base_ == nullptr) return;
    if (!retired_) Retire();
    Retired().Keep(base_, mapped_);
}

bool GuardedRegion::CanaryIntact() const {
    if (retired_) return false;
    for (const unsigned char* p = base_ + PageSize(); p < data_; ++p)
        if (*p != kCanary) return false;
    return true;
}

void GuardedRegion::Retire() {
    if (retired_) return;
    retired_ = true;
    // The addresses stay reserved and fault on any access; the pages' contents go.
    mprotect(base_, mapped_, PROT_NONE);
    madvise(base_, mapped_, MADV_DONTNEED);
}

}  // namespace testsupport
