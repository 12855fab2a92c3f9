// The ledger of served sessions: what it keeps across runs, what it does with a file whose content
// is no ledger, and with one that cannot be read for a while. Also the reading of docker's listing
// of session containers.
#include "agent/session_ledger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/session_containers.h"
#include "host/session_image.h"
#include "tests/support/fake_programs.h"

using kestrova::agent::LedgerEntry;
using kestrova::agent::SessionLedger;
using kestrova::testing::TemporaryDirectory;

namespace {

// Every field except the two built from the id is fixed, so two entries made from the same id
// compare equal and a test can rebuild an expected entry instead of keeping the one it recorded.
LedgerEntry entry(const std::string& session_id) {
    return LedgerEntry{
        session_id, "container-of-" + session_id, 20001, "relay.example.test", 2222, "relay-user",
        7};
}

// Returns the whole file as text, and returns empty text when the file cannot be opened.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The nested folder does not exist beforehand, so the ledger's first write has to create it.
TEST(SessionLedger, KeepsEntriesAcrossInstancesAndForgetsRemovedOnes) {
    TemporaryDirectory folder;
    const std::string path = folder.path() + "/nested/sessions.json";
    std::vector<std::string> logged;
    {
        // The inner scope ends this first ledger before the reopen, so the second instance can
        // only know what reached the file.
        SessionLedger ledger(path, [&](const std::string& line) { logged.push_back(line); });
        EXPECT_TRUE(ledger.entries().empty());
        ledger.record(entry("a"));
        ledger.record(entry("b"));
        auto replaced = entry("a");
        replaced.host_port = 20002;
        ledger.record(replaced);
    }
    SessionLedger reopened(path, [&](const std::string& line) { logged.push_back(line); });
    auto replaced = entry("a");
    replaced.host_port = 20002;
    // Recording an id the ledger already holds does not update the entry in place: a, b and then a
    // again with port 20002 read back as b followed by the new a.
    EXPECT_EQ(reopened.entries(), (std::vector<LedgerEntry>{entry("b"), replaced}));
    reopened.remove("b");
    // Removing an id that is not in the ledger changes nothing and logs nothing.
    reopened.remove("not-there");
    EXPECT_EQ(reopened.entries(), std::vector<LedgerEntry>{replaced});
    // Ordinary use logs nothing; the logger is only for warnings about the file.
    EXPECT_TRUE(logged.empty());
    // Written whole: no temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() + "/nested"),
                            std::filesystem::directory_iterator()),
              1);
}

// The three damaged texts are truncated JSON, valid JSON that is an array instead of an object,
// and a session whose id is a number. Each must be treated the same way.
TEST(SessionLedger, MovesAnUnreadableFileAsideWithOneWarning) {
    for (const std::string& damaged :
         {std::string("{\"sessions\": [ {\"session_id\""), std::string("[1, 2]"),
          std::string("{\"sessions\": [{\"session_id\": 5}]}")}) {
        TemporaryDirectory folder;
        const std::string path = folder.path() + "/sessions.json";
        // The damaged text sits at the ledger path before any ledger exists, so the constructor is
        // the first thing to read it.
        std::ofstream(path) << damaged;
        std::vector<std::string> logged;
        SessionLedger ledger(path, [&](const std::string& line) { logged.push_back(line); });
        EXPECT_TRUE(ledger.entries().empty()) << damaged;
        // One warning for the whole of a damaged file, and it carries both the reason it could not
        // be read and where the text was moved.
        ASSERT_EQ(logged.size(), 1u) << damaged;
        EXPECT_EQ(logged[0].rfind("[WARNING] Session ledger " + path + " could not be read (", 0),
                  0u)
            << logged[0];
        EXPECT_NE(logged[0].find("moved aside to " + path + ".unreadable-"), std::string::npos);
        // After construction the ledger path is free, so the next record writes a new file there
        // and does not write over the damaged one.
        EXPECT_FALSE(std::filesystem::exists(path));

        // The damaged text is kept aside, and the ledger works on.
        ledger.record(entry("c"));
        EXPECT_EQ(ledger.entries(), std::vector<LedgerEntry>{entry("c")});
        // Exactly one aside copy must exist, and it must hold the damaged text byte for byte.
        int kept_aside = 0;
        for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
            if (file.path().filename().string().find(".unreadable-") != std::string::npos) {
                EXPECT_EQ(read(file.path()), damaged);
                ++kept_aside;
            }
        }
        EXPECT_EQ(kept_aside, 1);
        // Recording after the move logs nothing further.
        EXPECT_EQ(logged.size(), 1u);
    }
}

