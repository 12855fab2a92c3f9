#include "core/single_copy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QStandardPaths>

namespace kestrova {
namespace {

QString lock_file_in(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("kestrova-agent.lock"));
}

}  // namespace

SingleCopy::SingleCopy(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), lock_(lock_file_in(folder_)) {
    // A copy that runs for days is no stale copy: only a holder whose process is gone is.
    lock_.setStaleLockTime(0);
}

SingleCopy::~SingleCopy() = default;

QString SingleCopy::default_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString SingleCopy::lock_path() const {
    return lock_file_in(folder_);
}

QString SingleCopy::request_path() const {
    return QDir(folder_).filePath(QStringLiteral("show-window.request"));
}

SingleCopy::Claim SingleCopy::claim() {
    error_text_.clear();
    if (folder_.isEmpty() || !QDir().mkpath(folder_)) {
        error_text_ = QStringLiteral("the folder \"%1\" cannot be created").arg(folder_);
        return Claim::unavailable;
    }
    bool locked = lock_.tryLock(0);
    // Process ids come round again (after a reboot; under Wine whenever its services start
    // afresh): a lock left with this copy's own id names no other running copy.
    if (!locked && lock_.error() == QLockFile::LockFailedError &&
        holder_process_id() == QCoreApplication::applicationPid() && lock_.removeStaleLockFile()) {
        locked = lock_.tryLock(0);
    }
    if (!locked) {
        if (lock_.error() == QLockFile::LockFailedError) {
            return Claim::another_copy_runs;
        }
        error_text_ = QStringLiteral("the lock file \"%1\" cannot be written").arg(lock_path());
        return Claim::unavailable;
    }
    // A request file is written whole under a new name and renamed into place, which a folder
    // watch reports on every system.
    watcher_ = new QFileSystemWatcher(this);
    watcher_->addPath(folder_);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &SingleCopy::take_request);
    // Left over from an earlier run, or made while this copy was starting: its window is about
    // to be shown anyway.
    QFile::remove(request_path());
    return Claim::first_copy;
}

std::optional<long long> SingleCopy::holder_process_id() const {
    qint64 process_id = 0;
    QString host;
    QString application;
    if (!lock_.getLockInfo(&process_id, &host, &application) || process_id <= 0) {
        return std::nullopt;
    }
    return process_id;
}

bool SingleCopy::request_show() {
    QSaveFile file(request_path());
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QByteArray::number(QCoreApplication::applicationPid()));
    return file.commit();
}

void SingleCopy::take_request() {
    if (QFile::exists(request_path()) && QFile::remove(request_path())) {
        emit show_requested();
    }
}

}  // namespace kestrova
