// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the application icon (the shapes of icon.svg) into the PNGs that the program embeds.
// Run by hand after changing the icon: vennor_make_icon OUTPUT_DIR
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// Paints the icon in a fixed 256 by 256 coordinate space, back to front, while main scales the
// painter so that the same shapes fill each output size. The three bars share the bottom edge y =
// 192 (132 + 60, 96 + 96, 52 + 140), and the trend line's points lie on their centres, x = 70, 128
// and 186, so moving a bar means moving its point.
void DrawIcon(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1d, 0x35, 0x57));
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
  p.setBrush(QColor(0xf1, 0xfa, 0xee));
  p.drawRoundedRect(QRectF(40, 200, 176, 10), 5, 5);
  p.setBrush(QColor(0, 205, 0));
  p.drawRoundedRect(QRectF(48, 132, 44, 60), 6, 6);
  p.setBrush(QColor(255, 0, 0));
  p.drawRoundedRect(QRectF(106, 96, 44, 96), 6, 6);
  p.drawRoundedRect(QRectF(164, 52, 44, 140), 6, 6);
  QPen trend(QColor(0xee, 0x76, 0x00), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(trend);
  p.setBrush(Qt::NoBrush);
  QPainterPath path(QPointF(70, 118));
  path.lineTo(128, 82);
  path.lineTo(186, 40);
  p.drawPath(path);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: vennor_make_icon OUTPUT_DIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  for (int size : {16, 32, 48, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the corners outside the rounded square are not
    // painted.
    image.fill(Qt::transparent);
    QPainter p(&image);
    // At size 16 the factor is 0.0625, so the 240-unit square becomes 15 pixels wide.
    p.scale(size / 256.0, size / 256.0);
    DrawIcon(p);
    p.end();
    if (!image.save(out.filePath(QStringLiteral("icon-%1.png").arg(size)))) return 1;
  }
  return 0;
}
