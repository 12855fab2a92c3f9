// The kept sign-in against the real credential store of the system it runs on: the Secret
// Service (GNOME Keyring on a private bus) on Linux, the Credential Manager on Windows.
// With KESTROVA_EXPECT_NO_STORE set, only the case with no store at all runs (no session bus).
// With KESTROVA_LEAVE_KEPT set to "entry=password", that password is left kept under that entry
// at the end, so that a script can look for it on disk afterwards.
#include "backend/kept_sign_in.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#ifdef Q_OS_WIN
#include <windows.h>
// wincred.h needs the types windows.h defines.
#include <wincred.h>
#endif

using kestrova::backend::KeptSignIn;
using Credentials = KeptSignIn::Credentials;
using Found = KeptSignIn::Found;

namespace {

// Long enough for a store that answers; a store that hangs fails the wait.
constexpr int answer_ms = 20000;

struct LookUp {
    Found found;
    Credentials credentials;
    QString reason;
};

LookUp look_up(KeptSignIn& kept) {
    QSignalSpy spy(&kept, &KeptSignIn::lookedUp);
    kept.look_up();
    if (!spy.wait(answer_ms) || spy.count() != 1) {
        qFatal("no single answer to look_up");
    }
    const QList<QVariant> answer = spy.takeFirst();
    return {answer.at(0).value<Found>(), answer.at(1).value<Credentials>(),
            answer.at(2).toString()};
}

bool keep(KeptSignIn& kept, const Credentials& credentials) {
    QSignalSpy spy(&kept, &KeptSignIn::keepFinished);
    kept.keep(credentials);
    if (!spy.wait(answer_ms) || spy.count() != 1) {
        return false;
    }
    const QList<QVariant> answer = spy.takeFirst();
    if (!answer.at(0).toBool()) {
        qWarning("keep failed: %s", qPrintable(answer.at(1).toString()));
    }
    return answer.at(0).toBool();
}

bool forget(KeptSignIn& kept) {
    QSignalSpy spy(&kept, &KeptSignIn::forgetFinished);
    kept.forget();
    if (!spy.wait(answer_ms) || spy.count() != 1) {
        return false;
    }
    const QList<QVariant> answer = spy.takeFirst();
    if (!answer.at(0).toBool()) {
        qWarning("forget failed: %s", qPrintable(answer.at(1).toString()));
    }
    return answer.at(0).toBool();
}

// A backend address no other run shares, so that a store kept across runs starts empty here.
QString fresh_backend() {
    return QStringLiteral("http://127.0.0.1:8080/api/") +
           QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Whether the Credential Manager itself holds a generic credential under this entry.
bool in_credential_manager([[maybe_unused]] const QString& entry) {
#ifdef Q_OS_WIN
    const std::wstring target = entry.toStdWString();
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        if (GetLastError() != ERROR_NOT_FOUND) {
            qFatal("CredReadW failed with %lu", GetLastError());
        }
        return false;
    }
    CredFree(credential);
    return true;
#else
    return false;
#endif
}

}  // namespace

class KeptSignInTest : public QObject {
    Q_OBJECT

  private slots:
    void round_trip_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QStringLiteral("owner@example.test")
                               << QStringLiteral("correct horse battery staple");
        QTest::newRow("non-ASCII")
            << QStringLiteral("jürgen.ødegård@exämple.test") << QStringLiteral("пароль-密码-ü-🔑");
        QTest::newRow("quotes and backslashes")
            << QStringLiteral("o'brien@example.test") << QStringLiteral("a\"b'c\\d\\\\e\\\"f}{:,");
    }

    // Nothing kept, then kept, overwritten, forgotten, and forgotten again.
    void round_trip() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        const QString entry = KeptSignIn::entry_for(fresh_backend());
        KeptSignIn kept(entry);

        const LookUp before = look_up(kept);
        QCOMPARE(before.found, Found::none);
        QVERIFY(!in_credential_manager(entry));

        QVERIFY(keep(kept, {email, password}));
        LookUp after = look_up(kept);
        QCOMPARE(after.found, Found::kept);
        QCOMPARE(after.credentials.email, email);
        QCOMPARE(after.credentials.password, password);
