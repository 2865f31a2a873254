// Draws the toolbar (24 px) and list state (16 px) icons, the tray (22 px), alert window and drop
// target pictures, and the program icon (app.png, 32 px, and the desktop theme sizes
// cz.vidobrana.Uploader-N.png, the same shape as packaging/icons/*.svg) into the current folder. Not
// part of the build:
//   g++ -std=c++20 -fPIC draw_icons.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_icons
//   QT_QPA_PLATFORM=offscreen /tmp/draw_icons
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace {

// Base colours the drawings share; gradients and outlines are derived from them with lighter() and
// darker(), so changing one here shifts its shades in every icon that uses it.
const QColor Outline(70, 70, 70);
const QColor Green(46, 160, 67);
const QColor Red(210, 45, 45);
const QColor Blue(30, 110, 200);
const QColor Amber(235, 160, 20);
const QColor Grey(130, 130, 130);

// Runs draw at once, before returning, so callers may pass the data of a temporary as name and
// capture loop variables. The name gets ".png" appended and is relative to the current folder.
void Save(const char *name, int size, const std::function<void(QPainter &)> &draw)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything is drawn on a 24-unit grid.
    p.scale(size / 24.0, size / 24.0);
    // The scale set above makes one grid unit size / 24 pixels: 0.67 px in a 16 px icon, 3 px in
    // the 72 px drop target. That is why the 16 px pictures use thicker strokes.
    draw(p);
    // The painter has to let go of the image before it is written out.
    p.end();
    image.save(QString::fromLatin1(name) + QStringLiteral(".png"));
}

void Disc(QPainter &p, const QPointF &centre, double radius, const QColor &colour)
{
    QRadialGradient shade(centre - QPointF(radius / 3, radius / 3), radius * 1.6);
    shade.setColorAt(0, colour.lighter(140));
    shade.setColorAt(1, colour.darker(115));
    p.setPen(QPen(colour.darker(140), 1));
    p.setBrush(shade);
    p.drawEllipse(centre, radius, radius);
}

void Page(QPainter &p)
{
    // The outline leaves out the upper right corner, from (14, 1.5) to (19.5, 7); the grey
    // triangle drawn after it fills the inner side of that cut and reads as the folded corner.
    // Coordinates end in .5 so that one-unit strokes cover whole pixels at 24 px.
    QPainterPath page;
    page.moveTo(4.5, 1.5);
    page.lineTo(14, 1.5);
    page.lineTo(19.5, 7);
    page.lineTo(19.5, 22.5);
    page.lineTo(4.5, 22.5);
    page.closeSubpath();
    p.setPen(QPen(Outline, 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setBrush(QColor(220, 220, 220));
    p.drawPolygon(QPolygonF({QPointF(14, 1.5), QPointF(14, 7), QPointF(19.5, 7)}));
    p.setPen(QPen(QColor(170, 170, 170), 1));
    // Gives four text lines, at 10.5, 13.5, 16.5 and 19.5.
    for (double y = 10.5; y < 20; y += 3)
        p.drawLine(QPointF(7, y), QPointF(16.5, y));
}

void Folder(QPainter &p)
{
    p.setPen(QPen(QColor(160, 110, 10), 1));
    p.setBrush(QColor(240, 190, 60));
    // The tab comes first because the body, starting at 6.5, has to cover its lower part, which
    // reaches down to 8.5.
    p.drawRoundedRect(QRectF(1.5, 4.5, 8, 4), 1, 1);
    QLinearGradient body(0, 6, 0, 21);
    body.setColorAt(0, QColor(255, 215, 100));
    body.setColorAt(1, QColor(235, 170, 40));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(1.5, 6.5, 21, 14), 1.5, 1.5);
}

void Plus(QPainter &p, const QPointF &centre)
{
    // The white arms reach 3 units plus 1 for the round cap, which stays inside the 5.5 radius.
    // Around (17, 17) the badge ends at 23 with its outline, just within the grid.
    Disc(p, centre, 5.5, Green);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre + QPointF(-3, 0), centre + QPointF(3, 0));
    p.drawLine(centre + QPointF(0, -3), centre + QPointF(0, 3));
}

