/*
 * Shows the report form, checks it and sends its content as JSON through a ReportSender.
 * Button1Click tests the three required fields, locks the form and calls SendReport; the sender's
 * finished signal leads to HandleReportAnswer, which unlocks the form, tells the user the result
 * and closes the dialog. The flag m_sending spans that time: while it is set, a second send is
 * ignored and closeEvent and reject refuse to close the window.
 */
#include "maintenance/problemreport.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/userprompt.h"
#include "service/http_thread.h"
#include "service/reportsender.h"
#include "service/serviceurls.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QVBoxLayout>

#include <tuple>

// CustomizeWindowHint switches off the default title bar set, so only the title and the close
// button are requested.
TForm_error_report::TForm_error_report(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form_error_report"));
    setWindowTitle(QStringLiteral("Bug & suggestion report"));
    setModal(true);

    // The inputs share this parent so that one setEnabled call locks or unlocks them together
    // while a report is on its way.
    m_fields = new QWidget(this);
    m_name = new QLineEdit(m_fields);
    m_name->setObjectName(QStringLiteral("LabeledEdit4"));
    m_email = new QLineEdit(m_fields);
    m_email->setObjectName(QStringLiteral("LabeledEdit5"));
    m_os = new QComboBox(m_fields);
    m_os->setObjectName(QStringLiteral("ComboBox1"));
    m_os->setEditable(true);
    m_os->addItems({QStringLiteral("Windows 2000"), QStringLiteral("Windows XP"), QStringLiteral("Windows Vista"),
                    QStringLiteral("Windows 7"), QStringLiteral("Linux (Wine)"), QStringLiteral("Other")});
    // Without this, pressing Enter after typing a system name would add the text to the list of
    // choices.
    m_os->setInsertPolicy(QComboBox::NoInsert);
    m_antivirus = new QLineEdit(m_fields);
    m_antivirus->setObjectName(QStringLiteral("LabeledEdit1"));
    m_memo = new QPlainTextEdit(m_fields);
    m_memo->setObjectName(QStringLiteral("Memo1"));
    m_memo->setAccessibleName(QStringLiteral("Problem description"));
    // Tab moves on to Send, so the whole form works from the keyboard.
    m_memo->setTabChangesFocus(true);
    m_memo->setMinimumSize(520, 180);

    auto *form = new QFormLayout;
    const std::tuple<const char *, QString, QWidget *> rows[] = {
        {"lblName", QStringLiteral("Name: "), m_name},
        {"lblEmail", QStringLiteral("e-mail: "), m_email},
        {"lblOs", QStringLiteral("OS: <small>(+version)</small>"), m_os},
        {"lblAntivirus", QStringLiteral("antivirus firewall"), m_antivirus},
    };
    for (const auto &[name, text, field] : rows) {
        auto *label = new QLabel(text, m_fields);
        label->setObjectName(QString::fromLatin1(name));
        label->setBuddy(field);
        form->addRow(label, field);
    }
    auto *fieldsLayout = new QVBoxLayout(m_fields);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    fieldsLayout->addLayout(form);
    fieldsLayout->addWidget(m_memo, 1);

    m_send = new QPushButton(QStringLiteral("Send"), this);
    m_send->setObjectName(QStringLiteral("Button1"));
    m_send->setDefault(true);
    m_busy = new QProgressBar(this);
    m_busy->setObjectName(QStringLiteral("Image1"));
    // A range of 0 to 0 makes Qt show a moving busy indicator instead of a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedWidth(80);
    m_busy->hide();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_busy);
    buttons->addWidget(m_send);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_fields, 1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    setTabOrder(m_name, m_email);
    setTabOrder(m_email, m_os);
    setTabOrder(m_os, m_antivirus);
    setTabOrder(m_antivirus, m_memo);
    setTabOrder(m_memo, m_send);

    m_sender = new ReportSender(this);
    connect(m_send, &QPushButton::clicked, this, &TForm_error_report::Button1Click);
    connect(m_sender, &ReportSender::finished, this, [this](bool sent) { HandleReportAnswer(sent); });
}

