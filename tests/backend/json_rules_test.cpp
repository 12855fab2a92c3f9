/*
 * Checks the shared JSON rules and the GPU panel that reads a registered GPU with them. The rule
 * tests pin down which values count as empty, when an object field counts as set, which list
 * bodies reduce to an array, and how a value prints as plain text. The panel tests read a record
 * with read_registered_gpu and print it with registered_gpu_text, so a bad record must fail at the
 * reading step. Each table-driven test streams value.dump() into its failing expectation, so a
 * failure names the case that broke.
 */
#include "backend/json_rules.h"

#include <gtest/gtest.h>

#include "backend/gpu_panel.h"

namespace kestrova {
namespace {

using nlohmann::json;

// Emptiness follows JSON falsiness: null, false, zero of any number type, the empty string, the
// empty array and the empty object are empty. A blank string, the string "0" and containers that
// hold a zero are not.
TEST(JsonRules, EmptyValuesAreTheFalsyOnes) {
    const std::vector<std::pair<json, bool>> cases = {
        {nullptr, true},
        {false, true},
        {0, true},
        {0u, true},
        {0.0, true},
        {"", true},
        {json::array(), true},
        {json::object(), true},
        {true, false},
        {1, false},
        {-1, false},
        {0.5, false},
        {" ", false},
        {"0", false},
        {json::array({0}), false},
        {{{"a", 0}}, false},
    };
    for (const auto& [value, empty] : cases) {
        EXPECT_EQ(json_rules::is_empty_value(value), empty) << value.dump();
    }
}

// The argument must be an object whose field exists and is not empty by is_empty_value. An array
// that holds such an object, or a plain string equal to the key, is never set.
TEST(JsonRules, IsSetNeedsAnObjectWithANonEmptyField) {
    EXPECT_TRUE(json_rules::is_set({{"id", 7}}, "id"));
    EXPECT_TRUE(json_rules::is_set({{"id", "abc"}}, "id"));
    EXPECT_FALSE(json_rules::is_set({{"id", 0}}, "id"));
    EXPECT_FALSE(json_rules::is_set({{"id", ""}}, "id"));
    EXPECT_FALSE(json_rules::is_set({{"id", nullptr}}, "id"));
    EXPECT_FALSE(json_rules::is_set({{"other", 1}}, "id"));
    EXPECT_FALSE(json_rules::is_set(json::array({{{"id", 7}}}), "id"));
    EXPECT_FALSE(json_rules::is_set("id", "id"));
}

// A bare array comes back as it is, and an object comes back as its results array. An empty object
// stands for an empty list rather than a refused body.
TEST(JsonRules, ListRuleAcceptsArrayResultsAndEmptyObject) {
    const json items = json::array({{{"id", "a"}}, {{"id", "b"}}});
    EXPECT_EQ(json_rules::list_items(items), items);
    EXPECT_EQ(json_rules::list_items({{"count", 2}, {"results", items}}), items);
    EXPECT_EQ(json_rules::list_items(json::object()), json::array());
    EXPECT_EQ(json_rules::list_items(json::array()), json::array());
}

// Every other shape throws ListShapeError, including an object whose results field is null or an
// object.
TEST(JsonRules, ListRuleRefusesEveryOtherBody) {
    const std::vector<json> refused = {
        {{"id", "a"}},              // an object without `results`
        {{"results", nullptr}},     // `results` that is no array
        {{"results", {{"a", 1}}}},  //
        "text",
        5,
        nullptr,
        true,
    };
    for (const json& body : refused) {
        EXPECT_THROW(json_rules::list_items(body), json_rules::ListShapeError) << body.dump();
    }
}

// Doubles with no fraction drop it, so 8.0 gives "8". Strings pass through without quotes, so
// "150.50" keeps its trailing zero. Very large numbers use exponent form, so 1e21 gives "1e+21".
TEST(JsonRules, PlainTextIsTheShortestFormThatReadsBack) {
    const std::vector<std::pair<json, std::string>> cases = {
        {8, "8"},       {8.0, "8"},           {150.5, "150.5"}, {0.1, "0.1"},   {-3, "-3"},
        {"RTX", "RTX"}, {"150.50", "150.50"}, {1e21, "1e+21"},  {true, "true"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(json_rules::plain_text(value), text) << value.dump();
    }
}

// The panel text has four lines: true availability prints Available and false prints In Use. The
// memory 24.0 prints as 24GB, and gpu_location appears nowhere in the text.
TEST(GpuPanel, FourLinesFromTheRegisteredGpu) {
    const json gpu = {{"gpu_name", "RTX 4090"},
                      {"gpu_memory", 24.0},
                      {"gpu_price", 150.5},
                      {"gpu_availability", true},
                      {"gpu_location", "Pokhara"}};
    EXPECT_EQ(gpu_panel::registered_gpu_text(gpu_panel::read_registered_gpu(gpu)),
              "GPU: RTX 4090\nMemory: 24GB\nPrice: 150.5 NPR/hour\nStatus: Available");

    json busy = gpu;
    busy["gpu_availability"] = false;
    EXPECT_EQ(gpu_panel::registered_gpu_text(gpu_panel::read_registered_gpu(busy)),
              "GPU: RTX 4090\nMemory: 24GB\nPrice: 150.5 NPR/hour\nStatus: In Use");
}

// Erasing any one of the four fields must throw a runtime_error whose message contains that field
// name. A body that is not an object throws too.
TEST(GpuPanel, EachOfTheFourFieldsIsRequired) {
    const json gpu = {
        {"gpu_name", "A"}, {"gpu_memory", 8}, {"gpu_price", 1}, {"gpu_availability", true}};
    for (const char* field : {"gpu_name", "gpu_memory", "gpu_price", "gpu_availability"}) {
        json missing = gpu;
        missing.erase(field);
        try {
            gpu_panel::read_registered_gpu(missing);
            ADD_FAILURE() << "accepted a GPU without " << field;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(field), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(gpu_panel::read_registered_gpu("RTX"), std::runtime_error);
}

}  // namespace
}  // namespace kestrova
