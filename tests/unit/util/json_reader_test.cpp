/*
 * Tests the reader that walks a parsed JSON document and reports the first fault with the path of
 * the value at fault. A test passes a lambda to read_json, which gives it the root value; the
 * lambda goes down through members and elements, and the outcome is either what it returned or a
 * JsonFault. Most tests compare the fault's message, through fault_of where only that matters. The
 * last test turns a fault's path back into a line and column of the text.
 */
#include "parlox/util/json_reader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace parlox {
namespace {

using Json = nlohmann::ordered_json;
using Value = JsonValue<Json>;

// The message of the first fault of reading `text` with `read`, or "" when there is none.
std::string fault_of(const std::string& text, const std::function<void(Value)>& read) {
    // `read` returns nothing, so this wrapper supplies a dummy value for the outcome to hold.
    auto read_all = [&](Value root) {
        read(root);
        return 0;
    };
    auto outcome = read_json(Json::parse(text), read_all);
    // The argument names the root, whose path is empty: for "[]" the message becomes "the document
    // must be an object".
    return outcome ? "" : outcome.error().message("the document");
}

TEST(JsonReader, NamesWhereAndWhy) {
    struct Case {
        const char* text;
        std::function<void(Value)> read;
        std::string fault;
    };
    auto string_at_a_b = [](Value root) {
        (void)root.member("a").member("b").string();
    };
    const Case cases[] = {
        {R"({"a": {"b": "x"}})", string_at_a_b, ""},
        {R"({"a": {"b": 1}})", string_at_a_b, R"("a.b" must be a string)"},
        {R"({"a": {}})", string_at_a_b, R"("a.b" is missing)"},
        {R"({"a": []})", string_at_a_b, R"("a" must be an object)"},
        {"[]", string_at_a_b, "the document must be an object"},
        {R"({"list": [{"x": true}, 2]})",
         [](Value root) {
             // Element 0 reads well and the number 2 at index 1 is not an object, so the fault
             // names list[1]: indexes count from 0.
             for (auto element : root.member("list").elements())
                 (void)element.member("x").boolean();
         },
         R"("list[1]" must be an object)"},
        {R"({"list": [{"x": "yes"}]})",
         [](Value root) { (void)root.member("list").elements().at(0).member("x").boolean(); },
         R"("list[0].x" must be true or false)"},
        {R"({"list": {}})", [](Value root) { (void)root.member("list").elements(); },
         R"("list" must be a list)"},
        // The first fault is the one reported; what is read after it reads as empty.
        {R"({"a": 1, "b": 2})",
         [](Value root) {
             // A failed string() gives "" and the reader runs on. The missing "c" further down
             // does not replace the fault at "a".
             EXPECT_EQ(root.member("a").string(), "");
             (void)root.member("b").string();
             (void)root.member("c").member("d").int64();
         },
         R"("a" must be a string)"},
        {R"({"word": "maybe"})",
         [](Value root) {
             auto word = root.member("word");
             // "maybe" is a proper string, so the reader itself finds no fault; fault() lets the
             // caller add a rule of its own and still get the path in the message.
             if (word.string() != "yes")
                 word.fault("must be yes");
         },
         R"("word" must be yes)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fault_of(c.text, c.read), c.fault) << c.text;
}

// A member name that is data is never repeated, as it may be a key pasted in the wrong spot.
TEST(JsonReader, ShowsTheKindOfADataNameInsteadOfIt) {
    auto read = [](Value root) {
        for (auto& [engine, entry] : root.member("credentials").entries("engine"))
            (void)entry.member("apiKey").string();
    };
    // The value 5 fails as an entry, so the path ends at the label given to entries(); in the
    // second document the entry is an object and the path goes on to apiKey.
    EXPECT_EQ(fault_of(R"({"credentials": {"sk-secret": 5}})", read),
              R"("credentials.<engine>" must be an object)");
    EXPECT_EQ(fault_of(R"({"credentials": {"sk-secret": {"apiKey": 5}}})", read),
              R"("credentials.<engine>.apiKey" must be a string)");
}

TEST(JsonReader, NumbersMustFitTheirType) {
    struct Case {
        const char* number;
        bool int32;
        bool int64;
        bool count;
    };
    // The rows sit on the edges of each type. 2147483648 is 2^31, one too many for int32;
    // 9223372036854775808 is 2^63, one too many for int64 but fine for count, which goes up to
    // 2^64 - 1 and takes no negative number. 1e3 is refused although it is whole, because the
    // parser stores a number with an exponent as floating point, and the string "7" is not
    // converted.
    const Case cases[] = {
        {"0", true, true, true},
        {"2147483647", true, true, true},
        {"2147483648", false, true, true},
        {"-2147483648", true, true, false},
        {"-2147483649", false, true, false},
        {"9223372036854775807", false, true, true},
        {"9223372036854775808", false, false, true},
        {"18446744073709551615", false, false, true},
        {"1.5", false, false, false},
        {"1e3", false, false, false},
        {"\"7\"", false, false, false},
    };
    for (const auto& c : cases) {
        auto text = std::string(R"({"n": )") + c.number + "}";
        // Each type gets a read of its own, since within one read the first fault would hide the
        // later ones.
        EXPECT_EQ(fault_of(text, [](Value root) { (void)root.member("n").int32(); }).empty(),
                  c.int32)
            << c.number;
        EXPECT_EQ(fault_of(text, [](Value root) { (void)root.member("n").int64(); }).empty(),
                  c.int64)
            << c.number;
        EXPECT_EQ(fault_of(text, [](Value root) { (void)root.member("n").count(); }).empty(),
                  c.count)
            << c.number;
    }
    auto read =
        read_json(Json::parse(R"({"n": -5})"), [](Value root) { return root.member("n").int64(); });
    EXPECT_EQ(read, -5);
}

TEST(JsonReader, AnOptionalMemberMayBeLeftOutAndNullIsTheFormatsToSay) {
    // With MeansAbsent a null member gives an empty optional, just as if it had been left out.
    EXPECT_FALSE(read_json(Json::parse(R"({"null": null})"), [](Value root) {
                     return root.optional_member("null", JsonNull::MeansAbsent).has_value();
                 }).value());
    auto read = [](Value root) {
        auto absent = root.optional_member("absent");
        // Without MeansAbsent a null counts as present: the optional holds a value, and reading
        // that as a string is then the fault expected below.
        auto null = root.optional_member("null");
        EXPECT_FALSE(absent.has_value());
        EXPECT_TRUE(null && null->json()->is_null());
        return null ? null->string() : std::string("none");
    };
    auto outcome = read_json(Json::parse(R"({"null": null})"), read);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message("the document"), R"("null" must be a string)");
}

TEST(JsonReader, MembersKeepTheDocumentsOrder) {
    // Depends on Json being ordered_json: the default nlohmann::json sorts members by name and
    // would give "a2b1c3".
    auto read = read_json(Json::parse(R"({"b": 1, "a": 2, "c": 3})"), [](Value root) {
        std::string names;
        for (auto& [name, value] : root.members())
            names += name + std::to_string(value.int32());
        return names;
    });
    EXPECT_EQ(read, "b1a2c3");
}

TEST(JsonFault, IsFoundInTheTextByItsMember) {
    const std::string text = "{\n  \"stt\": {},\n  \"list\": [{\"x\": 1}]\n}";
    auto position = [&](JsonPath path) {
        return JsonFault{std::move(path), "?"}.position(text);
    };
    EXPECT_EQ(position(JsonPath().member("stt")), (TextPosition{2, 3}));
    // A missing member is shown at the object that lacks it.
    EXPECT_EQ(position(JsonPath().member("stt").member("provider")), (TextPosition{2, 3}));
    // There may be no position at all: this path through a list element gives none although the
    // text holds the member, and neither does the root. A caller has to handle nullopt.
    EXPECT_EQ(position(JsonPath().member("list").element(0).member("x")), std::nullopt);
    EXPECT_EQ(position(JsonPath()), std::nullopt);
}

} // namespace
} // namespace parlox
