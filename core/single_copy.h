#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <optional>

class QFileSystemWatcher;

namespace kestrova {

// Keeps the program to one running copy per user: two copies would provision the same sessions
// and remove each other's containers. The first copy holds a lock file in the user's data folder
// for as long as it runs; the lock of a copy that crashed is taken over (its process is gone). A
// later copy leaves a request file beside the lock, which the running copy takes and reports.
class SingleCopy : public QObject {
    Q_OBJECT

  public:
    enum class Claim {
        first_copy,         // this copy holds the lock and watches for requests
        another_copy_runs,  // another copy holds it
        unavailable,        // the lock cannot be written here; whether another copy runs is unknown
    };

    // `folder` holds the lock and the request; it is created when missing.
    explicit SingleCopy(QString folder = default_folder(), QObject* parent = nullptr);
    ~SingleCopy() override;
    SingleCopy(const SingleCopy&) = delete;
    SingleCopy& operator=(const SingleCopy&) = delete;

    // The user's local data folder of the program, where the session ledger lives as well.
    static QString default_folder();

    Claim claim();
    // Why the last claim was unavailable.
    QString error_text() const { return error_text_; }
    // The process id written into the lock by the copy that holds it; unset when unreadable.
    std::optional<long long> holder_process_id() const;
    // Asks the running copy to show its window; false when the request cannot be written.
    bool request_show();

    QString lock_path() const;
    QString request_path() const;

  signals:
    // The running copy: a later start asked for the window.
    void show_requested();

  private:
    void take_request();

    QString folder_;
    QLockFile lock_;
    QFileSystemWatcher* watcher_ = nullptr;
    QString error_text_;
};

}  // namespace kestrova
