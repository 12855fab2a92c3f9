/*
 * Tests get_geo_location against three local HTTPS test services, each serving one canned reply at
 * its own path ("/json/", "/json", "/"), with certificates from a test authority made once for the
 * whole suite. Each case starts fresh services through serve, calls get_geo_location with their
 * base URLs and the test CA file, then compares the result and counts how many services got a
 * request, which shows where the search stopped. A table of cases covers status codes, body shapes
 * and fallback keys, and separate tests cover request paths, unreachable hosts, certificate checks
 * and the time limit.
 */
#include "backend/geolocation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/detection/https_test_server.h"

namespace kestrova {
namespace {

using testing::HttpsTestService;
using Reply = HttpsTestService::Reply;

class GetGeoLocation : public ::testing::Test {
  protected:
    // The certificates live for the whole suite and every test shares them; their CA file is what
    // lets get_geo_location verify the test services.
    static void SetUpTestSuite() { certificates = std::make_unique<testing::TestCertificates>(); }
    static void TearDownTestSuite() { certificates.reset(); }

    // Starts the three services with these replies.
    void serve(const Reply& first, const Reply& second, const Reply& third) {
        // Each call replaces all three services, so in the table loop services_asked looks only at
        // services made for the current case.
        services[0] = std::make_unique<HttpsTestService>(*certificates, "/json/", first);
        services[1] = std::make_unique<HttpsTestService>(*certificates, "/json", second);
        services[2] = std::make_unique<HttpsTestService>(*certificates, "/", third);
    }
    // The order here is the order the search walks: first, second, third.
    std::array<std::string, 3> urls() const {
        return {services[0]->base_url(), services[1]->base_url(), services[2]->base_url()};
    }
    std::optional<GeoLocation> locate() const {
        return get_geo_location(urls(), certificates->ca_file());
    }
    // Counts services that saw at least one request, not the number of requests; a result of 1
    // means the search ended at the first service.
    int services_asked() const {
        int asked = 0;
        for (const auto& service : services) {
            asked += service->received().empty() ? 0 : 1;
        }
        return asked;
    }

