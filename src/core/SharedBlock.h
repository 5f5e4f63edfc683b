#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "platform/Memory.h"

namespace tarvo {

// Shared ownership of a data block, created in one allocation with its owner count. Unlike a plain shared
// pointer it can tell a writer that it owns the block alone with acquire ordering: every owner releases
// when it lets go, so whatever another thread did with the block (a detaching copy, say) happens before
// the sole owner writes in place.
template <typename Block>
class SharedBlock {
public:
    SharedBlock() = default;
    SharedBlock(std::nullptr_t) {}

    template <typename... Args>
    static SharedBlock make(Args&&... args) {
        SharedBlock made;
        made.node = new Node(std::forward<Args>(args)...);
        return made;
    }

    SharedBlock(const SharedBlock& other) : node(other.node) { retain(); }
    SharedBlock(SharedBlock&& other) noexcept : node(std::exchange(other.node, nullptr)) {}
    SharedBlock& operator=(SharedBlock other) noexcept {
        std::swap(node, other.node);
        return *this;
    }
    ~SharedBlock() { release(); }

    Block* get() const { return node ? &node->block : nullptr; }
    Block* operator->() const { return &node->block; }
    Block& operator*() const { return node->block; }
    explicit operator bool() const { return node != nullptr; }

    // The number of owners, for tests and heuristics; not a basis for writing in place.
    int64_t use_count() const { return node ? node->owners.load(std::memory_order_relaxed) : 0; }

    // True when this is the block's only owner; the other owners' accesses then happen before the caller's.
    bool isSoleOwner() const { return node && node->owners.load(std::memory_order_acquire) == 1; }

    friend bool operator==(const SharedBlock& a, const SharedBlock& b) { return a.node == b.node; }

    // Bytes of the record make() allocates besides what the block allocates itself.
    static constexpr std::size_t recordBytes() { return sizeof(Node); }

private:
    struct Node {
        template <typename... Args>
        explicit Node(Args&&... args) : block(std::forward<Args>(args)...) {}
        std::atomic<int64_t> owners{1};
        Block block;

        // Made every frame on the audio path: from the recycling allocator, like the samples they own.
        static void* operator new(std::size_t size) {
            static_assert(alignof(Node) <= platform::kMemoryAlignment);
            if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
            return platform::alignedMalloc(static_cast<int32_t>(size));
        }
        static void operator delete(void* node) noexcept { platform::alignedFree(node); }
    };

    void retain() {
        if (node) node->owners.fetch_add(1, std::memory_order_relaxed);
    }
    void release() {
        if (node && node->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node;
    }

    Node* node = nullptr;
};

}  // namespace tarvo
