#include "core/hotkey.hpp"

#include <gtest/gtest.h>
#include <set>

namespace {

TEST(HotkeyAccelerator, TranslatesThePagesCombinations)
{
    struct Case {
        char const* combo;
        std::optional<std::string> accelerator;
    };
    std::vector<Case> const cases {
        // Modifiers in any spelling and case, spaces trimmed.
        { "ctrl+alt+i", "<Ctrl><Alt>i" },
        { "CTRL+ALT+I", "<Ctrl><Alt>i" },
        { " control + option + shift + k ", "<Ctrl><Alt><Shift>k" },
        { "super+1", "<Super>1" },
        { "cmd+shift+f24", "<Shift><Super>F24" },
        // Punctuation and named keys.
        { "ctrl+alt+[", "<Ctrl><Alt>bracketleft" },
        { "ctrl+alt+\\", "<Ctrl><Alt>backslash" },
        { "ctrl+alt+enter", "<Ctrl><Alt>Return" },
        { "ctrl+shift+esc", "<Ctrl><Shift>Escape" },
        { "alt+pagedown", "<Alt>Page_Down" },
        { "alt+f1", "<Alt>F1" },
        // The page's "return" and "plus" are no key names here.
        { "ctrl+alt+return", std::nullopt },
        { "ctrl+alt+plus", std::nullopt },
        { "ctrl+alt++", std::nullopt },
        { "ctrl+alt+f25", std::nullopt },
        { "ctrl+alt+f0", std::nullopt },
        { "ctrl+hyper+i", std::nullopt },
        { "ctrl+", std::nullopt },
        { "", std::nullopt },
        // A grab without Ctrl, Alt or Super would take the key from every program.
        { "i", std::nullopt },
        { "shift+i", std::nullopt },
        { "f5", std::nullopt },
    };
    for (auto const& row : cases)
        EXPECT_EQ(kolvex::hotkey_accelerator(row.combo), row.accelerator) << row.combo;
}

// A grabber that, like the real one, says yes to a second grab of keys this
// process holds; it counts every grab so a test sees leaks.
struct FakeGrabber : kolvex::HotkeyRegistrar {
    bool grab(std::string const& accelerator) override
    {
        if (taken_elsewhere.contains(accelerator))
            return false;
        ++grabs[accelerator];
        return true;
    }
    void release(std::string const& accelerator) override { grabs.erase(accelerator); }
    int total() const
    {
        int sum = 0;
        for (auto const& [key, count] : grabs)
            sum += count;
        return sum;
    }
    std::map<std::string, int> grabs;
    std::set<std::string> taken_elsewhere;
};

struct SlotWorld {
    kolvex::ShellState state;
    FakeGrabber grabber;
    kolvex::HotkeySlot slot { state, grabber };
};

TEST(HotkeySlot, OneWindowOwnsTheSlotUntilItUnregistersTheSameText)
{
    SlotWorld world;
    EXPECT_TRUE(world.slot.register_combo("main", "ctrl+alt+i"));
    EXPECT_FALSE(world.slot.register_combo("kolvex-2", "ctrl+alt+i"));
    EXPECT_FALSE(world.slot.register_combo("kolvex-2", "ctrl+alt+k"));
    // Another spelling of the same keys, or another window, unregisters nothing.
    world.slot.unregister_combo("main", "CTRL+ALT+I");
    world.slot.unregister_combo("kolvex-2", "ctrl+alt+i");
    EXPECT_EQ(world.slot.owner(), "main");
    EXPECT_EQ(world.grabber.total(), 1);
    world.slot.unregister_combo("main", "ctrl+alt+i");
    EXPECT_EQ(world.slot.owner(), std::nullopt);
    EXPECT_EQ(world.grabber.total(), 0);
    EXPECT_TRUE(world.slot.register_combo("kolvex-2", "ctrl+alt+i"));
    EXPECT_EQ(world.state.hotkey(), (kolvex::HotkeyBinding { "ctrl+alt+i", "kolvex-2" }));
}

TEST(HotkeySlot, AtMostOneGrabAfterAnyRegistrationsOfTheOwner)
{
    SlotWorld world;
    // The same keys again, in the same and another spelling: no second grab.
    EXPECT_TRUE(world.slot.register_combo("main", "ctrl+alt+i"));
    EXPECT_TRUE(world.slot.register_combo("main", "ctrl+alt+i"));
    EXPECT_TRUE(world.slot.register_combo("main", "Ctrl+Alt+I"));
    EXPECT_EQ(world.grabber.grabs, (std::map<std::string, int> { { "<Ctrl><Alt>i", 1 } }));
    EXPECT_EQ(world.state.hotkey()->combo, "Ctrl+Alt+I");
    // A new combination replaces the old grab.
    EXPECT_TRUE(world.slot.register_combo("main", "ctrl+alt+k"));
    EXPECT_EQ(world.grabber.grabs, (std::map<std::string, int> { { "<Ctrl><Alt>k", 1 } }));
    // One that does not parse leaves the binding as it was.
    EXPECT_FALSE(world.slot.register_combo("main", "ctrl+alt+plus"));
    EXPECT_EQ(world.state.hotkey()->combo, "ctrl+alt+k");
    EXPECT_EQ(world.grabber.total(), 1);
    // One held by another program: the old grab is gone already, the slot empty.
    world.grabber.taken_elsewhere.insert("<Ctrl><Alt>j");
    EXPECT_FALSE(world.slot.register_combo("main", "ctrl+alt+j"));
    EXPECT_EQ(world.slot.owner(), std::nullopt);
    EXPECT_EQ(world.grabber.total(), 0);
}

TEST(HotkeySlot, RefusalsLeaveTheSlotEmpty)
{
    SlotWorld world;
    world.grabber.taken_elsewhere.insert("<Ctrl><Alt>i");
    EXPECT_FALSE(world.slot.register_combo("main", "ctrl+alt+i"));
    EXPECT_FALSE(world.slot.register_combo("main", "i"));
    EXPECT_FALSE(world.slot.register_combo("main", "shift+i"));
    EXPECT_EQ(world.slot.owner(), std::nullopt);
    // Without a display nothing can be grabbed.
    world.slot.set_supported(false);
    EXPECT_FALSE(world.slot.register_combo("main", "ctrl+alt+k"));
    EXPECT_EQ(world.grabber.total(), 0);
}

TEST(HotkeySlot, AGonePageReleasesOnlyItsOwnGrab)
{
    SlotWorld world;
    ASSERT_TRUE(world.slot.register_combo("main", "ctrl+alt+i"));
    EXPECT_FALSE(world.slot.release_owner("kolvex-2"));
    EXPECT_EQ(world.grabber.total(), 1);
    EXPECT_TRUE(world.slot.release_owner("main"));
    EXPECT_EQ(world.grabber.total(), 0);
    EXPECT_EQ(world.slot.owner(), std::nullopt);
    EXPECT_FALSE(world.slot.release_owner("main"));
    EXPECT_TRUE(world.slot.register_combo("kolvex-2", "ctrl+alt+i"));
}

}
