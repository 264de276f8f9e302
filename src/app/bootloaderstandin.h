#pragma once

#include <QDialog>

// Holds the place of the firmware updater dialog until it exists: the main
// window preselects the connected model, runs the dialog modally and asks
// afterwards whether the dialog started the instrument's application again.
class Bootloader : public QDialog {
    Q_OBJECT

public:
    explicit Bootloader(QWidget* parent = nullptr) : QDialog(parent) {
        setWindowTitle(tr("Firmware Update"));
    }

    void selectDevice(int code) { selectedCode = code; }
    int selectedDevice() const { return selectedCode; }

    // Set by the updater when it has started the instrument's application.
    void setLaunchedOnClose(bool launched) { launchedOnClose = launched; }
    bool takeLaunchedOnClose() {
        const bool launched = launchedOnClose;
        launchedOnClose = false;
        return launched;
    }

private:
    int selectedCode = 0;
    bool launchedOnClose = false;
};
