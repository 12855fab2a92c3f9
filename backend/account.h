#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backend/backend_api.h"
#include "core/background_threads.h"

namespace kestrova::backend {

// The owner's account at the backend: sign-in (with the host profile and the GPU list), the
// tokens and host id it yields, and sign-out. Methods return at once; the calls run on a thread
// of their own and their results arrive as signals on the account's thread. A result of a
// sign-in that began before a sign-out is dropped.
class Account : public QObject {
    Q_OBJECT

  public:
    struct Setup {
        std::string api_base;
        std::function<void(const std::string&)> log;
        ThreadStarter start_thread;
    };

    explicit Account(Setup setup, QObject* parent = nullptr);

    // Starts signing in with the trimmed e-mail and password; both must be non-empty.
    void sign_in(const std::string& email, const std::string& password);
    // Forgets the tokens and the host id; a sign-in under way is dropped when it answers.
    void sign_out();

    bool signed_in() const;
    bool signing_in() const { return signing_in_; }
    // Which sign-in the account is in; a flow started in an earlier one applies no result.
    std::uint64_t generation() const { return generation_; }

    // The backend calls as this account makes them: each copies the token and host id at the
    // moment it is built. Valid while the account lives.
    BackendApi api() { return BackendApi(setup_.api_base, lock_, token_, host_id_); }

    // Reads the GPU list through `api` on the caller's thread and returns the panel's text,
    // logging what it found; nothing when the list could not be read.
    std::optional<std::string> read_gpu_panel(const BackendApi& api) const;

    static std::string trimmed(const std::string& text);

    std::string token_copy() const;
    nlohmann::json host_id_copy() const;
    bool holds_refresh_token() const;
    // Tests: a signed-in state without a backend to sign in at.
    void set_credentials_for_testing(const std::string& token, const nlohmann::json& host_id);

  signals:
    void signedIn();
    void signInFailed(const QString& reason);
    void gpuPanelChanged(const QString& text);

  private:
    struct Credentials {
        std::string token;
        std::string refresh_token;
        nlohmann::json host_id;
    };
    // The sign-in's calls, on its own thread; throws when sign-in itself failed.
    std::pair<Credentials, std::optional<std::string>> sign_in_blocking(
        const std::string& email, const std::string& password) const;
    // The host profile's id; null when there is none or it could not be read (logged).
    nlohmann::json read_host_id(const BackendApi& api) const;
    void log(const std::string& message) const { setup_.log(message); }

    Setup setup_;
    mutable std::mutex lock_;  // guards the token, the refresh token and the host id
    std::string token_;
    std::string refresh_token_;  // held while signed in, never sent
    nlohmann::json host_id_;
    std::uint64_t generation_ = 0;  // account's thread only
    bool signing_in_ = false;       // account's thread only
};

}  // namespace kestrova::backend
