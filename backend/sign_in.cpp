/*
 * Sign-in, host lookup, GPU loading and sign-out for AgentGUI. _login checks the entered fields,
 * asks the backend for tokens and stores them under registry_lock. It then chains to
 * _get_host_info, which stores the host id and chains to _load_gpu_info. Each later step logs its
 * own failure and returns without undoing the earlier steps. _logout stops the agent first, then
 * clears the same locked state and resets the buttons.
 */
#include <QPushButton>
#include <QString>
#include <QTreeWidget>
#include <exception>
#include <stdexcept>

#include "app/agent_gui.h"
#include "app/dialogs.h"
#include "app/sized_views.h"
#include "backend/controller_backend.h"
#include "backend/gpu_panel.h"
#include "backend/json_rules.h"

namespace kestrova {
namespace {

std::string trimmed(const std::string& text) {
    // Trims through QString, so Unicode whitespace is removed, not only ASCII spaces.
    return QString::fromStdString(text).trimmed().toStdString();
}

// `access` and `refresh` as text; an absent or empty value gives empty text.
std::string token_field(const nlohmann::json& response, const char* name) {
    // find on a non-object returns end(), but _login calls this only after checking that the
    // response is an object.
    const auto found = response.find(name);
    if (found == response.end() || json_rules::is_empty_value(*found)) {
        return {};
    }
    return json_rules::plain_text(*found);
}

}  // namespace

void AgentGUI::_login() {
    const std::string email = trimmed(email_var.get());
    const std::string password = trimmed(password_var.get());
    // Both fields are trimmed first, so a password of spaces alone is refused, and the password
    // sent loses its leading and trailing spaces.
    if (email.empty() || password.empty()) {
        dialogs::show_error(root.get(), "Error", "Please enter both email and password");
        return;
    }

    _log("Logging in as " + email + "...");
    progress_var.set("Logging in...");
    try {
        const nlohmann::json response = backend_of(*this).sign_in(email, password);
        if (!response.is_object()) {
            throw std::runtime_error("Sign-in response is not a JSON object");
        }
        const std::string access = token_field(response, "access");
        {
            // The tokens are stored before the empty-access check, so a response without access
            // still overwrites any earlier token with empty text.
            std::lock_guard lock(registry_lock);
            token = access;
            refresh_token = token_field(response, "refresh");
        }
        if (access.empty()) {
            throw std::runtime_error("No access token in response");
        }
        _log("[SUCCESS] Login successful");
        // Runs synchronously before the post-login controls are enabled; any failure inside it is
        // only logged and does not stop the sign-in.
        _get_host_info();
        _enable_post_login();
    } catch (const std::exception& error) {
        const std::string text = error.what();
        _log("[ERROR] Login failed: " + text);
        dialogs::show_error(root.get(), "Login Failed", "Login failed: " + text);
        // Only once the owner has closed the box.
        progress_var.set("Login failed");
    }
}

void AgentGUI::_get_host_info() {
    try {
        const nlohmann::json profile = backend_of(*this).host_profile();
        // An absent or empty id ends here with only a warning; host_id keeps its earlier value and
        // no GPU is loaded.
        if (!json_rules::is_set(profile, "id")) {
            _log("[WARNING] No host profile found for this user");
            return;
        }
        // Copied out before taking the lock, so the locked section only assigns.
        const nlohmann::json id = profile.at("id");
        {
            std::lock_guard lock(registry_lock);
            host_id = id;
        }
        _log("[SUCCESS] Host ID: " + json_rules::plain_text(id));
        _load_gpu_info();
    } catch (const std::exception& error) {
        _log(std::string("[ERROR] Failed to get host info: ") + error.what());
    }
}

void AgentGUI::_load_gpu_info() {
    try {
        const nlohmann::json gpus = backend_of(*this).gpu_list();
        // A null response also counts as empty. Only the first GPU in the list is ever shown.
        if (gpus.empty()) {
            gpu_info_text->setPlainText(QString::fromUtf8(gpu_panel::no_gpu_text));
            _log("[WARNING] No GPU registered");
            return;
        }
        const nlohmann::json& first = gpus.at(0);
        const std::string text = gpu_panel::registered_gpu_text(first);
        gpu_info_text->setPlainText(QString::fromStdString(text));
        // at throws if the first record has no gpu_name; the catch then logs a failure after the
        // panel text has already been set.
        _log("[SUCCESS] GPU loaded: " + json_rules::plain_text(first.at("gpu_name")));
    } catch (const std::exception& error) {
        _log(std::string("[ERROR] Failed to load GPU info: ") + error.what());
    }
}

void AgentGUI::_logout() {
    // Stopping comes first, while the token and host id are still set.
    _stop_agent();
    {
        std::lock_guard lock(registry_lock);
        token.clear();
        refresh_token.clear();
        // host_id goes back to JSON null, the value that registration writes when the owner has no
        // host profile.
        host_id = nullptr;
    }
    // Only login is left enabled; detect, register and both agent buttons wait for the next
    // successful sign-in.
    login_button->setEnabled(true);
    logout_button->setEnabled(false);
    detect_gpu_button->setEnabled(false);
    register_gpu_button->setEnabled(false);
    start_agent_button->setEnabled(false);
    stop_agent_button->setEnabled(false);
    gpu_info_text->clear();
    session_tree->clear();
    _log("[SUCCESS] Logged out");
    progress_var.set("Logged out");
}

}  // namespace kestrova
