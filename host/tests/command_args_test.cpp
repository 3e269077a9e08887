/*
 * Tests how kolvex::ArgReader reads a command's named arguments from JSON and how it words each
 * failure. It also tests the helpers that guard an incoming call: nesting depth, the size limit
 * and the short echo of text the page sent. The parameterised suite passes each ArgCase through
 * the reader method its kind names and compares only the error text, where an empty string means
 * the read succeeded. Every expected failure starts with the same prefix naming the argument and
 * the command, so these tests fix the exact wording the page receives.
 */
#include "core/command_args.hpp"
#include "core/command_table.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// One row of the table. args is the whole argument value given to the reader, an object in most
// rows and an array in one. key is the argument to read, and kind chooses number, boolean or text.
struct ArgCase {
    char const* name;
    json args;
    char const* key;
    char const* kind;
    std::string expected_error; // empty: accepted
};

// gtest finds this overload by argument-dependent lookup and prints a failing case by its name
// instead of dumping its JSON.
void PrintTo(ArgCase const& c, std::ostream* os) { *os << c.name; }

class ArgReading : public testing::TestWithParam<ArgCase> { };

TEST_P(ArgReading, ReadsOrWordsTheFailure)
{
    auto const& c = GetParam();
    // The command name is window_set_size for every row, which is why each expected message names
    // that command.
    kolvex::ArgReader reader("window_set_size", c.args);
    // Only failures are compared; the value of an accepted read is never checked, and error stays
    // empty unless the chosen read fails.
    std::string error;
    std::string kind = c.kind;
    if (kind == "number") {
        auto r = reader.number(c.key);
        if (r.is_error())
            error = r.error();
    } else if (kind == "boolean") {
        auto r = reader.boolean(c.key);
        if (r.is_error())
            error = r.error();
    } else {
        // Any kind string other than number or boolean is read as text.
        auto r = reader.text(c.key);
        if (r.is_error())
            error = r.error();
    }
    EXPECT_EQ(error, c.expected_error);
}

// The rows show two rules. A non-object argument value is treated like a missing key. JSON null is
// a wrong type, not a missing key, and its message names the expected f64.
INSTANTIATE_TEST_SUITE_P(Args, ArgReading,
    testing::Values(
        // Accepted: integers and fractions are numbers; extra keys are ignored.
        ArgCase { "integer", { { "width", 1000 } }, "width", "number", "" },
        ArgCase { "fraction", { { "width", 10.5 } }, "width", "number", "" },
        ArgCase { "negative", { { "width", -3 } }, "width", "number", "" },
        ArgCase { "extra keys", { { "width", 1 }, { "other", "x" } }, "width", "number", "" },
        ArgCase { "boolean", { { "value", false } }, "value", "boolean", "" },
        ArgCase { "text", { { "url", "https://x/" } }, "url", "text", "" },
        // Missing keys.
        ArgCase { "missing", { { "width", 1000 } }, "height", "number",
            "invalid args `height` for command `window_set_size`: command window_set_size missing required key height" },
        ArgCase { "not an object", json::array(), "height", "number",
            "invalid args `height` for command `window_set_size`: command window_set_size missing required key height" },
        // Wrong kinds: null is wrong for every argument, 1 is no boolean.
        ArgCase { "string for number", { { "value", "0.5" } }, "value", "number",
            "invalid args `value` for command `window_set_size`: invalid type: string \"0.5\", expected f64" },
        ArgCase { "null for number", { { "value", nullptr } }, "value", "number",
            "invalid args `value` for command `window_set_size`: invalid type: null, expected f64" },
        ArgCase { "integer for boolean", { { "value", 1 } }, "value", "boolean",
            "invalid args `value` for command `window_set_size`: invalid type: integer `1`, expected a boolean" },
        ArgCase { "string for boolean", { { "value", "true" } }, "value", "boolean",
            "invalid args `value` for command `window_set_size`: invalid type: string \"true\", expected a boolean" },
        ArgCase { "map for text", { { "url", json::object() } }, "url", "text",
            "invalid args `url` for command `window_set_size`: invalid type: map, expected a string" },
        ArgCase { "boolean for text", { { "url", true } }, "url", "text",
            "invalid args `url` for command `window_set_size`: invalid type: boolean `true`, expected a string" }));

// record<T> hands the argument's JSON to a parser the caller supplies. This parser always fails,
// so the result shows the reader putting the same `invalid args` prefix the built-in readers use
// in front of the parser's own message.
TEST(ArgReader, RecordParsersFailWithTheInvalidArgsPrefix)
{
    json args = { { "size", { { "width", "x" } } } };
    kolvex::ArgReader reader("window_save_size", args);
    auto result = reader.record<int>("size", [](json const&) -> kolvex::Result<int> {
        return kolvex::Error { "invalid type: string \"x\", expected u32" };
    });
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error(),
        "invalid args `size` for command `window_save_size`: invalid type: string \"x\", expected u32");
}

