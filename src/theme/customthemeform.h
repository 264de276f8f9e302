/*
 * Builds the theme editor's widgets and fills in their texts. setupUi() stacks a heading, a scroll
 * area and a button row, and makes the colour buttons from one table that holds each button's
 * member, object name, label and grid cell. retranslateUi() walks the same table for the visible
 * texts, so it runs after the loop that creates the buttons. Connecting slots by name comes last,
 * since it needs the finished widgets and their names.
 */
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <array>

namespace Ui {

// The theme editor's form. Each colour button carries the label of the colour
// it edits in the property colorLabelProperty, fixed here: a style may put an
// accelerator into the text the user sees ("C&H1").
class CustomTheme {
public:
    static constexpr const char* colorLabelProperty = "colorLabel";

    // These pointers are null until setupUi() sets them, and they own nothing: the dialog's tree
    // of widgets and layouts deletes what they point to.
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* label = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QGridLayout* gridLayout = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QPushButton* ch1RefButton = nullptr;
    QPushButton* bit0RefButton = nullptr;
    QPushButton* bit2Button = nullptr;
    QPushButton* bit3Button = nullptr;
    QPushButton* bit2RefButton = nullptr;
    QPushButton* bit1RefButton = nullptr;
    QPushButton* ch1Button = nullptr;
    QPushButton* ch2RefButton = nullptr;
    QPushButton* bit1Button = nullptr;
    QPushButton* bit0Button = nullptr;
    QPushButton* ch2Button = nullptr;
    QPushButton* bit3RefButton = nullptr;
    QPushButton* bit7RefButton = nullptr;
    QPushButton* bit5RefButton = nullptr;
    QPushButton* bit5Button = nullptr;
    QPushButton* bit6Button = nullptr;
    QPushButton* gridButton = nullptr;
    QPushButton* labelButton = nullptr;
    QPushButton* bit4Button = nullptr;
    QPushButton* axesButton = nullptr;
    QPushButton* bit4RefButton = nullptr;
    QPushButton* ch1FftButton = nullptr;
    QPushButton* ch2FftButton = nullptr;
    QPushButton* bit7Button = nullptr;
    QPushButton* bit6RefButton = nullptr;
    QPushButton* backgroundButton = nullptr;
    QSpacerItem* verticalSpacer = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* applyButton = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;

    // Call it once, on a dialog that has no layout yet, because the outer layout is installed on
    // the dialog itself.
    void setupUi(QDialog* dialog) {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("CustomTheme"));
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->resize(725, 227);
        dialog->setWindowIcon(QIcon(QStringLiteral(":/Bitmaps/Bitmaps/QN-icon.ico")));
        dialog->setModal(true);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        label = new QLabel(dialog);
        label->setObjectName(QStringLiteral("label"));
        verticalLayout->addWidget(label);
        scrollArea = new QScrollArea(dialog);
        scrollArea->setObjectName(QStringLiteral("scrollArea"));
        // The contents follow the viewport's size but not below their minimum; then they scroll.
        // Seven button rows of at least 35 pixels need 245, more than the dialog's height of 227.
        scrollArea->setWidgetResizable(true);
        scrollArea->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
        scrollAreaWidgetContents = new QWidget();
        scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
        scrollAreaWidgetContents->setGeometry(QRect(0, 0, 688, 265));
        gridLayout = new QGridLayout(scrollAreaWidgetContents);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout_2 = new QGridLayout();
        gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
        gridLayout_2->setSpacing(0);

