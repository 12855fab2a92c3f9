// Session records as the backend lists them, read into what the agent uses.
#include "backend/session_record.h"

#include <gtest/gtest.h>

using namespace kestrova;
using nlohmann::json;

namespace {

// Only integers or all-digit strings in 1 to 65535 give a port, and leading zeros are allowed, so
// "02222" gives 2222. Everything else gives 0: signs, blanks, trailing text, overlong digit
// strings, integral floats, booleans, null and arrays. A value of 0 itself also reads as 0.
TEST(SessionRecord, ReadsTheRelayPort) {
    const std::pair<nlohmann::json, int> cases[] = {
        {2222, 2222},
        {"2222", 2222},
        {"02222", 2222},
        {65535, 65535},
        {1, 1},
        {0, 0},
        {65536, 0},
        {-22, 0},
        {"", 0},
        {"22 22", 0},
        {"-22", 0},
        {"+22", 0},
        {"2222x", 0},
        {"999999999999", 0},
        {2222.0, 0},
        {2222.5, 0},
        {true, 0},
        {nullptr, 0},
        {nlohmann::json::array({22}), 0},
        {4294969518LL, 0},  // 2^32 + 2222: must not wrap round to a valid port
    };
    for (const auto& [value, port] : cases) {
        EXPECT_EQ(backend::relay_port_of(value), port) << value.dump();
    }
}

// A numeric id is read as text, so 7 becomes "7".
TEST(SessionRecord, ATunnelIsTriedOnlyWhenHostAndPortAreBothGiven) {
    const auto full = backend::read_session({{"id", 7},
                                             {"ssh_host", "relay.example.test"},
                                             {"ssh_port", "40022"},
                                             {"ssh_username", "t"}});
    EXPECT_EQ(full.id, "7");
    EXPECT_EQ(full.relay.host, "relay.example.test");
    EXPECT_EQ(full.relay.port, 40022);
    EXPECT_EQ(full.relay.user, "t");
    EXPECT_TRUE(full.relay.named);

    // A bad port is still a named relay: the tunnel refuses it, and the refusal is final.
    const auto bad_port =
        backend::read_session({{"id", "a"}, {"ssh_host", "relay.example.test"}, {"ssh_port", "x"}});
    EXPECT_TRUE(bad_port.relay.named);
    EXPECT_EQ(bad_port.relay.port, 0);

    // No host, an empty host, or a port of 0 leaves the relay unnamed, so no tunnel is tried.
    for (const json& record : {json{{"id", "a"}, {"ssh_port", 40022}},
                               json{{"id", "a"}, {"ssh_host", ""}, {"ssh_port", 40022}},
                               json{{"id", "a"}, {"ssh_host", "relay"}, {"ssh_port", 0}}}) {
        EXPECT_FALSE(backend::read_session(record).relay.named) << record.dump();
    }
}

// A record throws when its id is missing or null, or when it is not an object.
TEST(SessionRecord, AListIsReadUpToItsFirstRecordWithoutId) {
    EXPECT_THROW(backend::read_session(json{{"connection_status", "PENDING"}}), std::runtime_error);
    EXPECT_THROW(backend::read_session(json{{"id", nullptr}}), std::runtime_error);
    EXPECT_THROW(backend::read_session(json("just text")), std::runtime_error);

    // The third record has no id, so reading stops there and "d" after it is dropped. The records
    // read so far are kept, and the error comes back as text instead of a throw.
    const auto list = backend::read_session_list(
        json::array({{{"id", "a"}}, {{"id", 2}}, {{"status", "PENDING"}}, {{"id", "d"}}}));
    ASSERT_EQ(list.records.size(), 2u);
    EXPECT_EQ(list.records[0].id, "a");
    EXPECT_EQ(list.records[1].id, "2");
    EXPECT_EQ(list.error, "Session record without 'id'");

    const auto whole = backend::read_session_list(json::array({{{"id", "a"}}, {{"id", "b"}}}));
    EXPECT_EQ(whole.records.size(), 2u);
    EXPECT_TRUE(whole.error.empty());
}

}  // namespace
