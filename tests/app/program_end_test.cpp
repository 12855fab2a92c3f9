// Closing the window ends the program at once, with status 0, while background threads sleep,
// wait on a child process or keep logging.
#include <QProcess>
#include <QTest>

class ProgramEndTest : public QObject {
    Q_OBJECT

  private slots:
    void closing_with_busy_threads_exits_promptly_with_status_zero() {
        QProcess program;
        program.setProgram(QStringLiteral(CLOSE_WHILE_BUSY_PATH));
        program.start();
        QVERIFY(program.waitForStarted());
        // A hang guard, not a speed target: the busy threads would hold the program for minutes.
        QVERIFY2(program.waitForFinished(30000), "the program did not end after its window closed");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!program.readAllStandardError().contains("terminate called"));
    }
};

QTEST_MAIN(ProgramEndTest)
#include "program_end_test.moc"