// A file that fails to read for a while must not be mistaken for damage: it is neither moved aside
// nor written over, and the changes wait until it can be read.
TEST(SessionLedger, LeavesAFileItCannotReadAsItIsAndWritesTheChangesOnceItCan) {
    TemporaryDirectory folder;
    const std::filesystem::path path = folder.path() + "/sessions.json";
    const std::filesystem::path held = folder.path() + "/held.json";
    std::vector<std::string> logged;
    SessionLedger ledger(path.string(), [&](const std::string& line) { logged.push_back(line); });
    ledger.record(entry("a"));
    ledger.record(entry("b"));
    // The text as written after a and b, kept so the test can show later that the file was
    // restored unchanged.
    const std::string written = read(path);

    // Unreadable for a while: a folder stands where the file was (the file is kept elsewhere).
    std::filesystem::rename(path, held);
    // A folder at the path makes every read and write fail while the real content is safe in
    // held.json.
    std::filesystem::create_directory(path);
    // Both changes made while the file is unreadable go into the pending changes and are not lost.
    ledger.record(entry("c"));
    ledger.remove("a");
    ledger.retry_pending();
    // read_entries reports an unreadable file as no value, which is different from an empty
    // ledger.
    EXPECT_FALSE(ledger.read_entries().has_value());
    EXPECT_TRUE(ledger.has_pending_changes());
    // What is known so far, with the waiting changes.
    EXPECT_EQ(ledger.entries(), (std::vector<LedgerEntry>{entry("b"), entry("c")}));
    // The folder still stands, so nothing tried to move or replace it.
    ASSERT_TRUE(std::filesystem::is_directory(path)) << "the unreadable ledger was replaced";
    ASSERT_EQ(logged.size(), 1u);  // once, however often it was tried
    EXPECT_EQ(
        logged[0].rfind("[WARNING] Session ledger " + path.string() + " cannot be read now (", 0),
        0u)
        << logged[0];
    // No .unreadable- copy is made for a file that is only unreadable for now.
    for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_EQ(file.path().filename().string().find(".unreadable-"), std::string::npos);
    }

    // Readable again: the entries it holds are kept and the changes land on them.
    std::filesystem::remove(path);
    std::filesystem::rename(held, path);
    // The restored file is exactly the text written before the outage.
    EXPECT_EQ(read(path), written);
    // The retry reads the file again (a, b) and applies the pending changes to it (add c, remove
    // a), which gives b, c.
    ledger.retry_pending();
    EXPECT_FALSE(ledger.has_pending_changes());
    // A fresh instance reads only the file, so this proves the merged result was written and not
    // just held in memory.
    EXPECT_EQ(SessionLedger(path.string(), [](const std::string&) {}).entries(),
              (std::vector<LedgerEntry>{entry("b"), entry("c")}));
    ASSERT_EQ(logged.size(), 2u);
    // The recovery line is plain, with no [WARNING] prefix, and it comes once.
    EXPECT_EQ(logged[1], "Session ledger " + path.string() + " can be read again");
}

