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
    entry.host_id = item.value("host_id", nlohmann::json());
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
    return read_locked();
}

void SessionLedger::record(const LedgerEntry& entry) {
    std::lock_guard lock(mutex_);
    auto all = read_locked();
    std::erase_if(all,
                  [&](const LedgerEntry& kept) { return kept.session_id == entry.session_id; });
    all.push_back(entry);
    write_locked(all);
}

void SessionLedger::remove(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    auto all = read_locked();
    const auto removed =
        std::erase_if(all, [&](const LedgerEntry& kept) { return kept.session_id == session_id; });
    if (removed > 0) {
        write_locked(all);
    }
}

std::vector<LedgerEntry> SessionLedger::read_locked() {
    QFile file(qt(path_));
    if (!file.exists()) {
        return {};
    }
    std::string reason;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            const auto document = nlohmann::json::parse(bytes.begin(), bytes.end());
            std::vector<LedgerEntry> all;
            for (const auto& item : document.at("sessions")) {
                all.push_back(from_json(item));
            }
            return all;
        } catch (const std::exception& error) {
            reason = error.what();
        }
    } else {
        reason = file.errorString().toStdString();
    }
    // Kept for a look by hand, out of the way of the next write.
    const QString aside =
        qt(path_) + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    const bool moved = QFile::rename(qt(path_), aside);
    log_("[WARNING] Session ledger " + path_ + " could not be read (" + reason + "); " +
         (moved ? "moved aside to " + aside.toStdString() : std::string("removed")));
    if (!moved) {
        QFile::remove(qt(path_));
    }
    return {};
}

void SessionLedger::write_locked(const std::vector<LedgerEntry>& entries) {
    nlohmann::json document = {{"sessions", nlohmann::json::array()}};
    for (const auto& entry : entries) {
        document["sessions"].push_back(to_json(entry));
    }
    QDir().mkpath(QFileInfo(qt(path_)).absolutePath());
    QSaveFile file(qt(path_));
    const std::string text = document.dump(2) + "\n";
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        log_("[WARNING] Session ledger " + path_ +
             " could not be written: " + file.errorString().toStdString());
    }
}

}  // namespace kestrova::agent
