#pragma once

// What the main window's tests share. A test class derives from it beside
// QObject: initTestCase gives the test program its own settings store and
// working folder, and cleanup closes the window (and its link with it),
// empties the simulated bus and joins the thread pool's workers, so the
// next test starts from nothing.

#include "isolatedsession.h"
#include "simbus.h"
#include "tellurineinterface.h"

#include <QThreadPool>

#include <memory>

class WindowFixture {
protected:
    // From initTestCase.
    bool startSession() {
        session = std::make_unique<IsolatedSession>();
        return session->isValid();
    }

    void closeWindow() {
        if (!window)
            return;
        window->close();
        window.reset();
    }

    // From cleanup.
    void endTest() {
        closeWindow();
        orvsim::Bus::instance().reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    std::unique_ptr<IsolatedSession> session;
    std::unique_ptr<TellurineInterface> window;
};