    static std::unique_ptr<testing::TestCertificates> certificates;
    std::array<std::unique_ptr<HttpsTestService>, 3> services;
};

std::unique_ptr<testing::TestCertificates> GetGeoLocation::certificates;

// The third field is a delay in seconds before answering, as the timeout test uses 9; 0 answers at
// once.
Reply answer(std::string body) {
    return Reply{200, std::move(body), 0};
}

// Each reply has the shape of its own service: numeric latitude and longitude with country_name
// for the first, a "loc" text with a country code for the second, a success flag for the third.
const Reply first_kathmandu = answer(
    R"({"ip":"203.0.113.7","city":"Kathmandu","country":"NP","country_name":"Nepal","latitude":27.7172,"longitude":85.324})");
const Reply second_kathmandu =
    answer(R"({"ip":"203.0.113.7","city":"Kathmandu","country":"NP","loc":"27.7172,85.3240"})");
const Reply third_pokhara = answer(
    R"({"ip":"203.0.113.7","success":true,"city":"Pokhara","country":"Nepal","latitude":28.2096,"longitude":83.9856})");
const Reply not_found{404, R"({"error":"not found"})", 0};

struct GeoCase {
    const char* title;
    Reply first;
    Reply second;
    Reply third;
    std::optional<GeoLocation> expected;
    int services_asked;
};

// from_second holds the coordinates as the text pieces of "loc", keeping the trailing zero of
// "85.3240", while the other two hold numbers; the label joins the city with the country name or
// code.
const GeoLocation from_first{27.7172, 85.324, "Kathmandu, Nepal"};
const GeoLocation from_second{"27.7172", "85.3240", "Kathmandu, NP"};
const GeoLocation from_third{28.2096, 83.9856, "Pokhara, Nepal"};

// Traced example: in "loc with three pieces" the first service answers 404, the second's
// "27.7,85.3,1" splits into three pieces and is rejected, so the third answers with Pokhara and
// all 3 services were asked.
const GeoCase geo_cases[] = {
    {"the first service answering ends the search", first_kathmandu, second_kathmandu,
     third_pokhara, from_first, 1},
    {"429 sends the search on", Reply{429, R"({"error":"rate limited"})", 0}, second_kathmandu,
     third_pokhara, from_second, 2},
    {"only 200 counts", Reply{203, first_kathmandu.body, 0}, second_kathmandu, third_pokhara,
     from_second, 2},
    {"latitude 0 as a number is no position",
     answer(R"({"city":"Null Island","country_name":"None","latitude":0,"longitude":85.3})"),
     second_kathmandu, third_pokhara, from_second, 2},
    {"the first service's fallback keys",
     answer(R"({"city":"Pokhara","country":"NP","latitude":null,"lat":28.2,"lon":"83.98"})"),
     not_found, not_found, GeoLocation{28.2, "83.98", "Pokhara, NP"}, 1},
    {"no city gives no label",
     answer(R"({"country_name":"Nepal","latitude":27.7,"longitude":85.3})"), not_found, not_found,
     GeoLocation{27.7, 85.3, std::nullopt}, 1},
    {"a body that is an array sends the search on", answer(R"([{"latitude":1,"longitude":2}])"),
     second_kathmandu, not_found, from_second, 2},
    {"a body that is not JSON sends the search on", answer("<html>busy</html>"), second_kathmandu,
     not_found, from_second, 2},
    {"loc with three pieces sends the search to the third", not_found,
     answer(R"({"city":"Kathmandu","country":"NP","loc":"27.7,85.3,1"})"), third_pokhara,
     from_third, 3},
    {"loc pieces are taken untrimmed", not_found, answer(R"({"loc":" 27.7 , 85.3"})"), not_found,
     GeoLocation{" 27.7 ", " 85.3", std::nullopt}, 2},
    {"no service gives a position", Reply{500, "oops", 0}, answer(R"({"city":"Kathmandu"})"),
     answer(R"({"success":false,"latitude":0,"longitude":0})"), std::nullopt, 3},
};

TEST_F(GetGeoLocation, AnswersOfTheThreeServices) {
    for (const auto& geo_case : geo_cases) {
        // Names the failing case in any assertion message from this iteration.
        SCOPED_TRACE(geo_case.title);
        serve(geo_case.first, geo_case.second, geo_case.third);
        const auto location = locate();
        ASSERT_EQ(location.has_value(), geo_case.expected.has_value());
        if (location) {
            EXPECT_EQ(location->lat, geo_case.expected->lat);
            EXPECT_EQ(location->lon, geo_case.expected->lon);
            EXPECT_EQ(location->label, geo_case.expected->label);
        }
        EXPECT_EQ(services_asked(), geo_case.services_asked);
    }
}

// All three replies are 404, so the search visits every service and each must record exactly one
// request at its path, with no Authorization header.
TEST_F(GetGeoLocation, AsksEachServiceOnceAtItsPathWithoutAuthorisation) {
    serve(not_found, not_found, not_found);
    EXPECT_FALSE(locate().has_value());
    const char* paths[] = {"/json/", "/json", "/"};
    for (int i = 0; i < 3; ++i) {
        const auto received = services[i]->received();
        ASSERT_EQ(received.size(), 1u) << paths[i];
        EXPECT_EQ(received[0].path, paths[i]);
        EXPECT_FALSE(received[0].had_authorization);
    }
}

TEST_F(GetGeoLocation, AServiceThatCannotBeReachedIsSkipped) {
    serve(first_kathmandu, second_kathmandu, third_pokhara);
    // Only the second URL is a live service, so the answer must be its "Kathmandu, NP".
    const auto location = get_geo_location(
        {testing::unreachable_base_url(), services[1]->base_url(), testing::unreachable_base_url()},
        certificates->ca_file());
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->label, "Kathmandu, NP");
}

TEST_F(GetGeoLocation, RefusesServersItCannotVerify) {
    serve(first_kathmandu, second_kathmandu, third_pokhara);
    // The test authority is not among the system's: every handshake must fail.
    EXPECT_FALSE(get_geo_location(urls()).has_value());
    // Zero because a handshake that fails ends before any request reaches a service.
    EXPECT_EQ(services_asked(), 0);
}

TEST_F(GetGeoLocation, GivesUpOnAServiceThatDoesNotAnswerInTime) {
    // The first service waits 9 seconds before answering; getting the second service's label shows
    // the search gave up on it sooner.
    serve(Reply{200, first_kathmandu.body, 9}, second_kathmandu, not_found);
    const auto started = std::chrono::steady_clock::now();
    const auto location = locate();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Had it waited, the first service's late answer would have won.
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->label, "Kathmandu, NP");
    // The lower bound checks that the wait lasted at least 5 seconds before moving on.
    EXPECT_GE(elapsed, std::chrono::seconds(5)) << "the limit is 6 seconds, not less";
}

}  // namespace
}  // namespace kestrova
