#pragma once

#include <QDialog>

class QFrame;
struct TUpSoubor;

// "Options": shown for each new upload item while "adv_settings" is on. Its two panels stay hidden,
// so it shows nothing and nothing is read from it; Enter or Escape closes it.
class TForm_adv_options final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm_adv_options)

public:
    static constexpr int ShownHeight = 178;

    explicit TForm_adv_options(QWidget *parent = nullptr);
    ~TForm_adv_options() override;

    // Shows the window modally for the item made from the file.
    void ShowFor(const QString &path, TUpSoubor *item);

    QFrame *Panel1 = nullptr;
    QFrame *Panel2 = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_path;
    TUpSoubor *m_item = nullptr;
};
