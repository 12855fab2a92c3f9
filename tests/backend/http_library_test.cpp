// libcurl is loaded on the first request, not at start: the loader must find it by the name it
// has on each platform, and a request must still end in an ordinary transport failure.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "backend/http_client.h"

namespace kestrova::testing {
namespace {

#ifndef _WIN32
bool libcurl_mapped() {
    std::ifstream maps("/proc/self/maps");
    const std::string text{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
    return text.find("/libcurl") != std::string::npos;
}
#endif

TEST(HttpLibrary, LoadedOnTheFirstRequestWhichFailsAsATransportError) {
#ifndef _WIN32
    EXPECT_FALSE(libcurl_mapped()) << "libcurl is loaded before any request";
#endif
    http::Request request;
    // Nothing listens on port 1 of the loopback address: the connection is refused at once.
    request.url = "http://127.0.0.1:1/";
    request.time_limit_seconds = 10;
    try {
        http::perform(request);
        FAIL() << "a request to a closed port succeeded";
    } catch (const http::TransportError& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("GET http://127.0.0.1:1/ failed: ", 0), 0u) << text;
    }
#ifndef _WIN32
    EXPECT_TRUE(libcurl_mapped());
#endif
}

}  // namespace
}  // namespace kestrova::testing
