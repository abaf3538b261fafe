// Buttons, icons and preview stand-ins, and the dispatch over the table's
// kinds. A strip holds four frames of equal width: normal, hover, pressed and
// disabled; each frame differs visibly from the others (fill and border), so
// the state is plain to see.
#include <QFont>

#include "skin_paint.h"

namespace skin {

namespace {

enum Frame { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };

struct FrameLook {
    QColor fill;
    QColor border;
    QColor text;
};

// The border is the fill made darker: darker(110) divides the brightness by 1.1, so 220 becomes
// 200. The disabled frame ignores the base colour, which makes disabled primary and danger buttons
// look alike.
FrameLook solidLook(int frame, const QColor& base, const QColor& hover, const QColor& pressed)
{
    switch (frame) {
    case kHover: return {hover, hover.darker(110), Qt::white};
    case kPressed: return {pressed, pressed.darker(120), QColor(0xE5, 0xE7, 0xEB)};
    case kDisabled: return {palette::kDisabledFill, palette::kDisabledFill, palette::kDisabledText};
    default: return {base, base.darker(112), Qt::white};
    }
}

FrameLook outlineLook(int frame)
{
    switch (frame) {
    case kHover: return {palette::kPrimaryTint, palette::kPrimary, palette::kPrimary};
    case kPressed: return {QColor(0xC7, 0xD7, 0xFB), palette::kPrimaryPressed, palette::kPrimaryPressed};
    case kDisabled: return {QColor(0xF1, 0xF3, 0xF6), palette::kDisabledFill, palette::kDisabledText};
    default: return {palette::kPanel, QColor(0xB8, 0xC1, 0xCE), palette::kInk};
    }
}

// Greying frame 3 here, as the other looks do, would make the current choice look unavailable.
FrameLook selectedLook(int frame)
{
    // The active view or tab: shown disabled, so frame 3 is the strongest.
    switch (frame) {
    case kHover: return {palette::kPrimaryHover, palette::kPrimary, Qt::white};
    case kPressed: return {palette::kPrimaryPressed, palette::kPrimaryPressed, Qt::white};
    case kDisabled: return {palette::kPrimary, palette::kPrimaryPressed, Qt::white};
    default: return {QColor(0x93, 0xB4, 0xF8), palette::kPrimary, Qt::white};
    }
}

FrameLook lookFor(Tone tone, int frame)
{
    switch (tone) {
    case Tone::Primary:
        return solidLook(frame, palette::kPrimary, palette::kPrimaryHover, palette::kPrimaryPressed);
    case Tone::Danger:
        return solidLook(frame, palette::kDanger, palette::kDangerHover, palette::kDangerPressed);
    case Tone::Selected:
        return selectedLook(frame);
    // Neutral, Secondary, Success and Warning have no solid button of their own and share the
    // outline look.
    default:
        return outlineLook(frame);
    }
}

void roundedBox(QPainter& p, const QRectF& r, const FrameLook& look, qreal radius, qreal borderWidth = 1.0)
{
    p.setPen(QPen(look.border, borderWidth));
    p.setBrush(look.fill);
    // A pen is centred on its path. Moving the path in by half the width keeps the whole border
    // inside r; otherwise the frame's clip would cut off its outer half.
    const qreal inset = borderWidth / 2.0;
    p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius, radius);
}

void cardFrame(QPainter& p, const Row& row, int frame)
{
    const QRectF box(1, 1, row.width - 2, row.height - 4);
    FrameLook look{palette::kPanel, palette::kBorder, palette::kInk};
    QColor iconBg = palette::kPrimaryTint;
    QColor iconFg = palette::kPrimary;
    QColor detail = palette::kMuted;
    if (frame == kHover) {
        look = {QColor(0xF5, 0xF8, 0xFF), palette::kPrimary, palette::kInk};
        iconBg = palette::kPrimary;
        iconFg = Qt::white;
    } else if (frame == kPressed) {
        look = {QColor(0xDB, 0xE6, 0xFD), palette::kPrimaryPressed, palette::kPrimaryPressed};
        iconBg = palette::kPrimaryPressed;
        iconFg = Qt::white;
    } else if (frame == kDisabled) {
        look = {QColor(0xF1, 0xF3, 0xF6), palette::kDisabledFill, palette::kDisabledText};
        iconBg = palette::kDisabledFill;
        iconFg = palette::kDisabledText;
        detail = palette::kDisabledText;
    }
    // The shadow goes down before the card, which then hides all but about 3 pixels below its
    // bottom edge. It is fainter when pressed, so the card seems to sink, and absent when
    // disabled.
    if (frame != kDisabled) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(15, 23, 42, frame == kPressed ? 10 : 22));
        p.drawRoundedRect(QRectF(2, 3, row.width - 3, row.height - 3), 12, 12);
    }
    roundedBox(p, box, look, 12, frame == kNormal || frame == kDisabled ? 1.0 : 2.0);
    // Pressed contents move one pixel right and down while the box stays put. The value is a whole
    // number, so nothing is lost where it goes into a QRect.
    const qreal shift = frame == kPressed ? 1 : 0;
    p.setPen(Qt::NoPen);
    p.setBrush(iconBg);
    p.drawEllipse(QRectF(20 + shift, 22 + shift, 60, 60));
    // The 36-pixel glyph is centred in the 60-pixel disc: 12 pixels are free on each side.
    drawGlyph(p, QRectF(32 + shift, 34 + shift, 36, 36), row.glyph, iconFg);
    drawText(p, QRect(96 + shift, 22 + shift, row.width - 110, 28), row.caption, 19, true, look.text,
             Qt::AlignLeft | Qt::AlignVCenter);
    // This box ends at 118, or 119 when pressed. The row's height has to leave room for it, since
    // drawText compares the words with this box and not with the card.
    drawText(p, QRect(96 + shift, 54 + shift, row.width - 112, 64), row.detail, 12.5, false, detail);
}

