#include "app/rs232pr.h"
#include "devices/simulatedunit.h"
#include "devices/terminating.h"
#include "exchangeclick.h"
#include "scripteddialogs.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// The README's pictures show the window as designed, at scale 1 on a light palette.
// Whatever the window learns about screen readers, dark palettes and screens, on such a
// desktop it must still draw exactly them. They were taken under a window manager whose
// frame adds one column on the left and twenty rows above the window.

namespace {

const QPoint FrameOffset(1, 20);

// Differing pixels, and where; empty when the window draws the picture exactly.
QString compareWithPicture(const QImage &drawn, const QString &picture)
{
    const QImage expected = QImage(QStringLiteral(DOCS_DIR "/") + picture)
                                .convertToFormat(QImage::Format_RGB32)
                                .copy(QRect(FrameOffset, drawn.size()));
    if (expected.isNull())
        return QStringLiteral("cannot read ") + picture;
    const QImage actual = drawn.convertToFormat(QImage::Format_RGB32);
    // When the window is meant to look otherwise: KESTROVA_RETAKE_PICTURES=1 draws it
    // into the README's picture, inside the frame the picture has.
    if (qEnvironmentVariableIsSet("KESTROVA_RETAKE_PICTURES")) {
        QImage framed
            = QImage(QStringLiteral(DOCS_DIR "/") + picture).convertToFormat(QImage::Format_RGB32);
        QPainter painter(&framed);
        painter.drawImage(FrameOffset, actual);
        painter.end();
        if (!framed.save(QStringLiteral(DOCS_DIR "/") + picture))
            return QStringLiteral("cannot write ") + picture;
        return {};
    }
    int differing = 0;
    QRect where;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y)) {
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
    if (differing == 0)
        return {};
    const QString saved = QDir::temp().filePath(QStringLiteral("drawn-") + picture);
    actual.save(saved);
    return QStringLiteral("%1 pixels differ from %2 within (%3,%4 %5x%6); drawn: %7")
        .arg(differing)
        .arg(picture)
        .arg(where.x())
        .arg(where.y())
        .arg(where.width())
        .arg(where.height())
        .arg(saved);
}

} // namespace

class tst_Screenshots : public QObject {
    Q_OBJECT
private slots:
    void init();
    void readmePicturesUnchanged();
};

void tst_Screenshots::init()
{
    if (QApplication::style()->name() != QLatin1String("fusion"))
        QSKIP("the pictures were taken with the Fusion style");
    if (QFontInfo(QFont(QStringLiteral("Liberation Sans"))).family()
        != QLatin1String("Liberation Sans"))
        QSKIP("the pictures were taken with Liberation Sans (fonts-liberation2)");
}

void tst_Screenshots::readmePicturesUnchanged()
{
    devices::clearTermination();
    app::TRS232Pr window(
        std::make_unique<ScriptedDialogs>(), std::make_unique<devices::SimulatedUnit>());
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QString fault = compareWithPicture(window.grab().toImage(), QStringLiteral("window.png"));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // The simulated unit, read with a click of the mouse, which stays on the button.
    window.portMenu().simulatedUnitItem()->trigger();
    window.portMenu().simulatedUnit().setPowerCycleTiming(1500ms, 100ms);
    QTimer::singleShot(1200ms, &window, [&] {
        fault = compareWithPicture(window.grab().toImage(), QStringLiteral("power-prompt.png"));
    });
    QVERIFY(clickWithin(window.ReadUnit, 20s));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QTest::mouseMove(window.ReadUnit, window.ReadUnit->rect().center());
    fault = compareWithPicture(window.grab().toImage(), QStringLiteral("simulated-read.png"));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    devices::clearTermination();
}

QTEST_MAIN(tst_Screenshots)
#include "tst_screenshots.moc"
