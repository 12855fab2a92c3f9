// The development backend as the agent and the demos rely on it: accounts, tokens, host
// profiles, GPUs, the session life cycle, and the program itself.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QString>
#include <chrono>
#include <thread>

#include "backend/http_client.h"
#include "devbackend/credentials.h"
#include "devbackend/demo_account.h"
#include "tests/support/dev_backend.h"

namespace kestrova {
namespace {

using nlohmann::json;

struct Reply {
    long status;
    json body;
};

// One API request with an optional bearer token and JSON body.
Reply send(const std::string& url, const std::string& method, const std::string& token = {},
           const json& body = nullptr) {
    http::Request request;
    request.method = method;
    request.url = url;
    request.time_limit_seconds = 10;
    // An empty token adds no Authorization header at all, which is how the 401 test sends a
    // request with no token.
    if (!token.empty()) {
        request.headers.emplace_back("Authorization", "Bearer " + token);
    }
    // The body defaults to null, so only callers that pass JSON send a body and a JSON
    // Content-Type; a null body sends neither.
    if (!body.is_null()) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body.dump();
    }
    const auto response = http::perform(request);
    // Every reply body is parsed as JSON, so a non-JSON reply makes json::parse throw; the test
    // that plants a text/plain reply calls http::perform directly for that reason.
    return {response.status, json::parse(response.body)};
}

// Builds a GPU registration body for the given host id, with the other fields fixed. Tests
// override or erase one field at a time. Passing nullptr gives a null host, which the backend
// refuses with 400.
json gpu_for(const json& host) {
    return {{"host", host},
            {"gpu_name", "RTX 4070"},
            {"gpu_model", "RTX 4070"},
            {"gpu_memory", 12},
            {"gpu_price", 120},
            {"gpu_availability", true},
            {"gpu_location", "Kathmandu, Bagmati, Nepal"}};
}

// gtest builds a new fixture for each test, so each test gets its own DevBackend object. api()
// prefixes a path with the backend's API base: "/hosts/" becomes api_base() + "/hosts/".
class DevBackendTest : public ::testing::Test {
  protected:
    testing::DevBackend backend;
    std::string api(const std::string& path) { return backend.api_base() + path; }
};

// hash_password takes a new salt on each call, so one password gives two different salts and
// digests. The digest never contains the plain text. verify_password needs an exact match, so a
// trailing space or an empty string fails.
TEST_F(DevBackendTest, PasswordsAreSaltedAndChecked) {
    const auto first = devbackend::hash_password("same password");
    const auto second = devbackend::hash_password("same password");
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.digest, second.digest);
    EXPECT_EQ(first.digest.find("same password"), std::string::npos);
    EXPECT_TRUE(devbackend::verify_password(first, "same password"));
    EXPECT_FALSE(devbackend::verify_password(first, "same password "));
    EXPECT_FALSE(devbackend::verify_password(first, ""));
}

// Each protected listing must answer 401 with a string "detail", both when the Authorization
// header is absent and when the token is unknown.
TEST_F(DevBackendTest, MissingOrUnknownTokensGet401WithAJsonBody) {
    backend.create_owner("owner@example.test", "pw");
    for (const std::string& token : {std::string(), std::string("not-a-token")}) {
        for (const char* path :
             {"/hosts/", "/gpus/", "/sessions/pending_for_host/", "/sessions/"}) {
            const Reply reply = send(api(path), "GET", token);
            EXPECT_EQ(reply.status, 401) << path;
            EXPECT_TRUE(reply.body.at("detail").is_string()) << path;
        }
    }
    // Signing in twice gives two working tokens; a wrong password gives none.
    const std::string first = backend.sign_in("owner@example.test", "pw");
    // The email differs only in letter case and still signs in, so email matching ignores case.
    // Each sign-in issues its own token, and both tokens stay usable.
    const std::string second = backend.sign_in("Owner@Example.test", "pw");
    EXPECT_NE(first, second);
    EXPECT_EQ(send(api("/hosts/"), "GET", first).status, 200);
    EXPECT_EQ(send(api("/hosts/"), "GET", second).status, 200);
    // Passwords are compared with case, so "PW" is refused with 401; a body without the password
    // field is a 400 instead.
    EXPECT_EQ(
        send(api("/auth/login/"), "POST", {}, {{"email", "owner@example.test"}, {"password", "PW"}})
            .status,
        401);
    EXPECT_EQ(send(api("/auth/login/"), "POST", {}, {{"email", "owner@example.test"}}).status, 400);
}

