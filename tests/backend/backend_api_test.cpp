// The backend client over real HTTP: against the development backend, and against a small local
// server that answers with the awkward cases a real network produces.

#include "backend/backend_api.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "backend/http_client.h"
#include "backend/json_rules.h"
#include "tests/support/dev_backend.h"

namespace kestrova {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A loopback HTTP server whose answers each test chooses; it remembers every request.
class AwkwardServer {
  public:
    using Responder = std::function<void(const httplib::Request&, httplib::Response&)>;
    // A copy of each request, taken under the lock, so tests can read it after the handler has
    // returned.
    struct Seen {
        std::string method;
        std::string target;
        std::string body;
        httplib::Headers headers;
        std::string header(const std::string& name) const {
            const auto found = headers.find(name);
            // Gives "(none)" for a missing header, so comparisons print a readable value.
            return found == headers.end() ? "(none)" : found->second;
        }
    };

    explicit AwkwardServer(const std::string& address = "127.0.0.1") : address_(address) {
        // Records the request and copies the responder under the lock, then runs the responder
        // outside it; stall() takes the same non-recursive mutex, so running a stalling responder
        // under the lock would deadlock.
        const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            Responder responder;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back({request.method, request.target, request.body, request.headers});
                responder = responder_;
            }
            if (responder) {
                responder(request, response);
            } else {
                // Without a chosen responder every request gets 200 with an empty JSON object.
                response.set_content("{}", "application/json");
            }
        };
        // The pattern matches any path, newlines included, so every GET and POST reaches `handle`.
        server_.Get(R"([\s\S]*)", handle);
        server_.Post(R"([\s\S]*)", handle);
        // Binds to a free port first so `base()` is known, then listens on a thread and waits
        // until it runs, so no test request races the start.
        port_ = server_.bind_to_any_port(address_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~AwkwardServer() {
        // Stalled handlers are released first; otherwise stopping the server would wait up to 20 s
        // for each of them.
        release_stalls();
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://" + address_ + ":" + std::to_string(port_); }
    std::string api_base() const { return base() + "/api"; }

    void answer(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    // Every request is answered with this status, body and content type.
    void answer(int status, const std::string& body,
                const std::string& content_type = "application/json") {
        // Captures by value, because the responder outlives this call and runs on server threads.
        answer([=](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, content_type);
        });
    }

    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        // Returns a copy, so the caller never reads the list while a handler is appending to it.
        return seen_;
    }

    // Blocks a handler until the test ends (or 20 s, whichever is first).
    void stall() {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups; once stalls are released, any later stall
        // returns at once.
        released_.wait_for(lock, std::chrono::seconds(20), [this] { return stalls_released_; });
    }

  private:
    void release_stalls() {
        {
            std::lock_guard lock(mutex_);
            stalls_released_ = true;
        }
        released_.notify_all();
    }

    std::string address_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    // Set only once, by the destructor, and never cleared.
    bool stalls_released_ = false;
    Responder responder_;
    std::vector<Seen> seen_;
};

// The client as a controller holds it: token and host id live in fields guarded by a lock.
struct ClientState {
    std::mutex lock;
    std::string token;
    json host_id;

    backend::BackendApi api(const std::string& api_base) {
        // The tests change `token` and `host_id` after making an api and expect later calls to use
        // the new values.
        return backend::BackendApi(api_base, lock, token, host_id);
    }
};

// Gives the text of the thrown std::exception, or "(no failure)" when `action` returns; other
// exception types pass through.
std::string failure_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no failure)";
}

ordered_json sample_gpu_record(const json& host) {
    // ordered_json keeps insertion order, so the body sent matches the exact string expected in
    // the header and body test.
    ordered_json record;
    record["host"] = host;
    record["gpu_name"] = "RTX 3060";
    record["gpu_model"] = "RTX 3060";
    record["gpu_memory"] = 12;
    record["gpu_price"] = 90;
    record["gpu_availability"] = true;
    record["gpu_location"] = "Lalitpur, Bagmati, Nepal";
    return record;
}

// ---------------------------------------------------------------------------------------------
// Against the development backend

