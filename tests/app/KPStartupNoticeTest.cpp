// The "remove" message that ends a launcher's startup notification: its text,
// and its pieces as a desktop on the X server (Xvfb) receives them.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "KPStartupNotice.h"
#include "KTChild.h"
#include "StartupListener.h"

namespace {

using namespace std::chrono_literals;

TEST(KPStartupNotice, TheIdIsQuotedOnlyWhenItMustBe) {
    const struct {
        const char* id;
        const char* message;
    } cases[] = {
        {"kestrel-42_TIME1234", "remove: ID=kestrel-42_TIME1234"},
        {"a b", "remove: ID=\"a b\""},
        {"say \"hi\"", "remove: ID=\"say \\\"hi\\\"\""},
        {"back\\slash", "remove: ID=\"back\\\\slash\""},
    };
    for (const auto& c : cases) EXPECT_EQ(KPStartupRemoveMessage(c.id), c.message) << c.id;
}

TEST(KPStartupNotice, NothingIsSentWithoutAnIdOrADisplay) {
    EXPECT_FALSE(KPSendStartupRemove(":0", ""));
    EXPECT_FALSE(KPSendStartupRemove(":9997", "id"));
}

TEST(KPStartupNotice, TheDesktopReceivesTheWholeMessage) {
    if (KTChild::run({"sh", "-c", "command -v Xvfb"}) != 0) GTEST_SKIP() << "Xvfb missing";
    std::string error;
    const auto xvfb = KTChild::spawn(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"},
        {.errPath = "/dev/null"}, &error);
    ASSERT_TRUE(xvfb) << error;
    const auto number = xvfb->readLine(20s);
    ASSERT_TRUE(number) << "Xvfb gave no display";
    const std::string display = ":" + *number;

    StartupListener desktop(display);
    ASSERT_TRUE(desktop.ok());
    // Ids of 20 bytes and more span pieces; one ends exactly where a piece does.
    for (const std::string& id :
         std::vector<std::string>{"short", "kestrel-notes-4242_TIME98765",
                                  "with blank \"and\" quotes", std::string(29, 'x')}) {
        ASSERT_TRUE(KPSendStartupRemove(display, id));
        EXPECT_EQ(desktop.next(), KPStartupRemoveMessage(id));
    }
}

}  // namespace
