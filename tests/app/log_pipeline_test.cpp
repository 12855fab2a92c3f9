// The log pipeline: line format, the drain's 20-line passes, auto-scroll, trimming, Clear Logs,
// a failing pass, and console printing turned into log lines.
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "app/agent_gui.h"
#include "app/sized_views.h"
#include "core/console_print.h"
#include "tests/app/quiet_options.h"
#include "tests/support/window_controls.h"

using kestrova::AgentGUI;
using kestrova::testing::quiet_options;

namespace {

// Lines of the view's text, each without its line feed (the text ends with one).
QStringList view_lines(const AgentGUI& gui) {
    // Returns the log view's plain text split into lines. The text ends with a line feed, so it is
    // chopped first; without that, "a\nb\n" would split into three items, the last one empty. An
    // empty view gives an empty list, because splitting an empty QString yields one empty item.
    QString text = kestrova::testing::control<kestrova::TextView>(gui, "log_text")->toPlainText();
    if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QString message_of(const QString& line) {
    return line.mid(QStringLiteral("[00:00:00] ").size());
}

// Writes "old 1" to "old N", each ending with a line feed, straight into the view without going
// through the queue. A case can then start from a known line count.
void fill_view(AgentGUI& gui, int lines) {
    QString text;
    for (int i = 1; i <= lines; ++i) {
        text += QStringLiteral("old %1\n").arg(i);
    }
    kestrova::testing::control<kestrova::TextView>(gui, "log_text")->setPlainText(text);
}

}  // namespace

// Each slot runs between init and cleanup, so every case gets its own controller and gui is never
// null inside a case.
class LogPipelineTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        gui = std::make_unique<AgentGUI>(quiet_options());
        // Drain what start-up queued so every case starts from an empty view and queue.
        while (gui->log().take()) {
        }
        kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->clear();
    }
    // Resetting here ends each case's controller, and with it the drain timer, before the next
    // init builds a new one.
    void cleanup() { gui.reset(); }

    // The prefix is three two-digit fields, so the pattern needs no knowledge of the current time.
    void a_line_is_timestamped_and_ends_with_one_line_feed() {
        const std::string line = kestrova::format_log_line("[SUCCESS] Login successful");
        const QRegularExpression shape(
            QStringLiteral(R"(^\[\d\d:\d\d:\d\d\] \[SUCCESS\] Login successful\n$)"));
        QVERIFY2(shape.match(QString::fromStdString(line)).hasMatch(), line.c_str());
        // A message with an inner line feed keeps it. "a\nb" therefore gives two line feeds: the
        // inner one and the one appended at the end.
        QCOMPARE(QString::fromStdString(kestrova::format_log_line("a\nb")).count(QLatin1Char('\n')),
                 2);
    }

    void a_pass_shows_at_most_twenty_lines() {
        for (int i = 1; i <= 25; ++i) {
            gui->write_log("line " + std::to_string(i));
        }
        gui->drain_log_now();
        QStringList lines = view_lines(*gui);
        QCOMPARE(lines.size(), 20);
        QCOMPARE(message_of(lines.first()), QStringLiteral("line 1"));
        QCOMPARE(message_of(lines.last()), QStringLiteral("line 20"));

        gui->drain_log_now();
        lines = view_lines(*gui);
        QCOMPARE(lines.size(), 25);
        QCOMPARE(message_of(lines.last()), QStringLiteral("line 25"));
    }

    // A drain with nothing queued must leave the three filled lines exactly as they were, with no
    // added line feed or timestamp.
    void an_empty_queue_changes_nothing() {
        fill_view(*gui, 3);
        const QString before =
            kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->toPlainText();
        gui->drain_log_now();
        QCOMPARE(kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->toPlainText(),
                 before);
    }

    // No drain_log_now call here. The 25 lines reach the view only through the controller's own
    // timer, which needs at least two 20-line passes. The 5000 ms bound keeps a stalled timer from
    // hanging the test.
    void the_timer_drains_without_being_asked() {
        for (int i = 1; i <= 25; ++i) {
            gui->write_log("timed " + std::to_string(i));
        }
        QTRY_COMPARE_WITH_TIMEOUT(view_lines(*gui).size(), 25, 5000);
    }

    // Traced cases: 998 old lines plus 1 new reach 999, so the first 499 go and 500 remain,
    // starting at "old 500". 997 plus 1 is 998, below the mark, so nothing is cut. 990 plus one
    // 20-line pass is 1010, and cutting 499 leaves 511. The count is taken after the pass inserts
    // its lines.
    void trimming_cuts_the_first_499_lines_once_the_view_reaches_999() {
        struct Case {
            int before;
            int added;
            int expected_lines;
            QString expected_first;
        };
        const Case cases[] = {
            {998, 1, 500, QStringLiteral("old 500")},
            {997, 1, 998, QStringLiteral("old 1")},
            {990, 20, 511, QStringLiteral("old 500")},
        };
        for (const auto& c : cases) {
            fill_view(*gui, c.before);
            for (int i = 0; i < c.added; ++i) {
                gui->write_log("new");
            }
            gui->drain_log_now();
            const QStringList lines = view_lines(*gui);
            QCOMPARE(lines.size(), c.expected_lines);
            QCOMPARE(lines.first(), c.expected_first);
            QCOMPARE(message_of(lines.last()), QStringLiteral("new"));
        }
    }

    // 997 old lines plus a two-line message make 999, which trims the view to 500. If the message
    // counted as one line, the view would stop at 998 and keep everything.
    void a_multi_line_message_counts_once_per_line_for_the_trim() {
        fill_view(*gui, 997);
        gui->write_log("first\nsecond");
        gui->drain_log_now();
        QCOMPARE(view_lines(*gui).size(), 500);
    }

    void the_view_keeps_no_undo_history() {
        // Through the pipeline only: enough passes that the trim runs.
        for (int i = 1; i <= 1040; ++i) {
            gui->write_log("line " + std::to_string(i));
        }
        // 52 passes of 20 take all 1040 lines. Traced with the cases above: pass 50 brings the
        // view to 1000 lines and trims it to 501, and the last two passes end at 541.
        for (int pass = 0; pass < 52; ++pass) {
            gui->drain_log_now();
        }
        const QString trimmed =
            kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->toPlainText();
        QVERIFY(!trimmed.contains(QStringLiteral("] line 1\n")));
        QVERIFY(view_lines(*gui).size() < 999);

        // The window must be shown and the view focused for the simulated Ctrl+Z presses to reach
        // it as key events.
        gui->window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(gui->window()));
        kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->setFocus();
        for (int press = 0; press < 5; ++press) {
            QTest::keyClick(kestrova::testing::control<kestrova::TextView>(*gui, "log_text"),
                            Qt::Key_Z, Qt::ControlModifier);
        }
        // Neither the key presses nor a direct undo() may change the trimmed text, and the
        // document must report no undo steps at all.
        kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->undo();
        QCOMPARE(kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->toPlainText(),
                 trimmed);
        QCOMPARE(kestrova::testing::control<kestrova::TextView>(*gui, "log_text")
                     ->document()
                     ->availableUndoSteps(),
                 0);
    }

    void the_view_follows_the_end_only_when_the_bottom_is_above_nine_tenths() {
        gui->window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(gui->window()));
        QScrollBar* bar =
            kestrova::testing::control<kestrova::TextView>(*gui, "log_text")->verticalScrollBar();

        struct Case {
            int content;  // lines of the view, the empty last one included
            int added;
            bool follows;
        };
        // A view follows when its bottom was above nine tenths of the new line count. 50 of 55 is
        // 0.909, so it follows; 50 of 56 is 0.893 and 45 of 50 is exactly 0.9, so neither follows.
        const Case cases[] = {{50, 5, true}, {50, 6, false}, {45, 5, false}};
        for (const auto& c : cases) {
            // content counts the empty line after the last line feed, so one fewer line is
            // written.
            fill_view(*gui, c.content - 1);
            // Events are processed so the scroll bar's range reflects the new text before the bar
            // is moved to the bottom.
            QCoreApplication::processEvents();
            bar->setValue(bar->maximum());
            const int bottom_before = bar->value() + bar->pageStep();
            // With line-based scrolling, value plus page step at the maximum equals the line
            // count, so the bottom starts exactly at content.
            QCOMPARE(bottom_before, c.content);
            for (int i = 0; i < c.added; ++i) {
                gui->write_log("more");
            }
            gui->drain_log_now();
            // Each added line grows the range by one, whether or not the view follows.
            QCOMPARE(bar->maximum() + bar->pageStep(), c.content + c.added);
            if (c.follows) {
                QCOMPARE(bar->value(), bar->maximum());
            } else {
                // A view that does not follow keeps the same bottom line in sight.
                QCOMPARE(bar->value() + bar->pageStep(), bottom_before);
            }
        }
    }

    // Clear Logs acts on the view only. The two lines queued before the click stay queued and are
    // the only lines after the next drain.
    void clear_logs_empties_the_view_but_not_the_queue() {
        fill_view(*gui, 5);
        gui->write_log("waiting 1");
        gui->write_log("waiting 2");
        QTest::mouseClick(kestrova::testing::control<QPushButton>(*gui, "clear_log_button"),
                          Qt::LeftButton);
        QVERIFY(kestrova::testing::control<kestrova::TextView>(*gui, "log_text")
                    ->toPlainText()
                    .isEmpty());
        gui->drain_log_now();
        const QStringList lines = view_lines(*gui);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(message_of(lines.first()), QStringLiteral("waiting 1"));
    }

    void a_failing_pass_loses_its_lines_and_reports_later() {
        int failures_left = 1;
        // The hook throws on its first call only: failures_left starts at 1 and is 0 after the
        // post-decrement.
        gui->set_before_log_insert([&failures_left] {
            if (failures_left-- > 0) {
                throw std::runtime_error("view is gone");
            }
        });
        gui->write_log("lost 1");
        gui->write_log("lost 2");
        // The failing pass loses both queued lines and leaves the view empty.
        gui->drain_log_now();
        QVERIFY(kestrova::testing::control<kestrova::TextView>(*gui, "log_text")
                    ->toPlainText()
                    .isEmpty());

        // The next pass has nothing queued, yet it writes one line: the error text of the failed
        // pass.
        gui->drain_log_now();
        const QStringList lines = view_lines(*gui);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(message_of(lines.first()), QStringLiteral("Log consumption error: view is gone"));
    }

    void console_printing_becomes_log_lines() {
        // print() with no arguments still yields a line holding only the timestamp prefix, which
        // the first pattern checks.
        kestrova::console::print();
        kestrova::console::print("a", 2, kestrova::console::PrintOptions{",", "", true, true});
        // Text sent to std::cout and std::cerr becomes log lines too. The endl and the "\n" end
        // their lines without adding empty ones.
        std::cout << "from cout " << 3 << std::endl;
        std::cerr << "from cerr\n";
        gui->drain_log_now();
        const QStringList lines = view_lines(*gui);
        QCOMPARE(lines.size(), 4);
        QVERIFY(QRegularExpression(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\] $)"))
                    .match(lines[0])
                    .hasMatch());
        QCOMPARE(message_of(lines[1]), QStringLiteral("a 2"));
        QCOMPARE(message_of(lines[2]), QStringLiteral("from cout 3"));
        QCOMPARE(message_of(lines[3]), QStringLiteral("from cerr"));
    }

    void lines_of_one_thread_keep_their_order() {
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            // Four writers each mix write_log for even i and std::cout for odd i, 50 lines apiece,
            // 200 in all.
            writers.emplace_back([this, t] {
                for (int i = 0; i < 50; ++i) {
                    if (i % 2 == 0) {
                        gui->write_log("t" + std::to_string(t) + " " + std::to_string(i));
                    } else {
                        std::cout << "t" << t << " " << i << std::endl;
                    }
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
        // Ten 20-line passes take all 200 lines.
        for (int pass = 0; pass < 10; ++pass) {
            gui->drain_log_now();
        }
        const QStringList lines = view_lines(*gui);
        QCOMPARE(lines.size(), 200);
        // Threads may interleave, but each thread's numbers must come in order from 0 to 49. For
        // example, "t2 7" gives thread 2, and 7 must be the next number expected for that thread.
        int next[4] = {0, 0, 0, 0};
        for (const QString& line : lines) {
            const QStringList words = message_of(line).split(QLatin1Char(' '));
            const int thread = words[0].mid(1).toInt();
            QCOMPARE(words[1].toInt(), next[thread]++);
        }
    }

  private:
    std::unique_ptr<AgentGUI> gui;
};

// QTEST_MAIN supplies main. It builds the application object and runs every private slot, with
// init and cleanup around each.
QTEST_MAIN(LogPipelineTest)
#include "log_pipeline_test.moc"
