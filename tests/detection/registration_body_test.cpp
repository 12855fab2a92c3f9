/*
 * Checks two functions behind GPU registration with gtest. location_text turns an optional
 * geolocation and the system description into the gpu_location string. registration_body builds
 * the JSON sent to the backend, in field order and with fallbacks for a missing name or location.
 * The cases show the rule order: a non-empty label, then both coordinates, then the host name,
 * then "Unknown".
 */
#include "backend/registration_body.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

const SystemDescription kathmandu_pc{"Windows-10-10.0.19045", "KTM-RIG-01"};

struct LocationCase {
    const char* title;
    std::optional<GeoLocation> location;
    SystemDescription system;
    const char* expected;
};

// Worked rows: 28.0 and 84 print as "28,84". Coordinates given as text are joined by a comma
// untouched, so " 85.3240" keeps its space and trailing zero. An empty longitude text leaves no
// position, so the host name is used.
const LocationCase location_cases[] = {
    {"the label wins", GeoLocation{27.7172, 85.324, "Kathmandu, Nepal"}, kathmandu_pc,
     "Kathmandu, Nepal"},
    {"numbers in their shortest form", GeoLocation{27.7172, 85.324, std::nullopt}, kathmandu_pc,
     "27.7172,85.324"},
    {"an empty label is no label", GeoLocation{-33.8688, 151.2093, ""}, kathmandu_pc,
     "-33.8688,151.2093"},
    {"whole numbers without a point", GeoLocation{28.0, 84, std::nullopt}, kathmandu_pc, "28,84"},
    {"text unchanged", GeoLocation{"27.7172", " 85.3240", std::nullopt}, kathmandu_pc,
     "27.7172, 85.3240"},
    {"a position needs both halves", GeoLocation{27.7172, "", std::nullopt}, kathmandu_pc,
     "KTM-RIG-01"},
    {"no location gives the host name", std::nullopt, kathmandu_pc, "KTM-RIG-01"},
    {"no host name either", std::nullopt, SystemDescription{"linux", ""}, "Unknown"},
};

TEST(LocationText, TakesTheFirstRuleThatApplies) {
    for (const auto& location_case : location_cases) {
        SCOPED_TRACE(location_case.title);
        EXPECT_EQ(location_text(location_case.location, location_case.system),
                  location_case.expected);
    }
}

TEST(RegistrationBody, FieldsInOrderWithTheirFallbacks) {
    const GpuDescription rtx{"NVIDIA GeForce RTX 3070", 7, 0, "546.33"};
    EXPECT_EQ(
        registration_body(42, rtx, kathmandu_pc, GeoLocation{27.7172, 85.324, std::nullopt}, 150)
            .dump(),
        R"({"host":42,"gpu_name":"NVIDIA GeForce RTX 3070","gpu_model":"NVIDIA GeForce RTX 3070",)"
        R"("gpu_memory":7,"gpu_price":150,"gpu_availability":true,"gpu_location":"27.7172,85.324"})");

    // An empty name becomes "Unknown GPU", while model "Unknown" and memory 0 are sent as they
    // are.
    const GpuDescription unnamed{"", 0, 0, "Unknown"};
    EXPECT_EQ(registration_body(nullptr, unnamed, kathmandu_pc, std::nullopt, 10000).dump(),
              R"({"host":null,"gpu_name":"Unknown GPU","gpu_model":"Unknown","gpu_memory":0,)"
              R"("gpu_price":10000,"gpu_availability":true,"gpu_location":"KTM-RIG-01"})");

    // The host id goes back in the type the backend gave it.
    EXPECT_EQ(registration_body("h-7f3a", rtx, kathmandu_pc, std::nullopt, 1)["host"], "h-7f3a");
}

}  // namespace
}  // namespace kestrova
