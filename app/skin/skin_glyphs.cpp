// Line-art glyphs on a 24 x 24 design grid, scaled into any square. Shapes
// are kept simple so they stay legible from 16 pixels up.
#include "skin_paint.h"

#include <QPainterPath>

namespace skin {

namespace {

// Turns a Glyph value into strokes: drawGlyph sets up the painter, then calls the matching shape
// function. The shape functions only issue drawing calls in grid units and rely on the pen, brush
// and scale set beforehand, so a new shape needs no colour or size of its own. Some build on
// others: page serves files, saveFile and raw, picture is the base of broken, and phone and lock
// join for PhoneLock. Antialiasing is left to the caller, because no render hint is set here.
constexpr qreal kGrid = 24.0;

void drive(QPainter& p)
{
    p.drawRoundedRect(QRectF(3, 7, 18, 10), 2, 2);
    p.drawLine(QPointF(6, 14), QPointF(12, 14));
    p.drawEllipse(QPointF(17.5, 12), 1, 1);
}

void folder(QPainter& p)
{
    QPainterPath path;
    path.moveTo(3, 6);
    path.lineTo(9, 6);
    path.lineTo(11, 8);
    path.lineTo(21, 8);
    path.lineTo(21, 19);
    path.lineTo(3, 19);
    path.closeSubpath();
    p.drawPath(path);
}

// The sheet covers 13 by 17 units from its top left corner, with 4 units cut off the top right, so
// x up to 11 and y up to 7 keep it on the grid.
void page(QPainter& p, qreal x, qreal y)
{
    QPainterPath path;
    path.moveTo(x, y);
    path.lineTo(x + 9, y);
    path.lineTo(x + 13, y + 4);
    path.lineTo(x + 13, y + 17);
    path.lineTo(x, y + 17);
    path.closeSubpath();
    p.drawPath(path);
}

void files(QPainter& p)
{
    // These two strokes hint at a second sheet behind the page: they run 3 units left of it and 1
    // unit below.
    p.drawLine(QPointF(4, 6), QPointF(4, 21));
    p.drawLine(QPointF(4, 21), QPointF(15, 21));
    page(p, 7, 3);
}

void saveFile(QPainter& p)
{
    page(p, 5, 3);
    p.drawLine(QPointF(11.5, 9), QPointF(11.5, 16));
    p.drawLine(QPointF(8.5, 13), QPointF(11.5, 16));
    p.drawLine(QPointF(14.5, 13), QPointF(11.5, 16));
}

void warn(QPainter& p)
{
    QPainterPath path;
    path.moveTo(12, 3);
    path.lineTo(22, 20);
    path.lineTo(2, 20);
    path.closeSubpath();
    p.drawPath(path);
    p.drawLine(QPointF(12, 9), QPointF(12, 14));
    // The round cap set in drawGlyph turns a point into a dot as wide as the pen. The stroke above
    // ends near 15 with its cap and the dot starts near 16, so the two stay apart.
    p.drawPoint(QPointF(12, 17));
}

void phone(QPainter& p)
{
    p.drawRoundedRect(QRectF(7, 2, 10, 20), 2, 2);
    p.drawLine(QPointF(10.5, 19), QPointF(13.5, 19));
}

void lock(QPainter& p, qreal x, qreal y, qreal s)
{
    p.drawRoundedRect(QRectF(x, y + s * 0.45, s, s * 0.55), 1.5, 1.5);
    p.drawArc(QRectF(x + s * 0.2, y, s * 0.6, s * 0.9), 0, 180 * 16);
}

void search(QPainter& p)
{
    p.drawEllipse(QPointF(10, 10), 6, 6);
    // The rim crosses the diagonal at about 14.24 (10 + 6 x 0.707), so a handle starting at 14.5
    // touches the lens without entering it.
    p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
}

void home(QPainter& p)
{
    QPainterPath path;
    path.moveTo(3, 12);
    path.lineTo(12, 4);
    path.lineTo(21, 12);
    p.drawPath(path);
    p.drawRect(QRectF(6, 11, 12, 9));
}

void help(QPainter& p)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    QPainterPath path;
    path.moveTo(9.5, 9.5);
    path.cubicTo(9.5, 6.5, 14.5, 6.5, 14.5, 9.5);
    path.cubicTo(14.5, 11.5, 12, 11.5, 12, 14);
    p.drawPath(path);
    p.drawPoint(QPointF(12, 17));
}

void info(QPainter& p)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(12, 11), QPointF(12, 17));
    p.drawPoint(QPointF(12, 7.5));
}