TEST(SessionLedger, MovesAsideAFileTooLargeToBeALedgerWithoutReadingIt) {
    TemporaryDirectory folder;
    const std::string path = folder.path() + "/sessions.json";
    // Valid JSON, but no ledger this program writes is anywhere near this size.
    const std::string huge = "{\"sessions\": []" + std::string(2 * 1024 * 1024, ' ') + "}";
    std::ofstream(path) << huge;
    std::vector<std::string> logged;
    SessionLedger ledger(path, [&](const std::string& line) { logged.push_back(line); });
    // The ledger starts empty even though the file's content would parse as a valid, empty ledger.
    EXPECT_TRUE(ledger.entries().empty());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("[WARNING] Session ledger " + path + " is larger than 1 MiB (" +
                                  std::to_string(huge.size()) +
                                  " bytes) and is not read; moved "
                                  "aside to " +
                                  path + ".unreadable-",
                              0),
              0u)
        << logged[0];
    // After the move aside the ledger records as usual.
    ledger.record(entry("a"));
    EXPECT_EQ(ledger.entries(), std::vector<LedgerEntry>{entry("a")});
}

TEST(SessionContainers, ReadsTheLoopbackPortOfDockerPort) {
    using kestrova::host::parse_published_port;
    // Carriage returns are tolerated, and the third line of the second case wins even after two
    // other bindings. An empty port, 70000 (above 65535) and "2x" all give 0.
    const std::pair<std::string, int> cases[] = {
        {"127.0.0.1:20001\n", 20001},
        {"0.0.0.0:20002\n[::]:20002\n127.0.0.1:20003\r\n", 20003},  // only loopback counts
        {"0.0.0.0:20002\n", 0},
        {"127.0.0.1:\n", 0},
        {"127.0.0.1:70000\n", 0},
        {"127.0.0.1:2x\n", 0},
        {"", 0},
    };
    // The docker answer is printed when a case fails, so the failing input can be seen.
    for (const auto& [answer, port] : cases) {
        EXPECT_EQ(parse_published_port(answer), port) << answer;
    }
}

// Each line of the listing is id, name, state and a JSON-quoted session label, separated by tabs.
// Four lines survive: aaa111, bbb222, ddd444 and fff666. ccc333, eee555 and the garbage line are
// dropped.
TEST(SessionContainers, ReadsDockersListingAndFindsASessionsContainer) {
    const std::string labelled = kestrova::host::container_name("0190a1b2-7c3d-1");
    const std::string other = kestrova::host::container_name("0190a1b2-7c3d-2");
    const auto containers = kestrova::host::parse_session_container_list(
        "aaa111\tsess-12345678\trunning\n"
        "bbb222\t" +
        labelled +
        "\texited\t\"0190a1b2-7c3d-1\"\r\n"
        "ccc333\tnot-sess-1\trunning\t\"\"\n"
        "ddd444\t" +
        other +
        "\trunning\t\"\"\n"
        "eee555\tsess-x\trunning\tnot json\n"
        "fff666\tsess-paused\tpaused\t\"p-1\"\n"
        "garbage line\n");
    ASSERT_EQ(containers.size(), 4u);
    // containers[3] is the paused fff666, which counts as running.
    EXPECT_TRUE(containers[3].running);  // paused: not to be started again
    EXPECT_EQ(containers[0].id, "aaa111");
    EXPECT_EQ(containers[0].name, "sess-12345678");
    EXPECT_TRUE(containers[0].running);
    // A line with no label field gives an empty session id.
    EXPECT_EQ(containers[0].session_id, "");
    EXPECT_EQ(containers[1].name, labelled);
    EXPECT_FALSE(containers[1].running);
    EXPECT_EQ(containers[1].session_id, "0190a1b2-7c3d-1");

    using kestrova::host::find_session_container;
    // The label "0190a1b2-7c3d-1" matches bbb222 directly.
    EXPECT_EQ(find_session_container(containers, "0190a1b2-7c3d-1"), &containers[1]);
    // Unlabelled: found by its whole-id name.
    EXPECT_EQ(find_session_container(containers, "0190a1b2-7c3d-2"), &containers[2]);
    // An id sharing the beginning of an old-style name is not taken for its session.
    EXPECT_EQ(find_session_container(containers, "12345678-9"), nullptr);
    // An empty id finds nothing, even though aaa111's session id is empty too.
    EXPECT_EQ(find_session_container(containers, ""), nullptr);
}