TEST_F(DevBackendTest, AccessTokensExpireAndTheRefreshTokenRenewsThem) {
    backend.create_owner("owner@example.test", "pw");
    const Reply signed_in = send(api("/auth/login/"), "POST", {},
                                 {{"email", "owner@example.test"}, {"password", "pw"}});
    const std::string access = signed_in.body.at("access");
    const std::string refresh = signed_in.body.at("refresh");
    // The lifetime is set after this access token was issued, yet it still applies to that token,
    // as the 401 after the sleep shows.
    backend.set_access_token_lifetime(1.0);
    EXPECT_EQ(backend.admin("GET", "/admin/tokens").at("access_lifetime_seconds"), 1.0);
    EXPECT_EQ(send(api("/hosts/"), "GET", access).status, 200);
    // The 1100 ms sleep leaves 100 ms of margin over the 1.0 s lifetime.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const Reply expired = send(api("/hosts/"), "GET", access);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.body.at("code"), "token_not_valid");

    // The refresh token, sent in a "refresh" field, yields a new access token while the expired
    // one stays refused.
    const Reply renewed = send(api("/auth/refresh/"), "POST", {}, {{"refresh", refresh}});
    ASSERT_EQ(renewed.status, 200);
    const std::string fresh = renewed.body.at("access");
    EXPECT_EQ(send(api("/hosts/"), "GET", fresh).status, 200);
    // An access token is not accepted where a refresh token is expected (401), and the field must
    // be named "refresh": "token" gives 400.
    EXPECT_EQ(send(api("/auth/refresh/"), "POST", {}, {{"refresh", access}}).status, 401);
    EXPECT_EQ(send(api("/auth/refresh/"), "POST", {}, {{"token", refresh}}).status, 400);

    // Without a lifetime tokens live on, until every one given is expired at once.
    backend.set_access_token_lifetime(std::nullopt);
    // Once the lifetime is cleared, the access token that got 401 earlier is accepted again, so
    // expiry is judged against the current lifetime when a request arrives.
    EXPECT_EQ(send(api("/hosts/"), "GET", access).status, 200);
    // expire_tokens() invalidates the access tokens issued so far but leaves refresh tokens
    // working (the next line still gets 200); expire_tokens(true) invalidates refresh tokens as
    // well.
    backend.expire_tokens();
    EXPECT_EQ(send(api("/hosts/"), "GET", fresh).status, 401);
    EXPECT_EQ(send(api("/auth/refresh/"), "POST", {}, {{"refresh", refresh}}).status, 200);
    backend.expire_tokens(true);
    EXPECT_EQ(send(api("/auth/refresh/"), "POST", {}, {{"refresh", refresh}}).status, 401);
}

TEST_F(DevBackendTest, HostProfileIsAnObjectOrAnEmptyList) {
    // create_owner returns JSON carrying host_id. With false as the third argument, the account is
    // created without a host profile.
    const json with_host = backend.create_owner("host@example.test", "pw");
    backend.create_owner("renter@example.test", "pw", false);
    const Reply profile = send(api("/hosts/"), "GET", backend.sign_in("host@example.test", "pw"));
    EXPECT_EQ(profile.body.at("id"), with_host.at("host_id"));
    const Reply none = send(api("/hosts/"), "GET", backend.sign_in("renter@example.test", "pw"));
    EXPECT_EQ(none.status, 200);
    // An account without a host profile gets 200 with an empty array, not a 404 or an empty
    // object; clients must handle both shapes.
    EXPECT_EQ(none.body, json::array());
}

