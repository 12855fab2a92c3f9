// One running copy of the program per user: the real program started again hands over to the
// running copy and ends, the lock of a killed copy is taken over, and users do not block each
// other. And the window that a later start asks for comes back even when minimised.
#include "core/single_copy.h"

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "app/agent_gui.h"
#include "tests/app/quiet_options.h"

namespace {

// The program with a home of its own (its data, settings and cache under it), offscreen.
class ProgramCopy {
  public:
    explicit ProgramCopy(const QString& home) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(KESTROVA_AGENT_PATH));
        process.start();
    }
    ~ProgramCopy() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    QProcess process;
};

QString data_folder(const QString& home) {
    return home + QStringLiteral("/data/kestrova-agent");
}

// The process id in the first line of the user's lock file, or 0.
qint64 lock_holder(const QString& home) {
    QFile lock(data_folder(home) + QStringLiteral("/kestrova-agent.lock"));
    if (!lock.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return lock.readLine().trimmed().toLongLong();
}

bool request_waiting(const QString& home) {
    return QFile::exists(data_folder(home) + QStringLiteral("/show-window.request"));
}

}  // namespace

class SingleCopyTest : public QObject {
    Q_OBJECT

  private slots:
    void a_second_start_hands_over_and_a_killed_copys_lock_is_taken_over() {
        QTemporaryDir homes;
        QVERIFY(homes.isValid());
        const QString owner = homes.filePath(QStringLiteral("owner"));
        const QString other_user = homes.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(owner) && QDir().mkpath(other_user));

        auto first = std::make_unique<ProgramCopy>(owner);
        QVERIFY(first->process.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(lock_holder(owner), first->process.processId(), 30000);

        // Held still, the first copy cannot take the request, which shows that one was left.
        ::kill(static_cast<pid_t>(first->process.processId()), SIGSTOP);
        ProgramCopy second(owner);
        // A hang guard: the second copy opens no window and ends at once.
        QVERIFY2(second.process.waitForFinished(30000), "the second copy did not end");
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 0);
        QVERIFY(second.process.readAllStandardOutput().contains("already running"));
        QVERIFY(request_waiting(owner));
        ::kill(static_cast<pid_t>(first->process.processId()), SIGCONT);
        QTRY_VERIFY_WITH_TIMEOUT(!request_waiting(owner), 10000);
        QCOMPARE(first->process.state(), QProcess::Running);
        QCOMPARE(lock_holder(owner), first->process.processId());

        // Another user (another home) runs a copy of their own meanwhile.
        ProgramCopy other(other_user);
        QTRY_COMPARE_WITH_TIMEOUT(lock_holder(other_user), other.process.processId(), 30000);

        // A copy that crashed leaves its lock behind; the next start takes it over.
        const qint64 crashed = first->process.processId();
        first->process.kill();
        QVERIFY(first->process.waitForFinished(10000));
        QCOMPARE(lock_holder(owner), crashed);
        ProgramCopy after_crash(owner);
        QTRY_COMPARE_WITH_TIMEOUT(lock_holder(owner), after_crash.process.processId(), 30000);
        QCOMPARE(after_crash.process.state(), QProcess::Running);
        QCOMPARE(other.process.state(), QProcess::Running);
    }

    // Process ids come round again (after a reboot, and at once under Wine, whose services start
    // afresh): a lock left with the id this copy now has names no other running copy.
    void a_left_lock_that_names_this_copys_own_process_is_taken_over() {
        QTemporaryDir folder;
        {
            QFile left(QDir(folder.path()).filePath(QStringLiteral("kestrova-agent.lock")));
            QVERIFY(left.open(QIODevice::WriteOnly));
            left.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                       QCoreApplication::applicationName().toUtf8() + '\n' +
                       QSysInfo::machineHostName().toUtf8() + '\n');
        }
        kestrova::SingleCopy copy(folder.path());
        QCOMPARE(copy.claim(), kestrova::SingleCopy::Claim::first_copy);
    }

    void the_asked_for_window_comes_back_from_the_task_bar() {
        kestrova::AgentGUI gui(kestrova::testing::quiet_options());
        gui.window()->showMinimized();
        QVERIFY(gui.window()->isMinimized());
        while (gui.log().take()) {
        }
        gui.bring_to_front();
        QVERIFY(!gui.window()->isMinimized());
        QVERIFY(gui.window()->isVisible());
        const auto line = gui.log().take();
        QVERIFY(line && line->find("started again") != std::string::npos);
    }
};

QTEST_MAIN(SingleCopyTest)
#include "single_copy_test.moc"
