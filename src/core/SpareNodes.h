#pragma once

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
