// What the main window shows at the end of its first paint, and what each
// tab page shows when it is opened: the window's picture as first painted,
// then for every page a picture and, for every widget, its geometry,
// visibility, font, palette, style sheet and style. Two builds that write
// the same files show the user the same thing.
//
//   startup_look --session=FOLDER --out=FOLDER [--maximized]
//
// FOLDER/work is the working folder and FOLDER/store the settings store, as
// bench_startup lays them out. Run on the offscreen platform with the
// benchmark's screen configuration; compare two outputs with cmp.

#include "mainroutine.h"
#include "tellurineinterface.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTextStream>
#include <QWindow>
#include <qcustomplot.h>

#include <cstdio>
#include <cstring>

namespace {

// Stops the event loop that main runs once the widget in plot has handled its first paint event.
// main has to set plot and loop before it shows the window; while plot is null, no event counts as
// that paint.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    QWidget* plot = nullptr;
    QEventLoop* loop = nullptr;
    bool painted = false;
    bool notify(QObject* receiver, QEvent* event) override {
        // Decided before delivery, while acting on it waits until QApplication::notify has
        // returned, so the plot has finished drawing when the loop is told to exit.
        const bool paint = event->type() == QEvent::Paint && receiver == plot && plot;
        const bool handled = QApplication::notify(receiver, event);
        // Later paints, such as those caused by turning pages, pass straight through and leave the
        // loop alone.
        if (paint && !painted) {
            painted = true;
            // Not quit(): that closes every window.
            loop->exit();
        }
        return handled;
    }
};

// Writes each brush as hex ARGB, a slash and the brush style, and closes each colour group with a
// bar. An opaque white solid brush gives "ffffffff/1". The hex is not padded, and a brush's
// texture or gradient is not recorded beyond its style number.
QString paletteText(const QPalette& palette) {
    QString text;
    for (int g = 0; g < QPalette::NColorGroups; ++g) {
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const QBrush& brush = palette.brush(QPalette::ColorGroup(g), QPalette::ColorRole(r));
            text += QString::number(brush.color().rgba(), 16) + QLatin1Char('/') +
                    QString::number(int(brush.style())) + QLatin1Char(' ');
        }
        text += QLatin1String("| ");
    }
    return text;
}

// Climbs from the widget towards top, which is left out, so top itself gives an empty path.
QString path(const QWidget* widget, const QWidget* top) {
    QStringList parts;
    for (const QWidget* w = widget; w && w != top; w = w->parentWidget()) {
        // The index tells apart unnamed siblings of one class. It counts all child objects of the
        // parent, layouts and timers included, so adding one of those can shift it.
        const int index =
            w->parentWidget() ? w->parentWidget()->children().indexOf(const_cast<QWidget*>(w)) : 0;
        parts.prepend(
            QStringLiteral("%1:%2#%3")
                .arg(QLatin1String(w->metaObject()->className()), w->objectName(), QString::number(index)));
    }
    return parts.join(QLatin1Char('/'));
}

void dump(QTextStream& out, QWidget* top, QWidget* under, bool visibleOnly) {
    // findChildren searches the whole tree but leaves out the widget it starts from, hence the
    // prepend.
    QList<QWidget*> widgets = under->findChildren<QWidget*>();
    widgets.prepend(under);
    for (QWidget* w : widgets) {
        // isVisible is also false when an ancestor is hidden, so the contents of tab pages that
        // are not current are skipped.
        if (visibleOnly && !w->isVisible())
            continue;
        // Relative to the parent widget, so a moved container changes its own entry but not those
        // of its children.
        const QRect g = w->geometry();
        out << path(w, top) << "\n  geometry " << g.x() << ',' << g.y() << ' ' << g.width() << 'x'
            << g.height() << " visible " << w->isVisible() << " polished "
            << w->testAttribute(Qt::WA_WState_Polished) << "\n  font " << w->font().toString()
            << "\n  palette " << paletteText(w->palette()) << "\n  sheet " << w->styleSheet().size() << ' '
            << qHash(w->styleSheet()) << " style " << w->style()->metaObject()->className() << " autofill "
            << w->autoFillBackground() << '\n';
    }
}

