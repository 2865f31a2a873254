#pragma once

#include <QMainWindow>

class TForm_main final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm_main)

public:
    explicit TForm_main(QWidget *parent = nullptr);
    ~TForm_main() override;
};
