#pragma once

#include <QObject>
#include <QString>

namespace kestrova::backend {

// The owner's e-mail and password, kept in the operating system's credential store (Windows
// Credential Manager; the Secret Service on Linux) when the owner chose to stay signed in, and
// never anywhere else: no plain-file fallback. Every call returns at once and answers with one
// signal on the thread it was made on, which must run an event loop.
class KeptSignIn : public QObject {
    Q_OBJECT

  public:
    struct Credentials {
        QString email;
        QString password;
    };
    enum class Found { kept, none, no_store };

    // `entry` names the kept sign-in in the store, so that sign-ins at two backends stay apart.
    explicit KeptSignIn(QString entry, QObject* parent = nullptr);

    // Looks the kept sign-in up; it also tells whether a store can be used at all.
    void look_up();
    void keep(const Credentials& credentials);
    void forget();

    // The entry's name in the store for a backend address.
    static QString entry_for(const QString& api_base);
    // The store's service name, under which the entries are found.
    static QString service_name();

  signals:
    // `reason` says why no store can be used (no_store), or why a kept entry could not be read.
    void lookedUp(kestrova::backend::KeptSignIn::Found found,
                  const kestrova::backend::KeptSignIn::Credentials& credentials,
                  const QString& reason);
    void keepFinished(bool kept, const QString& reason);
    void forgetFinished(bool forgotten, const QString& reason);

  private:
    QString entry_;
};

}  // namespace kestrova::backend

Q_DECLARE_METATYPE(kestrova::backend::KeptSignIn::Credentials)