#ifdef Q_OS_WIN
        QVERIFY(in_credential_manager(entry));
#endif

        // A second copy of the same entry, as after a restart of the program, reads the same.
        KeptSignIn same_entry(entry);
        QCOMPARE(look_up(same_entry).credentials.password, password);

        const Credentials other{QStringLiteral("second@example.test"), password + u'2'};
        QVERIFY(keep(kept, other));
        after = look_up(same_entry);
        QCOMPARE(after.found, Found::kept);
        QCOMPARE(after.credentials.email, other.email);
        QCOMPARE(after.credentials.password, other.password);

        QVERIFY(forget(kept));
        QCOMPARE(look_up(kept).found, Found::none);
        QVERIFY(!in_credential_manager(entry));
        QVERIFY(forget(kept));
        QCOMPARE(look_up(same_entry).found, Found::none);
    }

    // Sign-ins at two backends are two entries: keeping or forgetting one leaves the other.
    void entries_stay_apart() {
        const QString first_entry = KeptSignIn::entry_for(fresh_backend());
        const QString second_entry = KeptSignIn::entry_for(fresh_backend());
        QVERIFY(first_entry != second_entry);
        KeptSignIn first(first_entry);
        KeptSignIn second(second_entry);
        const Credentials at_first{QStringLiteral("a@example.test"), QStringLiteral("first")};
        const Credentials at_second{QStringLiteral("b@example.test"), QStringLiteral("second")};

        QVERIFY(keep(first, at_first));
        QCOMPARE(look_up(second).found, Found::none);
        QVERIFY(keep(second, at_second));
        QCOMPARE(look_up(first).credentials.email, at_first.email);
        QCOMPARE(look_up(first).credentials.password, at_first.password);
        QCOMPARE(look_up(second).credentials.email, at_second.email);
        QCOMPARE(look_up(second).credentials.password, at_second.password);

        QVERIFY(forget(first));
        QCOMPARE(look_up(first).found, Found::none);
        const LookUp left = look_up(second);
        QCOMPARE(left.found, Found::kept);
        QCOMPARE(left.credentials.password, at_second.password);
        QVERIFY(forget(second));
    }

    void cleanupTestCase() {
        const QString leave = qEnvironmentVariable("KESTROVA_LEAVE_KEPT");
        const qsizetype split = leave.indexOf(u'=');
        if (split <= 0) {
            return;
        }
        KeptSignIn kept(leave.left(split));
        QVERIFY(keep(kept, {QStringLiteral("left@example.test"), leave.mid(split + 1)}));
        QCOMPARE(look_up(kept).found, Found::kept);
#ifdef Q_OS_WIN
        QVERIFY(in_credential_manager(leave.left(split)));
#endif
    }
};

// No session bus, hence no Secret Service: the store says so at once, with a reason, and
// keeping fails rather than falling back to a file.
class NoStoreTest : public QObject {
    Q_OBJECT

  private slots:
    void no_store_without_session_bus() {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR"}) {
            QVERIFY2(qEnvironmentVariableIsEmpty(name), name);
        }
        KeptSignIn kept(KeptSignIn::entry_for(fresh_backend()));
        const LookUp found = look_up(kept);
        QCOMPARE(found.found, Found::no_store);
        QVERIFY(!found.reason.isEmpty());
        QVERIFY(!keep(kept, {QStringLiteral("owner@example.test"), QStringLiteral("secret")}));
        QCOMPARE(look_up(kept).found, Found::no_store);
    }
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("KESTROVA_EXPECT_NO_STORE")) {
        NoStoreTest test;
        return QTest::qExec(&test, argc, argv);
    }
    KeptSignInTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "kept_sign_in_test.moc"
