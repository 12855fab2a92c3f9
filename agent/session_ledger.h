#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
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
//
// Only content that is not a ledger (or a file larger than `largest_file`) is moved aside. A file
// that cannot be read right now (permissions, a lock held by another program) is left as it is,
// and nothing is written over it: changes wait in memory and are written, merged with what the
// file holds, by the first later call that can read it.
class SessionLedger {
  public:
    using Log = std::function<void(const std::string&)>;

    static constexpr long long largest_file = 1024 * 1024;

    // `path` empty: "sessions.json" in the user's application data folder.
    SessionLedger(std::string path, Log log);

    const std::string& path() const { return path_; }

    // Every entry, waiting changes included. While the file cannot be read, the entries last
    // read (none before the first read) with the waiting changes.
    std::vector<LedgerEntry> entries();
    // The entries of the file with the waiting changes; unset while the file cannot be read.
    std::optional<std::vector<LedgerEntry>> read_entries();
    // Records the session, replacing an entry of the same id.
    void record(const LedgerEntry& entry);
    void remove(const std::string& session_id);
    // Writes waiting changes when the file can be read again; nothing to do otherwise.
    void retry_pending();
    bool has_pending_changes();

  private:
    struct Change {
        std::optional<LedgerEntry> recorded;  // unset: `session_id` is removed
        std::string session_id;
    };

    void change_locked(Change change);
    // Reads the file, applies the waiting changes and writes the result when there were any.
    std::optional<std::vector<LedgerEntry>> merge_locked();
    std::optional<std::vector<LedgerEntry>> read_locked();
    // True when the file was moved aside.
    bool set_aside_locked(const std::string& why);
    bool write_locked(const std::vector<LedgerEntry>& entries);
    void report_unreadable_locked(const std::string& reason);

    std::string path_;
    Log log_;
    std::mutex mutex_;
    std::vector<Change> pending_;          // guarded by mutex_
    std::vector<LedgerEntry> last_known_;  // guarded by mutex_
    // Guarded by mutex_: each failure is reported once, until the next success.
    std::string reported_failure_;
    std::string reported_write_failure_;
};

// The default place of the ledger.
std::string default_ledger_path();

}  // namespace kestrova::agent