class BackendApiWithDevBackend : public ::testing::Test {
  protected:
    testing::DevBackend backend;
    ClientState state;
};

TEST_F(BackendApiWithDevBackend, NineCallsRoundTripInBothListShapes) {
    // Each list shape gets its own fresh backend and client, so the two passes share no sessions,
    // GPUs or journal.
    for (const char* shape : {"array", "results"}) {
        SCOPED_TRACE(shape);
        testing::DevBackend fresh;
        fresh.set_list_shape("all", shape);
        const json owner = fresh.create_owner("owner@example.test", "s3cret pass");
        ClientState client;
        const auto api = client.api(fresh.api_base());

        const json signed_in = api.sign_in("owner@example.test", "s3cret pass");
        ASSERT_TRUE(signed_in.is_object());
        // The access token goes into the client state, and every later call made through `api`
        // carries it.
        client.token = signed_in.at("access").get<std::string>();
        EXPECT_FALSE(signed_in.at("refresh").get<std::string>().empty());

        const auto profile = api.host_profile();
        EXPECT_EQ(profile.id, owner.at("host_id"));
        client.host_id = profile.id;

        const json registered = api.register_gpu(sample_gpu_record(client.host_id));
        EXPECT_TRUE(json_rules::is_set(registered, "id"));
        const json gpus = api.gpu_list();
        ASSERT_EQ(gpus.size(), 1u);
        EXPECT_EQ(gpus[0].at("gpu_name"), "RTX 3060");
        EXPECT_EQ(gpus[0].at("gpu_location"), "Lalitpur, Bagmati, Nepal");

        // One session has relay details and one has none; the second is the one whose tunnel
        // failure is reported.
        const std::string ready = fresh
                                      .book_session({{"email", "owner@example.test"},
                                                     {"ssh_host", "relay.example.test"},
                                                     {"ssh_port", 40022},
                                                     {"ssh_username", "tunnel"}})
                                      .at("id");
        const std::string failed = fresh.book_session({{"email", "owner@example.test"}}).at("id");
        const auto pending = api.pending_sessions();
        ASSERT_EQ(pending.records.size(), 2u);
        EXPECT_EQ(pending.records[0].id, ready);
        // Pending sessions come back in booking order, with the relay port taken from ssh_port.
        EXPECT_EQ(pending.records[0].relay.port, 40022);

        api.mark_started(ready, "pw-Xy7");
        api.send_gpu_metrics(ready, {87, 41, 72});
        api.report_tunnel_failure(failed);
        const json started = fresh.session(ready);
        EXPECT_EQ(started.at("status"), "ACTIVE");
        EXPECT_EQ(started.at("ssh_password"), "pw-Xy7");
        EXPECT_FALSE(started.at("start_time").is_null());
        ASSERT_EQ(started.at("metrics").size(), 1u);
        // The metrics body is compared as text, so key order and number formatting matter, not
        // only the values.
        EXPECT_EQ(
            fresh.requests_to("/api/sessions/" + ready + "/update_gpu_metrics/")[0].at("body"),
            R"({"gpu_utilization":87,"memory_utilization":41,"temperature":72})");
        const json reported = fresh.session(failed);
        EXPECT_EQ(reported.at("connection_status"), "ERROR");
        EXPECT_EQ(reported.at("connection_reports")[0].at("body").at("error_message"),
                  "Reverse SSH tunnel failed to start");

        EXPECT_TRUE(api.completed_sessions().records.empty());
        fresh.complete_session(ready);
        const auto completed = api.completed_sessions();
        ASSERT_EQ(completed.records.size(), 1u);
        EXPECT_EQ(completed.records[0].id, ready);

        // Everything but sign-in carried a bearer token that the backend took (the journal
        // keeps no token itself).
        for (const json& request : fresh.requests()) {
            const json& headers = request.at("headers");
            if (request.at("path") == "/api/auth/login/") {
                EXPECT_FALSE(headers.contains("Authorization"));
            } else {
                EXPECT_EQ(headers.value("Authorization", ""), "Bearer [redacted]")
                    << request.at("target");
                EXPECT_LT(request.at("status").get<int>(), 400) << request.at("target");
            }
        }
        // Only the completed-sessions request goes to this path; the host id is written as its
        // JSON text.
        EXPECT_EQ(fresh.requests_to("/api/sessions/")[0].at("target"),
                  "/api/sessions/?host=" + owner.at("host_id").dump() + "&status=COMPLETED");
    }
}

