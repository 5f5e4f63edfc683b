#pragma once

#include <cstddef>
#include <list>

namespace tarvo {

// Nodes taken off the front of a std::list, kept to be appended again: a queue that sees the same traffic
// frame after frame stops allocating once warmed up. A value put aside keeps its own storage (a tensor's
// shape) but not what it shares (its block), so assigning into a reused node allocates nothing either.
template <typename T>
class SpareNodes {
public:
    // A node at the end of the list, to be assigned by the caller.
    T& append(std::list<T>& list) {
        if (spares_.empty()) return list.emplace_back();
        list.splice(list.end(), spares_, spares_.begin());
        return list.back();
    }

    // Keeps at least `count` nodes aside, each a copy of `prototype` (whose storage, such as a tensor's shape,
    // assigning into it then reuses), so that a list growing to that length allocates nothing.
    void reserve(std::size_t count, const T& prototype) {
        while (spares_.size() < count) release(spares_.emplace_back(prototype));
    }

    // Puts the list's front node aside.
    void recycleFront(std::list<T>& list) {
        release(list.front());
        spares_.splice(spares_.end(), list, list.begin());
    }

    // Puts every node of the list aside.
    void recycleAll(std::list<T>& list) {
        for (T& value : list) release(value);
        spares_.splice(spares_.end(), list);
    }

private:
    static void release(T& value) { value.data = nullptr; }

    std::list<T> spares_;
};

}  // namespace tarvo
