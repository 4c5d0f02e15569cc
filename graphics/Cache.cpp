// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/Cache.h"

#include <iostream>

namespace Graphics {

CachableItem::~CachableItem() = default;

bool Cache::add(const std::string& key, CachableItem* item)
{
    // emplace inserts nothing when the key is already present, so the first item stays stored and
    // the refused pointer is neither kept nor deleted here.
    if (!items.emplace(key, item).second) {
        std::cerr << "Graphics::Cache key collision on '" << key << "'." << std::endl;
        return false;
    }
    return true;
}

CachableItem* Cache::get(const std::string& key) const
{
    auto i = items.find(key);
    return i == items.end() ? nullptr : i->second;
}

const Cache::Entry* Cache::find_key(const CachableItem* item) const
{
    // A linear walk comparing pointers, so its cost grows with the number of cached items.
    for (const Entry& entry : items) {
        if (entry.second == item)
            return &entry;
    }
    return nullptr;
}

void Cache::purge()
{
    for (auto i = items.begin(); i != items.end();) {
        // Only items no handle holds are deleted; erase returns the next iterator, which keeps the
        // walk valid after a deletion.
        if (i->second->refcount == 0) {
            delete i->second;
            i = items.erase(i);
        } else {
            ++i;
        }
    }
}

void Cache::reload_all()
{
    for (auto& entry : items)
        entry.second->loaded = false;
    // Every flag is cleared before any reload runs, so the assert catches an item whose reload did
    // not set it back.
    for (auto i = items.begin(); i != items.end(); ++i) {
        i->second->reload();
        ASSERT(i->second->loaded);
    }
}

Cache& cache()
{
    // Never destroyed with the items in it: they may hold GL objects whose
    // context is gone by then.
    static Cache the_cache;
    return the_cache;
}

} // namespace Graphics
