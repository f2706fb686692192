// Notifications: matching by name and sender, registration order, the info
// value, and removal by owner, also from inside a callback.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "KTNotify.h"

namespace {

// Senders and owners are told apart by address alone. The values of the ints are not used.
class NotifyTest : public ::testing::Test {
  protected:
    // A center of its own for each test, so no observer carries over to the next.
    KTNotify center;
    int store = 0, otherStore = 0;  // stand-ins for senders
    int window = 0, statusBar = 0;  // stand-ins for owners
    std::vector<std::string> got;
};

TEST_F(NotifyTest, DeliversToMatchingObserversInRegistrationOrder) {
    center.observe(&window, "KPStoreChanged", &store,
                   [&](const KTNote& n) { got.push_back("window:" + n.name); });
    center.observe(&statusBar, "KPStoreChanged", nullptr, [&](const KTNote& n) {
        got.push_back(std::string("status:") + (n.sender == &store ? "store" : "other"));
    });
    center.observe(&statusBar, "KPStoreState", &store,
                   [&](const KTNote&) { got.push_back("state"); });

    struct Case {
        const char* name;
        const void* sender;
        std::vector<std::string> expected;
    };
    // Traced for the first two rows: &store passes the window's sender filter and the status bar
    // takes a null filter as any sender, so both are called. With &otherStore only the status bar
    // is left.
    const Case cases[] = {
        {"KPStoreChanged", &store, {"window:KPStoreChanged", "status:store"}},
        {"KPStoreChanged", &otherStore, {"status:other"}},  // sender filter
        {"KPStoreState", &store, {"state"}},
        {"KPStoreState", &otherStore, {}},
        {"KPSettingsChanged", &store, {}},
    };
    for (const Case& c : cases) {
        got.clear();
        center.post(c.name, c.sender);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(NotifyTest, InfoAndSenderReachTheObserver) {
    // Keeps a copy of the note, so it can be looked at after post() has returned.
    std::optional<KTNote> seen;
    center.observe(&window, "KPStoreState", nullptr, [&](const KTNote& n) { seen = n; });
    center.post("KPStoreState", &store, KTValue("Edited"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->sender, &store);
    ASSERT_TRUE(seen->info.string());
    EXPECT_EQ(*seen->info.string(), "Edited");

    center.post("KPStoreState", &store);
    // A post without a value delivers an absent one, and "Edited" from the post before does not
    // linger.
    EXPECT_TRUE(seen->info.isAbsent());
}

TEST_F(NotifyTest, RemoveObserverRemovesAllOfAnOwnerOnly) {
    center.observe(&window, "A", nullptr, [&](const KTNote&) { got.push_back("window A"); });
    center.observe(&window, "B", nullptr, [&](const KTNote&) { got.push_back("window B"); });
    center.observe(&statusBar, "A", nullptr, [&](const KTNote&) { got.push_back("status A"); });
    center.removeObserver(&window);
    // Both of the window's observers go in one call, although they listen for different names.
    EXPECT_EQ(center.observerCount(), 1u);
    center.post("A", &store);
    center.post("B", &store);
    EXPECT_EQ(got, (std::vector<std::string>{"status A"}));
}

TEST_F(NotifyTest, RemovalInsideACallbackStopsLaterDeliveries) {
    // The first observer removes both itself and the second, which was due
    // for the same note and must not be called.
    center.observe(&window, "A", nullptr, [&](const KTNote&) {
        got.push_back("window");
        // The callback removes itself and then goes on using what it captured, so the center has
        // to keep a running callback alive until it returns.
        center.removeObserver(&window);
        center.removeObserver(&statusBar);
    });
    center.observe(&statusBar, "A", nullptr, [&](const KTNote&) { got.push_back("status"); });
    center.post("A", &store);
    // The second post shows that the removal lasts: a surviving observer would add another entry.
    center.post("A", &store);
    EXPECT_EQ(got, (std::vector<std::string>{"window"}));
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST_F(NotifyTest, ObserverAddedDuringAPostWaitsForTheNextOne) {
    center.observe(&window, "A", nullptr, [&](const KTNote&) {
        got.push_back("window");
        // Registers the second observer on the first delivery only. At the second post got already
        // holds two entries here, so no further one is added, and "status" follows from the
        // observer made before.
        if (got.size() == 1) {
            center.observe(&statusBar, "A", nullptr,
                           [&](const KTNote&) { got.push_back("status"); });
        }
    });
    center.post("A", &store);
    EXPECT_EQ(got, (std::vector<std::string>{"window"}));
    center.post("A", &store);
    EXPECT_EQ(got, (std::vector<std::string>{"window", "window", "status"}));
}

TEST_F(NotifyTest, CentersAreSeparate) {
    center.observe(&window, "A", nullptr, [&](const KTNote&) { got.push_back("local"); });
    // The shared center has the same name posted to it, but the observer sits in the fixture's own
    // center and hears nothing.
    KTNotify::center().post("A", &store);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(&KTNotify::center(), &KTNotify::center());
}

}  // namespace
