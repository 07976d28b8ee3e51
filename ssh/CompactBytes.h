#pragma once

// The bytes that a record or a block of an open file holds, behind one pointer: the size sits
// in front of the bytes in their one allocation, so that a buffer costs 8 bytes where a vector
// costs 24. Most records and blocks hold nothing once a file is open (a read of headers leaves
// their data in the file), and a file may declare millions of them.
//
// It offers what a byte vector offers to its readers (size, data, iterators, indexing, a span
// of its bytes) and is filled by resize or assign. As with ByteBuffer, resize leaves new bytes
// unset: a read fills them at once.

#include "support/Bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <utility>

namespace morvane {

class CompactBytes {
  public:
    using value_type = std::uint8_t;
    using size_type = std::size_t;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    CompactBytes() = default;
    CompactBytes(std::span<const std::uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    CompactBytes(const ByteBuffer& bytes) { assign(bytes.begin(), bytes.end()); }
    template <typename It> CompactBytes(It first, It last) { assign(first, last); }
    CompactBytes(const CompactBytes& other) { assign(other.begin(), other.end()); }
    CompactBytes(CompactBytes&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    CompactBytes& operator=(const CompactBytes& other) {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    CompactBytes& operator=(CompactBytes&& other) noexcept {
        if (this != &other) {
            std::free(block_);
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    ~CompactBytes() { std::free(block_); }

    std::size_t size() const {
        std::size_t n = 0;
        if (block_)
            std::memcpy(&n, block_, sizeof n);
        return n;
    }
    // What the buffer takes in memory for its bytes: exactly its size.
    std::size_t capacity() const { return size(); }
    bool empty() const { return size() == 0; }
    std::uint8_t* data() { return block_ ? block_ + kHead : nullptr; }
    const std::uint8_t* data() const { return block_ ? block_ + kHead : nullptr; }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    std::uint8_t& operator[](std::size_t i) { return data()[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return data()[i]; }
    operator std::span<const std::uint8_t>() const { return {data(), size()}; }

    // n bytes, the first ones kept; new bytes are left unset.
    void resize(std::size_t n) {
        if (n == size())
            return;
        if (n == 0) {
            clear();
            return;
        }
        auto* grown = static_cast<std::uint8_t*>(std::malloc(kHead + n));
        if (!grown)
            throw std::bad_alloc();
        if (block_)
            std::memcpy(grown + kHead, data(), std::min(n, size()));
        std::memcpy(grown, &n, sizeof n);
        std::free(block_);
        block_ = grown;
    }
    template <typename It> void assign(It first, It last) {
        const auto n = static_cast<std::size_t>(std::distance(first, last));
        CompactBytes fresh;
        fresh.resize(n);
        if (n > 0)
            std::copy(first, last, fresh.data());
        *this = std::move(fresh);
    }
    void clear() {
        std::free(block_);
        block_ = nullptr;
    }
    void swap(CompactBytes& other) noexcept { std::swap(block_, other.block_); }

    friend bool operator==(const CompactBytes& a, const CompactBytes& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const CompactBytes& a, const ByteBuffer& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    static constexpr std::size_t kHead = sizeof(std::size_t);
    std::uint8_t* block_ = nullptr;
};

} // namespace morvane
