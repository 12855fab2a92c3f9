// What the session list shows for a pending-session record.
#include "agent/session_rows.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Parses the JSON through read_session and then builds the row, just as a record from the backend
// would be handled.
kestrova::agent::SessionRow session_row(const json& record) {
    return kestrova::agent::session_row(kestrova::backend::read_session(record));
}

// One case: a description printed on failure, the record, and the expected status, GPU and renter
// columns.
struct RowCase {
    const char* what;
    json record;
    const char* status;
    const char* gpu;
    const char* renter;
};

class SessionRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(SessionRowTest, ShowsTheColumnsByTheRules) {
    const RowCase& c = GetParam();
    const auto row = session_row(c.record);
    EXPECT_EQ(row.status, c.status) << c.what;
    EXPECT_EQ(row.gpu, c.gpu) << c.what;
    EXPECT_EQ(row.renter, c.renter) << c.what;
}

// Every case carries the same id, so only the fields under test differ.
json with_id(json record) {
    record["id"] = "0123456789abcdef";
    return record;
}

// A gpu object takes the place of gpu_name even when the object has no name. A renter object with
// a user object takes the place of renter_name, while a non-object renter or user falls back to
// renter_name. Null fields give empty text, and numbers are shown as text.
INSTANTIATE_TEST_SUITE_P(
    Rows, SessionRowTest,
    ::testing::Values(
        RowCase{"bare record", with_id(json::object()), "UNKNOWN", "Unknown", "Unknown"},
        RowCase{"flat fields",
                with_id({{"connection_status", "PENDING"},
                         {"gpu_name", "RTX 3060"},
                         {"renter_name", "asha"}}),
                "PENDING", "RTX 3060", "asha"},
        RowCase{"gpu object wins over the flat name",
                with_id({{"gpu", {{"model", "x"}}}, {"gpu_name", "flat"}}), "UNKNOWN", "Unknown",
                "Unknown"},
        RowCase{"gpu object with its name", with_id({{"gpu", {{"gpu_name", "A100"}}}}), "UNKNOWN",
                "A100", "Unknown"},
        RowCase{"gpu not an object", with_id({{"gpu", 7}, {"gpu_name", "flat"}}), "UNKNOWN", "flat",
                "Unknown"},
        RowCase{"renter without user ignores renter_name",
                with_id({{"renter", json::object()}, {"renter_name", "flat"}}), "UNKNOWN",
                "Unknown", "Unknown"},
        RowCase{"renter with an empty user",
                with_id({{"renter", {{"user", json::object()}}}, {"renter_name", "flat"}}),
                "UNKNOWN", "Unknown", "Unknown"},
        RowCase{"first name preferred",
                with_id({{"renter", {{"user", {{"first_name", "Asha"}, {"username", "asha9"}}}}}}),
                "UNKNOWN", "Unknown", "Asha"},
        RowCase{"empty first name gives the user name",
                with_id({{"renter", {{"user", {{"first_name", ""}, {"username", "asha9"}}}}}}),
                "UNKNOWN", "Unknown", "asha9"},
        RowCase{"user with neither name", with_id({{"renter", {{"user", {{"email", "a@b"}}}}}}),
                "UNKNOWN", "Unknown", "Unknown"},
        RowCase{"user set but no object",
                with_id({{"renter", {{"user", 42}}}, {"renter_name", "flat"}}), "UNKNOWN",
                "Unknown", "flat"},
        RowCase{"renter as text", with_id({{"renter", "someone"}, {"renter_name", "flat"}}),
                "UNKNOWN", "Unknown", "flat"},
        RowCase{"present but null fields",
                with_id({{"connection_status", nullptr}, {"gpu_name", nullptr}}), "", "",
                "Unknown"},
        RowCase{"numbers as text", with_id({{"connection_status", 3}, {"renter_name", 5}}), "3",
                "Unknown", "5"}));

// The label counts UTF-8 characters. For example, the rocket plus seven letters make eight, and
// the nine CJK characters become eight. Ids of eight characters or fewer are shown whole.
TEST(SessionRow, LabelIsTheFirstEightCharactersOfTheId) {
    EXPECT_EQ(session_row({{"id", "0123456789"}}).label, "01234567");
    EXPECT_EQ(session_row({{"id", "abc"}}).label, "abc");
    // Characters, not bytes: two-, three- and four-byte characters stay whole.
    EXPECT_EQ(session_row({{"id", "abcdefg\u00e9xyz"}}).label, "abcdefg\u00e9");
    EXPECT_EQ(session_row({{"id", "s\u00e9ssion-\u00e9t\u00e9"}}).label, "s\u00e9ssion-");
    EXPECT_EQ(session_row({{"id", "\u4f1a\u8bdd\u4f1a\u8bdd\u4f1a\u8bdd\u4f1a\u8bdd\u4f1a"}}).label,
              "\u4f1a\u8bdd\u4f1a\u8bdd\u4f1a\u8bdd\u4f1a\u8bdd");
    EXPECT_EQ(session_row({{"id", "\U0001F680abcdefghij"}}).label, "\U0001F680abcdefg");
    EXPECT_EQ(session_row({{"id", "ab\u00e9"}}).label, "ab\u00e9");
}

}  // namespace
