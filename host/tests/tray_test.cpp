/*
 * Exercises the tray side of click-through. read_tray_spec accepts a spec as an object or a
 * positional array and reports refusals in fixed wording. route_tray_entry and the id helpers map
 * menu entries back to window labels, and tray_host_available decides whether an icon can appear.
 * TrayRegistry keeps at most one icon per label through a TrayFactory, here FakeDesktop, which
 * counts live icons and records each spec it builds so the registry tests can see what reached the
 * desktop.
 */
#include "core/command_table.hpp"
#include "core/tray.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using kolvex::TrayItemSpec;
using kolvex::TraySpec;

// TrayItemSpec fields run id, label, enabled, separator; a three-value array, or an object without
// "separator", reads separator as false, and unknown object members such as "other" are ignored.
TEST(TraySpecReader, ReadsObjectsAndArraysAlike)
{
    TraySpec const expected { "tip",
        { TrayItemSpec { "x", "X", true, false }, TrayItemSpec { "", "", false, true }, TrayItemSpec { "q", "Q", false, false } } };
    // Objects, with "separator" left out and members the reader ignores.
    auto from_object = kolvex::read_tray_spec(json { { "tooltip", "tip" }, { "other", 1 },
        { "items", json::array({ json { { "id", "x" }, { "label", "X" }, { "enabled", true } },
                       json { { "id", "" }, { "label", "" }, { "enabled", false }, { "separator", true } },
                       json { { "id", "q" }, { "label", "Q" }, { "enabled", false }, { "separator", false } } }) } });
    // ASSERT stops the test before value() is read from an error result, and prints the reader's
    // message.
    ASSERT_TRUE(from_object.is_ok()) << from_object.error();
    EXPECT_EQ(from_object.value(), expected);
    // Arrays of three and four values, mixed with an object.
    auto from_array = kolvex::read_tray_spec(json::array({ "tip",
        json::array({ json::array({ "x", "X", true }), json::array({ "", "", false, true }),
            json { { "id", "q" }, { "label", "Q" }, { "enabled", false } } }) }));
    ASSERT_TRUE(from_array.is_ok()) << from_array.error();
    EXPECT_EQ(from_array.value(), expected);
    auto empty = kolvex::read_tray_spec(json { { "tooltip", "" }, { "items", json::array() } });
    ASSERT_TRUE(empty.is_ok());
    EXPECT_TRUE(empty.value().items.empty());
}

TEST(TraySpecReader, RefusesWithTheReadersWording)
{
    struct Case {
        json value;
        char const* message;
    };
    // Messages are compared word for word, so any change in the reader's wording must be matched
    // here. An item array of two values is expected to cite 4 elements even though three are
    // accepted.
    std::vector<Case> const cases {
        // Neither object nor array.
        { "spec", "invalid type: string \"spec\", expected struct TraySpec" },
        { json { { "tooltip", "t" }, { "items", json::array({ 5 }) } }, "invalid type: integer `5`, expected struct TrayItemSpec" },
        // Missing members; "enabled" is required even where "separator" is true.
        { json { { "items", json::array() } }, "missing field `tooltip`" },
        { json { { "tooltip", "t" } }, "missing field `items`" },
        { json { { "tooltip", "t" }, { "items", json::array({ json { { "id", "x" }, { "label", "X" } } }) } }, "missing field `enabled`" },
        { json { { "tooltip", "t" }, { "items", json::array({ json { { "id", "x" }, { "label", "X" }, { "separator", true } } }) } },
            "missing field `enabled`" },
        // Wrong kinds.
        { json { { "tooltip", 1 }, { "items", json::array() } }, "invalid type: integer `1`, expected a string" },
        { json { { "tooltip", "t" }, { "items", json::object() } }, "invalid type: map, expected a sequence" },
        { json { { "tooltip", "t" }, { "items", json::array({ json::array({ "x", "X", "yes" }) }) } },
            "invalid type: string \"yes\", expected a boolean" },
        // Arrays of the wrong length.
        { json::array({ "t" }), "invalid length 1, expected struct TraySpec with 2 elements" },
        { json::array({ "t", json::array(), 3 }), "invalid length 3, expected fewer elements in array" },
        { json { { "tooltip", "t" }, { "items", json::array({ json::array({ "x", "X" }) }) } },
            "invalid length 2, expected struct TrayItemSpec with 4 elements" },
        { json { { "tooltip", "t" }, { "items", json::array({ json::array({ "x", "X", true, false, 1 }) }) } },
            "invalid length 5, expected fewer elements in array" },
    };
    for (auto const& refused : cases) {
        auto spec = kolvex::read_tray_spec(refused.value);
        ASSERT_TRUE(spec.is_error()) << refused.value.dump();
        EXPECT_EQ(spec.error(), refused.message) << refused.value.dump();
    }
}