TEST_F(DevBackendTest, GpuRegistrationIsCheckedAndListedPerHostNewestFirst) {
    const json first = backend.create_owner("one@example.test", "pw").at("host_id");
    const json second = backend.create_owner("two@example.test", "pw").at("host_id");
    backend.create_owner("none@example.test", "pw", false);
    const std::string one = backend.sign_in("one@example.test", "pw");
    const std::string none = backend.sign_in("none@example.test", "pw");

    EXPECT_EQ(send(api("/gpus/"), "POST", one, gpu_for(first)).status, 201);
    json newer = gpu_for(first);
    newer["gpu_name"] = "RTX 4090";
    EXPECT_EQ(send(api("/gpus/"), "POST", one, newer).status, 201);
    // register_gpu adds a GPU for the second owner without going through the API; it still counts
    // in the unfiltered total below.
    backend.register_gpu({{"email", "two@example.test"}, {"gpu_name", "A100"}});

    // Registering on another owner's host is 403. An account without a host posting a null host is
    // 400, with the error keyed by "host".
    const Reply refused_other_host = send(api("/gpus/"), "POST", one, gpu_for(second));
    EXPECT_EQ(refused_other_host.status, 403);
    const Reply refused_null_host = send(api("/gpus/"), "POST", none, gpu_for(nullptr));
    EXPECT_EQ(refused_null_host.status, 400);
    EXPECT_TRUE(refused_null_host.body.contains("host"));
    json no_price = gpu_for(first);
    no_price.erase("gpu_price");
    EXPECT_EQ(send(api("/gpus/"), "POST", one, no_price).status, 400);

    // host.dump() puts the numeric id into the query as text. The filtered list holds only this
    // host's two GPUs, newest first. The unfiltered count is 3: it includes the other host's A100,
    // so the listing is not limited to the caller's own GPUs.
    const Reply mine = send(api("/gpus/?host=" + first.dump()), "GET", one);
    ASSERT_EQ(mine.body.at("results").size(), 2u);
    EXPECT_EQ(mine.body["results"][0].at("gpu_name"), "RTX 4090");
    EXPECT_EQ(mine.body["results"][1].at("gpu_name"), "RTX 4070");
    EXPECT_EQ(send(api("/gpus/"), "GET", one).body.at("count"), 3);

    // set_list_shape switches the gpus listing from a page object with results and count to a bare
    // array, so the reply is indexed with at(0).
    backend.set_list_shape("gpus", "array");
    EXPECT_EQ(send(api("/gpus/?host=" + second.dump()), "GET", one).body.at(0).at("gpu_name"),
              "A100");
}