// Builds [[[...]]] or {"a":{"a":...}} of the given depth without recursion.
json nested(std::size_t depth, bool is_object)
{
    // Starts from a scalar and wraps it depth times, so nested(2, false) is [[1]] and nested(2,
    // true) is {"a":{"a":1}}. Moving the value into each new level keeps the loop from copying the
    // growing tree.
    json value = 1;
    for (std::size_t i = 0; i < depth; ++i)
        value = is_object ? json { { "a", std::move(value) } } : json::array({ std::move(value) });
    return value;
}

// The rows fix the counting rule: a scalar has depth 0 and an empty container counts as one level.
// So json::array() is deeper than 0, while an empty object is not deeper than 1. Sixty-four
// wrapped levels pass a limit of 64 and sixty-five fail it, for objects and arrays alike.
TEST(JsonNesting, CountsLevelsOfObjectsAndArraysWithoutRecursing)
{
    EXPECT_FALSE(kolvex::json_nests_deeper_than(json(3), 0));
    EXPECT_FALSE(kolvex::json_nests_deeper_than(json::object(), 1));
    EXPECT_TRUE(kolvex::json_nests_deeper_than(json::array(), 0));
    EXPECT_FALSE(kolvex::json_nests_deeper_than(nested(64, true), 64));
    EXPECT_TRUE(kolvex::json_nests_deeper_than(nested(65, true), 64));
    EXPECT_TRUE(kolvex::json_nests_deeper_than(nested(65, false), 64));
    // A deep branch beside shallow ones is found.
    json wide = { { "x", 1 }, { "y", json::array({ 1, 2 }) }, { "z", nested(70, false) } };
    EXPECT_TRUE(kolvex::json_nests_deeper_than(wide, 64));
    // Far deeper than any stack would survive in a recursive walk; parsed
    // from text as the page's messages are.
    std::string const text = std::string(100000, '[') + std::string(100000, ']');
    auto const deep = json::parse(text);
    EXPECT_TRUE(kolvex::json_nests_deeper_than(deep, 64));
}

TEST(DescribeJsonValue, KeepsAWholeFloatRecognisable)
{
    // A float with no fraction still prints with `.0`, so an error message can tell 900.0 apart
    // from the integer 900; nine decimal places come through untrimmed.
    EXPECT_EQ(kolvex::describe_json_value(json(900.0)), "floating point `900.0`");
    EXPECT_EQ(kolvex::describe_json_value(json(800.123456789)), "floating point `800.123456789`");
}

TEST(CallSize, RefusesACallOverTheLimitNamingItsSize)
{
    // A call of exactly MAX_CALL_BYTES gets no message; only a larger one does. The size is shown
    // in decimal megabytes with one decimal place while the limit is written in MiB, so one byte
    // over 4 MiB reads 4.2 MB and 100'000'000 bytes read 100.0 MB.
    EXPECT_FALSE(kolvex::oversized_call_message(0));
    EXPECT_FALSE(kolvex::oversized_call_message(kolvex::MAX_CALL_BYTES));
    EXPECT_EQ(kolvex::oversized_call_message(kolvex::MAX_CALL_BYTES + 1),
        "refused: the call is 4.2 MB, over the limit of 4 MiB for one call");
    EXPECT_EQ(kolvex::oversized_call_message(100'000'000), "refused: the call is 100.0 MB, over the limit of 4 MiB for one call");
}

TEST(EchoPrefix, RepeatsOnlyAShortPrefixOfWhatThePageSent)
{
    // A name of up to 64 bytes comes back unchanged. A longer one keeps its first 64 bytes
    // followed by an ellipsis.
    EXPECT_EQ(kolvex::echo_prefix("window_show"), "window_show");
    EXPECT_EQ(kolvex::echo_prefix(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(kolvex::echo_prefix(std::string(100'000'000, 'a')), std::string(64, 'a') + "…");
    // A two-byte character across the cut is left out whole.
    std::string const accented = std::string(63, 'a') + "é" + std::string(10, 'b');
    EXPECT_EQ(kolvex::echo_prefix(accented), std::string(63, 'a') + "…");
    // A huge name or string argument never comes back whole in a message.
    EXPECT_EQ(kolvex::command_not_found_message(std::string(5'000'000, 'x')), "Command " + std::string(64, 'x') + "… not found");
    // The not-found message and the wrong-type message from ArgReader are both bounded. A
    // 5,000,000-byte name comes back as 64 bytes plus the ellipsis, and a 3,000,000-byte label
    // gives an error under 200 bytes.
    json const args = { { "label", std::string(3'000'000, 'y') } };
    auto const error = kolvex::ArgReader("window_show", args).number("label");
    ASSERT_TRUE(error.is_error());
    EXPECT_LT(error.error().size(), 200u);
}

}
