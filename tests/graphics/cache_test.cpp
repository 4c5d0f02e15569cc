// SPDX-License-Identifier: GPL-3.0-or-later
// The resource cache and its counted handles, with items that need no GL.
#include "graphics/Cache.h"
#include "graphics/CachedFont.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Logs shared by every Item; SetUp clears them so each test sees only its own events.
std::vector<std::string> destroyed;
std::vector<std::string> reloaded;
std::vector<int> loaded_at_reload;  // items of the cache still loaded as each reload starts

struct Item : Graphics::CachableItem {
    explicit Item(std::string name_, bool reloads = true) : name(std::move(name_)), reloads_ok(reloads)
    {
        type_tag = 0x17e5;
    }
    ~Item() override { destroyed.push_back(name); }
    // Records the name and how many cache items are loaded at this moment, then sets loaded from
    // reloads_ok, so an item built with false stays unloaded after reload.
    void reload() override
    {
        reloaded.push_back(name);
        int count = 0;
        for (const auto& entry : Graphics::cache().items)
            count += entry.second->loaded;
        loaded_at_reload.push_back(count);
        loaded = reloads_ok;
    }
    std::string name;
    bool reloads_ok;
};

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        destroyed.clear();
        reloaded.clear();
        loaded_at_reload.clear();
    }
    // The cache outlives each test, so every item it still holds is deleted and the map emptied,
    // giving the next test an empty cache.
    void TearDown() override
    {
        for (auto& entry : cache().items)
            delete entry.second;
        cache().items.clear();
    }
    Graphics::Cache& cache() { return Graphics::cache(); }
};

} // namespace

TEST_F(CacheTest, FindsWhatWasAddedAlsoWithoutHandles)
{
    EXPECT_EQ(cache().get("font:none"), nullptr);
    Item* item = new Item("a");
    EXPECT_TRUE(cache().add("font:a", item));
    EXPECT_EQ(cache().get("font:a"), item);
    // An item added without any handle has a count of zero and is already marked loaded.
    EXPECT_EQ(item->refcount, 0u);
    EXPECT_TRUE(item->loaded);

    // find_key looks an entry up by item pointer; an item never added, like the stack object
    // below, gives nullptr.
    const Graphics::Cache::Entry* entry = cache().find_key(item);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->first, "font:a");
    Item stranger("stranger");
    EXPECT_EQ(cache().find_key(&stranger), nullptr);
}

TEST_F(CacheTest, HandlesCountTheirItemAndNeverDestroyIt)
{
    Item* item = new Item("a");
    cache().add("a", item);
    {
        Graphics::Ref<Item> first(item);
        Graphics::Ref<Item> second;
        second = item;
        EXPECT_EQ(item->refcount, 2u);
        Graphics::Ref<Item> copy(first);
        EXPECT_EQ(item->refcount, 3u);
        first.release();
        EXPECT_EQ(item->refcount, 2u);
        EXPECT_EQ(copy.get(), item);
        // Self-assignment must not let go before taking hold, or the count could reach zero in
        // between.
        copy = copy;  // taking the item it holds keeps the count
        EXPECT_EQ(item->refcount, 2u);
        // Assigning from the released, empty handle drops second's hold, leaving only copy: count
        // 1 and second false.
        second = first;  // from an empty handle
        EXPECT_EQ(item->refcount, 1u);
        EXPECT_FALSE(second);
    }
    // A count of zero destroys nothing; the item stays in the cache until purge or TearDown
    // deletes it.
    EXPECT_EQ(item->refcount, 0u);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(cache().get("a"), item);
}

TEST_F(CacheTest, PurgeDestroysExactlyTheItemsNobodyHolds)
{
    Item* held = new Item("held");
    cache().add("b", held);
    cache().add("a", new Item("free1"));
    cache().add("c", new Item("free2"));
    Graphics::Ref<Item> handle(held);

    cache().purge();
    // free1 and free2 are destroyed in key order (a before c), and held survives because its
    // handle keeps the count at 1.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"free1", "free2"}));
    ASSERT_EQ(cache().items.size(), 1u);
    EXPECT_EQ(cache().get("b"), held);
    EXPECT_EQ(cache().get("a"), nullptr);
}

TEST_F(CacheTest, KeyCollisionKeepsTheFirstItem)
{
    Item* first = new Item("first");
    Item second("second");
    cache().add("font:x", first);
    testing::internal::CaptureStderr();
    // The rejected item lives on the stack; if the cache kept it, TearDown would delete an object
    // it does not own.
    EXPECT_FALSE(cache().add("font:x", &second));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Graphics::Cache key collision on 'font:x'.\n");
    EXPECT_EQ(cache().get("font:x"), first);
    EXPECT_EQ(cache().items.size(), 1u);
}

TEST_F(CacheTest, ReloadAllRebuildsEveryItemInKeyOrder)
{
    cache().add("b", new Item("second"));
    cache().add("a", new Item("first"));
    cache().reload_all();
    // Reload follows key order, a then b, not the order of adding.
    EXPECT_EQ(reloaded, (std::vector<std::string>{"first", "second"}));
    // Every item goes through not-loaded before the first reload starts.
    EXPECT_EQ(loaded_at_reload, (std::vector<int>{0, 1}));
    for (auto& entry : cache().items)
        EXPECT_TRUE(entry.second->loaded);
}

TEST_F(CacheTest, ItemThatFailsToReloadStopsTheProgram)
{
    cache().add("a", new Item("fine"));
    cache().add("b", new Item("broken", false));
    EXPECT_DEATH(cache().reload_all(), "Assertion failed: i->second->loaded, file graphics/Cache.cpp");
}

TEST_F(CacheTest, ReleasingMoreThanWasTakenStopsTheProgram)
{
    Item* item = new Item("a");
    cache().add("a", item);
    Graphics::Ref<Item> handle(item);
    // The zero count makes release's check fail in the death test's child; it is set back to 1 so
    // the handle's own release at scope end passes the check.
    item->refcount = 0;  // as if another handle had let go twice
    EXPECT_DEATH(handle.release(), "Assertion failed: ref->refcount > 0, file graphics/Cache.h");
    item->refcount = 1;
}

// A failed lookup gives an empty handle, which the caller tests; reaching
// through it anyway is a fault, not a silent stand-in.
TEST(EmptyHandle, ReachingThroughItStopsTheProgram)
{
    Graphics::Ref<Item> none;
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_FALSE(none);
    // An empty handle converts to false and get gives nullptr, but operator-> asserts.
    EXPECT_DEATH(none->reload(), "Assertion failed: ref, file graphics/Cache.h");
}