        // Bit n sits in row 2 + n / 4, column n % 4, and its REF button two rows further down: bit
        // 6 is in row 3, column 2, and its REF button in row 5, column 2. A label must be
        // "BACKGROUND" or a key of CustomColors::colorMap; with another text the button would show
        // an invalid colour and lose what the user picks. The order of the entries is the order of
        // creation, and so the initial tab order.
        const struct {
            QPushButton* CustomTheme::*button;
            const char* name;
            const char* label;
            int row;
            int column;
        } buttons[] = {
            {&CustomTheme::ch1RefButton, "ch1RefButton", "CH1 REF", 0, 1},
            {&CustomTheme::bit0RefButton, "bit0RefButton", "BIT 0 REF", 4, 0},
            {&CustomTheme::bit2Button, "bit2Button", "BIT 2", 2, 2},
            {&CustomTheme::bit3Button, "bit3Button", "BIT 3", 2, 3},
            {&CustomTheme::bit2RefButton, "bit2RefButton", "BIT 2 REF", 4, 2},
            {&CustomTheme::bit1RefButton, "bit1RefButton", "BIT 1 REF", 4, 1},
            {&CustomTheme::ch1Button, "ch1Button", "CH1", 0, 0},
            {&CustomTheme::ch2RefButton, "ch2RefButton", "CH2 REF", 0, 3},
            {&CustomTheme::bit1Button, "bit1Button", "BIT 1", 2, 1},
            {&CustomTheme::bit0Button, "bit0Button", "BIT 0", 2, 0},
            {&CustomTheme::ch2Button, "ch2Button", "CH2", 0, 2},
            {&CustomTheme::bit3RefButton, "bit3RefButton", "BIT 3 REF", 4, 3},
            {&CustomTheme::bit7RefButton, "bit7RefButton", "BIT 7 REF", 5, 3},
            {&CustomTheme::bit5RefButton, "bit5RefButton", "BIT 5 REF", 5, 1},
            {&CustomTheme::bit5Button, "bit5Button", "BIT 5", 3, 1},
            {&CustomTheme::bit6Button, "bit6Button", "BIT 6", 3, 2},
            {&CustomTheme::gridButton, "gridButton", "GRID", 1, 2},
            {&CustomTheme::labelButton, "labelButton", "LABELS", 6, 2},
            {&CustomTheme::bit4Button, "bit4Button", "BIT 4", 3, 0},
            {&CustomTheme::axesButton, "axesButton", "AXES", 1, 3},
            {&CustomTheme::bit4RefButton, "bit4RefButton", "BIT 4 REF", 5, 0},
            {&CustomTheme::ch1FftButton, "ch1FftButton", "CH1 FFT", 1, 0},
            {&CustomTheme::ch2FftButton, "ch2FftButton", "CH2 FFT", 1, 1},
            {&CustomTheme::bit7Button, "bit7Button", "BIT 7", 3, 3},
            {&CustomTheme::bit6RefButton, "bit6RefButton", "BIT 6 REF", 5, 2},
            {&CustomTheme::backgroundButton, "backgroundButton", "BACKGROUND", 6, 1},
        };
        for (const auto& entry : buttons) {
            auto* button = new QPushButton(scrollAreaWidgetContents);
            button->setObjectName(QLatin1String(entry.name));
            button->setMinimumSize(QSize(0, 35));
            button->setFlat(false);
            // Enter applies, wherever the focus is.
            button->setAutoDefault(false);
            button->setProperty(colorLabelProperty, QLatin1String(entry.label));
            gridLayout_2->addWidget(button, entry.row, entry.column);
            // entry.button is a pointer to member: the "CH1" entry sets ch1Button, which
            // retranslateUi() and the dialog's button group read later.
            this->*entry.button = button;
        }
        // Row 7 lies below the last buttons and takes up spare height, which keeps the button rows
        // together at the top.
        verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        gridLayout_2->addItem(verticalSpacer, 7, 3);
        gridLayout->addLayout(gridLayout_2, 0, 0);
        // The scroll area takes ownership of the contents here. Their layout is already in place,
        // which QScrollArea needs to size and show them.
        scrollArea->setWidget(scrollAreaWidgetContents);
        verticalLayout->addWidget(scrollArea);

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        // This spacer and its twin after Apply share the spare width, which keeps the two buttons
        // centred.
        horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout->addItem(horizontalSpacer);
        cancelButton = new QPushButton(dialog);
        cancelButton->setObjectName(QStringLiteral("cancelButton"));
        cancelButton->setMinimumSize(QSize(80, 30));
        cancelButton->setFlat(false);
        // A push button in a dialog is auto-default unless told otherwise, and would take Enter
        // while it has the focus.
        cancelButton->setAutoDefault(false);
        horizontalLayout->addWidget(cancelButton);
        applyButton = new QPushButton(dialog);
        applyButton->setObjectName(QStringLiteral("applyButton"));
        applyButton->setMinimumSize(QSize(80, 30));
        applyButton->setFlat(false);
        applyButton->setDefault(true);
        horizontalLayout->addWidget(applyButton);
        horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout->addItem(horizontalSpacer_2);
        verticalLayout->addLayout(horizontalLayout);

        retranslateUi(dialog, buttons);
        // Joins the clicks of applyButton and cancelButton to the slots on_applyButton_clicked()
        // and on_cancelButton_clicked() by object name, so renaming one side breaks the link
        // without a compile error. onButtonClicked() lacks the "on_" prefix and is connected
        // through the button group instead.
        QMetaObject::connectSlotsByName(dialog);
    }

private:
    // A template because the table's struct is local to setupUi() and has no name to write here.
    template <typename Table> void retranslateUi(QDialog* dialog, const Table& buttons) {
        // A text without a translation comes back unchanged.
        auto tr = [](const char* text) { return QCoreApplication::translate("CustomTheme", text); };
        dialog->setWindowTitle(tr("Custom Theme"));
        label->setText(tr("Change colors:"));
        for (const auto& entry : buttons)
            (this->*entry.button)->setText(tr(entry.label));
        cancelButton->setText(tr("Cancel"));
        applyButton->setText(tr("Apply"));
    }
};

} // namespace Ui
