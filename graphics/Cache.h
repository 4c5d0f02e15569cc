// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Assert.h"

#include <cstdint>
#include <map>
#include <string>

// One process-wide index of expensive-to-load resources (fonts), shared
// through counted handles. The cache owns what it holds; handles only count.
namespace Graphics {

class CachableItem {
public:
    CachableItem() = default;
    CachableItem(const CachableItem&) = delete;
    CachableItem& operator=(const CachableItem&) = delete;
    virtual ~CachableItem();
    // Rebuilds the item's GPU-side state; must leave `loaded` true on success.
    virtual void reload() = 0;

    uint32_t refcount = 0;  // handles holding the item
    uint32_t type_tag = 0;  // set by each derived class to its own constant
    bool loaded = true;
};

class Cache {
public:
    using Entry = std::map<std::string, CachableItem*>::value_type;

    // Takes the item over, unless the key is taken: then it says so, keeps
    // the first item and returns false (the caller still owns `item`).
    bool add(const std::string& key, CachableItem* item);
    // Null when nothing is stored under the key.
    CachableItem* get(const std::string& key) const;
    // The entry holding exactly this item, or null.
    const Entry* find_key(const CachableItem* item) const;
    // Destroys every item no handle holds.
    void purge();
    // Asks every item to rebuild itself; one that fails stops the program.
    void reload_all();

    std::map<std::string, CachableItem*> items;
};

// The one cache, created on first use.
Cache& cache();

// A counted handle to a cached item of class T. Handles never destroy items.
// A handle is empty when its lookup failed; callers test it before use.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(T* item) { take(item); }
    Ref(const Ref& other) { take(other.ref); }
    ~Ref() { take(nullptr); }
    Ref& operator=(T* item)
    {
        take(item);
        return *this;
    }
    Ref& operator=(const Ref& other)
    {
        take(other.ref);
        return *this;
    }

    // Drops the item held (if any) and holds `item` instead.
    void take(T* item)
    {
        if (ref) {
            ASSERT(ref->refcount > 0);
            --ref->refcount;
        }
        ref = item;
        if (ref)
            ++ref->refcount;
    }
    void release() { take(nullptr); }

    T* get() const { return ref; }  // null when empty
    explicit operator bool() const { return ref != nullptr; }
    T* operator->() const
    {
        ASSERT(ref);
        return ref;
    }
    T& operator*() const { return *operator->(); }

    T* ref = nullptr;
};

} // namespace Graphics