void grid(QPainter& p)
{
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            p.drawRect(QRectF(4 + c * 9, 4 + r * 9, 7, 7));
}

void list(QPainter& p)
{
    for (int r = 0; r < 3; ++r)
        p.drawLine(QPointF(4, 6 + r * 6), QPointF(20, 6 + r * 6));
}

void listPreview(QPainter& p)
{
    for (int r = 0; r < 3; ++r)
        p.drawLine(QPointF(3, 6 + r * 6), QPointF(10, 6 + r * 6));
    p.drawRect(QRectF(13, 5, 8, 14));
}

void play(QPainter& p)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    QPainterPath path;
    // The corners average to (12, 12), which puts the triangle's centre of mass in the middle of
    // the ring.
    path.moveTo(10, 8);
    path.lineTo(16, 12);
    path.lineTo(10, 16);
    path.closeSubpath();
    p.drawPath(path);
}

void mic(QPainter& p)
{
    p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
    // Angles run counter-clockwise from three o'clock, so starting at 180 degrees draws the lower
    // half. Its lowest point is (12, 17), where the stem begins.
    p.drawArc(QRectF(6, 6, 12, 11), 180 * 16, 180 * 16);
    p.drawLine(QPointF(12, 17), QPointF(12, 21));
}

void picture(QPainter& p)
{
    p.drawRect(QRectF(3, 5, 18, 14));
    QPainterPath path;
    path.moveTo(3, 17);
    path.lineTo(9, 11);
    path.lineTo(14, 16);
    path.lineTo(17, 13);
    path.lineTo(21, 17);
    p.drawPath(path);
}

void check(QPainter& p)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    QPainterPath path;
    path.moveTo(7.5, 12.5);
    path.lineTo(10.5, 15.5);
    path.lineTo(16.5, 9);
    p.drawPath(path);
}

void partition(QPainter& p)
{
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(12, 12), QPointF(12, 3));
    // (19.8, 16.5) lies on the circle 30 degrees below the horizontal, so the slice spans 120
    // degrees.
    p.drawLine(QPointF(12, 12), QPointF(19.8, 16.5));
}

void raw(QPainter& p)
{
    page(p, 4, 3);
    p.drawEllipse(QPointF(15, 15), 4, 4);
    p.drawLine(QPointF(18, 18), QPointF(21, 21));
}

void resume(QPainter& p)
{
    // Starts at the top and runs 300 degrees counter-clockwise, leaving a gap at the upper right.
    // The arrow head sits on the start point (12, 3).
    p.drawArc(QRectF(3, 3, 18, 18), 90 * 16, 300 * 16);
    p.drawLine(QPointF(12, 3), QPointF(15, 1));
    p.drawLine(QPointF(12, 3), QPointF(15, 5.5));
    p.drawLine(QPointF(12, 8), QPointF(12, 12));
    p.drawLine(QPointF(12, 12), QPointF(15, 14));
}

void eye(QPainter& p)
{
    QPainterPath path;
    // A quadratic curve goes only halfway to its control point: the lids peak at y 7 and 17, which
    // leaves room for the pupil from 9 to 15.
    path.moveTo(2, 12);
    path.quadTo(12, 2, 22, 12);
    path.quadTo(12, 22, 2, 12);
    p.drawPath(path);
    p.drawEllipse(QPointF(12, 12), 3, 3);
}

