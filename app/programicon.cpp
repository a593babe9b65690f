/*
 * Draws the program's icon through an icon engine that picks, for the size Qt asks for, a picture
 * from the resources and scales it only when the sizes differ. Painting goes through pixmap(),
 * which asks pictureFor(), and that keeps what it has read in a map by side.
 */
#include "app/programicon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <array>
#include <map>

namespace app {

namespace {

constexpr std::array Sides { 16, 24, 32, 48, 64, 128, 256 };

class ProgramIconEngine final : public QIconEngine {
public:
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // The longer side decides: a request for 48x32 takes the 48 picture and scales it down to
        // 32x32 rather than enlarging a smaller one.
        const int wanted = std::max(size.width(), size.height());
        if (wanted <= 0)
            return {};
        QPixmap picture = pictureFor(wanted);
        if (picture.size() != size)
            picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return picture;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return { side, side };
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int side : Sides)
            sizes.append(QSize(side, side));
        return sizes;
    }

    QString key() const override { return QStringLiteral("kestrova-setup"); }
    QIconEngine *clone() const override { return new ProgramIconEngine(*this); }

private:
    // The picture drawn for the smallest side that is at least `wanted`; past the
    // largest, the scalable one where Qt can draw it.
    QPixmap pictureFor(int wanted)
    {
        // Sides must stay ascending, as the search takes the first that fits: 20 gives 24, 48
        // gives 48, and 300 finds none and goes to the SVG.
        const auto side
            = std::find_if(Sides.begin(), Sides.end(), [wanted](int s) { return s >= wanted; });
        const int chosen = side == Sides.end() ? wanted : *side;
        auto &picture = m_pictures[chosen];
        if (!picture.isNull())
            return picture;
        if (side == Sides.end()) {
            picture = QIcon(QStringLiteral(":/icons/scalable/kestrova-setup.svg"))
                          .pixmap(QSize(chosen, chosen));
            if (!picture.isNull())
                return picture;
            // The recursion ends at once, since 256 is in the list. The entry for `chosen` stays
            // null, so a later request tries the SVG again.
            return pictureFor(Sides.back());
        }
        picture = QPixmap(QStringLiteral(":/icons/%1x%1/kestrova-setup.png").arg(chosen));
        return picture;
    }

    std::map<int, QPixmap> m_pictures;
};

} // namespace

QIcon programIcon()
{
    return QIcon(new ProgramIconEngine);
}

} // namespace app