TEST_F(DevBackendTest, SessionsGoFromPendingToActiveToCompleted) {
    const json host = backend.create_owner("host@example.test", "pw").at("host_id");
    backend.create_owner("other@example.test", "pw");
    const std::string token = backend.sign_in("host@example.test", "pw");
    const std::string other = backend.sign_in("other@example.test", "pw");
    // book_session creates the session through the backend helper on the owner's host; the ssh_*
    // fields carry the relay connection details.
    const std::string id = backend
                               .book_session({{"email", "host@example.test"},
                                              {"ssh_host", "relay.example.test"},
                                              {"ssh_port", 40022},
                                              {"ssh_username", "tunnel"}})
                               .at("id");
    const std::string started_path = "/sessions/" + id + "/mark_started/";

    Reply pending = send(api("/sessions/pending_for_host/"), "GET", token);
    ASSERT_EQ(pending.body.size(), 1u);
    EXPECT_EQ(pending.body[0].at("status"), "PENDING");
    // The pending list leaves out ssh_password. A user whose host has no sessions gets an empty
    // list.
    EXPECT_FALSE(pending.body[0].contains("ssh_password"));
    EXPECT_TRUE(send(api("/sessions/pending_for_host/"), "GET", other).body.empty());

    // Only the host's owner can act on the session, and only with a password.
    EXPECT_EQ(send(api(started_path), "POST", other, {{"ssh_password", "pw1"}}).status, 404);
    // A body without ssh_password is refused with 400. The right owner with a password moves the
    // session to ACTIVE.
    EXPECT_EQ(send(api(started_path), "POST", token, json::object()).status, 400);
    EXPECT_EQ(send(api(started_path), "POST", token, {{"ssh_password", "pw1"}}).status, 200);
    // backend.session reads the stored session, including the password the API list omits, and
    // shows start_time set on start.
    json session = backend.session(id);
    EXPECT_EQ(session.at("status"), "ACTIVE");
    EXPECT_EQ(session.at("ssh_password"), "pw1");
    EXPECT_TRUE(session.at("start_time").is_string());

    // Still served by the host while active, so still in its pending list.
    pending = send(api("/sessions/pending_for_host/"), "GET", token);
    ASSERT_EQ(pending.body.size(), 1u);
    EXPECT_EQ(pending.body[0].at("status"), "ACTIVE");

    // Filters by host and status together. For example, host id 7 gives
    // "/sessions/?host=7&status=COMPLETED".
    const std::string completed_query = "/sessions/?host=" + host.dump() + "&status=COMPLETED";
    EXPECT_TRUE(send(api(completed_query), "GET", token).body.at("results").empty());
    // Completion drops the session from the pending list and makes it appear in the COMPLETED
    // query. The other user's identical query stays empty.
    backend.complete_session(id);
    EXPECT_TRUE(send(api("/sessions/pending_for_host/"), "GET", token).body.empty());
    const Reply completed = send(api(completed_query), "GET", token);
    ASSERT_EQ(completed.body.at("results").size(), 1u);
    EXPECT_EQ(completed.body["results"][0].at("id"), id);
    EXPECT_TRUE(send(api(completed_query), "GET", other).body.at("results").empty());
    // A completed session cannot be started again; mark_started answers 400.
    EXPECT_EQ(send(api(started_path), "POST", token, {{"ssh_password", "pw2"}}).status, 400);
}

TEST_F(DevBackendTest, RequestsAreRecordedAndPlantedRepliesServed) {
    backend.create_owner("host@example.test", "pw");
    const std::string token = backend.sign_in("host@example.test", "pw");
    // Clears the journal so that it holds exactly the two requests sent below.
    backend.clear_requests();
    // The 502 text/plain reply is planted for one matching GET only. After that, the real handler
    // answers, as the 200 on the second request shows.
    backend.plant_reply("GET", "/api/hosts/", 502, "upstream down", 1, "text/plain");

    // http::perform is used directly because the planted body is plain text, which send would try
    // to parse as JSON.
    http::Request request;
    request.url = api("/hosts/");
    request.headers.emplace_back("Authorization", "Bearer " + token);
    EXPECT_EQ(http::perform(request).status, 502);
    EXPECT_EQ(http::perform(request).status, 200);  // planted once only

    // The journal records the status actually served, including the planted one. It also keeps the
    // method, the target path, a time string, and the headers, with the bearer token redacted.
    const json recorded = backend.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].at("status"), 502);
    EXPECT_EQ(recorded[0].at("method"), "GET");
    EXPECT_EQ(recorded[0].at("target"), "/api/hosts/");
    EXPECT_EQ(recorded[0].at("headers").at("Authorization"), "Bearer [redacted]");
    EXPECT_TRUE(recorded[0].at("time").is_string());
}

