/*
 * Keeps a JSON file of served sessions (container, host port, relay) so that they can be picked up
 * again after the agent ends. Each change is queued in pending_ and merged onto a fresh read of
 * the file before the whole list is written back. While the file cannot be read or written,
 * changes stay queued for later calls or retry_pending, and entries answers from the last list
 * read plus the queue. Content that does not parse is moved aside, never overwritten.
 */
#include "agent/session_ledger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <stdexcept>

namespace kestrova::agent {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

nlohmann::json to_json(const LedgerEntry& entry) {
    return {{"session_id", entry.session_id}, {"container_id", entry.container_id},
            {"host_port", entry.host_port},   {"relay_host", entry.relay_host},
            {"relay_port", entry.relay_port}, {"relay_user", entry.relay_user},
            {"host_id", entry.host_id}};
}

LedgerEntry from_json(const nlohmann::json& item) {
    LedgerEntry entry;
    entry.session_id = item.at("session_id").get<std::string>();
    entry.container_id = item.at("container_id").get<std::string>();
    entry.host_port = item.at("host_port").get<int>();
    entry.relay_host = item.at("relay_host").get<std::string>();
    entry.relay_port = item.at("relay_port").get<int>();
    entry.relay_user = item.at("relay_user").get<std::string>();
    // host_id is optional and becomes JSON null when absent; the other keys are required, and at
    // throws when one is missing.
    entry.host_id = item.value("host_id", nlohmann::json());
    // A throw here rejects the whole file: read_locked catches it and sets the file aside.
    if (entry.session_id.empty() || entry.container_id.empty()) {
        throw std::runtime_error("an entry without session or container");
    }
    return entry;
}

}  // namespace

std::string default_ledger_path() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(folder).filePath(QStringLiteral("sessions.json")).toStdString();
}

SessionLedger::SessionLedger(std::string path, Log log)
    : path_(path.empty() ? default_ledger_path() : std::move(path)), log_(std::move(log)) {}

std::vector<LedgerEntry> SessionLedger::entries() {
    std::lock_guard lock(mutex_);
    if (auto all = merge_locked()) {
        return *all;
    }
    // Same merge as merge_locked, applied to the last list read: last known {a, b} with queued
    // "remove b" and "record a2 for a" gives {a2}.
    auto known = last_known_;
    for (const auto& change : pending_) {
        std::erase_if(
            known, [&](const LedgerEntry& kept) { return kept.session_id == change.session_id; });
        if (change.recorded) {
            known.push_back(*change.recorded);
        }
    }
    return known;
}

std::optional<std::vector<LedgerEntry>> SessionLedger::read_entries() {
    std::lock_guard lock(mutex_);
    return merge_locked();
}

void SessionLedger::record(const LedgerEntry& entry) {
    std::lock_guard lock(mutex_);
    change_locked(Change{entry, entry.session_id});
}

void SessionLedger::remove(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    change_locked(Change{std::nullopt, session_id});
}

void SessionLedger::retry_pending() {
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) {
        merge_locked();
    }
}

bool SessionLedger::has_pending_changes() {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
}

// Queued before the merge, so the change outlives a failed read or write and a later merge applies
// it.
void SessionLedger::change_locked(Change change) {
    pending_.push_back(std::move(change));
    merge_locked();
}

std::optional<std::vector<LedgerEntry>> SessionLedger::merge_locked() {
    auto all = read_locked();
    if (!all) {
        return std::nullopt;  // nothing is written over entries that could not be read
    }
    // Each change first drops every entry with its session id, so a record replaces an older entry
    // and replaying a change on the next read gives the same list.
    if (!pending_.empty()) {
        bool changed = false;
        for (const auto& change : pending_) {
            const auto removed = std::erase_if(*all, [&](const LedgerEntry& kept) {
                return kept.session_id == change.session_id;
            });
            // When no queued change alters the list (removing a session not in the file, say),
            // nothing is written and the queue is still cleared.
            changed = changed || removed > 0 || change.recorded;
            if (change.recorded) {
                all->push_back(*change.recorded);
            }
        }
        if (changed && !write_locked(*all)) {
            // The merged list is returned, but pending_ and last_known_ stay as they were, so the
            // next merge starts again from the file on disk.
            return all;  // the changes wait for the next try
        }
        pending_.clear();
    }
    last_known_ = *all;
    return all;
}