// half is measured along each axis, not along the stroke. With 4.5 and a width of 3.2 a stroke
// ends 6.4 + 1.6 = 8 units from the centre, so it fits a disc of radius 10.5; 2.3 and 2 give about
// 4.3 for the badge of radius 5.5.
void Cross(QPainter &p, const QPointF &centre, double half, double width)
{
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre + QPointF(-half, -half), centre + QPointF(half, half));
    p.drawLine(centre + QPointF(-half, half), centre + QPointF(half, -half));
}

// An arrow pointing up (or down) with its shaft from y0 to y1; bar draws a line across the far end.
void Arrow(QPainter &p, bool up, bool bar)
{
    QPainterPath arrow;
    // Only the tip and the tail swap sides with the direction; the head meets the shaft at 12, the
    // middle of the grid, either way, so both arrows are mirror images.
    const double tip = up ? 3 : 21, base = up ? 12 : 12, tail = up ? 21 : 3;
    arrow.moveTo(12, tip);
    arrow.lineTo(20, base);
    arrow.lineTo(15.5, base);
    arrow.lineTo(15.5, tail);
    arrow.lineTo(8.5, tail);
    arrow.lineTo(8.5, base);
    arrow.lineTo(4, base);
    arrow.closeSubpath();
    QLinearGradient fill(4, 0, 20, 0);
    fill.setColorAt(0, Blue.lighter(140));
    fill.setColorAt(1, Blue.darker(110));
    p.setPen(QPen(Blue.darker(150), 1));
    p.setBrush(fill);
    if (bar) {
        p.save();
        // The arrow moves 3 units away from the edge its tip points at, which makes room for the
        // bar: pointing up, the tip goes from 3 to 6 and the bar takes 1 to 3.5. save() and
        // restore() keep the shift from moving the bar as well.
        p.translate(0, up ? 3 : -3);
        p.drawPath(arrow);
        p.restore();
        p.setBrush(Blue.darker(130));
        p.drawRect(QRectF(3.5, up ? 1 : 20.5, 17, 2.5));
    } else {
        p.drawPath(arrow);
    }
}



