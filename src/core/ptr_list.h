// A growable array of pointers; it never owns what its entries point to.
#pragma once

#include <cassert>
#include <cstring>

template <typename T>
struct PtrList {
    T** items;                     // slot array, owned unless lent (see below)
    int capacity;                  // slots in items
    int length = 0;                // slots in use
    bool ownsItems = true;         // false while the slots are lent by the list's maker

    explicit PtrList(int initialCapacity)
        : items(new T*[initialCapacity > 0 ? initialCapacity : 1]),
          capacity(initialCapacity > 0 ? initialCapacity : 1) {}
    // A list in slots lent by its maker, which keeps them alive for as long as the list (a tree
    // hands its many small leaf lists out of a few large blocks). Growing moves it to slots of
    // its own.
    // At least one slot must be lent.
    PtrList(T** lentSlots, int slotCount) : items(lentSlots), capacity(slotCount), ownsItems(false) {
        assert(slotCount > 0 && "a list needs at least one slot");
    }
    ~PtrList() {
        if (ownsItems) delete[] items;
    }
    PtrList(const PtrList&) = delete;
    PtrList& operator=(const PtrList&) = delete;

    // Appends one pointer, doubling the capacity when the array is full.
    void push(T* item) {
        if (length > capacity - 1) {
            T** grown = new T*[capacity * 2];
            std::memcpy(grown, items, sizeof(T*) * length);
            if (ownsItems) delete[] items;
            items = grown;
            ownsItems = true;
            capacity *= 2;
        }
        items[length++] = item;
    }

    // Removes the first occurrence, keeping the order of the rest; false if absent.
    bool removeFirst(T* item) {
        for (int i = 0; i < length; ++i) {
            if (items[i] == item) {
                std::memmove(items + i, items + i + 1, sizeof(T*) * (length - i - 1));
                --length;
                return true;
            }
        }
        return false;
    }

    T* operator[](int i) const { return items[i]; }
    T** begin() const { return items; }
    T** end() const { return items + length; }
};