std::optional<std::vector<LedgerEntry>> SessionLedger::read_locked() {
    QFile file(qt(path_));
    if (!file.exists()) {
        reported_failure_.clear();
        // No file yet is an empty ledger, not a failure.
        return std::vector<LedgerEntry>{};
    }
    if (file.size() > largest_file) {
        const bool moved =
            set_aside_locked("is larger than " + std::to_string(largest_file / 1024 / 1024) +
                             " MiB (" + std::to_string(file.size()) + " bytes) and is not read");
        // Once moved aside, the ledger starts empty; if the move failed, nullopt keeps every write
        // off the file.
        return moved ? std::optional(std::vector<LedgerEntry>{}) : std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        report_unreadable_locked(file.errorString().toStdString());
        return std::nullopt;
    }
    // Bounded even when the file grew after its size was looked at.
    const QByteArray bytes = file.read(largest_file + 1);
    if (file.error() != QFileDevice::NoError) {
        report_unreadable_locked(file.errorString().toStdString());
        return std::nullopt;
    }
    file.close();
    // More than largest_file bytes means the file grew past the limit after its size was checked.
    if (bytes.size() > largest_file) {
        report_unreadable_locked("it grew while it was read");
        return std::nullopt;
    }
    try {
        const auto document = nlohmann::json::parse(bytes.begin(), bytes.end());
        std::vector<LedgerEntry> all;
        // The document must hold a sessions array; at throws otherwise, and the catch below sets
        // the file aside.
        for (const auto& item : document.at("sessions")) {
            all.push_back(from_json(item));
        }
        if (!reported_failure_.empty()) {
            log_("Session ledger " + path_ + " can be read again");
            reported_failure_.clear();
        }
        return all;
    } catch (const std::exception& error) {
        const bool moved =
            set_aside_locked(std::string("could not be read (") + error.what() + ")");
        return moved ? std::optional(std::vector<LedgerEntry>{}) : std::nullopt;
    }
}

// Content that is no ledger is kept for a look by hand, out of the way of the next write. When it
// cannot be moved, it stays where it is (and unread) rather than be lost.
bool SessionLedger::set_aside_locked(const std::string& why) {
    // The copy is named after the ledger, plus ".unreadable-" and the current UTC time down to the
    // millisecond.
    const QString aside =
        qt(path_) + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    if (QFile::rename(qt(path_), aside)) {
        // Clearing the reported reason lets a later read failure be logged even when it repeats an
        // earlier one.
        reported_failure_.clear();
        log_("[WARNING] Session ledger " + path_ + " " + why + "; moved aside to " +
             aside.toStdString());
        return true;
    }
    report_unreadable_locked(why + ", and it cannot be moved aside");
    return false;
}

void SessionLedger::report_unreadable_locked(const std::string& reason) {
    // Logged only when the reason differs from the last one, so a ledger that stays unreadable
    // warns once, not at every call.
    if (reason != reported_failure_) {
        log_("[WARNING] Session ledger " + path_ + " cannot be read now (" + reason +
             "); it is left as it is, and changes are written once it can be read");
    }
    reported_failure_ = reason;
}

bool SessionLedger::write_locked(const std::vector<LedgerEntry>& entries) {
    nlohmann::json document = {{"sessions", nlohmann::json::array()}};
    for (const auto& entry : entries) {
        document["sessions"].push_back(to_json(entry));
    }
    QDir().mkpath(QFileInfo(qt(path_)).absolutePath());
    // QSaveFile writes to a temporary file and commit replaces the ledger only when everything was
    // written, so a failed write leaves the previous file whole.
    QSaveFile file(qt(path_));
    const std::string text = document.dump(2) + "\n";
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        const std::string reason = file.errorString().toStdString();
        if (reason != reported_write_failure_) {
            log_("[WARNING] Session ledger " + path_ + " could not be written (" + reason +
                 "); the changes are written on the next try");
        }
        // As with reads, a write failure is logged once per distinct reason and forgotten after a
        // successful write.
        reported_write_failure_ = reason;
        return false;
    }
    reported_write_failure_.clear();
    return true;
}

}  // namespace kestrova::agent
