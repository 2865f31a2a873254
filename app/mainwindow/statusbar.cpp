/*
 * Implements the five-panel status bar and the row of file counts. The panels are plain child
 * labels that the status bar places itself: TntFormResize computes their widths and sets them side
 * by side. It runs at the end of the constructor, on every resize and when the text of panels 1 to
 * 3 changes. The count row uses an ordinary layout and just shows the texts it is given.
 */
#include "mainwindow/statusbar.h"

#include <QHBoxLayout>

namespace {

// The width is only a starting value, as TntFormResize sets new widths before the constructor
// ends.
struct PanelSpec
{
    int width;
    Qt::Alignment alignment;
    const char *text;
};

// The position in this table is the panel number used throughout the class, also in MinWidths and
// PanelHint.
constexpr PanelSpec Panels[MainStatusBar::PanelCount] = {
    {450, Qt::AlignLeft | Qt::AlignVCenter, "..."},
    {80, Qt::AlignCenter, "0 kB/s"},
    {80, Qt::AlignCenter, "0 kB"},
    {80, Qt::AlignCenter, "00:00"},
    {10, Qt::AlignCenter, " "},
};

// Smallest widths of panels 1-4 when the window is resized.
constexpr int MinWidths[MainStatusBar::PanelCount] = {0, 80, 90, 80, 10};

} // namespace

MainStatusBar::MainStatusBar(QWidget *parent)
    : QStatusBar(parent)
{
    setObjectName(QStringLiteral("StatusBarMain"));
    setSizeGripEnabled(false);
    for (int i = 0; i < PanelCount; ++i) {
        // The label is a child but is not added with addWidget, so the status bar's own layout
        // does not move it.
        auto *label = new QLabel(QString::fromUtf8(Panels[i].text), this);
        label->setObjectName(QStringLiteral("StatusBarMainPanel%1").arg(i));
        label->setAlignment(Panels[i].alignment);
        label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        label->setFixedWidth(Panels[i].width);
        label->setToolTip(PanelHint(i));
        m_panels[size_t(i)] = label;
    }
    // Labels outside the layout add nothing to the bar's height, so room for a line of text is
    // reserved here.
    setMinimumHeight(fontMetrics().height() + 8);
    TntFormResize();
}

MainStatusBar::~MainStatusBar() = default;

// Panel 0 and unknown numbers have no hint and give an empty string.
QString MainStatusBar::PanelHint(int panel)
{
    switch (panel) {
    case 1:
        return QStringLiteral("Celková rychlost");
    case 2:
        return QStringLiteral("Nahráno dat");
    case 3:
        return QStringLiteral("Zbývající čas");
    case 4:
        return QStringLiteral("Počet souborů v seznamu - zbývá / hotovo / celkem");
    default:
        return {};
    }
}

// The one range check for panel numbers. The text and width getters and SetPanelText go through it
// and treat null as no such panel.
QLabel *MainStatusBar::Panel(int panel) const
{
    return panel >= 0 && panel < PanelCount ? m_panels[size_t(panel)] : nullptr;
}

QString MainStatusBar::PanelText(int panel) const
{
    const QLabel *label = Panel(panel);
    return label ? label->text() : QString();
}

int MainStatusBar::PanelWidth(int panel) const
{
    const QLabel *label = Panel(panel);
    return label ? label->width() : 0;
}

void MainStatusBar::SetPanelText(int panel, const QString &text)
{
    QLabel *label = Panel(panel);
    // An unchanged text returns early, which spares frequent updates a new layout.
    if (!label || label->text() == text)
        return;
    label->setText(text);
    // A longer total would otherwise stay cut off until the next resize.
    if (panel >= 1 && panel <= 3)
        TntFormResize();
}

// Panels 1 to 4 are measured first and panel 0 gets the rest. At their smallest widths they take
// 80 + 90 + 80 + 10 = 260 px, so a contents width of 700 leaves 440 for panel 0.
void MainStatusBar::TntFormResize()
{
    const QFontMetrics metrics(font());
    int others = 0;
    for (int i = 1; i < PanelCount; ++i) {
        QLabel *label = m_panels[size_t(i)];
        // Text width plus the frame on both sides and 4 px of air. Panel 4 is not measured and
        // keeps its 10 px.
        const int textWidth = i == 4 ? 0 : metrics.horizontalAdvance(label->text()) + 2 * label->frameWidth() + 4;
        const int width = i == 4 ? MinWidths[i] : qMax(textWidth, MinWidths[i]);
        label->setFixedWidth(width);
        others += width;
    }
    // In a very narrow window panel 0 shrinks to nothing and the others run past the right edge.
    m_panels[0]->setFixedWidth(qMax(0, contentsRect().width() - others));
    int x = contentsRect().left();
    const int top = contentsRect().top();
    const int height = contentsRect().height();
    for (QLabel *label : m_panels) {
        // setFixedWidth has already resized the label, so width() is the new value here.
        label->setGeometry(x, top, label->width(), height);
        x += label->width();
    }
}

void MainStatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    TntFormResize();
}

UploadCountPanel::UploadCountPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlBottom"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(0);
    // Makes one bold label of fixed width and adds it to the row, so the order of the calls below
    // is the order on screen.
    auto makeLabel = [this, layout](const char *name, const QString &text) {
        auto *label = new QLabel(text, this);
        label->setObjectName(QString::fromLatin1(name));
        label->setAlignment(Qt::AlignCenter);
        label->setFixedWidth(100);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        layout->addWidget(label);
        return label;
    };
    lblTotal = makeLabel("lblTotal", QStringLiteral("Celkem: 0"));
    lblDone = makeLabel("lblDone", QStringLiteral("Hotovo: 0"));
    lblLeft = makeLabel("lblLeft", QStringLiteral("Zbývá: 0"));
    // Takes up the spare width and keeps the three labels together at the left.
    layout->addStretch(1);
}

UploadCountPanel::~UploadCountPanel() = default;

// Each argument replaces the whole label text, so it has to include the caption, as in "Celkem:
// 12".
void UploadCountPanel::SetCounts(const QString &total, const QString &done, const QString &left)
{
    lblTotal->setText(total);
    lblDone->setText(done);
    lblLeft->setText(left);
}