// The subtitle language flags; the "_off" pictures are the same flags greyed for a disabled button.
void Flag(QPainter &p, const std::function<void(QPainter &)> &body, bool enabled)
{
    // The flag bodies draw to this same rectangle in grid coordinates, so a change here has to be
    // made in each of them too.
    const QRectF area(1.5, 5, 21, 14);
    // A separate picture lets the greying below touch the flag's pixels alone, not what the icon
    // already holds. It is the 21 by 14 area at four times the size, and shrinks smoothly when
    // drawn.
    QImage flag(84, 56, QImage::Format_ARGB32_Premultiplied);
    flag.fill(Qt::transparent);
    {
        // The inner block ends this painter before the pixels are read and changed.
        QPainter f(&flag);
        f.setRenderHint(QPainter::Antialiasing);
        f.scale(4, 4);
        // Applied to a point before the scale, so the area's corner (1.5, 5) lands on pixel (0, 0)
        // and (22.5, 19) on (84, 56).
        f.translate(-area.topLeft());
        body(f);
    }
    if (!enabled) {
        for (int y = 0; y < flag.height(); ++y)
            for (int x = 0; x < flag.width(); ++x) {
                const QColor c = flag.pixelColor(x, y);
                // Squeezes the brightness into the light range 150 to 235: black becomes 150 and
                // white 150 + 255 / 3 = 235. The stripes stay distinguishable but pale, and the
                // alpha is kept.
                const int grey = 150 + qGray(c.rgb()) / 3;
                flag.setPixelColor(x, y, QColor(grey, grey, grey, c.alpha()));
            }
    }
    p.drawImage(area, flag);
    // The frame is drawn last and straight into the icon, so its pen is not greyed with the pixels
    // and needs its own grey.
    p.setPen(QPen(enabled ? Outline : Grey, 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
}

void Czech(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.fillRect(QRectF(1.5, 5, 21, 7), Qt::white);
    p.fillRect(QRectF(1.5, 12, 21, 7), QColor(215, 20, 26));
    p.setBrush(QColor(17, 69, 126));
    // The wedge's point (12, 12) is the centre of the area: half of the 21 width from 1.5, on the
    // border of the two stripes.
    p.drawPolygon(QPolygonF({QPointF(1.5, 5), QPointF(12, 12), QPointF(1.5, 19)}));
}

void Slovak(QPainter &p)
{
    p.setPen(Qt::NoPen);
    // Each stripe is a third of the 14 unit height, 4.67, so the last ends at 19.
    p.fillRect(QRectF(1.5, 5, 21, 4.67), Qt::white);
    p.fillRect(QRectF(1.5, 9.67, 21, 4.67), QColor(11, 78, 162));
    p.fillRect(QRectF(1.5, 14.33, 21, 4.67), QColor(238, 28, 37));
    QPainterPath shield;
    shield.moveTo(5, 7);
    shield.lineTo(11, 7);
    shield.lineTo(11, 12.5);
    shield.quadTo(11, 16, 8, 17);
    shield.quadTo(5, 16, 5, 12.5);
    shield.closeSubpath();
    // Without the white edge the red shield would run into the red stripe, which starts at 14.33
    // while the shield goes down to 17.
    p.setPen(QPen(Qt::white, 0.8));
    p.setBrush(QColor(238, 28, 37));
    p.drawPath(shield);
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(QPointF(8, 8.5), QPointF(8, 14.5));
    // Two crossbars on one upright, the lower one wider: 4 units against 3.
    p.drawLine(QPointF(6.5, 10), QPointF(9.5, 10));
    p.drawLine(QPointF(6, 11.8), QPointF(10, 11.8));
}

void English(QPainter &p)
{
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 7; ++i)
        p.fillRect(QRectF(1.5, 5 + i * 2, 21, 1), i % 2 ? Qt::white : QColor(178, 34, 52));
    p.fillRect(QRectF(1.5, 19 - 1, 21, 1), QColor(178, 34, 52));
    for (int i = 0; i < 7; ++i)
        p.fillRect(QRectF(1.5, 6 + i * 2, 21, 1), Qt::white);
    p.fillRect(QRectF(1.5, 5, 10, 7.5), QColor(60, 59, 110));
    p.setBrush(Qt::white);
    // Twelve dots at x 3 to 10.2 and y 6.5 to 11.1, which keeps them inside the blue field ending
    // at 11.5 and 12.5.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            p.drawEllipse(QPointF(3 + col * 2.4, 6.5 + row * 2.3), 0.45, 0.45);
}

// A blue tile with film perforations and an upward arrow; packaging/icons/cz.vidobrana.Uploader.svg is
// the same drawing.
void ProgramIcon(QPainter &p)
{
    QLinearGradient tile(0, 1.5, 0, 22.5);
    tile.setColorAt(0, QColor(0x3c, 0x8c, 0xe6));
    tile.setColorAt(1, QColor(0x1a, 0x5f, 0xb4));
    p.setPen(QPen(QColor(0x13, 0x4a, 0x8c), 1));
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(1.5, 1.5, 21, 21), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 190));
    // Four pairs of holes, at 5, 9, 13 and 17. The columns at 3.5 and 18.5 mirror each other
    // around 12 and leave 5.5 to 18.5 free for the arrow, which spans 6.5 to 17.5.
    for (double y = 5; y < 19; y += 4) {
        p.drawRect(QRectF(3.5, y, 2, 2));
        p.drawRect(QRectF(18.5, y, 2, 2));
    }
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(12, 4), QPointF(17.5, 11), QPointF(14.5, 11), QPointF(14.5, 19),
                             QPointF(9.5, 19), QPointF(9.5, 11), QPointF(6.5, 11)}));
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before the first drawing, since the font handling behind the "help" icon needs
    // it.
    QGuiApplication app(argc, argv);

    Save("app", 32, ProgramIcon);
    // The same vector drawing is rendered anew for each size instead of scaling one picture, so
    // the edges stay sharp.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        Save(qPrintable(QStringLiteral("cz.vidobrana.Uploader-%1").arg(size)), size, ProgramIcon);

    Save("add_file", 24, [](QPainter &p) {
        Page(p);
        // The badge goes over the finished page, in its lower right corner; the order of the two
        // calls matters.
        Plus(p, QPointF(17, 17));
    });
    Save("add_folder", 24, [](QPainter &p) {
        Folder(p);
        Plus(p, QPointF(17, 17));
    });
    Save("start", 24, [](QPainter &p) {
        Disc(p, QPointF(12, 12), 10.5, Green);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The corners' x values average (9 + 18 + 9) / 3 = 12, so the triangle's centre of mass
        // sits on the disc's centre and it looks centred.
        p.drawPolygon(QPolygonF({QPointF(9, 6.5), QPointF(18, 12), QPointF(9, 17.5)}));
    });
    Save("reupload", 24, [](QPainter &p) {
        p.setPen(QPen(Blue, 3, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
        // arc runs from 110 by 290 degrees to 400, that is 40, leaving a gap at the upper right.
        // Its start, near (9.1, 4), lies under the arrowhead drawn next.
        p.drawArc(QRectF(3.5, 3.5, 17, 17), 110 * 16, 290 * 16);
        p.setPen(QPen(Blue.darker(130), 1));
        p.setBrush(Blue);
        p.drawPolygon(QPolygonF({QPointF(6, 0.5), QPointF(13, 4.5), QPointF(6.5, 9)}));
        p.setPen(QPen(Blue.darker(120), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 16), QPointF(12, 9));
        p.drawLine(QPointF(9, 12), QPointF(12, 9));
        p.drawLine(QPointF(15, 12), QPointF(12, 9));
    });
    Save("abort_selected", 24, [](QPainter &p) {
        Page(p);
        Disc(p, QPointF(17, 17), 5.5, Red);
        Cross(p, QPointF(17, 17), 2.3, 2);
    });
    Save("finish_stop", 24, [](QPainter &p) {
        Disc(p, QPointF(12, 12), 10.5, Amber);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Bars at 8 to 11 and 13 to 16 are symmetrical around 12.
        p.drawRect(QRectF(8, 7, 3, 10));
        p.drawRect(QRectF(13, 7, 3, 10));
    });
    Save("abort_all", 24, [](QPainter &p) {
        QPolygonF octagon;
        for (int i = 0; i < 8; ++i) {
            // Starting at 22.5 degrees instead of 0 puts flat sides at the top, bottom, left and
            // right; the first corner is about (21.7, 16).
            const double angle = (22.5 + 45 * i) * M_PI / 180;
            octagon << QPointF(12 + 10.5 * std::cos(angle), 12 + 10.5 * std::sin(angle));
        }
        p.setPen(QPen(Red.darker(140), 1));
        p.setBrush(Red);
        p.drawPolygon(octagon);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7.5, 7.5, 9, 9));
    });
    Save("settings", 24, [](QPainter &p) {
        QPainterPath teeth;
        for (int i = 0; i < 8; ++i) {
            QTransform turn;
            turn.translate(12, 12);
            // Transform steps apply to a point in reverse order: the tooth, defined around the
            // origin, is turned first and then moved to the centre. The other order would swing
            // the centre itself.
            turn.rotate(45 * i);
            QPainterPath tooth;
            tooth.addRect(QRectF(-2.5, -11, 5, 5));
            // Neighbouring teeth overlap near the centre. Uniting them gives one outline, where
            // merely adding the rectangles would leave holes under the default odd-even fill.
            teeth = teeth.united(turn.map(tooth));
        }
        QPainterPath ring;
        ring.addEllipse(QPointF(12, 12), 8, 8);
        QPainterPath hole;
        hole.addEllipse(QPointF(12, 12), 3.5, 3.5);
        // Teeth reach from 6 to 11 units out, so they overlap the ring of radius 8 and stick out
        // by 3. The hole is cut last and stays transparent.
        const QPainterPath shape = ring.united(teeth).subtracted(hole);
        QLinearGradient steel(0, 2, 0, 22);
        steel.setColorAt(0, QColor(180, 185, 195));
        steel.setColorAt(1, QColor(95, 100, 110));
        p.setPen(QPen(QColor(60, 62, 70), 1));
        p.setBrush(steel);
        p.drawPath(shape);
    });
    Save("move_top", 24, [](QPainter &p) { Arrow(p, true, true); });
    Save("move_up", 24, [](QPainter &p) { Arrow(p, true, false); });
    Save("move_down", 24, [](QPainter &p) { Arrow(p, false, false); });
    Save("move_bottom", 24, [](QPainter &p) { Arrow(p, false, true); });
    Save("help", 24, [](QPainter &p) {
        Disc(p, QPointF(12, 12), 10.5, Blue);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        // A pixel size is scaled by the painter like any other length, so the glyph does not
        // depend on the screen's resolution.
        font.setPixelSize(15);
        p.setFont(font);
        p.setPen(Qt::white);
        // The extra half unit of height lowers the centred glyph by a quarter unit.
        p.drawText(QRectF(0, 0, 24, 24.5), Qt::AlignCenter, QStringLiteral("?"));
    });
    Save("logout", 24, [](QPainter &p) {
        p.setPen(QPen(Outline, 1));
        p.setBrush(QColor(150, 110, 70));
        p.drawRect(QRectF(3.5, 2.5, 10, 19));
        p.setBrush(QColor(230, 200, 90));
        p.drawEllipse(QPointF(11, 12.5), 1, 1);
        QPainterPath arrow;
        arrow.moveTo(23, 12);
        arrow.lineTo(17, 6.5);
        arrow.lineTo(17, 9.5);
        arrow.lineTo(10, 9.5);
        arrow.lineTo(10, 14.5);
        arrow.lineTo(17, 14.5);
        arrow.lineTo(17, 17.5);
        arrow.closeSubpath();
        p.setPen(QPen(Red.darker(140), 1));
        p.setBrush(Red);
        p.drawPath(arrow);
    });

    Save("state_ready", 16, [](QPainter &p) {
        p.setPen(QPen(Blue.darker(120), 2));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        p.setPen(QPen(Blue.darker(140), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 12), QPointF(12, 5.5));
        p.drawLine(QPointF(12, 12), QPointF(17, 14.5));
    });
    Save("state_paused", 16, [](QPainter &p) {
        Disc(p, QPointF(12, 12), 10.5, Grey);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 6, 3.5, 12));
        p.drawRect(QRectF(13.5, 6, 3.5, 12));
    });
    Save("state_done", 16, [](QPainter &p) {
        Disc(p, QPointF(12, 12), 10.5, Green);
        // 3.2 units are about 2.1 px at this size; a thinner tick would fade.
        p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(6.5, 12.5), QPointF(10.5, 16.5), QPointF(17.5, 8)}));
    });
    Save("state_process", 16, [](QPainter &p) {
        Disc(p, QPointF(12, 12), 10.5, Blue);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(12, 4.5), QPointF(18.5, 12), QPointF(14.5, 12), QPointF(14.5, 19),
                                 QPointF(9.5, 19), QPointF(9.5, 12), QPointF(5.5, 12)}));
    });
    Save("state_error", 16, [](QPainter &p) {
        Disc(p, QPointF(12, 12), 10.5, Red);
        Cross(p, QPointF(12, 12), 4.5, 3.2);
    });
    Save("state_info", 16, [](QPainter &p) {
        Disc(p, QPointF(12, 12), 10.5, Blue);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 7), 1.8, 1.8);
        p.drawRoundedRect(QRectF(10.3, 10, 3.4, 9), 1, 1);
    });
    // The tray animation: an upload arrow rising through a disc, eight steps.
    for (int frame = 0; frame < 8; ++frame) {
        const QByteArray name = "tray_" + QByteArray::number(frame);
        Save(name.constData(), 22, [frame](QPainter &p) {
            Disc(p, QPointF(12, 12), 11, frame == 0 ? Green : Blue);
            // Limits the arrow to the disc's bounding square, 1 to 23, as the moving copies reach
            // past it.
            p.setClipRect(QRectF(1, 1, 22, 22));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            // Frame 0 is the still picture: a green disc with a centred arrow. From frame 1 on the
            // offset falls by 3 units a step: 12, 9, 6, 3, 0, -3 and -6.
            const double lift = frame == 0 ? 0 : 12.0 - 3.0 * ((frame - 1) % 8);
            // A second arrow follows 24 units below the first. It shows up in frame 7, where its
            // offset is 18 and its tip at 22 is just inside the clip. Frame 0 draws the first one
            // only.
            for (double shift : {lift, lift + 24}) {
                if (frame == 0 && shift != lift)
                    continue;
                p.drawPolygon(QPolygonF({QPointF(12, 4 + shift), QPointF(19, 11.5 + shift), QPointF(14.5, 11.5 + shift),
                                         QPointF(14.5, 19 + shift), QPointF(9.5, 19 + shift),
                                         QPointF(9.5, 11.5 + shift), QPointF(5, 11.5 + shift)}));
            }
        });
    }
    // The alert window's two buttons, plain and under the pointer (17 px, drawn on the 24 grid).
    for (bool hot : {false, true}) {
        const QByteArray suffix = hot ? "_hot" : "";
        // The joined name is a temporary that lives until Save returns, which is long enough.
        Save(("alert_close" + suffix).constData(), 17, [hot](QPainter &p) {
            if (hot) {
                p.setPen(Qt::NoPen);
                p.setBrush(Red);
                p.drawRoundedRect(QRectF(1, 1, 22, 22), 3, 3);
            }
            p.setPen(QPen(hot ? Qt::white : Outline, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(7, 7), QPointF(17, 17));
            p.drawLine(QPointF(7, 17), QPointF(17, 7));
        });
        Save(("alert_settings" + suffix).constData(), 17, [hot](QPainter &p) {
            if (hot) {
                p.setPen(Qt::NoPen);
                p.setBrush(Blue);
                p.drawRoundedRect(QRectF(1, 1, 22, 22), 3, 3);
            }
            const QColor ink = hot ? Qt::white : Outline;
            p.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap));
            for (double y : {7.0, 12.0, 17.0})
                p.drawLine(QPointF(5, y), QPointF(19, y));
            p.setPen(QPen(ink, 1.5));
            // The knobs are filled to hide the line beneath them. Under the pointer the fill
            // equals the blue tile, so they look like rings.
            p.setBrush(hot ? Blue : QColor(248, 248, 248));
            p.drawEllipse(QPointF(15, 7), 2.5, 2.5);
            p.drawEllipse(QPointF(9, 12), 2.5, 2.5);
            p.drawEllipse(QPointF(14, 17), 2.5, 2.5);
        });
    }
    // The drop target: a tray with an arrow falling into it.
    Save("droptarget", 72, [](QPainter &p) {
        QLinearGradient back(0, 0, 0, 24);
        back.setColorAt(0, QColor(250, 250, 252));
        back.setColorAt(1, QColor(215, 222, 235));
        p.setPen(QPen(Blue.darker(130), 0.6));
        p.setBrush(back);
        p.drawRoundedRect(QRectF(0.5, 0.5, 23, 23), 3, 3);
        p.setPen(QPen(Outline, 1));
        p.setBrush(QColor(200, 205, 215));
        p.drawPolygon(QPolygonF({QPointF(3.5, 14), QPointF(8, 14), QPointF(9.5, 17), QPointF(14.5, 17), QPointF(16, 14),
                                 QPointF(20.5, 14), QPointF(20.5, 21), QPointF(3.5, 21)}));
        p.save();
        p.translate(0, -1);
        // Flattens the down arrow to fit above the tray: y becomes 0.62 y - 1, so its tip moves
        // from 21 to about 12 and its tail from 3 to about 0.9. The tip ends above the tray's rim
        // at 14.
        p.scale(1, 0.62);
        Arrow(p, false, false);
        p.restore();
    });
    Save("subs_cz", 24, [](QPainter &p) { Flag(p, Czech, true); });
    Save("subs_cz_off", 24, [](QPainter &p) { Flag(p, Czech, false); });
    Save("subs_sk", 24, [](QPainter &p) { Flag(p, Slovak, true); });
    Save("subs_sk_off", 24, [](QPainter &p) { Flag(p, Slovak, false); });
    Save("subs_us", 24, [](QPainter &p) { Flag(p, English, true); });
    Save("subs_us_off", 24, [](QPainter &p) { Flag(p, English, false); });
    return 0;
}
