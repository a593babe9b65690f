#include "app/appearance.h"

#include <QFontDatabase>
#include <QPalette>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// As the colour is drawn: eight bits a channel.
QColor drawn(const QColor &colour)
{
    return QColor(colour.rgb());
}

} // namespace

QFont windowFont()
{
    // The first of them that the system has is found here, in the list of installed
    // families: handed the whole list, Qt asks the system for stand-ins for each missing
    // family, a good part of the start-up.
    QFont font;
    const QStringList families { QStringLiteral("MS Sans Serif"),
        QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"), QStringLiteral("Arial"),
        QStringLiteral("Liberation Sans"), QStringLiteral("Helvetica") };
    const QStringList installed = QFontDatabase::families();
    const auto present
        = std::find_if(families.cbegin(), families.cend(), [&installed](const QString &family) {
              return installed.contains(family, Qt::CaseInsensitive);
          });
    font.setFamilies(present != families.cend() ? QStringList { *present } : families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

double relativeLuminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF())
        + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDark(const QPalette &palette)
{
    return relativeLuminance(palette.color(QPalette::WindowText))
        > relativeLuminance(palette.color(QPalette::Window));
}

QColor readableOn(const QColor &wanted, const QColor &background, double ratio)
{
    if (contrastRatio(wanted, background) >= ratio)
        return wanted;
    const bool lighten
        = contrastRatio(Qt::white, background) >= contrastRatio(Qt::black, background);
    const QColor hsl = wanted.toHsl();
    const auto withLightness = [&hsl](double lightness) {
        return drawn(QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness));
    };
    // Luminance grows with lightness at a fixed hue and saturation: halve the distance
    // between a lightness that is short of the ratio and one that reaches it.
    // White or black, where no other lightness reaches the ratio, is as close as it gets.
    double shortOf = hsl.lightnessF();
    double reaches = lighten ? 1.0 : 0.0;
    for (int step = 0; step < 24; ++step) {
        const double middle = (shortOf + reaches) / 2;
        if (contrastRatio(withLightness(middle), background) >= ratio)
            reaches = middle;
        else
            shortOf = middle;
    }
    return withLightness(reaches);
}

QPoint placeWithin(const QSize &frame, const QRect &available)
{
    QRect placed(QPoint(), frame);
    placed.moveCenter(available.center());
    const int x
        = std::max(std::min(placed.left(), available.left() + available.width() - frame.width()),
            available.left());
    const int y
        = std::max(std::min(placed.top(), available.top() + available.height() - frame.height()),
            available.top());
    return { x, y };
}

} // namespace app