TEST_F(BackendApiWithDevBackend, RefusedSignInCarriesTheBodyAsReceived) {
    backend.create_owner("owner@example.test", "right");
    const std::string text =
        failure_text([&] { state.api(backend.api_base()).sign_in("owner@example.test", "wrong"); });
    // A refused sign-in keeps the backend's body verbatim after the URL.
    EXPECT_EQ(text, "HTTP 401 Unauthorized for url: " + backend.api_base() + "/auth/login/: " +
                        R"({"detail":"No active account found with the given credentials"})");
}

TEST_F(BackendApiWithDevBackend, EmptyTokenSendsNoHeaderAndIsRefused) {
    const std::string text = failure_text([&] { state.api(backend.api_base()).host_profile(); });
    // The host-profile failure names only status and URL; unlike sign-in, no body follows.
    EXPECT_EQ(text, "HTTP 401 Unauthorized for url: " + backend.api_base() + "/hosts/");
    const json requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].at("headers").contains("Authorization"));
}

TEST_F(BackendApiWithDevBackend, AwkwardSessionIdsReachOnlyTheirOwnSession) {
    backend.create_owner("owner@example.test", "pw");
    state.token = backend.sign_in("owner@example.test", "pw");
    const auto api = state.api(backend.api_base());
    // Each id contains path, query, fragment or escape syntax; booking them all first lets each
    // mark_started prove it reached only its own session.
    const std::vector<std::string> ids = {"../hosts", "a?b", "a#b", "x/y", "..", ".", "%41", "a b"};
    for (const std::string& id : ids) {
        backend.book_session({{"email", "owner@example.test"}, {"id", id}});
    }
    for (const std::string& id : ids) {
        api.mark_started(id, "pw-for-" + id);
    }
    for (const std::string& id : ids) {
        const json session = backend.session(id);
        EXPECT_EQ(session.at("ssh_password"), "pw-for-" + id) << id;
        EXPECT_EQ(session.at("status"), "ACTIVE") << id;
    }
    for (const json& request : backend.requests()) {
        EXPECT_EQ(request.at("status"), 200) << request.at("target");
    }
    // The "../hosts" id never turned into a request on the hosts path.
    EXPECT_TRUE(backend.requests_to("/api/hosts/").empty());
}

// ---------------------------------------------------------------------------------------------
// Against a server that misbehaves on purpose

class BackendApiWithAwkwardServer : public ::testing::Test {
  protected:
    AwkwardServer server;
    ClientState state;
    backend::BackendApi api() { return state.api(server.api_base()); }
};