TEST(TraySpecReader, TheShowCommandRejectsABadSpecWithTheInvalidArgumentsText)
{
    // find_host_command gives an index into HOST_COMMANDS; the optional is dereferenced directly,
    // so the command must be declared.
    auto const* info = &kolvex::HOST_COMMANDS[*kolvex::find_host_command("window_show_tray")];
    auto read = kolvex::read_declared_args(*info, json { { "spec", json::array({ "t" }) } });
    ASSERT_TRUE(read.is_error());
    // The reader's message is wrapped with the argument name and then the command name.
    EXPECT_EQ(read.error(),
        "invalid args `spec` for command `window_show_tray`: invalid length 1, expected struct TraySpec with 2 elements");
    EXPECT_TRUE(kolvex::read_declared_args(*info, json { { "spec", json::array({ "t", json::array() }) } }).is_ok());
}

TEST(TrayRouting, RoutesByTheFirstAt)
{
    using kolvex::TrayRoute;
    struct Case {
        char const* id;
        std::optional<TrayRoute> route;
    };
    // Only the exact, case-sensitive prefixes click-through-exit and click-through-quit route, to
    // click-through-tray-exit and click-through-tray-quit respectively.
    std::vector<Case> const cases {
        { "click-through-exit@main", TrayRoute { "click-through-tray-exit", "main" } },
        { "click-through-quit@kolvex-1700000000000", TrayRoute { "click-through-tray-quit", "kolvex-1700000000000" } },
        // The label is everything after the first "@", and may be empty.
        { "click-through-exit@a@b", TrayRoute { "click-through-tray-exit", "a@b" } },
        { "click-through-exit@", TrayRoute { "click-through-tray-exit", "" } },
        // Other entries and ids without "@" send nothing.
        { "click-through-exitx@main", std::nullopt },
        { "click-through-header@main", std::nullopt },
        { "click-through-exit", std::nullopt },
        { "", std::nullopt },
        { "Click-Through-Exit@main", std::nullopt },
    };
    for (auto const& routed : cases)
        EXPECT_EQ(kolvex::route_tray_entry(routed.id), routed.route) << routed.id;
    // The tray id puts the label after a fixed prefix and a ":", while entry ids join entry and
    // label with "@", the form route_tray_entry splits.
    EXPECT_EQ(kolvex::tray_id_for("main"), "click-through-tray:main");
    EXPECT_EQ(kolvex::tray_entry_id("click-through-exit", "main"), "click-through-exit@main");
}

TEST(TrayRouting, IndicatorIdsAreObjectPathElementsAndKeepLabelsApart)
{
    EXPECT_EQ(kolvex::indicator_id_for("main"), "kolvex_click_through_main");
    // Each "-" in the label is written as "_2D".
    EXPECT_EQ(kolvex::indicator_id_for("kolvex-17"), "kolvex_click_through_kolvex_2D17");
    // "_" is escaped too, so "a_2Db" and "a-b" stay two ids.
    EXPECT_NE(kolvex::indicator_id_for("a_2Db"), kolvex::indicator_id_for("a-b"));
    // Whatever the label holds, "@", "/", a space, non-ASCII bytes or nothing at all, each output
    // character must be a letter, digit or underscore.
    for (auto const* label : { "a@b", "x/y z", "\xC3\xA9t\xC3\xA9", "" }) {
        for (char c : kolvex::indicator_id_for(label))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << label;
    }
}

