// Draws the editor's icon: a steering wheel whose hub is a camera lens, with
// a red marker at the top of the rim. Every size is drawn afresh rather than
// scaled down, so the small ones keep crisp, thick shapes and drop details.
//
// Usage: make_icon <folder>
// writes <folder>/<N>x<N>/apps/camedit.png for N = 256, 128, 48, 32, 24, 16.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// How much of the picture a size can carry.
enum class Detail { Full, Medium, Small };

Detail detailFor(int size) {
    if (size >= 96)
        return Detail::Full;
    if (size >= 32)
        return Detail::Medium;
    return Detail::Small;
}

const QColor steelLight(0xa7, 0xb4, 0xc2);
const QColor steelDark(0x4a, 0x57, 0x66);
const QColor steelFlat(0x6e, 0x7d, 0x8e);
const QColor outlineColor(0x14, 0x19, 0x20);
const QColor barrelColor(0x12, 0x15, 0x1a);
const QColor glassDeep(0x07, 0x16, 0x2e);
const QColor glassLight(0x2f, 0x7d, 0xd1);
const QColor markerColor(0xe0, 0x3a, 0x2c);

// A ring between two radii around the centre of the 256-unit canvas.
QPainterPath ring(double outer, double inner) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addEllipse(QPointF(128, 128), outer, outer);
    path.addEllipse(QPointF(128, 128), inner, inner);
    return path;
}

void drawIcon(QPainter &p, Detail detail, double unitsPerPixel) {
    // All coordinates below are on a 256 x 256 canvas.
    const bool small = detail == Detail::Small;
    const double rimOuter = small ? 124 : 118;
    const double rimInner = small ? 84 : 92;
    const double spokeHalf = small ? 12 : 14;
    const double lensOuter = small ? 58 : 56;
    // The dark outline keeps the light steel readable on light and dark
    // backgrounds alike; never thinner than one pixel,
    // except on the smallest sizes where a full pixel would eat the rim.
    const double outline = small ? 0.75 * unitsPerPixel : std::max(5.0, unitsPerPixel);

    // Rim and spokes (left, right and down, as on a road car's wheel) as one
    // shape, so the outline runs round both. The lens covers the middle.
    QPainterPath wheel = ring(rimOuter, rimInner);
    QPainterPath spokes;
    spokes.addRect(QRectF(128 - rimInner - 2, 128 - spokeHalf, 2 * (rimInner + 2), 2 * spokeHalf));
    spokes.addRect(QRectF(128 - spokeHalf, 128, 2 * spokeHalf, rimInner + 2));
    wheel = wheel.united(spokes).simplified();

    // Lit from the upper left.
    QLinearGradient shade(QPointF(40, 20), QPointF(216, 236));
    shade.setColorAt(0, steelLight);
    shade.setColorAt(1, steelDark);
    p.setPen(Qt::NoPen);
    p.setBrush(small ? QBrush(steelFlat) : QBrush(shade));
    p.drawPath(wheel);

    // Grip marker at twelve o'clock.
    const double markerHalf = small ? 16 : 11;
    QPainterPath marker;
    marker.addRect(QRectF(128 - markerHalf, 0, 2 * markerHalf, 128 - rimInner + 2));
    p.setBrush(markerColor);
    p.drawPath(marker.intersected(ring(rimOuter, rimInner)));

    p.setPen(QPen(outlineColor, outline, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wheel);
    p.setPen(Qt::NoPen);

    // Lens: dark barrel, blue glass, a highlight.
    p.setBrush(barrelColor);
    p.drawEllipse(QPointF(128, 128), lensOuter, lensOuter);

    const double glass = small ? 36 : 40;
    QRadialGradient glassShade(QPointF(116, 114), glass * 1.3);
    glassShade.setColorAt(0, glassLight);
    glassShade.setColorAt(1, glassDeep);
    p.setBrush(small ? QBrush(glassLight.darker(130)) : QBrush(glassShade));
    p.drawEllipse(QPointF(128, 128), glass, glass);

    if (detail == Detail::Full) {
        // Focus ring groove on the barrel.
        p.setPen(QPen(QColor(0x3a, 0x42, 0x4d), 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(128, 128), 49, 49);
        p.setPen(Qt::NoPen);

        // Aperture: a darker hexagon behind the glass.
        QPainterPath iris;
        for (int i = 0; i < 6; ++i) {
            const QPointF corner = QTransform().translate(128, 128).rotate(60.0 * i + 15).map(QPointF(20, 0));
            i == 0 ? iris.moveTo(corner) : iris.lineTo(corner);
        }
        iris.closeSubpath();
        p.setBrush(QColor(0x04, 0x0c, 0x1a, 200));
        p.drawPath(iris);
    }

    // Highlight on the glass.
    p.setBrush(QColor(255, 255, 255, small ? 230 : 210));
    const double hl = small ? 12 : (detail == Detail::Full ? 10 : 11);
    p.drawEllipse(QPointF(112, 110), hl, hl);
    if (detail == Detail::Full) {
        p.setBrush(QColor(255, 255, 255, 120));
        p.drawEllipse(QPointF(142, 146), 5, 5);
    }
}

QImage renderIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    drawIcon(p, detailFor(size), 256.0 / size);
    p.end();
    return image;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon <folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    constexpr std::array sizes{256, 128, 48, 32, 24, 16};
    for (int size : sizes) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
            return 1;
        }
        const QString file = dir + QStringLiteral("/camedit.png");
        if (!renderIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