TEST_F(DevBackendTest, TheJournalKeepsNoTokenOrPassword) {
    backend.create_owner("host@example.test", "the owner's pw");
    const std::string token = backend.sign_in("host@example.test", "the owner's pw");
    const std::string session = backend.book_session({{"email", "host@example.test"}}).at("id");
    const std::string started_path = "/sessions/" + session + "/mark_started/";
    ASSERT_EQ(send(api(started_path), "POST", token, {{"ssh_password", "session-pw-1"}}).status,
              200);
    // Basic credentials under a lowercase header name. The journal keeps the name as sent and
    // redacts only what follows the scheme.
    http::Request basic;
    basic.url = api("/hosts/");
    basic.headers.emplace_back("authorization", "Basic dXNlcjpwYXNz");
    http::perform(basic);
    // A made-up refresh token is rejected, but the request is still journaled, so its value must
    // not appear either.
    send(api("/auth/refresh/"), "POST", "", {{"refresh", "refresh-token-1"}});

    const json recorded = backend.requests();
    // Four entries: the login made by sign_in, mark_started, the Basic request and the refresh.
    // The create_owner and book_session helpers add none.
    ASSERT_EQ(recorded.size(), 4u);
    // Dumping the whole journal into one string lets a single search catch a secret in any field.
    const std::string journal = recorded.dump();
    for (const std::string& secret :
         {token, std::string("the owner's pw"), std::string("session-pw-1"),
          std::string("dXNlcjpwYXNz"), std::string("refresh-token-1")}) {
        EXPECT_EQ(journal.find(secret), std::string::npos) << secret;
    }
    // Both the parsed JSON and the raw body text are journaled with the password replaced.
    EXPECT_EQ(recorded[0].at("json"),
              json({{"email", "host@example.test"}, {"password", "[redacted]"}}));
    EXPECT_EQ(recorded[0].at("body"), R"({"email":"host@example.test","password":"[redacted]"})");
    EXPECT_EQ(recorded[1].at("headers").at("Authorization"), "Bearer [redacted]");
    EXPECT_EQ(recorded[1].at("json"), json({{"ssh_password", "[redacted]"}}));
    EXPECT_EQ(recorded[2].at("headers").at("authorization"), "Basic [redacted]");
    // The admin interface still shows what the session's renter needs.
    EXPECT_EQ(backend.session(session).at("ssh_password"), "session-pw-1");
}

// A page on this machine can reach the loopback address too: through a name that it rebinds to
// 127.0.0.1 (then Host is that name) or by a cross-origin "simple" POST (no JSON content type).
TEST_F(DevBackendTest, AnswersOnlyItsOwnHostAndTakesAdminChangesOnlyAsJson) {
    backend.create_owner("host@example.test", "pw");
    // The backend's own port as text, used to build Host headers that do or do not match it.
    const std::string port = std::to_string(backend.port());
    // status_of sends to base_url rather than the API base, so admin paths are reachable. It
    // returns only the status, and an empty body string sends no body.
    const auto status_of = [&](const std::string& method, const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& body = {}) {
        http::Request request;
        request.method = method;
        request.url = backend.base_url() + path;
        request.headers = headers;
        if (!body.empty()) {
            request.body = body;
        }
        request.time_limit_seconds = 10;
        return http::perform(request).status;
    };
    // The same booking body is used for every POST case; only a case with a JSON content type may
    // create a session.
    const std::string booking = R"({"email":"host@example.test"})";
    struct Case {
        const char* why;
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        long status;
    };
    const Case cases[] = {
        {"rebound name", "GET", "/admin/sessions", {{"Host", "attacker.example:" + port}}, "", 403},
        {"rebound name on the API",
         "GET",
         "/api/hosts/",
         {{"Host", "attacker.example:" + port}},
         "",
         403},
        {"loopback address without the port", "GET", "/admin/", {{"Host", "127.0.0.1"}}, "", 403},
        {"another port", "GET", "/admin/", {{"Host", "127.0.0.1:1"}}, "", 403},
        {"localhost as a suffix", "GET", "/admin/", {{"Host", "evil.localhost:" + port}}, "", 403},
        {"localhost with the port", "GET", "/admin/", {{"Host", "LocalHost:" + port}}, "", 200},
        {"text/plain booking",
         "POST",
         "/admin/sessions",
         {{"Content-Type", "text/plain"}},
         booking,
         415},
        {"form booking",
         "POST",
         "/admin/sessions",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         booking,
         415},
        {"planted reply without a content type",
         "POST",
         "/admin/overrides",
         {},
         R"({"method":"GET","path":"/api/hosts/"})",
         415},
        {"forgetting the requests as text",
         "DELETE",
         "/admin/requests",
         {{"Content-Type", "text/plain"}},
         "",
         415},
        {"JSON booking with a charset",
         "POST",
         "/admin/sessions",
         {{"Content-Type", "application/json; charset=utf-8"}},
         booking,
         201},
    };
    for (const auto& [why, method, path, headers, body, status] : cases) {
        // SCOPED_TRACE tags any failing expectation with the case's "why" text.
        SCOPED_TRACE(why);
        EXPECT_EQ(status_of(method, path, headers, body), status);
    }
    // Only the JSON booking got through, and no reply was planted.
    EXPECT_EQ(backend.sessions().size(), 1u);
    // /hosts/ still answers 200 with a real sign-in, confirming that the refused override planted
    // nothing for /api/hosts/.
    const std::string token = backend.sign_in("host@example.test", "pw");
    EXPECT_EQ(send(api("/hosts/"), "GET", token).status, 200);

    // A session cannot be ended by a bodiless cross-origin POST either.
    const std::string session = backend.sessions().at(0).at("id");
    // A POST with no body and no content type gets 415 and leaves the session PENDING. The
    // complete_session helper then succeeds.
    EXPECT_EQ(status_of("POST", "/admin/sessions/" + session + "/complete", {}), 415);
    EXPECT_EQ(backend.session(session).at("status"), "PENDING");
    EXPECT_EQ(backend.complete_session(session).at("status"), "COMPLETED");
}