// The expected text is "HTTP <status> <reason> for url: <api base><path>", followed by ": <body>"
// only for sign-in and registration; host_id is empty here, so the completed list has no host
// parameter.
TEST_F(BackendApiWithAwkwardServer, RefusedStatusesBecomeTheStatusErrorText) {
    struct Case {
        const char* name;
        std::function<void(const backend::BackendApi&)> call;
        const char* path;
        int status;
        const char* reason;
        bool body_in_text;
    };
    const std::vector<Case> cases = {
        {"sign-in", [](const auto& api) { api.sign_in("e", "p"); }, "/auth/login/", 401,
         "Unauthorized", true},
        {"registration", [](const auto& api) { api.register_gpu(sample_gpu_record(nullptr)); },
         "/gpus/", 400, "Bad Request", true},
        {"host profile", [](const auto& api) { api.host_profile(); }, "/hosts/", 404, "Not Found",
         false},
        {"GPU list", [](const auto& api) { api.gpu_list(); }, "/gpus/", 500,
         "Internal Server Error", false},
        {"pending", [](const auto& api) { api.pending_sessions(); }, "/sessions/pending_for_host/",
         503, "Service Unavailable", false},
        {"mark started", [](const auto& api) { api.mark_started("s1", "pw"); },
         "/sessions/s1/mark_started/", 400, "Bad Request", false},
        {"completed", [](const auto& api) { api.completed_sessions(); },
         "/sessions/?status=COMPLETED", 502, "Bad Gateway", false},
        {"metrics", [](const auto& api) { api.send_gpu_metrics("s1", host::fixed_gpu_figures); },
         "/sessions/s1/update_gpu_metrics/", 429, "Too Many Requests", false},
        {"failing metrics",
         [](const auto& api) { api.send_gpu_metrics("s1", host::fixed_gpu_figures); },
         "/sessions/s1/update_gpu_metrics/", 500, "Internal Server Error", false},
    };
    const std::string body = R"({"detail": "refused", "code": 7})";
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Every case gets the same body, so the check also shows which calls leave it out of the
        // text.
        server.answer(each.status, body);
        std::string expected = "HTTP " + std::to_string(each.status) + " " + each.reason +
                               " for url: " + server.api_base() + each.path;
        if (each.body_in_text) {
            expected += ": " + body;
        }
        EXPECT_EQ(failure_text([&] { each.call(api()); }), expected);
    }
}

TEST_F(BackendApiWithAwkwardServer, CallsWithoutStatusTestIgnoreStatusAndBody) {
    // Neither of these calls fails on a bad status or an unreadable body; both requests still
    // reach the server.
    server.answer(500, "<html>down</html>", "text/html");
    EXPECT_NO_THROW(api().report_tunnel_failure("s1"));
    server.answer(200, "not json at all", "text/plain");
    EXPECT_NO_THROW(api().mark_started("s1", "pw"));  // its response is never read
    EXPECT_EQ(server.seen().size(), 2u);
}

// A refused token is told apart from a refused request, so that only the former is renewed.
TEST_F(BackendApiWithAwkwardServer, OnlyRefusedCredentialsCountAsARefusedToken) {
    struct Case {
        int status;
        const char* body;
        bool token_refused;
    };
    // 401 counts as a refused token whatever the body; 403 only with the codes token_not_valid or
    // not_authenticated; 404 never, even with that code.
    const Case cases[] = {
        {401, R"({"detail":"Given token not valid for any token type","code":"token_not_valid"})",
         true},
        {401, "", true},
        {403, R"({"detail":"Token is invalid or expired","code":"token_not_valid"})", true},
        {403,
         R"({"detail":"Authentication credentials were not provided.","code":"not_authenticated"})",
         true},
        {403, R"({"detail":"You do not have permission to perform this action."})", false},
        {403, "<html>forbidden</html>", false},
        {404, R"({"code":"token_not_valid"})", false},
    };
    state.token = "tok";
    int renewals = 0;
    // The renewal callback receives the generation current at the refusal, 7 here, and answers
    // `failed`, so the call ends with TokenRefused.
    std::uint64_t generation = 7;
    const backend::BackendApi renewing(server.api_base(), state.lock, state.token, state.host_id,
                                       &generation, [&](std::uint64_t refused) {
                                           EXPECT_EQ(refused, 7u);
                                           ++renewals;
                                           return backend::Renewal::failed;
                                       });
    for (const Case& each : cases) {
        SCOPED_TRACE(std::to_string(each.status) + " " + each.body);
        server.answer(each.status, each.body);
        renewals = 0;
        try {
            renewing.pending_sessions();
            ADD_FAILURE() << "no failure";
        } catch (const backend::TokenRefused& refused) {
            EXPECT_TRUE(each.token_refused);
            EXPECT_EQ(refused.status(), each.status);
        } catch (const http::StatusError& error) {
            EXPECT_FALSE(each.token_refused);
            EXPECT_EQ(error.status(), each.status);
        }
        // Renewal is asked for once per refused token and never for any other failure.
        EXPECT_EQ(renewals, each.token_refused ? 1 : 0);
    }
}