void textButtonFrame(QPainter& p, const Row& row, int frame)
{
    const FrameLook look = lookFor(row.tone, frame);
    roundedBox(p, QRectF(0, 0, row.width, row.height), look, row.height >= 30 ? 6 : 4);
    const qreal shift = frame == kPressed ? 1 : 0;
    // Small buttons scale their text: a height of 24 gives 10.56, which uiFont rounds to 11, while
    // from 32 on the limit of 14 applies.
    const qreal px = row.kind == Kind::Tab ? 12 : qMin<qreal>(14, row.height * 0.44);
    QRect textBox{int(shift), int(shift), row.width, row.height};
    if (row.glyph != Glyph::None && row.caption) {
        const qreal g = px + 2;
        // Measured with the same bold font that drawText will use; any other font would put the
        // group off centre.
        const QFontMetrics fm(uiFont(px, true));
        const qreal total = g + 6 + fm.horizontalAdvance(QString::fromUtf8(row.caption));
        // Glyph, gap and words are centred as one group. With a width of 120, a 16-pixel glyph and
        // words 58 wide, the total is 80, the glyph starts at 20 and the words at 42.
        const qreal left = (row.width - total) / 2 + shift;
        drawGlyph(p, QRectF(left, (row.height - g) / 2 + shift, g, g), row.glyph, look.text);
        textBox = QRect(int(left + g + 6), int(shift), row.width, row.height);
        drawText(p, textBox, row.caption, px, true, look.text, Qt::AlignLeft | Qt::AlignVCenter);
        return;
    }
    if (row.caption)
        drawText(p, textBox, row.caption, px, true, look.text, Qt::AlignCenter);
    else
        drawGlyph(p, QRectF((row.width - 16) / 2.0 + shift, (row.height - 16) / 2.0 + shift, 16, 16), row.glyph,
                  look.text);
}

void topIconFrame(QPainter& p, const Row& row, int frame)
{
    // One opacity for each frame. Normal and disabled are both unfilled and differ by the fainter
    // ring and glyph. White with partial opacity lets the dark header show through.
    static const int kAlpha[] = {0, 40, 80, 0};
    const QRectF box(2, 2, row.width - 4, row.height - 4);
    p.setPen(QPen(QColor(255, 255, 255, frame == kDisabled ? 40 : 110), 1.2));
    p.setBrush(QColor(255, 255, 255, kAlpha[frame]));
    p.drawEllipse(box);
    const QColor fg = frame == kDisabled ? QColor(255, 255, 255, 90) : Qt::white;
    const qreal shift = frame == kPressed ? 1 : 0;
    drawGlyph(p, QRectF(10 + shift, 10 + shift, row.width - 20, row.height - 20), row.glyph, fg);
}

QImage renderIcon(const Row& row)
{
    QImage image(row.width, row.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (row.glyph == Glyph::Logo) {
        QLinearGradient g(0, 0, row.width, row.height);
        g.setColorAt(0, palette::kPrimaryHover);
        g.setColorAt(1, palette::kHeaderDeep);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        // The corner radius is a fifth of the width, so the tile keeps its shape at different icon
        // sizes.
        p.drawRoundedRect(QRectF(4, 4, row.width - 8, row.height - 8), row.width / 5.0, row.width / 5.0);
        drawGlyph(p, QRectF(row.width * 0.18, row.height * 0.18, row.width * 0.64, row.height * 0.64), row.glyph,
                  Qt::white);
        return image;
    }
    // Icons from 32 pixels up get a margin of a twelfth, 4 pixels at 48. Smaller ones use the full
    // area, because a margin would cost legibility.
    const qreal m = row.width >= 32 ? row.width / 12.0 : 0;
    drawGlyph(p, QRectF(m, m, row.width - 2 * m, row.height - 2 * m), row.glyph, toneColor(row.tone));
    return image;
}

QImage renderPlaceholder(const Row& row)
{
    QImage image(row.width, row.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xF8, 0xFA, 0xFC));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QPen(palette::kBorder, 1.5, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1, 1, row.width - 2, row.height - 2), 8, 8);
    const QColor accent = toneColor(row.tone);
    // Without words the glyph fills half the width and is centred: 80 pixels wide in a picture of
    // 160.
    if (!row.caption) {
        const qreal s = row.width * 0.5;
        drawGlyph(p, QRectF((row.width - s) / 2, (row.height - s) / 2, s, s), row.glyph, accent);
        return image;
    }
    drawGlyph(p, QRectF((row.width - 44) / 2.0, 18, 44, 44), row.glyph, accent);
    drawText(p, QRect(10, 70, row.width - 20, 24), row.caption, 16, true, palette::kInk, Qt::AlignHCenter | Qt::AlignVCenter);
    // Flags given here replace drawText's default, so wrapping has to be named or the detail would
    // run on in one line.
    if (row.detail)
        drawText(p, QRect(20, 98, row.width - 40, 50), row.detail, 12.5, false, palette::kMuted,
                 Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap);
    return image;
}