TEST(TrayAvailability, AnIconIsShownOnlyWhereATrayHostListens)
{
    struct Case {
        bool bus;
        bool watcher;
        bool xembed;
        bool available;
    };
    // Worked rule: available when the XEmbed flag is set, or when both the bus and the watcher
    // flags are; a watcher without the bus does not count.
    std::vector<Case> const cases {
        { false, false, false, false },
        { true, false, false, false },
        { true, true, false, true },
        { false, true, false, false },
        { false, false, true, true },
        { true, false, true, true },
        { true, true, true, true },
    };
    for (auto const& row : cases)
        EXPECT_EQ(kolvex::tray_host_available(row.bus, row.watcher, row.xembed), row.available)
            << row.bus << row.watcher << row.xembed;
    // A lost watcher ends click-through unless an XEmbed tray shows the icon
    // or the window can still leave by its hotkey.
    EXPECT_TRUE(kolvex::must_exit_on_lost_tray(false, false));
    // must_exit_on_lost_tray is true only when both its flags are false.
    EXPECT_FALSE(kolvex::must_exit_on_lost_tray(true, false));
    EXPECT_FALSE(kolvex::must_exit_on_lost_tray(false, true));
}

// Records what the desktop was asked to show.
struct FakeDesktop : kolvex::TrayFactory {
    // Icon raises the owner's shown count on construction and lowers it on destruction, so shown
    // equals the icons still alive; it holds a reference, so the FakeDesktop must outlive every
    // icon.
    struct Icon : kolvex::TrayIcon {
        FakeDesktop& desktop;
        std::string label;
        Icon(FakeDesktop& owner, std::string name)
            : desktop(owner)
            , label(std::move(name))
        {
            ++desktop.shown;
        }
        ~Icon() override { --desktop.shown; }
    };
    // With fail set the build is refused before anything is recorded; otherwise the spec is stored
    // as the registry passed it, after its ids were rewritten.
    kolvex::Result<std::unique_ptr<kolvex::TrayIcon>> build(std::string const& label, TraySpec const& spec) override
    {
        if (fail)
            return kolvex::Error { "the menu could not be made" };
        specs.push_back(spec);
        return std::unique_ptr<kolvex::TrayIcon>(std::make_unique<Icon>(*this, label));
    }
    // shown counts live icons, fail forces build to refuse, and specs holds each spec that led to
    // an icon.
    int shown = 0;
    bool fail = false;
    std::vector<TraySpec> specs;
};

TEST(TrayRegistry, OneIconPerWindowWithTheFirstSpecsMenu)
{
    FakeDesktop desktop;
    // The registry gets the fake by reference; declaring the fake first makes it outlive the
    // registry and any icon it holds.
    kolvex::TrayRegistry trays(desktop);
    TraySpec const first { "first", { TrayItemSpec { "click-through-exit", "Exit", true, false }, TrayItemSpec { "", "", false, true } } };
    ASSERT_TRUE(trays.show("main", first, true).is_ok());
    // A second show for the same label neither builds again nor swaps the menu; the first spec
    // stays.
    ASSERT_TRUE(trays.show("main", TraySpec { "second", {} }, true).is_ok());
    EXPECT_EQ(desktop.shown, 1);
    ASSERT_EQ(desktop.specs.size(), 1u);
    EXPECT_EQ(desktop.specs[0].tooltip, "first");
    // The host's entry ids carry the window's label.
    EXPECT_EQ(desktop.specs[0].items[0].id, "click-through-exit@main");
    // Even the separator's empty id gets "@main" appended.
    EXPECT_EQ(desktop.specs[0].items[1].id, "@main");

    ASSERT_TRUE(trays.show("kolvex-5", first, true).is_ok());
    EXPECT_EQ(desktop.shown, 2);
    // hide destroys the icon once, then ignores repeated or unknown labels without error.
    trays.hide("main");
    trays.hide("main");
    trays.hide("never-shown");
    EXPECT_EQ(desktop.shown, 1);
    EXPECT_TRUE(trays.has("kolvex-5"));
    EXPECT_FALSE(trays.has("main"));
}

TEST(TrayRegistry, NoTrayHostOrAFailingDesktopLeavesNoIcon)
{
    FakeDesktop desktop;
    kolvex::TrayRegistry trays(desktop);
    // With the third argument false the registry refuses and leaves no icon; the shown count stays
    // 0.
    auto refused = trays.show("main", TraySpec { "t", {} }, false);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error(), "no system tray is available");
    desktop.fail = true;
    auto failed = trays.show("main", TraySpec { "t", {} }, true);
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error(), "the menu could not be made");
    // Neither failure leaves an entry or a live icon behind.
    EXPECT_FALSE(trays.has("main"));
    EXPECT_EQ(desktop.shown, 0);
}

}