TEST_F(BackendApiWithAwkwardServer, RedirectsAreFollowedWithMethodAndBody) {
    // 302 on a GET, 307 on the POST sign-in, which must keep method and body because the answer
    // echoes both, and 301 to a path that gives 404.
    server.answer([](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/api/hosts/") {
            response.set_redirect("/api/elsewhere/hosts/", 302);
        } else if (request.path == "/api/auth/login/") {
            response.set_redirect("/api/v2/login/", 307);
        } else if (request.path == "/api/gpus/") {
            response.set_redirect("/api/gone/", 301);
        } else if (request.path == "/api/v2/login/") {
            const json body = json::parse(request.body);
            response.set_content(json{{"access", "via-" + request.method + "-" +
                                                     body.at("email").get<std::string>()}}
                                     .dump(),
                                 "application/json");
        } else if (request.path == "/api/gone/") {
            response.status = 404;
            response.set_content("missing", "text/plain");
        } else {
            response.set_content(R"({"id": 5})", "application/json");
        }
    });
    EXPECT_EQ(api().host_profile().id, 5);
    EXPECT_EQ(api().sign_in("me@example.test", "pw").at("access"), "via-POST-me@example.test");
    // The status-error text names the URL that gave the final answer.
    EXPECT_EQ(failure_text([&] { api().gpu_list(); }),
              "HTTP 404 Not Found for url: " + server.api_base() + "/gone/");
}

TEST_F(BackendApiWithAwkwardServer, BodiesThatAreNotJsonOrNotAListFailTheCall) {
    server.answer(200, "<html>maintenance</html>", "text/html");
    EXPECT_THROW(api().host_profile(), backend::ResponseError);
    EXPECT_THROW(api().pending_sessions(), backend::ResponseError);
    server.answer(204, "");
    EXPECT_THROW(api().sign_in("e", "p"), backend::ResponseError);

    // Reduces a session list to an array of {"id": ...} objects so it compares directly with
    // `items`.
    const auto ids = [](const backend::SessionList& list) {
        json read = json::array();
        for (const auto& session : list.records) {
            read.push_back({{"id", session.id}});
        }
        return read;
    };
    const std::vector<std::function<json(const backend::BackendApi&)>> list_calls = {
        [](const auto& api) { return api.gpu_list(); },
        [&](const auto& api) { return ids(api.pending_sessions()); },
        [&](const auto& api) { return ids(api.completed_sessions()); },
    };
    // Each list call accepts a bare array or an object with "results"; an empty object reads as an
    // empty list, and an object with other keys only is a list-shape error.
    const json items = json::array({{{"id", "a"}}, {{"id", "b"}}});
    for (const auto& list_call : list_calls) {
        server.answer(200, items.dump());
        EXPECT_EQ(list_call(api()), items);
        server.answer(200, json{{"count", 2}, {"results", items}}.dump());
        EXPECT_EQ(list_call(api()), items);
        server.answer(200, "{}");
        EXPECT_EQ(list_call(api()), json::array());
        server.answer(200, R"({"detail": "no results here"})");
        EXPECT_THROW(list_call(api()), json_rules::ListShapeError);
    }
}

// A peer that keeps every wait for data short but never finishes cannot hold a call: the whole
// request ends after its limit plus the connection's.
TEST_F(BackendApiWithAwkwardServer, ATricklingResponseEndsAtItsOverallDeadline) {
    std::atomic<bool> finished{false};
    // The provider writes one space every 200 ms, so no single wait is long, but 100 bytes would
    // take 20 s.
    server.answer([&finished](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/json", [&finished](std::size_t, httplib::DataSink& sink) {
                for (int byte = 0; byte < 100 && !finished; ++byte) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    if (!sink.write(" ", 1)) {
                        return false;
                    }
                }
                sink.write("{}", 2);
                sink.done();
                return true;
            });
    });
    // A copy of the host-profile spec with a 1 s overall limit, called directly with token "t".
    backend::CallSpec quick = backend::calls::host_profile;
    quick.time_limit_seconds = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(backend::call(server.api_base(), quick, "t"), http::TransportError);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Stops the trickle once the call has ended, so the server thread finishes before the fixture
    // is destroyed.
    finished = true;
    // Hang guard: without the deadline the trickle (5 bytes a second) lasts 20 s and succeeds.
    EXPECT_LT(elapsed, std::chrono::seconds(8));
}

