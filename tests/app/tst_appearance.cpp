/*
 * Checks the pure calculations behind the window's look: contrast between two colours, the choice
 * of a readable colour, the recognition of a dark palette and the placing of a window on a screen.
 * Everything goes in and out as values, without any window. The test of readableOn() measures its
 * results with contrastRatio(), so it means something only while the contrast test passes.
 */
#include "app/appearance.h"

#include <QPalette>
#include <QTest>

using app::contrastRatio;
using app::placeWithin;
using app::readableOn;

class tst_Appearance : public QObject {
    Q_OBJECT
private slots:
    void contrast_data();
    void contrast();
    void readable_data();
    void readable();
    void darkPalette();
    void placement_data();
    void placement();
};

void tst_Appearance::contrast_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    // Figures from WCAG 2's own definition, to two decimals.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("either way round") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("same colour") << QColor(0x77, 0x77, 0x77) << QColor(0x77, 0x77, 0x77) << 1.0;
    QTest::newRow("red on white") << QColor(Qt::red) << QColor(Qt::white) << 4.00;
    QTest::newRow("blue on the light window")
        << QColor(Qt::blue) << QColor(0xef, 0xef, 0xef) << 7.47;
    QTest::newRow("blue on a dark window") << QColor(Qt::blue) << QColor(0x35, 0x35, 0x35) << 1.43;
    QTest::newRow("grey 767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
}

void tst_Appearance::contrast()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    // The tolerance covers the rounding of the expected figures.
    QVERIFY2(
        qAbs(contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(contrastRatio(a, b))));
}

void tst_Appearance::readable_data()
{
    QTest::addColumn<QColor>("wanted");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("kept"); // the wanted colour already reads well

    QTest::newRow("blue on the light window")
        << QColor(Qt::blue) << QColor(0xef, 0xef, 0xef) << true;
    QTest::newRow("blue on a dark window") << QColor(Qt::blue) << QColor(0x35, 0x35, 0x35) << false;
    QTest::newRow("blue on black") << QColor(Qt::blue) << QColor(Qt::black) << false;
    QTest::newRow("red on a dark field") << QColor(Qt::red) << QColor(0x2a, 0x2a, 0x2a) << false;
    QTest::newRow("red on a mid grey") << QColor(Qt::red) << QColor(0x80, 0x80, 0x80) << false;
    QTest::newRow("yellow on white") << QColor(Qt::yellow) << QColor(Qt::white) << false;
}

void tst_Appearance::readable()
{
    QFETCH(QColor, wanted);
    QFETCH(QColor, background);
    QFETCH(bool, kept);
    const QColor chosen = readableOn(wanted, background);
    QVERIFY2(contrastRatio(chosen, background) >= 4.5,
        qPrintable(
            chosen.name() + " reaches only " + QString::number(contrastRatio(chosen, background))));
    if (kept) {
        QCOMPARE(chosen, wanted);
        return;
    }
    // The same meaning: the hue stays, and the colour is no paler than it must be.
    QVERIFY2(
        qAbs(chosen.toHsl().hslHue() - wanted.toHsl().hslHue()) <= 2, qPrintable(chosen.name()));
    // Steps 0.02 in lightness back towards the wanted colour, whichever way it was moved: a result
    // of 0.70 from 0.50 is tried at 0.68. That colour must miss 4.5, or the change was larger than
    // needed.
    const double l = chosen.toHsl().lightnessF();
    const double step = (l > wanted.toHsl().lightnessF() ? -1 : 1) * 0.02;
    const QColor lessChanged
        = QColor::fromHslF(wanted.toHsl().hslHueF(), wanted.toHsl().hslSaturationF(), l + step);
    QVERIFY2(contrastRatio(lessChanged, background) < 4.5, qPrintable(chosen.name()));
}

void tst_Appearance::darkPalette()
{
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    light.setColor(QPalette::WindowText, Qt::black);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, Qt::white);
    QVERIFY(!app::isDark(light));
    QVERIFY(app::isDark(dark));
}

// Halves are cut off: (768 - 449) / 2 gives 159. The offset of the area is added, so the second
// screen gives 1366 + (1920 - 466) / 2 = 2093. Where the frame is larger than the area, its top or
// left edge stays at the area's own.
void tst_Appearance::placement_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("topLeft");

    QTest::newRow("fits: centred") << QSize(466, 449) << QRect(0, 0, 1366, 768) << QPoint(450, 159);
    QTest::newRow("fits below a top panel")
        << QSize(466, 449) << QRect(0, 32, 1366, 736) << QPoint(450, 175);
    // At scale 2 on a 1366x768 screen, 683x384 remain for a window 449 high.
    QTest::newRow("taller than the screen")
        << QSize(466, 449) << QRect(0, 0, 683, 384) << QPoint(109, 0);
    QTest::newRow("taller, below a top panel")
        << QSize(466, 449) << QRect(0, 16, 683, 368) << QPoint(109, 16);
    QTest::newRow("wider and taller") << QSize(466, 449) << QRect(0, 0, 400, 300) << QPoint(0, 0);
    QTest::newRow("second screen")
        << QSize(466, 449) << QRect(1366, 0, 1920, 1080) << QPoint(2093, 315);
}

void tst_Appearance::placement()
{
    QFETCH(QSize, frame);
    QFETCH(QRect, available);
    QFETCH(QPoint, topLeft);
    QCOMPARE(placeWithin(frame, available), topLeft);
}

// No application object is created, so tests added here cannot use widgets.
QTEST_APPLESS_MAIN(tst_Appearance)
#include "tst_appearance.moc"
