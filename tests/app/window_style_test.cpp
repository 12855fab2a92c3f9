// The window's style: titled frames look as Fusion draws them without Fusion's image (whose
// reading loads every image-format plugin), and password entries mask with "*".
#include "app/window_style.h"

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include "app/agent_gui.h"
#include "tests/app/quiet_options.h"
#include "tests/support/window_controls.h"

namespace {

struct Difference {
    int largest = 0;       // largest difference of one colour channel, 0-255
    int pixels_apart = 0;  // pixels where some channel differs by more than 1
};

Difference compare(const QImage& a, const QImage& b) {
    Difference difference;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            const int channel = qMax(qMax(qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q))),
                                     qAbs(qBlue(p) - qBlue(q)));
            difference.largest = qMax(difference.largest, channel);
            if (channel > 1) {
                ++difference.pixels_apart;
            }
        }
    }
    return difference;
}

// A titled frame holding one label, drawn with `style` (nullptr: the application's).
QImage draw_frame(const QString& title, bool checkable, QStyle* style) {
    QGroupBox frame(title);
    frame.setCheckable(checkable);
    if (style != nullptr) {
        frame.setStyle(style);
    }
    auto* rows = new QVBoxLayout(&frame);
    rows->addWidget(new QLabel(QStringLiteral("inside")));
    frame.resize(300, 120);
    return frame.grab().toImage();
}

// Whether Qt has looked for image-format plugins, learnt from its plugin loader's own debug
// messages (which every platform has, unlike a list of the loaded libraries).
class ImagePluginLookups {
  public:
    ImagePluginLookups() {
        instance_ = this;
        previous_ = qInstallMessageHandler(&handle);
        QLoggingCategory::setFilterRules(QStringLiteral("qt.core.plugin.*.debug=true"));
    }
    ~ImagePluginLookups() {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous_);
        instance_ = nullptr;
    }
    ImagePluginLookups(const ImagePluginLookups&) = delete;
    ImagePluginLookups& operator=(const ImagePluginLookups&) = delete;

    bool seen() const { return seen_; }

  private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (QByteArray(context.category).startsWith("qt.core.plugin")) {
            if (text.contains(QLatin1String("imageformats"))) {
                instance_->seen_ = true;
            }
            return;
        }
        previous_(type, context, text);
    }

    static inline ImagePluginLookups* instance_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
    bool seen_ = false;
};

}  // namespace

class WindowStyleTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    // First, before anything in this process draws with Fusion's own frame image.
    void drawing_the_window_loads_no_image_plugin() {
        ImagePluginLookups lookups;
        kestrova::AgentGUI gui(kestrova::testing::quiet_options());
        gui.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(gui.window()));
        QVERIFY(!gui.window()->grab().isNull());
        QVERIFY(!lookups.seen());
        // Fusion's own frame does look for them, so the check above can see a lookup.
        QVERIFY(!draw_frame(QStringLiteral("Plain"), false, nullptr).isNull());
        QVERIFY(lookups.seen());
    }

    void titled_frame_looks_as_fusion_draws_it_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("checkable");
        QTest::newRow("titled") << QStringLiteral("System Status") << false;
        QTest::newRow("untitled") << QString() << false;
        QTest::newRow("untitled, checkable") << QString() << true;
    }

    void titled_frame_looks_as_fusion_draws_it() {
        QFETCH(QString, title);
        QFETCH(bool, checkable);
        kestrova::WindowStyle style(QLatin1Char('*'));
        const Difference difference =
            compare(draw_frame(title, checkable, nullptr), draw_frame(title, checkable, &style));
        // Only the rounding of the four corners differs, and by less than 7 %.
        QVERIFY2(difference.largest <= 16, qPrintable(QString::number(difference.largest)));
        QVERIFY2(difference.pixels_apart <= 32,
                 qPrintable(QString::number(difference.pixels_apart)));
    }

    void under_another_style_frames_are_that_styles_own() {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
        kestrova::WindowStyle style(QLatin1Char('*'));
        const QString title = QStringLiteral("System Status");
        const Difference difference =
            compare(draw_frame(title, false, nullptr), draw_frame(title, false, &style));
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QCOMPARE(difference.largest, 0);
    }
};

QTEST_MAIN(WindowStyleTest)
#include "window_style_test.moc"