// The owner's token goes only to the host it was meant for: a redirect to another host never
// carries it.
TEST_F(BackendApiWithAwkwardServer, ARedirectToAnotherHostDoesNotCarryTheToken) {
    // Uses a second loopback address, so the redirect leads to a different host in the URL.
    AwkwardServer elsewhere("127.0.0.2");
    for (const int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        server.answer([&elsewhere, status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_header("Location", elsewhere.api_base() + "/hosts/");
        });
        // Each call's outcome is ignored; only what the other host received matters.
        try {
            backend::call(server.api_base(), backend::calls::host_profile, "owner-secret");
        } catch (const std::exception&) {
        }
    }
    // The redirects were followed, without the token.
    EXPECT_EQ(elsewhere.seen().size(), 4u);
    for (const auto& seen : elsewhere.seen()) {
        EXPECT_EQ(seen.header("Authorization"), "(none)") << seen.target;
    }
}

TEST_F(BackendApiWithAwkwardServer, AResponseThatStallsFailsWithinTheLimit) {
    struct Case {
        const char* name;
        AwkwardServer::Responder responder;
    };
    // One responder never sends headers; the other announces 100 bytes, sends 7, stalls, then ends
    // the response.
    const std::vector<Case> cases = {
        {"no headers",
         [this](const httplib::Request&, httplib::Response& response) {
             server.stall();
             response.set_content("{}", "application/json");
         }},
        {"body cut short",
         [this](const httplib::Request&, httplib::Response& response) {
             response.set_content_provider(
                 100, "application/json",
                 [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                     sink.write(R"({"id": )", 7);
                     server.stall();
                     return false;
                 });
         }},
    };
    backend::CallSpec quick = backend::calls::host_profile;
    quick.time_limit_seconds = 1;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        server.answer(each.responder);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(backend::call(server.api_base(), quick, "t"), http::TransportError);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Lasting at least 900 ms shows the failure comes from the 1 s limit, not an earlier
        // error.
        EXPECT_GE(elapsed, std::chrono::milliseconds(900));
        // Hang guard: curl averages its transfer speed over a few seconds, so bytes that came
        // just before the stall postpone the verdict by up to about 6 s.
        EXPECT_LT(elapsed, std::chrono::seconds(12));
    }
}

TEST_F(BackendApiWithAwkwardServer, SessionIdIsSentAsOnePercentEncodedSegment) {
    // Each id becomes one percent-encoded path segment; dots are encoded too, so "." and ".."
    // cannot act as path steps, while letters, digits and hyphens pass unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../hosts", "%2E%2E%2Fhosts"},
        {"a?b", "a%3Fb"},
        {"a#b", "a%23b"},
        {"x/y", "x%2Fy"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"5f0c7a2e-91b4-4c1d-a0f7-2b9d3e4c5a6b", "5f0c7a2e-91b4-4c1d-a0f7-2b9d3e4c5a6b"},
    };
    for (const auto& [id, segment] : cases) {
        api().mark_started(id, "pw");
        api().report_tunnel_failure(id);
        api().send_gpu_metrics(id, host::fixed_gpu_figures);
    }
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), cases.size() * 3);
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // The three calls for each id arrive in order, so case `index` starts at request index *
        // 3.
        const std::string prefix = "/api/sessions/" + cases[index].second;
        EXPECT_EQ(seen[index * 3].target, prefix + "/mark_started/");
        EXPECT_EQ(seen[index * 3 + 1].target, prefix + "/update_connection_status/");
        EXPECT_EQ(seen[index * 3 + 2].target, prefix + "/update_gpu_metrics/");
    }
    // An empty id is refused before any request is sent, as the unchanged count shows.
    EXPECT_THROW(api().mark_started("", "pw"), std::invalid_argument);
    EXPECT_EQ(server.seen().size(), cases.size() * 3);
}

