// Waiting for the container engine after a start at login, against a stand-in client that
// cannot reach its engine for the first asks.
#include "host/engine_wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/background_threads.h"

using kestrova::host::EngineWait;
using namespace std::chrono_literals;

// Each test writes a script named docker into one temporary folder shared by every test of the
// class. init deletes the ask counter so each test counts from zero, and cleanup waits for the
// background threads so that an ask left over from one test cannot land in the next one's count.
class EngineWaitTest : public QObject {
    Q_OBJECT

  private:
    // A client whose engine answers "info" from its `up_from`-th ask on, counting the asks.
    QString client_up_from(int up_from) {
        // The script keeps its ask count in a file named asks in the same folder. Any command
        // other than info exits 2. Ask n succeeds once n reaches up_from; earlier asks print the
        // daemon message on standard error and exit 1. With up_from 4, asks 1 to 3 fail and ask 4
        // succeeds.
        const QString path = folder_.filePath(QStringLiteral("docker"));
        QFile script(path);
        // An unopenable file yields an empty path, and the EngineWait is then given no client to
        // run.
        if (!script.open(QIODevice::WriteOnly)) {
            return {};
        }
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "count=\"%1/asks\"\n"
                                    "n=$(( $(cat \"$count\" 2>/dev/null || echo 0) + 1 ))\n"
                                    "echo \"$n\" > \"$count\"\n"
                                    "[ \"$1\" = info ] || exit 2\n"
                                    "[ \"$n\" -ge %2 ] && exit 0\n"
                                    "echo 'Cannot connect to the Docker daemon' >&2\n"
                                    "exit 1\n")
                         .arg(folder_.path())
                         .arg(up_from)
                         .toUtf8());
        script.close();
        // Owner read, write and execute, so the script can be run directly by its path.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    int asks() {
        QFile count(folder_.filePath(QStringLiteral("asks")));
        // No counter file yet means no ask has been made, so this reads 0.
        return count.open(QIODevice::ReadOnly) ? count.readAll().trimmed().toInt() : 0;
    }

    EngineWait::Setup setup(const QString& client) {
        // Background work goes through threads_, so cleanup and the cancel test can wait for it to
        // go idle.
        return {[this](std::function<void()> body) { return threads_.start(std::move(body)); },
                20ms, client.toStdString()};
    }

    QTemporaryDir folder_;
    kestrova::BackgroundThreads threads_;

  private slots:
    void init() { QFile::remove(folder_.filePath(QStringLiteral("asks"))); }
    void cleanup() { threads_.wait_idle(10s); }

    void an_engine_that_comes_up_later_is_waited_for_with_one_notice() {
        // Three failed asks, then success: the waiting notice must come once, not once per
        // failure, carry the client's error text, and the client must be asked exactly 4 times.
        EngineWait wait(setup(client_up_from(4)));
        QSignalSpy waiting(&wait, &EngineWait::waiting);
        QSignalSpy up(&wait, &EngineWait::engineUp);
        wait.start();
        QTRY_COMPARE_WITH_TIMEOUT(up.count(), 1, 10000);
        QCOMPARE(waiting.count(), 1);
        QCOMPARE(waiting.at(0).at(0).toString(),
                 QStringLiteral("Cannot connect to the Docker daemon"));
        QCOMPARE(asks(), 4);
        QVERIFY(!wait.waiting_now());
    }

    void an_engine_that_answers_at_once_is_no_wait() {
        EngineWait wait(setup(client_up_from(1)));
        QSignalSpy waiting(&wait, &EngineWait::waiting);
        QSignalSpy up(&wait, &EngineWait::engineUp);
        wait.start();
        QTRY_COMPARE_WITH_TIMEOUT(up.count(), 1, 10000);
        QCOMPARE(waiting.count(), 0);
    }

    void a_cancelled_wait_reports_nothing_more_and_stops_asking() {
        // Up from the 1000th ask, so the engine never comes up here. The test waits for two asks
        // so that repeated asking is under way before the cancel.
        EngineWait wait(setup(client_up_from(1000)));
        QSignalSpy up(&wait, &EngineWait::engineUp);
        wait.start();
        QTRY_VERIFY_WITH_TIMEOUT(asks() >= 2, 10000);
        wait.cancel();
        // Once the threads are idle, a 200 ms pause must add no ask, and no engineUp may arrive
        // after the cancel.
        QVERIFY(threads_.wait_idle(10s));
        const int asked = asks();
        QTest::qWait(200);
        QCOMPARE(asks(), asked);
        QCOMPARE(up.count(), 0);
    }
};

QTEST_GUILESS_MAIN(EngineWaitTest)
#include "engine_wait_test.moc"
