// Caller arrays with guard regions, as a careful host or a fuzzer would pass them: the elements
// end exactly where an inaccessible page begins, so that a read or write one past the end faults
// at once; the bytes in front of the first element, back to an inaccessible page, hold a canary
// that a write before the start would change.  Retire() makes the whole array inaccessible, as
// a host that frees it the moment a call returns: any command still queued on the device that
// reads or writes it then faults instead of touching memory the host has moved on from.
// Retired arrays stay reserved (and inaccessible) for a while after their destruction, so that a
// late access does not land in a newer array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

class GuardedRegion {
public:
    explicit GuardedRegion(size_t bytes);
    ~GuardedRegion();
    GuardedRegion(const GuardedRegion&) = delete;
    GuardedRegion& operator=(const GuardedRegion&) = delete;

    void* data() const { return data_; }
    size_t bytes() const { return bytes_; }
    // The canary in front of the data is intact.
    bool CanaryIntact() const;
    void Retire();
    bool retired() const { return retired_; }

private:
    unsigned char* base_ = nullptr;  // the whole mapping: guard page, data pages, guard page
    size_t mapped_ = 0;
    unsigned char* data_ = nullptr;
    size_t bytes_ = 0;
    bool retired_ = false;
};

template <class T>
class GuardedArray {
public:
    explicit GuardedArray(size_t count, T fill = T()) : region_(count * sizeof(T)), count_(count) {
        for (size_t i = 0; i < count_; ++i) data()[i] = fill;
    }
    explicit GuardedArray(const std::vector<T>& values) : region_(values.size() * sizeof(T)), count_(values.size()) {
        for (size_t i = 0; i < count_; ++i) data()[i] = values[i];
    }

    T* data() { return static_cast<T*>(region_.data()); }
    const T* data() const { return static_cast<const T*>(region_.data()); }
    size_t size() const { return count_; }
    std::vector<T> Values() const { return std::vector<T>(data(), data() + count_); }
    // Bytes before the first element unchanged, and (when given) every element equal to `fill`.
    bool CanaryIntact() const { return region_.CanaryIntact(); }
    bool AllEqual(T fill) const {
        for (size_t i = 0; i < count_; ++i)
            if (!(data()[i] == fill)) return false;
        return true;
    }
    void Retire() { region_.Retire(); }
    GuardedRegion& region() { return region_; }

private:
    GuardedRegion region_;
    size_t count_;
};

}  // namespace testsupport