QImage renderStrip(const Row& row)
{
    QImage image(row.width * kStripFrames, row.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (int frame = 0; frame < kStripFrames; ++frame) {
        // Without save and restore the shifts would add up: frame 2 would land at three widths
        // instead of two.
        p.save();
        p.translate(frame * row.width, 0);
        // Set after the translation, so it is in the frame's own coordinates. It stops a wide
        // caption from painting into the next frame.
        p.setClipRect(0, 0, row.width, row.height);
        renderButtonFrame(p, row, frame);
        p.restore();
    }
    return image;
}

}  // namespace

// Neutral and Secondary fall to the muted grey. Callers that want an accent turn Neutral into
// Primary before they ask.
QColor toneColor(Tone tone)
{
    switch (tone) {
    case Tone::Primary:
    case Tone::Selected: return palette::kPrimary;
    case Tone::Danger: return palette::kDanger;
    case Tone::Success: return palette::kSuccess;
    case Tone::Warning: return palette::kWarning;
    default: return palette::kMuted;
    }
}

QFont uiFont(qreal pixelSize, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // Qt needs a whole pixel size above zero, so 12.5 becomes 13 and anything smaller than 1
    // becomes 1. Pixels instead of points keep the pictures independent of screen resolution.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// Returns the height the words took, or 0 for a null text, so callers may pass an absent caption.
// The painter's font and pen are restored afterwards.
int drawText(QPainter& p, const QRect& box, const char* text, qreal pixelSize, bool bold, const QColor& color,
             int flags)
{
    if (!text)
        return 0;
    p.save();
    p.setFont(uiFont(pixelSize, bold));
    p.setPen(color);
    QRect used;
    const QString words = QString::fromUtf8(text);
    p.drawText(box, flags, words, &used);
    // Measured with the same font and flags: a text that needs more room
    // than its box is cut in the picture.
    const QRect needed = QFontMetrics(p.font()).boundingRect(QRect(box.topLeft(), QSize(box.width(), 100000)),
                                                            flags & ~Qt::AlignVertical_Mask, words);
    // The measuring box is 100000 high, so wrapped text shows its full height: three lines of 16
    // need 48 and are recorded against a box of 20. A strip draws its caption in each frame, so
    // one long caption can add four entries.
    if (needed.width() > box.width() || needed.height() > box.height())
        overflowList().push_back({words, box.size(), needed.size()});
    p.restore();
    return used.height();
}

std::vector<Overflow>& overflowList()
{
    // Created on first use and returned by reference. Entries stay in order, so a caller can note
    // the size before render and read what was added: from 3 to 5 means entries 3 and 4 are new.
    static std::vector<Overflow> list;
    return list;
}

// Draws from (0, 0) and expects the painter to be moved to the frame's corner already. Button, Tab
// and View share the default branch.
void renderButtonFrame(QPainter& p, const Row& row, int frame)
{
    switch (row.kind) {
    case Kind::Card: cardFrame(p, row, frame); break;
    case Kind::TopIcon: topIconFrame(p, row, frame); break;
    default: textButtonFrame(p, row, frame); break;
    }
}

QImage render(const Row& row)
{
    switch (row.kind) {
    case Kind::Page:
    case Kind::HomePage:
    case Kind::ScanPage:
    case Kind::DoneScanPage: return renderPage(row);
    case Kind::Dialog:
    case Kind::Notice:
    case Kind::About: return renderDialog(row);
    case Kind::Card:
    case Kind::Button:
    case Kind::TopIcon:
    case Kind::Tab:
    case Kind::View: return renderStrip(row);
    case Kind::Icon: return renderIcon(row);
    case Kind::Placeholder: return renderPlaceholder(row);
    case Kind::Band: return renderBand(row);
    }
    // Reached only by a value outside the enum. The null image makes the generator count a
    // failure.
    return {};
}

}  // namespace skin
