#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class ReportSender;

// "Bug & suggestion report": the user's name, e-mail, system, security software and description, sent
// with the program's logs to the maker. Modal; it closes itself when the answer arrives, and the fields
// keep their text for the next report.
class TForm_error_report final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm_error_report)

public:
    explicit TForm_error_report(QWidget *parent = nullptr);
    ~TForm_error_report() override;

    // The upload items' logs for the next showing, each after a separator line; empty from the toolbar.
    QStringList &ReportLogs() { return m_reportLogs; }
    // The operating system as the combo box is filled: the distribution's name, the kernel version and
    // " x64" on a 64-bit x86 machine, with no double blanks.
    static QString DefaultOsText();

    QLineEdit *LabeledEdit4() const { return m_name; }
    QLineEdit *LabeledEdit5() const { return m_email; }
    QComboBox *ComboBox1() const { return m_os; }
    QLineEdit *LabeledEdit1() const { return m_antivirus; }
    QPlainTextEdit *Memo1() const { return m_memo; }
    QPushButton *Button1() const { return m_send; }
    QProgressBar *Image1() const { return m_busy; }
    bool Sending() const { return m_sending; }

public slots:
    void Button1Click();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void TntFormShow();
    void SendReport();
    void HandleReportAnswer(bool sent);

    QLineEdit *m_name = nullptr;
    QLineEdit *m_email = nullptr;
    QComboBox *m_os = nullptr;
    QLineEdit *m_antivirus = nullptr;
    QPlainTextEdit *m_memo = nullptr;
    QPushButton *m_send = nullptr;
    QProgressBar *m_busy = nullptr;
    QWidget *m_fields = nullptr;
    ReportSender *m_sender = nullptr;
    QStringList m_reportLogs;
    bool m_sending = false;
};