void broken(QPainter& p)
{
    picture(p);
    p.drawLine(QPointF(13, 4), QPointF(10, 11));
    p.drawLine(QPointF(10, 11), QPointF(14, 13));
    p.drawLine(QPointF(14, 13), QPointF(11, 20));
}

void trash(QPainter& p)
{
    p.drawLine(QPointF(4, 6), QPointF(20, 6));
    p.drawLine(QPointF(9, 6), QPointF(10, 3));
    p.drawLine(QPointF(10, 3), QPointF(14, 3));
    p.drawLine(QPointF(14, 3), QPointF(15, 6));
    p.drawRect(QRectF(6, 6, 12, 15));
    QPainterPath arrow;
    arrow.moveTo(12, 18);
    arrow.lineTo(12, 10);
    // The second moveTo begins a separate stroke, otherwise a line would join the shaft's tip to
    // the head.
    arrow.moveTo(9, 13);
    arrow.lineTo(12, 10);
    arrow.lineTo(15, 13);
    p.drawPath(arrow);
}

void filter(QPainter& p)
{
    QPainterPath path;
    path.moveTo(3, 4);
    path.lineTo(21, 4);
    path.lineTo(14, 12);
    path.lineTo(14, 20);
    path.lineTo(10, 18);
    path.lineTo(10, 12);
    path.closeSubpath();
    p.drawPath(path);
}

void logo(QPainter& p)
{
    // A stylised bird's wing over a rising arc: the product mark.
    QPainterPath wing;
    wing.moveTo(4, 15);
    wing.quadTo(10, 4, 21, 4);
    wing.quadTo(15, 9, 15, 13);
    wing.quadTo(10, 12, 4, 15);
    wing.closeSubpath();
    p.drawPath(wing);
    p.drawArc(QRectF(3, 10, 18, 14), 20 * 16, 140 * 16);
}

}  // namespace

// The painter comes back as it was, since save and restore enclose all changes. Width and height
// scale separately, so a box that is not square stretches the glyph.
void drawGlyph(QPainter& p, const QRectF& box, Glyph glyph, const QColor& color, bool filled)
{
    if (glyph == Glyph::None)
        return;
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / kGrid, box.height() / kGrid);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The pen width is in grid units and shrinks with the glyph: in a 16-pixel box 2.0 gives about
    // 1.33 pixels, 2.2 about 1.47.
    if (box.width() <= 16)
        pen.setWidthF(2.2);
    p.setPen(pen);
    p.setBrush(filled ? QBrush(color) : Qt::NoBrush);
    switch (glyph) {
    case Glyph::Logo: logo(p); break;
    case Glyph::Drive: drive(p); break;
    case Glyph::Folder: folder(p); break;
    case Glyph::Files: files(p); break;
    case Glyph::SaveFile: saveFile(p); break;
    case Glyph::Warn: warn(p); break;
    case Glyph::Phone: phone(p); break;
    case Glyph::PhoneLock:
        phone(p);
        // Drawn after the phone and over its lower right corner, from 13 to 22 across and 12 to 21
        // down.
        lock(p, 13, 12, 9);
        break;
    case Glyph::Lock: lock(p, 5, 3, 14); break;
    case Glyph::Search: search(p); break;
    case Glyph::Home: home(p); break;
    case Glyph::Help: help(p); break;
    case Glyph::Info: info(p); break;
    case Glyph::Grid: grid(p); break;
    case Glyph::List: list(p); break;
    case Glyph::ListPreview: listPreview(p); break;
    case Glyph::Play: play(p); break;
    case Glyph::Mic: mic(p); break;
    case Glyph::Picture: picture(p); break;
    case Glyph::Check: check(p); break;
    case Glyph::Partition: partition(p); break;
    case Glyph::Raw: raw(p); break;
    case Glyph::Resume: resume(p); break;
    case Glyph::Eye: eye(p); break;
    case Glyph::Broken: broken(p); break;
    case Glyph::Trash: trash(p); break;
    case Glyph::Filter: filter(p); break;
    case Glyph::None: break;
    }
    p.restore();
}

}  // namespace skin
