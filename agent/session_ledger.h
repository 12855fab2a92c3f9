#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrova::agent {

// What it takes to serve a session again after the program restarts: its container, the port
// the container is published on and its relay. The session password is never kept.
struct LedgerEntry {
    std::string session_id;
    std::string container_id;
    int host_port = 0;
    std::string relay_host;
    int relay_port = 0;
    std::string relay_user;
    nlohmann::json host_id;  // the host profile that served it

    bool operator==(const LedgerEntry&) const = default;
};

// The sessions this machine serves, kept in a small JSON file so that a restarted agent can pick
// them up. Every change rewrites the file atomically. Safe to use from several threads.
class SessionLedger {
  public:
    using Log = std::function<void(const std::string&)>;

    // `path` empty: "sessions.json" in the user's application data folder.
    SessionLedger(std::string path, Log log);

    const std::string& path() const { return path_; }

    // Every entry; a file that cannot be read is moved aside with a warning, and counts as empty.
    std::vector<LedgerEntry> entries();
    // Records the session, replacing an entry of the same id.
    void record(const LedgerEntry& entry);
    void remove(const std::string& session_id);

  private:
    std::vector<LedgerEntry> read_locked();
    void write_locked(const std::vector<LedgerEntry>& entries);

    std::string path_;
    Log log_;
    std::mutex mutex_;
};

// The default place of the ledger.
std::string default_ledger_path();

}  // namespace kestrova::agent
