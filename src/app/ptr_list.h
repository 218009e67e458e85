// A growable array of pointers; it never owns what its entries point to.
#pragma once

#include <cstring>

template <typename T>
struct PtrList {
    T** items;                     // owned slot array
    int capacity;                  // slots in items
    int length = 0;                // slots in use

    explicit PtrList(int initialCapacity)
        : items(new T*[initialCapacity > 0 ? initialCapacity : 1]),
          capacity(initialCapacity > 0 ? initialCapacity : 1) {}
    ~PtrList() { delete[] items; }
    PtrList(const PtrList&) = delete;
    PtrList& operator=(const PtrList&) = delete;

    // Appends one pointer, doubling the capacity when the array is full.
    void push(T* item) {
        if (length > capacity - 1) {
            T** grown = new T*[capacity * 2];
            std::memcpy(grown, items, sizeof(T*) * length);
            delete[] items;
            items = grown;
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
