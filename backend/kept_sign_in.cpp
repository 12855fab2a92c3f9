#include "backend/kept_sign_in.h"

#include <qt6keychain/keychain.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

namespace kestrova::backend {
namespace {

// The job answers once and then deletes itself. It has no parent: the store may answer after
// the asker has gone, and the job must still be there to take that answer. No job ever falls
// back to a plain file.
template <typename JobType>
JobType* new_job(const QString& entry) {
    auto* job = new JobType(KeptSignIn::service_name());
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(entry);
    return job;
}

QString stored_text(const KeptSignIn::Credentials& credentials) {
    const QJsonObject object{{QStringLiteral("email"), credentials.email},
                             {QStringLiteral("password"), credentials.password}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<KeptSignIn::Credentials> read_stored_text(const QString& text) {
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    KeptSignIn::Credentials credentials{object.value(QStringLiteral("email")).toString(),
                                        object.value(QStringLiteral("password")).toString()};
    if (credentials.email.isEmpty() || credentials.password.isEmpty()) {
        return std::nullopt;
    }
    return credentials;
}

}  // namespace

KeptSignIn::KeptSignIn(QString entry, QObject* parent) : QObject(parent), entry_(std::move(entry)) {
    qRegisterMetaType<Credentials>();
    qRegisterMetaType<Found>();
}

QString KeptSignIn::service_name() {
    return QStringLiteral("Kestrova Compute Agent");
}

// The program's name leads: Windows' store names an entry by its key alone, and the owner should
// know whose entry it is.
QString KeptSignIn::entry_for(const QString& api_base) {
    return service_name() + QStringLiteral(" sign-in at ") + api_base;
}

void KeptSignIn::look_up() {
    auto* job = new_job<QKeychain::ReadPasswordJob>(entry_);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        if (job->error() == QKeychain::EntryNotFound) {
            emit lookedUp(Found::none, {}, {});
        } else if (job->error() != QKeychain::NoError) {
            emit lookedUp(Found::no_store, {}, job->errorString());
        } else if (const auto credentials = read_stored_text(job->textData())) {
            emit lookedUp(Found::kept, *credentials, {});
        } else {
            emit lookedUp(Found::none, {}, QStringLiteral("the kept sign-in could not be read"));
        }
    });
    job->start();
}

void KeptSignIn::keep(const Credentials& credentials) {
    auto* job = new_job<QKeychain::WritePasswordJob>(entry_);
    job->setTextData(stored_text(credentials));
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        emit keepFinished(job->error() == QKeychain::NoError, job->errorString());
    });
    job->start();
}

void KeptSignIn::forget() {
    auto* job = new_job<QKeychain::DeletePasswordJob>(entry_);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        // Nothing kept is as good as forgotten.
        const bool gone =
            job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
        emit forgetFinished(gone, gone ? QString() : job->errorString());
    });
    job->start();
}

}  // namespace kestrova::backend
