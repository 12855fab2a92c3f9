// An account whose token the development backend stops taking: renewal with the refresh token,
// once for calls that meet the refusal together, and an expiry told once when it cannot renew.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/account.h"
#include "core/background_threads.h"
#include "tests/support/dev_backend.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr const char* email = "owner@example.test";
constexpr const char* password = "s3cret pass";
constexpr const char* refresh_path = "/auth/refresh/";

// Makes one QCoreApplication for the whole process on the first call and hands back the same one
// afterwards; argc and argv are statics because Qt needs them to stay valid for as long as the
// application lives.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "account_renewal_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` or 15 s.
template <typename Done>
bool process_until(Done done) {
    // The deadline uses the steady clock, so a change of the wall clock can neither shorten nor
    // stretch the 15 s.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Handles pending events for at most 50 ms a pass, then sleeps 5 ms so that an idle loop
        // does not spin at full speed while it keeps checking `done`.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class AccountRenewal : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application must exist before any Account is made, since the account is a QObject
        // whose signals are only delivered through the event loop.
        application();
        // `backend` is a fixture member, so each test gets a fresh development backend with the
        // owner created anew.
        backend.create_owner(email, password);
    }

    // A signed-in account; `path` is its refresh path (empty: none).
    std::unique_ptr<backend::Account> signed_in_account(const std::string& path) {
        backend::Account::Setup setup;
        setup.api_base = backend.api_base();
        // The account may log from its background threads, so lines are appended under `log_lock`,
        // the same lock log_count reads under.
        setup.log = [this](const std::string& line) {
            std::lock_guard guard(log_lock);
            log.push_back(line);
        };
        setup.start_thread = [this](std::function<void()> body) {
            return threads.start(std::move(body));
        };
        setup.refresh_path = path;
        auto account = std::make_unique<backend::Account>(setup);
        // The account is the context object, so this connection ends with the account; the count
        // only rises while events are processed, which is why the tests wait for it with
        // process_until.
        QObject::connect(account.get(), &backend::Account::signInExpired, account.get(),
                         [this] { ++expired_signals; });
        sign_in(*account);
        return account;
    }

    void sign_in(backend::Account& account) {
        // Signing in is required to leave the generation as it was, so a sign-in is not mistaken
        // for a renewal.
        const auto before = account.generation();
        account.sign_in(email, password);
        // An ASSERT failing here returns only from this helper; the calling test goes on.
        ASSERT_TRUE(process_until([&] { return !account.signing_in(); }));
        ASSERT_TRUE(account.signed_in());
        ASSERT_EQ(account.generation(), before);
    }

    int log_count(const std::string& text) {
        std::lock_guard guard(log_lock);
        int count = 0;
        for (const auto& line : log) {
            // Counts lines that contain `text` at least once, not how often it appears.
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Counts refresh requests since the backend's journal was last cleared.
    std::size_t refreshes() { return backend.requests_to("/api/auth/refresh/").size(); }

    testing::DevBackend backend;
    BackgroundThreads threads;
    std::mutex log_lock;
    std::vector<std::string> log;
    int expired_signals = 0;
};

TEST_F(AccountRenewal, CallsThatMeetARefusalTogetherRenewOnceAndAreRepeated) {
    auto account = signed_in_account(refresh_path);
    backend.expire_tokens();
    // Clearing after the tokens expire makes every later count cover only what these calls cause.
    backend.clear_requests();

    constexpr int callers = 4;
    std::atomic<int> ready{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads_calling;
    for (int index = 0; index < callers; ++index) {
        // Each thread takes its own api and then spins until all four have one, so the four calls
        // start together and meet the refusal at about the same moment.
        threads_calling.emplace_back([&] {
            const backend::BackendApi api = account->api();
            ++ready;
            while (ready < callers) {
                std::this_thread::yield();
            }
            try {
                api.pending_sessions();
                ++answered;
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        });
    }
    for (auto& thread : threads_calling) {
        thread.join();
    }
    EXPECT_EQ(answered, callers);
    EXPECT_EQ(refreshes(), 1u);
    // Each call was refused at most once and then answered with the renewed token.
    int refused = 0;
    // Each refused call is repeated once, so the total is the callers plus the refusals: with 3 of
    // the 4 refused, 7 requests reach this path.
    for (const auto& request : backend.requests_to("/api/sessions/pending_for_host/")) {
        refused += request.at("status").get<int>() == 401 ? 1 : 0;
    }
    EXPECT_GE(refused, 1);
    EXPECT_EQ(backend.requests_to("/api/sessions/pending_for_host/").size(),
              static_cast<std::size_t>(callers + refused));
    EXPECT_FALSE(account->sign_in_expired());

    // The backend lets renewed tokens expire as well: serving goes on across expiries.
    backend.set_access_token_lifetime(1.0);
    // The sleep of 1200 ms is meant to outlast the lifetime just set, so the next call meets an
    // expired renewed token and causes the second refresh.
    std::this_thread::sleep_for(1200ms);
    EXPECT_NO_THROW(account->api().completed_sessions());
    EXPECT_EQ(refreshes(), 2u);
    EXPECT_EQ(log_count("no longer accepts"), 0);
}

TEST_F(AccountRenewal, AnExpiryThatCannotBeRenewedIsToldOnceUntilTheOwnerSignsInAgain) {
    struct Case {
        const char* name;
        const char* path;
        bool refresh_refused;
        std::size_t refreshes;
    };
    // Without a refresh path nothing asks for a refresh; with one that the backend refuses,
    // exactly one refresh is tried for all six calls.
    for (const Case& each :
         {Case{"no refresh path", "", false, 0}, Case{"refresh refused", refresh_path, true, 1}}) {
        SCOPED_TRACE(each.name);
        auto account = signed_in_account(each.path);
        // The counter is a fixture member that lives across both cases, so each case starts it
        // again from 0.
        expired_signals = 0;
        backend.expire_tokens(each.refresh_refused);
        backend.clear_requests();
        // The log accumulates over both cases, so only lines added from here on are counted.
        const int lines_before = log_count("no longer accepts this sign-in");
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_THROW(account->api().pending_sessions(), backend::SignInExpired);
            EXPECT_THROW(account->api().completed_sessions(), backend::SignInExpired);
        }
        EXPECT_TRUE(account->sign_in_expired());
        EXPECT_EQ(refreshes(), each.refreshes);
        EXPECT_EQ(log_count("no longer accepts this sign-in") - lines_before, 1);
        EXPECT_TRUE(process_until([&] { return expired_signals == 1; }));

        // Signing in again clears the expiry; the events processed afterwards must bring no second
        // signal.
        sign_in(*account);
        EXPECT_FALSE(account->sign_in_expired());
        EXPECT_NO_THROW(account->api().pending_sessions());
        QCoreApplication::processEvents();
        EXPECT_EQ(expired_signals, 1);
    }
}

// The owner chose to stay signed in: a refused token is renewed by signing in again with the
// kept credentials, after the refresh token when there is a refresh path; kept credentials the
// backend refuses as well make an expiry like any other.
TEST_F(AccountRenewal, KeptCredentialsSignInAgainWhereTheRefreshTokenCannot) {
    struct Case {
        const char* name;
        const char* path;
        bool refresh_refused;
        const char* kept_password;
        bool renewed;
    };
    // The third case keeps a password the backend refuses, so signing in again fails and the call
    // ends as an expiry.
    for (const Case& each : {Case{"no refresh path", "", false, password, true},
                             Case{"refresh refused", refresh_path, true, password, true},
                             Case{"kept password refused", "", false, "no-longer-this", false}}) {
        SCOPED_TRACE(each.name);
        auto account = signed_in_account(each.path);
        account->keep_credentials(email, each.kept_password);
        expired_signals = 0;
        backend.expire_tokens(each.refresh_refused);
        backend.clear_requests();
        if (each.renewed) {
            EXPECT_NO_THROW(account->api().pending_sessions());
            EXPECT_NO_THROW(account->api().completed_sessions());
        } else {
            EXPECT_THROW(account->api().pending_sessions(), backend::SignInExpired);
        }
        EXPECT_EQ(account->sign_in_expired(), !each.renewed);
        // Whether it succeeds or not, signing in again with the kept credentials makes exactly one
        // login request, even when both calls of a case follow the refusal.
        EXPECT_EQ(backend.requests_to("/api/auth/login/").size(), 1u);
        EXPECT_TRUE(process_until([&] { return expired_signals == (each.renewed ? 0 : 1); }));
    }
    // Signing out forgets them.
    auto account = signed_in_account("");
    account->keep_credentials(email, password);
    account->sign_out();
    EXPECT_FALSE(account->keeps_credentials());
}

TEST_F(AccountRenewal, ARenewalThatGetsNoAnswerIsNoExpiry) {
    auto account = signed_in_account(refresh_path);
    backend.expire_tokens();
    // The renewal gets a 503 instead of new tokens, which is neither a renewal nor a refusal of
    // the sign-in.
    backend.plant_reply("POST", "/api/auth/refresh/", 503, R"({"detail":"down"})", 1);
    try {
        account->api().pending_sessions();
        ADD_FAILURE() << "no failure";
    } catch (const backend::SignInExpired&) {
        ADD_FAILURE() << "told as an expiry";
    } catch (const backend::TokenRefused& refused) {
        EXPECT_EQ(refused.status(), 401);
    }
    EXPECT_FALSE(account->sign_in_expired());
    EXPECT_EQ(log_count("no longer accepts"), 0);
    EXPECT_NO_THROW(account->api().pending_sessions());  // the backend answers again
}

}  // namespace
}  // namespace kestrova