bool save(const QImage& image, const QString& file) {
    if (!image.save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

void settle() {
    // Handling one event can post others, such as layout requests and repaints, so one round may
    // not be enough. The fixed count keeps it finite even if widgets keep posting.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char** argv) {
    QString session, outDir;
    bool maximized = false;
    // Unknown arguments are passed over here, which leaves options such as -platform for
    // QApplication to read.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--session=", 10) == 0)
            session = QString::fromLocal8Bit(argv[i] + 10);
        else if (std::strncmp(argv[i], "--out=", 6) == 0)
            outDir = QString::fromLocal8Bit(argv[i] + 6);
        else if (std::strcmp(argv[i], "--maximized") == 0)
            maximized = true;
    }
    if (session.isEmpty() || outDir.isEmpty() || !QDir().mkpath(outDir) ||
        !QDir::setCurrent(session + QStringLiteral("/work"))) {
        std::fprintf(stderr, "usage: startup_look --session=FOLDER --out=FOLDER [--maximized]\n");
        return 1;
    }
    Application app(argc, argv);
    // QSettings objects that already exist keep their old path, so both calls come before the
    // window is built. The system scope is redirected too, to keep the machine's own settings out
    // of the result.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, session + QStringLiteral("/store"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, session + QStringLiteral("/system"));
    setApplicationIdentity();

    TellurineInterface window;
    // Without the plot, notify would never end the loop below, so a missing one ends the run here.
    app.plot = window.findChild<QCustomPlot*>(QStringLiteral("customPlot"));
    if (!app.plot)
        return 1;
    QEventLoop loop;
    // notify uses this pointer without a null test, so it is set before the window is shown.
    app.loop = &loop;
    if (maximized)
        window.showMaximized();
    else
        window.show();
    loop.exec();

    // The backing store as the first paint left it.
    const QImage first = window.screen()->grabWindow(window.winId()).toImage();
    if (!save(first, outDir + QStringLiteral("/first-paint.png")))
        return 1;
    QFile file(outDir + QStringLiteral("/widgets.txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return 1;
    QTextStream out(&file);
    out << "== at the first paint\n";
    // Hidden widgets are included here, unlike in the page dumps, so this section also covers
    // pages not yet opened.
    dump(out, &window, &window, false);

    auto* mainTabs = window.findChild<QTabWidget*>(QStringLiteral("tabWidgetMain"));
    auto* meterTabs = window.findChild<QTabWidget*>(QStringLiteral("tabWidgetMeter"));
    auto* snifferTabs = window.findChild<QTabWidget*>(QStringLiteral("tabWidgetSniffer"));
    if (!mainTabs || !meterTabs || !snifferTabs)
        return 1;
    // Settling comes between the switch and the dump so that geometry and visibility are those of
    // the opened page.
    auto showPage = [&](QTabWidget* tabs, int index, const QString& name) {
        tabs->setCurrentIndex(index);
        settle();
        out << "== page " << name << '\n';
        dump(out, &window, &window, true);
        return save(window.grab().toImage(), outDir + QStringLiteral("/page-%1.png").arg(name));
    };
    bool ok = true;
    for (int i = 0; i < mainTabs->count(); ++i) {
        // The outer page is made current first, because the inner pages can only become visible
        // inside a visible one.
        mainTabs->setCurrentIndex(i);
        settle();
        QTabWidget* inner = mainTabs->widget(i)->findChild<QTabWidget*>();
        if (inner) {
            // Names join both indexes: inner page 0 of main page 2 is written as page-2-0.png.
            // showPage stands to the left of &&, so the remaining pages are still written after
            // one fails.
            for (int j = 0; j < inner->count(); ++j)
                ok = showPage(inner, j, QStringLiteral("%1-%2").arg(i).arg(j)) && ok;
            inner->setCurrentIndex(0);
        } else {
            ok = showPage(mainTabs, i, QString::number(i)) && ok;
        }
    }
    out.flush();
    window.close();
    return ok ? 0 : 1;
}
