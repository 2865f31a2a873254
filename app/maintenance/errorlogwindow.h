#pragma once

#include <QWidget>

class QPlainTextEdit;

// The "LOG" window: the in-memory error log, refreshed live while it is visible. Closing only hides it.
class TForm_error_log final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm_error_log)

public:
    explicit TForm_error_log(QWidget *parent = nullptr);
    ~TForm_error_log() override;

    QPlainTextEdit *Memo1() const { return m_memo1; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    void refill();

    QPlainTextEdit *m_memo1 = nullptr;
};