TEST_F(BackendApiWithAwkwardServer, HeadersBodiesAndQueriesAreExactlyAsSpecified) {
    // Twelve requests in a fixed order: five POSTs with exact bodies, then seven GETs whose
    // targets depend on the host id and token of the moment.
    state.token = "tok-1";
    state.host_id = 7;
    api().sign_in("me@example.test", "pa ss");
    api().register_gpu(sample_gpu_record(7));
    api().report_tunnel_failure("s");
    api().mark_started("s", "pw");
    api().send_gpu_metrics("s", host::fixed_gpu_figures);
    api().gpu_list();
    api().completed_sessions();
    // A host id with a space, & and / is form-encoded in the query, giving "a+b%26c%2Fd".
    state.host_id = "a b&c/d";
    api().completed_sessions();
    // A null host id drops the host parameter from both list queries.
    state.host_id = nullptr;
    api().gpu_list();
    api().completed_sessions();
    state.token.clear();
    api().host_profile();
    state.token = "tok-2";
    api().pending_sessions();

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 12u);
    const std::vector<std::string> bodies = {
        R"({"email":"me@example.test","password":"pa ss"})",
        R"({"host":7,"gpu_name":"RTX 3060","gpu_model":"RTX 3060","gpu_memory":12,"gpu_price":90,)"
        R"("gpu_availability":true,"gpu_location":"Lalitpur, Bagmati, Nepal"})",
        R"({"status":"ERROR","error_message":"Reverse SSH tunnel failed to start"})",
        R"({"ssh_password":"pw"})",
        R"({"gpu_utilization":50,"memory_utilization":30,"temperature":60})",
    };
    for (std::size_t index = 0; index < bodies.size(); ++index) {
        EXPECT_EQ(seen[index].method, "POST");
        EXPECT_EQ(seen[index].body, bodies[index]);
        EXPECT_EQ(seen[index].header("Content-Type"), "application/json");
    }
    const std::vector<std::string> targets = {
        "/api/gpus/?host=7",
        "/api/sessions/?host=7&status=COMPLETED",
        "/api/sessions/?host=a+b%26c%2Fd&status=COMPLETED",
        "/api/gpus/",
        "/api/sessions/?status=COMPLETED",
        "/api/hosts/",
        "/api/sessions/pending_for_host/",
    };
    for (std::size_t index = 0; index < targets.size(); ++index) {
        const auto& request = seen[bodies.size() + index];
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, targets[index]);
        EXPECT_EQ(request.headers.count("Content-Type"), 0u);
    }

    // Sign-in carries no token; the rest carry the one of the moment, none while it is empty.
    EXPECT_EQ(seen[0].headers.count("Authorization"), 0u);
    // Requests 1 to 9 were made while the token was "tok-1"; request 10 was the host profile sent
    // with an empty token.
    for (std::size_t index = 1; index <= 9; ++index) {
        EXPECT_EQ(seen[index].header("Authorization"), "Bearer tok-1") << index;
    }
    EXPECT_EQ(seen[10].headers.count("Authorization"), 0u);
    EXPECT_EQ(seen[11].header("Authorization"), "Bearer tok-2");
}

TEST(BackendApiWithoutServer, NoConnectionFailsEveryCallButTheConnectionReport) {
    int closed_port = 0;
    {
        // A port that was free a moment ago and has nothing listening on it now.
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
        closed_port = ntohs(address.sin_port);
        ::close(probe);
    }
    ClientState state;
    state.token = "t";
    const auto api = state.api("http://127.0.0.1:" + std::to_string(closed_port) + "/api");
    // Only the connection report absorbs the transport failure; every other call shown throws
    // TransportError.
    EXPECT_NO_THROW(api.report_tunnel_failure("s"));
    EXPECT_THROW(api.send_gpu_metrics("s", host::fixed_gpu_figures), http::TransportError);
    EXPECT_THROW(api.mark_started("s", "pw"), http::TransportError);
    EXPECT_THROW(api.host_profile(), http::TransportError);
}

}  // namespace
}  // namespace kestrova