// The program as scripts/run.sh starts it: it prints where it listens and the demo account,
// answers the demo owner, never prints a token, and ends on SIGTERM.
TEST(DevBackendProgram, ServesTheDemoOwnerAndStopsOnSigterm) {
    QProcess program;
    // Merged channels put stderr and stdout into one stream, so the banner and the request log are
    // read together.
    program.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the program pick a free port, which is read back from its "API:" line. The 1.5 s
    // token lifetime is checked further down.
    program.start(QString::fromUtf8(KESTROVA_DEVBACKEND_PROGRAM),
                  {QStringLiteral("--port"), QStringLiteral("0"),
                   QStringLiteral("--access-token-lifetime"), QStringLiteral("1.5")});
    ASSERT_TRUE(program.waitForStarted(10000));
    std::string output;
    // Reads output until "Ready." appears, or until 10 s pass with nothing new to read.
    while (output.find("Ready.") == std::string::npos && program.waitForReadyRead(10000)) {
        output += program.readAll().toStdString();
    }
    ASSERT_NE(output.find("Ready."), std::string::npos) << output;
    const std::string marker = "API:    http://127.0.0.1:";
    const auto at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    const int port = std::stoi(output.substr(at + marker.size()));
    // The demo account is printed as "email / password".
    EXPECT_NE(output.find(std::string(devbackend::demo_account::email) + " / " +
                          devbackend::demo_account::password),
              std::string::npos);

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const Reply signed_in = send(base + "/api/auth/login/", "POST", {},
                                 {{"email", devbackend::demo_account::email},
                                  {"password", devbackend::demo_account::password}});
    ASSERT_EQ(signed_in.status, 200);
    const std::string token = signed_in.body.at("access");
    const Reply profile = send(base + "/api/hosts/", "GET", token);
    EXPECT_TRUE(profile.body.at("id").is_number());
    // The lifetime it was given: the token is refused once it has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(send(base + "/api/hosts/", "GET", token).status, 401);

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    output += program.readAll().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The request log shows method, path and status for the login, yet neither the access token
    // nor the refresh token appears anywhere in the output.
    EXPECT_NE(output.find("POST /api/auth/login/ -> 200"), std::string::npos) << output;
    EXPECT_EQ(output.find(token), std::string::npos);
    EXPECT_EQ(output.find(signed_in.body.at("refresh").get<std::string>()), std::string::npos);
}

}  // namespace
}  // namespace kestrova