TForm_error_report::~TForm_error_report() = default;

QString TForm_error_report::DefaultOsText()
{
    QString text =
        OsPrettyName() + QStringLiteral(" (") + FormatOsVersion(QStringLiteral("%s.%s.%s %s")) + QLatin1Char(')');
    if (QSysInfo::currentCpuArchitecture() == QStringLiteral("x86_64"))
        text += QStringLiteral(" x64");
    // Matches two or more blanks, so "a   b" becomes "a b" in one pass. Being static, the pattern
    // is built on the first call and then reused.
    static const QRegularExpression doubleBlank(QStringLiteral("  +"));
    return text.replace(doubleBlank, QStringLiteral(" "));
}

void TForm_error_report::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    TntFormShow();
}

void TForm_error_report::TntFormShow()
{
    adjustSize();
    // The system text is filled in afresh here and replaces whatever was typed into the box, while
    // the other fields are left as they are.
    m_os->setEditText(DefaultOsText());
    // With the cursor at the start, a text wider than the box shows its beginning, not its end.
    m_os->lineEdit()->setCursorPosition(0);
    m_name->setFocus();
}

void TForm_error_report::Button1Click()
{
    // The slot is public, so disabling the button alone would not stop a second call during
    // sending.
    if (m_sending)
        return;
    // The checks stop at the first empty field, so the user gets one message at a time, and
    // nothing is locked until all three have passed.
    if (m_memo->toPlainText().isEmpty()) {
        Prompt().showWarning(QStringLiteral("Describe your problem first !!! (the big blank text field)"), {});
        return;
    }
    if (m_name->text().isEmpty()) {
        Prompt().showWarning(QStringLiteral("Write your name !!! (first text field)"), {});
        return;
    }
    if (m_email->text().isEmpty()) {
        Prompt().showWarning(QStringLiteral("Write your e-mail !!! (second text field)"), {});
        return;
    }
    // The form is locked before SendReport starts, so the unlocking in HandleReportAnswer comes
    // after it however early the answer arrives.
    m_sending = true;
    m_fields->setEnabled(false);
    m_send->setEnabled(false);
    m_busy->show();
    SendReport();
}

void TForm_error_report::SendReport()
{
    const AppSettings &settings = Settings();
    ProblemReport report;
    report.name = m_name->text();
    report.email = m_email->text();
    report.os = m_os->currentText();
    report.antivirus = m_antivirus->text();
    // One entry for each line, blank lines included: "a", an empty line and "b" give three
    // entries.
    report.description = m_memo->toPlainText().split(QLatin1Char('\n'));
    report.itemLogs = m_reportLogs;
    // For an index outside the table, value() yields an empty string where operator[] would be out
    // of bounds.
    const QString info =
        ReportInfoText(report, settings.ip, SendBufferTable().value(int(settings.buffer)), settings.up_max);
    const QByteArray json =
        ReportJson(report, info, ReportDiagnostics(ErrorLog(), StartupLog()), ReportSecrets(settings));
    m_sender->Send(json, ReportUrl(), ProxySettingsOf(settings));
}

void TForm_error_report::HandleReportAnswer(bool sent)
{
    // Cleared before the message and accept(), since closeEvent and reject hold the window open
    // while it is set.
    m_sending = false;
    m_fields->setEnabled(true);
    m_send->setEnabled(true);
    // The dialog closes after a failed sending as well; the typed texts are not cleared, so the
    // report can be sent again at the next showing.
    Prompt().showInfo(ConstantText(sent ? QStringLiteral("mess_sent") : QStringLiteral("mess_not_sent")), {});
    m_busy->hide();
    accept();
}

// Handles the close button of the title bar; Escape goes through reject, which needs the same
// test.
void TForm_error_report::closeEvent(QCloseEvent *event)
{
    if (m_sending)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TForm_error_report::reject()
{
    // Escape while the report is on its way would leave the answer without a window.
    if (!m_sending)
        QDialog::reject();
}
