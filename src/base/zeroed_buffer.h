// Zero-filled memory for large working buffers, mapped straight from the kernel: no separate
// clearing pass, and transparent huge pages are requested, which makes the first touch of a
// few hundred megabytes many times cheaper than with 4 KiB pages (the kernel may decline).
//
// Allocation fails with a text instead of throwing. Not thread-safe: one owner.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

#include "base/result.h"

namespace korvane::base {

template <class T>
class ZeroedBuffer {
    static_assert(std::is_trivial_v<T>);

public:
    ZeroedBuffer() = default;
    ZeroedBuffer(ZeroedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    ZeroedBuffer& operator=(ZeroedBuffer&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(count_, other.count_);
        return *this;
    }
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;
    ~ZeroedBuffer() {
        if (data_) munmap(data_, count_ * sizeof(T));
    }

    static Result<ZeroedBuffer> allocate(std::size_t count) {
        ZeroedBuffer buffer;
        if (count == 0) return buffer;
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) return err("buffer size out of range");
        void* p = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return err("cannot allocate a working buffer of " + std::to_string(count * sizeof(T)) + " bytes");
        madvise(p, count * sizeof(T), MADV_HUGEPAGE);
        buffer.data_ = static_cast<T*>(p);
        buffer.count_ = count;
        return buffer;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace korvane::base
