// Pages and dialogs: a light body, a white header with the page's caption, a
// footer band where the page buttons sit, and white panels behind the lists.
// The start page and the about dialog carry the product's dark header.
#include <QLinearGradient>

#include "skin_paint.h"

namespace skin {

namespace {

// Paints whole-window backgrounds from a table row: renderPage for the page kinds, renderDialog
// for dialogs and renderBand for control strips. Each makes an image of the row's size and paints
// from back to front, so the order of the calls decides what stays visible. Positions are fixed
// pixels that fit the intended window sizes, while widths often follow the row. Words go through
// drawText, which notes those too large for their box.
constexpr int kHeaderH = 50;
constexpr int kFooterTop = 428;
constexpr int kHeroH = 92;
constexpr int kAccentH = 4;
constexpr qreal kCaptionPx = 18;
constexpr qreal kDetailPx = 12;
constexpr qreal kLabelPx = 13;

// The gradient runs along the top edge only, so the colour changes from left to right and is the
// same in every pixel row.
void fillDarkBand(QPainter& p, const QRect& band)
{
    QLinearGradient g(band.topLeft(), band.topRight());
    g.setColorAt(0, palette::kHeaderDark);
    g.setColorAt(1, palette::kHeaderDeep);
    p.fillRect(band, g);
}

void panel(QPainter& p, const QRect& r)
{
    p.setPen(palette::kBorder);
    p.setBrush(palette::kPanel);
    // Moving the outline in by half a pixel centres the one-pixel pen on whole pixels. On whole
    // coordinates antialiasing would smear it over two rows.
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void pageFrame(QPainter& p, const Row& row)
{
    p.fillRect(0, 0, row.width, row.height, palette::kPage);
    p.fillRect(0, 0, row.width, kHeaderH, palette::kPanel);
    p.fillRect(0, kHeaderH - 1, row.width, 1, palette::kBorder);
    // The footer takes what is left below its top: 477 - 428 = 49 pixels on a standard page. The
    // divider is painted afterwards, or this fill would cover it.
    p.fillRect(0, kFooterTop, row.width, row.height - kFooterTop, palette::kFooter);
    p.fillRect(0, kFooterTop, row.width, 1, palette::kBorder);
}

// The text starts 34 pixels right of `left` (24 for the glyph, 10 of gap) even without a glyph, so
// captions line up between pages. A detail line shows only together with a caption.
void headerCaption(QPainter& p, const Row& row, int left)
{
    // toneColor gives grey for Neutral; the header glyph should carry the accent, so Neutral
    // becomes Primary.
    if (row.glyph != Glyph::None)
        drawGlyph(p, QRectF(left, 13, 24, 24), row.glyph, toneColor(row.tone == Tone::Neutral ? Tone::Primary : row.tone));
    if (!row.caption)
        return;
    const int textLeft = left + 34;
    if (!row.detail) {
        drawText(p, QRect(textLeft, 0, row.width - textLeft - 20, kHeaderH), row.caption, kCaptionPx, true,
                 palette::kInk, Qt::AlignLeft | Qt::AlignVCenter);
        return;
    }
    // The two lines take rows 5 to 29 and 28 to 46, which keeps both inside the 50-pixel header.
    drawText(p, QRect(textLeft, 5, row.width - textLeft - 20, 24), row.caption, kCaptionPx - 1, true, palette::kInk,
             Qt::AlignLeft | Qt::AlignVCenter);
    drawText(p, QRect(textLeft, 28, row.width - textLeft - 20, 18), row.detail, kDetailPx, false, palette::kMuted,
             Qt::AlignLeft | Qt::AlignVCenter);
}

void labels(QPainter& p, const Row& row)
{
    // Each label gets one line of 20 pixels without wrapping, reaching to 8 pixels before the
    // right edge. A label at x = 40 on an 800-pixel page has 752 pixels.
    for (const Label& l : row.labels)
        drawText(p, QRect(l.x, l.y, row.width - l.x - 8, 20), l.text, kLabelPx, false, palette::kInk,
                 Qt::AlignLeft | Qt::AlignTop);
}

// The left panel and the lower right one both end at 425, three pixels above the footer. The
// panels are the same during and after the scan, so they do not jump when the picture changes.
void scanPanels(QPainter& p)
{
    panel(p, QRect(2, 80, 232, 345));
    panel(p, QRect(238, 78, 560, 210));
    panel(p, QRect(238, 290, 560, 135));
}

void homePage(QPainter& p, const Row& row)
{
    p.fillRect(0, 0, row.width, row.height, palette::kPage);
    fillDarkBand(p, QRect(0, 0, row.width, kHeroH));
    drawGlyph(p, QRectF(28, 18, 56, 56), Glyph::Logo, Qt::white);
    drawText(p, QRect(98, 14, 400, 40), row.caption, 30, true, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
    drawText(p, QRect(100, 52, 520, 34), row.detail, 12, false, QColor(0xCB, 0xD5, 0xE1));
    drawText(p, QRect(60, 96, 500, 20), "What would you like to recover?", 13, true, palette::kMuted,
             Qt::AlignLeft | Qt::AlignVCenter);
    // This page does not use pageFrame: its footer starts at 430, two pixels lower than
    // kFooterTop.
    p.fillRect(0, 430, row.width, row.height - 430, palette::kFooter);
    p.fillRect(0, 430, row.width, 1, palette::kBorder);
    drawText(p, QRect(200, 430, 580, row.height - 430),
             "Kestrix never writes to the disk it recovers from: files are copied to a folder you choose.", 11,
             false, palette::kMuted, Qt::AlignRight | Qt::AlignVCenter);
}

}  // namespace

QImage renderPage(const Row& row)
{
    QImage image(row.width, row.height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is filled before painting.
    image.fill(palette::kPage);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    switch (row.kind) {
    case Kind::HomePage:
        homePage(p, row);
        break;
    case Kind::ScanPage:
        pageFrame(p, row);
        scanPanels(p);
        break;
    case Kind::DoneScanPage:
        pageFrame(p, row);
        scanPanels(p);
        headerCaption(p, row, 20);
        break;
    // Labels are painted in this branch only; those in a start or scan page row are ignored.
    default:
        pageFrame(p, row);
        headerCaption(p, row, 16);
        labels(p, row);
        break;
    }
    return image;
}

QImage renderDialog(const Row& row)
{
    QImage image(row.width, row.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(palette::kPanel);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor accent = toneColor(row.tone == Tone::Neutral ? Tone::Primary : row.tone);
    // The about dialog uses neither the accent strip nor the row's labels, and it draws the logo
    // whatever glyph the row names.
    if (row.kind == Kind::About) {
        fillDarkBand(p, QRect(0, 0, row.width, 118));
        drawGlyph(p, QRectF(36, 26, 64, 64), Glyph::Logo, Qt::white);
        drawText(p, QRect(116, 24, 300, 40), row.caption, 28, true, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
        drawText(p, QRect(118, 64, 300, 40), row.detail, 12, false, QColor(0xCB, 0xD5, 0xE1));
    } else {
        p.fillRect(0, 0, row.width, kAccentH, accent);
        if (row.kind == Kind::Notice) {
            drawGlyph(p, QRectF(24, 26, 40, 40), row.glyph, accent);
            if (row.caption)
                drawText(p, QRect(80, 24, row.width - 100, 26), row.caption, 17, true, palette::kInk,
                         Qt::AlignLeft | Qt::AlignVCenter);
            if (row.detail)
                drawText(p, QRect(80, 56, row.width - 104, 80), row.detail, 13, false, palette::kMuted);
        } else if (row.caption) {
            // The glyph ends at 40, so the caption at 48 keeps 8 pixels of distance. Without a
            // caption the glyph is drawn at twice this size instead.
            drawGlyph(p, QRectF(18, 14, 22, 22), row.glyph, accent);
            drawText(p, QRect(48, 12, row.width - 60, 26), row.caption, 16, true, palette::kInk,
                     Qt::AlignLeft | Qt::AlignVCenter);
        } else {
            drawGlyph(p, QRectF(30, 22, 44, 44), row.glyph, accent);
        }
        labels(p, row);
    }
    p.setPen(palette::kBorder);
    p.setBrush(Qt::NoBrush);
    // Drawn last so that the border also runs over the accent strip or dark band at the edges. A
    // brush here would paint over the whole dialog.
    p.drawRect(QRectF(0.5, 0.5, row.width - 1, row.height - 1));
    return image;
}

QImage renderBand(const Row& row)
{
    QImage image(row.width, row.height, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // The band covers the entire image, so no earlier fill is needed.
    fillDarkBand(p, QRect(0, 0, row.width, row.height));
    p.fillRect(0, row.height - kAccentH, row.width, kAccentH, toneColor(row.tone == Tone::Neutral ? Tone::Primary : row.tone));
    return image;
}

}  // namespace skin
