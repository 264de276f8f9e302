#pragma once

#include "customcolors.h"

#include <QButtonGroup>
#include <QDialog>

#include <memory>

class QAbstractButton;
class QColorDialog;

namespace Ui {
class CustomTheme;
}

// The custom theme's colours as first shown: the defaults.
void fillDefaultCustomColors(CustomColors& colors);
// The colours stored in the group "Theme", or the defaults when no set is
// stored there; what the editor shows, read without building it.
void loadStoredCustomColors(CustomColors& colors);

// The editor of the custom theme's colours: a button per colour, a picker,
// Apply (stores and hands the set on) and Cancel. Its colours live in the
// group "Theme" of the settings store.
class CustomTheme : public QDialog {
    Q_OBJECT

public:
    explicit CustomTheme(QWidget* parent = nullptr);
    ~CustomTheme() override;

    void loadTheme();
    void saveTheme();
    void setDefaultColors();
    void updateButtonIcons();

signals:
    void applyCustomTheme(int index, CustomColors* colors);

private slots:
    void on_applyButton_clicked();
    void on_cancelButton_clicked();
    void onButtonClicked(QAbstractButton* button);

private:
    void setupButtonGroup();

    Ui::CustomTheme* ui = nullptr;
    std::unique_ptr<QColorDialog> colorDialog;

public:
    CustomColors colors;

private:
    QButtonGroup buttonGroup;
};
