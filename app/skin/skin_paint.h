/*
 * Declares the colours and drawing helpers from which the skin's pictures are made. The page,
 * dialog and band renderers each take one table row and hand back a finished image. Buttons go
 * another way: they are drawn frame by frame into a painter the caller supplies, as are glyphs and
 * wrapped text.
 */
#pragma once
// Shared palette and drawing helpers of the skin generator.
#include <QColor>
#include <QImage>
#include <QPainter>

#include "skin.h"

namespace skin {

namespace palette {
// Constants at namespace scope have internal linkage, so each source file that includes this
// header gets its own copies and the linker sees no duplicates.
const QColor kInk(0x1F, 0x29, 0x37);
const QColor kMuted(0x5B, 0x64, 0x72);
const QColor kFaint(0x9A, 0xA4, 0xB2);
const QColor kPage(0xF3, 0xF5, 0xF9);
const QColor kPanel(0xFF, 0xFF, 0xFF);
const QColor kBorder(0xD5, 0xDB, 0xE4);
const QColor kFooter(0xE7, 0xEB, 0xF1);
const QColor kHeaderDark(0x0F, 0x17, 0x2A);
const QColor kHeaderDeep(0x1E, 0x3A, 0x8A);
const QColor kPrimary(0x25, 0x63, 0xEB);
const QColor kPrimaryHover(0x3B, 0x82, 0xF6);
const QColor kPrimaryPressed(0x1E, 0x40, 0xAF);
const QColor kPrimaryTint(0xE8, 0xEF, 0xFE);
const QColor kDanger(0xDC, 0x26, 0x26);
const QColor kDangerHover(0xEF, 0x44, 0x44);
const QColor kDangerPressed(0x99, 0x1B, 0x1B);
const QColor kSuccess(0x16, 0xA3, 0x4A);
const QColor kWarning(0xD9, 0x77, 0x06);
const QColor kDisabledFill(0xE2, 0xE6, 0xEC);
const QColor kDisabledText(0xA3, 0xAC, 0xB9);
}  // namespace palette

QColor toneColor(Tone tone);
void drawGlyph(QPainter& p, const QRectF& box, Glyph glyph, const QColor& color, bool filled = false);
QFont uiFont(qreal pixelSize, bool bold);
// Draws `text` wrapped in `box`; gives the height used.
int drawText(QPainter& p, const QRect& box, const char* text, qreal pixelSize, bool bold, const QColor& color,
             int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);

QImage renderPage(const Row& row);
QImage renderDialog(const Row& row);
QImage renderBand(const Row& row);
void renderButtonFrame(QPainter& p, const Row& row, int frame);

}  // namespace skin
