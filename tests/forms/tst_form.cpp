/*
 * Checks the main window's generated form against fixed expectations, without the main window's
 * own code. Two views of the form are compared: the member list parsed out of the generated
 * header's text, and the live widget tree that TreeWalk collects after setupUi() has run. Tests on
 * properties build a fresh Form, filter its widgets by a predicate into sorted names and compare
 * these with a sorted list, so a control that is added, renamed or changed shows up as a
 * difference. Lookups go by object name, which works because one test makes sure that the names
 * are unique. The last group covers signals: that slots named after widgets bind, and that the
 * widgets listed there have the signals such slots need.
 */
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include "ui_tellurineinterface.h"

namespace {

// One entry of the form, as type and name. The same struct holds what the header declares and what
// the live tree contains, so QCOMPARE can set the two side by side.
struct Member {
    QString type;
    QString name;
    bool operator==(const Member& other) const { return type == other.type && name == other.name; }
};

// QCOMPARE finds this overload through the namespace of Member and prints its result when two
// entries differ. The returned array is allocated on the heap, and QtTest frees it.
char* toString(const Member& member) {
    return QTest::toString(member.type + QLatin1Char(' ') + member.name);
}

// The holder's members as uic declared them, in declaration order.
QList<Member> holderMembers() {
    // The header is read as text while the test runs, so the path in the macro must still exist
    // then. If it can't be opened the list is empty, which holderMatchesLiveTree() reports with
    // the path.
    QFile header(QStringLiteral(ORV_FORM_HEADER));
    if (!header.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString source = QString::fromUtf8(header.readAll());
    // Only the stretch from the class line up to setupUi() is searched, so that nothing in the
    // function bodies can be taken for a member.
    const qsizetype begin = source.indexOf(QLatin1String("class Ui_TellurineInterface"));
    const qsizetype end = source.indexOf(QLatin1String("void setupUi"), begin);
    // Matches a line that holds nothing but an indented pointer declaration: "    QLabel
    // *labelVDCCH2;" gives the type QLabel and the name labelVDCCH2. The multiline option lets ^
    // and $ match at each line. A type with a namespace in it would not match, as \w takes no
    // colon.
    static const QRegularExpression declaration(QStringLiteral(R"(^\s+(\w+) \*(\w+);$)"),
                                                QRegularExpression::MultilineOption);
    QList<Member> members;
    auto it = declaration.globalMatch(source.mid(begin, end - begin));
    while (it.hasNext()) {
        const auto match = it.next();
        members.append({match.captured(1), match.captured(2)});
    }
    return members;
}

// The label classes add no meta-object of their own, so ask the type.
QString classOf(const QObject* object) {
    if (dynamic_cast<const ShrinkableLabel*>(object))
        return QStringLiteral("ShrinkableLabel");
    if (dynamic_cast<const FittedLabel*>(object))
        return QStringLiteral("FittedLabel");
    if (dynamic_cast<const ScaledPixmapLabel*>(object))
        return QStringLiteral("ScaledPixmapLabel");
    // For the other classes the meta-object's name is the class name as the header spells it, so
    // both sides of the comparison agree.
    return QString::fromLatin1(object->metaObject()->className());
}

// The parentheses keep this from ever equalling a declared name, since a C++ identifier can't
// contain them.
const QString spacerName = QStringLiteral("(spacer)");

// Walks the live form depth first and records each parent ahead of its contents. That is also the
// order in which the header declares its members, so the two lists can be compared index by index.
// Use a new object for each walk, as the lists are only ever appended to.
class TreeWalk {
public:
    QList<Member> members;
    QList<QSpacerItem*> spacers;

    // Records the widget, then goes into it by the first way that fits: its layout, its splitter
    // panes, its tab pages, or its direct children. A widget that fits none is a leaf, so the
    // inner parts of a combo box or a text edit stay out of the list; they are not members of the
    // form.
    void widget(QWidget* w) {
        members.append({classOf(w), w->objectName()});
        if (w->layout()) {
            layout(w->layout());
        } else if (auto* splitter = qobject_cast<QSplitter*>(w)) {
            // Panes are taken by index, which passes over the handles that the splitter creates as
            // children of its own.
            for (int i = 0; i < splitter->count(); ++i)
                widget(splitter->widget(i));
        } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            // Going through widget(i) yields just the pages. The tab bar and the stacked widget
            // inside a QTabWidget belong to Qt and have no counterpart in the header.
            for (int i = 0; i < tabs->count(); ++i)
                widget(tabs->widget(i));
        } else if (isPlainContainer(w)) {
            // a box without layout places its children by geometry
            const auto children = w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            // Only direct children are fetched, because widget() descends by itself; a recursive
            // search would record the deeper ones twice.
            for (QWidget* child : children)
                widget(child);
        }
    }

    // Records the layout itself, then its items in layout order. An item is a widget, a nested
    // layout or a spacer, and the accessors for the other two kinds return null.
    void layout(QLayout* l) {
        members.append({classOf(l), l->objectName()});
        for (int i = 0; i < l->count(); ++i) {
            QLayoutItem* item = l->itemAt(i);
            if (item->widget()) {
                widget(item->widget());
            } else if (item->layout()) {
                layout(item->layout());
            } else if (item->spacerItem()) {
                members.append({QStringLiteral("QSpacerItem"), spacerName});
                // A spacer has no object name to compare, so its pointer is kept and
                // holderMatchesLiveTree() checks its identity instead.
                spacers.append(item->spacerItem());
            }
        }
    }

private:
    // Compares the exact class name rather than casting. QLabel derives from QFrame, and every
    // control derives from QWidget, so a cast would let leaves through and list their inner
    // children.
    static bool isPlainContainer(const QWidget* w) {
        const QString cls = classOf(w);
        return cls == QLatin1String("QGroupBox") || cls == QLatin1String("QFrame") ||
               cls == QLatin1String("QWidget");
    }
};

// A built form with its window. The window owns the widgets and ui merely points at them, so the
// pointers are good for as long as the Form lives. The window is declared first, and both members
// exist before the constructor body passes it to setupUi().
struct Form {
    QMainWindow window;
    Ui::TellurineInterface ui;
    Form() { ui.setupUi(&window); }
};

// Returns the form's widgets in walk order, without the window itself. Each recorded name is
// looked up again as a QWidget; layouts and spacers find nothing and drop out. This relies on
// unique names, since findChild() returns a single match.
QList<QWidget*> formWidgets(const Form& form) {
    TreeWalk walk;
    walk.widget(form.ui.centralWidget);
    QList<QWidget*> widgets;
    for (const Member& m : std::as_const(walk.members)) {
        if (auto* w = form.window.findChild<QWidget*>(m.name))
            widgets.append(w);
    }
    return widgets;
}

// Collects the names of the widgets that the predicate accepts. Sorting makes the result
// independent of where a widget sits in the form; the expected list has to go through sorted() to
// match.
template <typename Predicate> QStringList namesWhere(const Form& form, Predicate predicate) {
    QStringList names;
    for (QWidget* w : formWidgets(form)) {
        if (predicate(w))
            names.append(w->objectName());
    }
    names.sort();
    return names;
}

// Takes the list by value, so that an expected list can be written in any handy order and sorted
// as a temporary.
QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

// Answers every lookup with the source text in angle quotes, so a text that
// reached its widget without passing through translation stands out.
class RecordingTranslator : public QTranslator {
public:
    // One lookup as Qt passed it in. Of the disambiguation only its presence is kept, and n is the
    // plural count, which is -1 for a plain text.
    struct Call {
        QByteArray context;
        QString source;
        bool disambiguated;
        int n;
    };
    // Mutable because QTranslator declares translate() const, yet each lookup has to be recorded.
    mutable QList<Call> calls;

    // A QTranslator without a loaded file calls itself empty, and installTranslator() then returns
    // false, which everyTextIsTranslated() would take for a failure.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        calls.append({context, QString::fromUtf8(sourceText), disambiguation != nullptr, n});
        return marked(QString::fromUtf8(sourceText));
    }
    // Turns "Meter" into ‹Meter›. The test looks for these two characters at both ends of a text.
    static QString marked(const QString& text) { return QChar(0x2039) + text + QChar(0x203A); }
};

// Every visible text a widget carries, as the user would see it.
QStringList visibleTexts(const QWidget* w) {
    // The tool tip comes first, as any widget can have one. The checks after it are independent of
    // each other, and each adds the texts of one kind of widget.
    QStringList texts{w->toolTip()};
    if (auto* label = qobject_cast<const QLabel*>(w))
        texts << label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        texts << button->text();
    if (auto* box = qobject_cast<const QGroupBox*>(w))
        texts << box->title();
    if (auto* edit = qobject_cast<const QLineEdit*>(w))
        texts << edit->text();
    if (auto* combo = qobject_cast<const QComboBox*>(w)) {
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
    }
    if (auto* tabs = qobject_cast<const QTabWidget*>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
            texts << tabs->tabText(i);
    }
    if (auto* spin = qobject_cast<const QSpinBox*>(w))
        texts << spin->prefix() << spin->suffix();
    if (auto* spin = qobject_cast<const QDoubleSpinBox*>(w))
        texts << spin->prefix() << spin->suffix();
    // Empty texts carry no marks, and they would upset the count of texts against lookups, so they
    // are taken out here.
    texts.removeAll(QString());
    return texts;
}

} // namespace

// QtTest runs the private slots in the order declared and calls a slot ending in _data to fill the
// rows of its namesake. Each test builds its own window, so none depends on what another one left
// behind.
class FormTest : public QObject {
    Q_OBJECT

private slots:
    void holderMatchesLiveTree();
    void classCensus();
    void pagesStartWhereTheMainWindowExpects();
    void slotsBindByNameAfterTheFormIsBuilt();
    void bindableSignals();
    void voltmeterReadoutsKeepTheirGeometry();
    void tabStructure_data();
    void tabStructure();
    void everyTextIsTranslated();
    void windowKeepsItsOwnName();
    void plotAreaLayout();
    void checkedControls();
    void disabledControls();
    void toolTipOwners();
    void picturesAndIcons();
    void radioButtonsExclusiveWithSiblings();
    void rangesOfSlidersAndSpinBoxes_data();
    void rangesOfSlidersAndSpinBoxes();
    void comboBoxItems_data();
    void comboBoxItems();
    void exactCharacters_data();
    void exactCharacters();
    void linkLabels();
};

// Compares the header with the running form entry by entry, which proves type, name and order
// together. The tests that read only holderMembers(), or that look widgets up by name, rest on
// this one.
void FormTest::holderMatchesLiveTree() {
    const QList<Member> declared = holderMembers();
    QVERIFY2(!declared.isEmpty(), ORV_FORM_HEADER);

    Form form;
    TreeWalk walk;
    walk.widget(form.ui.centralWidget);
    // The sizes have to be compared first: QCOMPARE leaves the function on a mismatch, so the loop
    // below can't index past the end of the walk.
    QCOMPARE(walk.members.size(), declared.size());
    for (qsizetype i = 0; i < declared.size(); ++i) {
        Member live = walk.members.at(i);
        if (live.name == spacerName)
            live.name = declared.at(i).name; // spacers carry no object name
        QCOMPARE(live, declared.at(i));
    }

    // A set drops duplicates, so its size equals the number of members only if no name occurs
    // twice. findChild() in the other tests needs that.
    QSet<QString> names;
    for (const Member& m : declared) {
        QVERIFY(!m.name.isEmpty());
        names.insert(m.name);
    }
    QCOMPARE(names.size(), declared.size());

    // the unnamed spacers are the holder's own items
    QCOMPARE(walk.spacers,
             (QList<QSpacerItem*>{form.ui.verticalSpacerVPP, form.ui.verticalSpacerVDC,
                                  form.ui.verticalSpacerFrequency, form.ui.horizontalSpacerI2C}));
}

// Counts the declared members per type. A control swapped for another class shows here as two
// counts that are off by one, which is easier to read than the first difference in a long list.
void FormTest::classCensus() {
    QHash<QString, int> census;
    for (const Member& m : holderMembers())
        ++census[m.type];
    const QHash<QString, int> expected{
        {"QLabel", 82},      {"ShrinkableLabel", 5}, {"FittedLabel", 2},    {"ScaledPixmapLabel", 6},
        {"QCheckBox", 56},   {"QRadioButton", 39},   {"QGroupBox", 31},     {"QPushButton", 19},
        {"QSlider", 16},     {"QComboBox", 11},      {"QDoubleSpinBox", 6}, {"QSpinBox", 1},
        {"QLineEdit", 6},    {"QTextEdit", 3},       {"QPlainTextEdit", 3}, {"QTabWidget", 3},
        {"QWidget", 14},     {"QFrame", 8},          {"QSplitter", 1},      {"QCustomPlot", 1},
        {"QHBoxLayout", 79}, {"QVBoxLayout", 66},    {"QSpacerItem", 4},
    };
    QCOMPARE(census, expected);
    int widgets = 0;
    for (auto it = census.cbegin(); it != census.cend(); ++it) {
        // Layouts are told apart by the ending of their type name and spacers by the full name.
        // Out of 462 members, 79 + 66 layouts and 4 spacers fall away, which leaves the 313
        // widgets expected below.
        if (!it.key().endsWith(QLatin1String("Layout")) && it.key() != QLatin1String("QSpacerItem"))
            widgets += it.value();
    }
    QCOMPARE(widgets, 313);
    QCOMPARE(holderMembers().size(), 462);
}

// Pins the place of each main page in declaration order. A page comes right before its contents,
// so tabOscilloscope at 21 and tabAWG at 157 mean that the oscilloscope page takes up entries 21
// to 156. Adding a control to one page moves the index of each page after it.
void FormTest::pagesStartWhereTheMainWindowExpects() {
    const QList<Member> members = holderMembers();
    QStringList names;
    for (const Member& m : members)
        names.append(m.name);
    QCOMPARE(names.indexOf(QStringLiteral("tabWidgetMain")), 20);
    QCOMPARE(names.indexOf(QStringLiteral("tabOscilloscope")), 21);
    QCOMPARE(names.indexOf(QStringLiteral("tabAWG")), 157);
    QCOMPARE(names.indexOf(QStringLiteral("tabMeter")), 238);
    QCOMPARE(names.indexOf(QStringLiteral("tabSniffer")), 303);
    QCOMPARE(names.indexOf(QStringLiteral("tabOptions")), 364);
    QCOMPARE(names.indexOf(QStringLiteral("tabAbout")), 437);
}

void FormTest::tabStructure_data() {
    QTest::addColumn<QString>("tabWidget");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");
    const struct {
        const char* tabs;
        const char* page;
        const char* title;
    } rows[] = {
        {"tabWidgetMain", "tabOscilloscope", "Oscilloscope"},
        {"tabWidgetMain", "tabAWG", "AWG"},
        {"tabWidgetMain", "tabMeter", "Meter"},
        {"tabWidgetMain", "tabSniffer", "Sniffer"},
        {"tabWidgetMain", "tabOptions", "Options"},
        {"tabWidgetMain", "tabAbout", "About"},
        {"tabWidgetMeter", "tabMeterVPP", "VPP"},
        {"tabWidgetMeter", "tabMeterVDC", "VDC"},
        {"tabWidgetMeter", "tabMeterFrequency", "Frequency Counter"},
        {"tabWidgetSniffer", "tabSPI", "SPI"},
        {"tabWidgetSniffer", "tabI2C", "I2C"},
        {"tabWidgetSniffer", "tabUART", "UART"},
    };
    // Counts the rows per tab widget, so the index of a page follows from its place in the table.
    // tabMeterVPP is the seventh row but the first for tabWidgetMeter and gets 0; operator[]
    // starts a new count at 0. The rows must therefore stay in tab order.
    QHash<QString, int> next;
    for (const auto& row : rows) {
        const int index = next[QLatin1String(row.tabs)]++;
        QTest::addRow("%s", row.page) << row.tabs << index << row.page << row.title;
    }
}

void FormTest::tabStructure() {
    QFETCH(QString, tabWidget);
    QFETCH(int, index);
    QFETCH(QString, page);
    QFETCH(QString, title);
    Form form;
    auto* tabs = form.window.findChild<QTabWidget*>(tabWidget);
    QVERIFY(tabs);
    // The form has to open on the first page in each of the three tab widgets.
    QCOMPARE(tabs->currentIndex(), 0);
    // The page count is checked as well, because a page missing from the table would otherwise go
    // unnoticed.
    QCOMPARE(tabs->count(), tabWidget == QLatin1String("tabWidgetMain") ? 6 : 3);
    QCOMPARE(tabs->widget(index)->objectName(), page);
    QCOMPARE(tabs->tabText(index), title);
}

// Installs a translator that marks each text, builds the form under it, then checks that the
// visible texts carry the marks and that their number equals the number of lookups made for the
// form.
void FormTest::everyTextIsTranslated() {
    auto translator = std::make_unique<RecordingTranslator>();
    // The translator must be in place before the form is built, since setupUi() sets the texts as
    // its last part. QCoreApplication doesn't take ownership, so the unique_ptr still deletes it.
    QVERIFY(QCoreApplication::installTranslator(translator.get()));
    Form form;
    // Removed as soon as the form stands, so that later lookups are not recorded. The widgets keep
    // their marked texts, because a plain QMainWindow does not set them again when the language
    // changes.
    QCoreApplication::removeTranslator(translator.get());

    QCOMPARE(form.window.windowTitle(),
             RecordingTranslator::marked(QStringLiteral("Quenlix Orvantis Interface - Not Connected")));
    // Starts at 1 for the window title, which was compared above and is not among the holder's
    // members.
    qsizetype shown = 1;
    for (const Member& m : holderMembers()) {
        const auto* w = form.window.findChild<QWidget*>(m.name);
        if (!w)
            continue; // a layout or spacer
        for (const QString& text : visibleTexts(w)) {
            ++shown;
            QVERIFY2(text.startsWith(QChar(0x2039)) && text.endsWith(QChar(0x203A)),
                     qPrintable(m.name + QLatin1String(": ") + text));
        }
    }
    // Qt's own widgets look up texts of their own; the form's lookups are
    // exactly the texts shown, each a plain one
    qsizetype formCalls = 0;
    for (const auto& call : std::as_const(translator->calls)) {
        // The context is the form's class name, which separates its own lookups from those of Qt's
        // widgets.
        if (call.context != "TellurineInterface")
            continue;
        ++formCalls;
        QVERIFY(!call.disambiguated);
        QCOMPARE(call.n, -1);
    }
    // A text looked up but shown nowhere makes the left side larger; a text shown without a lookup
    // makes the right side larger.
    QCOMPARE(formCalls, shown);
}

void FormTest::windowKeepsItsOwnName() {
    // This window has a name before setupUi() runs and must keep it. The second window below has
    // none and gets the form's name.
    QMainWindow named;
    named.setObjectName(QStringLiteral("mainWindow"));
    Ui::TellurineInterface ui;
    ui.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("mainWindow"));

    Form plain;
    QCOMPARE(plain.window.objectName(), QStringLiteral("TellurineInterface"));
    QCOMPARE(plain.window.centralWidget(), plain.ui.centralWidget);
    QCOMPARE(plain.window.font().pointSize(), 9);
    QVERIFY(!plain.window.windowIcon().isNull());
}

// The scale labels are fitted from these layouts' margins and the plot
// area's width, and the plot never shrinks below one screen of samples.
void FormTest::plotAreaLayout() {
    Form form;
    QCOMPARE(form.ui.verticalLayout->contentsMargins(), QMargins(0, 0, 0, 4));
    QCOMPARE(form.ui.horizontalLayout_111->contentsMargins(), QMargins(8, 0, 4, 0));
    QCOMPARE(form.ui.horizontalLayout_111->spacing(), 6);
    QCOMPARE(form.ui.splitterMain->widget(0), form.ui.widgetPlot);
    QCOMPARE(form.ui.splitterMain->widget(1), form.ui.tabWidgetMain);

    // Asks for much less room than the plot needs. The minimum sizes in the layouts have to push
    // the window back up, and they take effect once it is shown, hence the wait before the plot is
    // measured.
    form.window.resize(200, 200);
    form.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    QVERIFY(form.ui.customPlot->width() >= 256);
    QVERIFY(form.ui.customPlot->height() >= 256);
}

// Lists what is switched on in a new form, buttons and checkable boxes together. A QGroupBox is
// not a QAbstractButton, so it needs a check of its own.
void FormTest::checkedControls() {
    Form form;
    const QStringList on = namesWhere(form, [](const QWidget* w) {
        if (auto* button = qobject_cast<const QAbstractButton*>(w))
            return button->isChecked();
        auto* box = qobject_cast<const QGroupBox*>(w);
        return box && box->isCheckable() && box->isChecked();
    });
    QCOMPARE(on, sorted({
                     QStringLiteral("groupBoxCH1"),
                     QStringLiteral("groupBoxCH1Math"),
                     QStringLiteral("groupBoxCH2"),
                     QStringLiteral("groupBoxCH2Math"),
                     QStringLiteral("groupBoxCHD"),
                     QStringLiteral("groupBoxFFT"),
                     QStringLiteral("radioButtonAWGRange1kHz"),
                     QStringLiteral("radioButtonCounterSourceEXT"),
                     QStringLiteral("radioButtonCounterFrequency"),
                     QStringLiteral("checkBoxVectors"),
                     QStringLiteral("radioButtonUSB"),
                 }));
}

void FormTest::disabledControls() {
    Form form;
    // WA_ForceDisabled is set on a widget that was disabled by an explicit call and not on the
    // contents that are off because of it. This singles out the few causes from the many widgets
    // that isEnabled() reports as off.
    const QStringList forced =
        namesWhere(form, [](const QWidget* w) { return w->testAttribute(Qt::WA_ForceDisabled); });
    QCOMPARE(forced, sorted({QStringLiteral("groupBoxCH3"), QStringLiteral("groupBoxCH4"),
                             QStringLiteral("pushButtonSnifferPause"), QStringLiteral("comboBoxCOMPort")}));
    // the spare channels and the window choice start off, and with them their contents
    for (QWidget* w :
         {static_cast<QWidget*>(form.ui.sliderCH3Gain), static_cast<QWidget*>(form.ui.radioButtonCH4Subtract),
          static_cast<QWidget*>(form.ui.radioButtonFFTHann)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(form.ui.pushButtonSnifferStart->isEnabled());

    // Anything else disabled is so only as the content of a disabled widget
    // or of a checkable box that is off.
    for (QWidget* w : formWidgets(form)) {
        if (w->isEnabled() || forced.contains(w->objectName()))
            continue;
        bool explained = false;
        // Climbs the parents until one accounts for the disabled state. radioButtonFFTHann, for
        // instance, is off because groupBoxFFTWindow is checkable and unchecked. If the climb
        // passes the window without a cause, the widget fails by name.
        for (QWidget* up = w->parentWidget(); up && !explained; up = up->parentWidget()) {
            auto* box = qobject_cast<QGroupBox*>(up);
            explained = forced.contains(up->objectName()) || (box && box->isCheckable() && !box->isChecked());
        }
        QVERIFY2(explained, qPrintable(w->objectName()));
    }
}

void FormTest::toolTipOwners() {
    Form form;
    const QStringList owners = namesWhere(form, [](const QWidget* w) { return !w->toolTip().isEmpty(); });
    QStringList expected{
        QStringLiteral("checkBoxXYMode"),           QStringLiteral("checkBoxRollMode"),
        QStringLiteral("checkBoxElasticTrace"),     QStringLiteral("checkBoxCHDInvert"),
        QStringLiteral("checkBoxCHDThick0"),        QStringLiteral("checkBoxCHDParallel"),
        QStringLiteral("checkBoxCHDSerial"),        QStringLiteral("comboBoxTriggerType"),
        QStringLiteral("comboBoxTriggerMode"),      QStringLiteral("labelTriggerTimeout"),
        QStringLiteral("labelTriggerHold"),         QStringLiteral("pushButtonForceTrigger"),
        QStringLiteral("pushButtonAuto"),           QStringLiteral("pushButtonAWGOpenCSV"),
        QStringLiteral("pushButtonAWGSaveCustom"),  QStringLiteral("textEditAWGCSV"),
        QStringLiteral("sliderSweepSpeed"),         QStringLiteral("sliderSweepStart"),
        QStringLiteral("sliderSweepEnd"),           QStringLiteral("radioButtonSnifferNormal"),
        QStringLiteral("radioButtonSnifferSingle"), QStringLiteral("checkBoxSnifferCircular"),
        QStringLiteral("pushButtonLoadWave"),       QStringLiteral("pushButtonSaveWave"),
        QStringLiteral("pushButtonClearWave"),      QStringLiteral("pushButtonScreenshot"),
        QStringLiteral("checkBoxPersistence"),      QStringLiteral("checkBoxVectors"),
        QStringLiteral("checkBoxShowSettings"),     QStringLiteral("checkBoxDisplayInvert"),
        QStringLiteral("checkBoxDisplayFlip"),      QStringLiteral("pushButtonRestoreSettings"),
    };
    // Adds 4 names for each of the 4 channels: "checkBoxCH%1Average" with n = 3 becomes
    // checkBoxCH3Average. With the 32 listed above, that makes 48 owners.
    for (int n = 1; n <= 4; ++n) {
        for (const char* pattern : {"checkBoxCH%1Average", "checkBoxCH%1Invert", "radioButtonCH%1Multiply",
                                    "radioButtonCH%1Subtract"})
            expected.append(QString::fromLatin1(pattern).arg(n));
    }
    QCOMPARE(owners, sorted(expected));
    // the spare channels carry the first channel's texts
    QCOMPARE(form.ui.radioButtonCH4Multiply->toolTip(), form.ui.radioButtonCH1Multiply->toolTip());
    QCOMPARE(form.ui.checkBoxCH3Invert->toolTip(), form.ui.checkBoxCH1Invert->toolTip());
}

// A resource path that is wrong gives an empty picture without a word.
void FormTest::picturesAndIcons() {
    Form form;
    // A pixmap is requested because an icon made from a file that can't be read may still count as
    // non-null; only drawing it shows that a picture is there.
    QVERIFY(!form.window.windowIcon().pixmap(QSize(32, 32)).isNull());
    const QStringList pictures = namesWhere(form, [](const QWidget* w) {
        auto* label = qobject_cast<const QLabel*>(w);
        return label && !label->pixmap().isNull();
    });
    QCOMPARE(pictures, sorted({
                           QStringLiteral("labelIconWaveBig"),
                           QStringLiteral("labelIconWaveSmall"),
                           QStringLiteral("labelIconIntensityLow"),
                           QStringLiteral("labelIconIntensityHigh"),
                           QStringLiteral("labelIconDecayShort"),
                           QStringLiteral("labelIconDecayLong"),
                           QStringLiteral("labelConnectionIcon"),
                           QStringLiteral("labelAboutLogo"),
                           QStringLiteral("labelAboutLunavexImage"),
                           QStringLiteral("labelAboutTellurineImage"),
                           QStringLiteral("labelAboutTellurinePortableImage"),
                           QStringLiteral("labelAboutBrisquelImage"),
                           QStringLiteral("labelAboutBrisquelPortableImage"),
                           QStringLiteral("labelAboutTellurinePlainImage"),
                       }));
    const QStringList icons = namesWhere(form, [](const QWidget* w) {
        auto* button = qobject_cast<const QAbstractButton*>(w);
        // Rendered at the button's own icon size, for the same reason as the window icon: the icon
        // object alone doesn't tell whether its file was found.
        return button && !button->icon().pixmap(button->iconSize()).isNull();
    });
    QCOMPARE(icons, sorted({
                        QStringLiteral("checkBoxXYMode"),
                        QStringLiteral("checkBoxRollMode"),
                        QStringLiteral("checkBoxElasticTrace"),
                        QStringLiteral("radioButtonAWGSine"),
                        QStringLiteral("radioButtonAWGTriangle"),
                        QStringLiteral("radioButtonAWGSquare"),
                        QStringLiteral("radioButtonAWGExpo"),
                        QStringLiteral("radioButtonAWGNoise"),
                        QStringLiteral("pushButtonRecord"),
                    }));
}

// Radio buttons exclude each other within one parent, so they are grouped by the parent's name
// here. A button moved to another box would change two group sizes and no longer be switched off
// by its former neighbours.
void FormTest::radioButtonsExclusiveWithSiblings() {
    Form form;
    QHash<QString, QList<QRadioButton*>> groups;
    for (QWidget* w : formWidgets(form)) {
        if (auto* radio = qobject_cast<QRadioButton*>(w))
            groups[radio->parentWidget()->objectName()].append(radio);
    }
    // The sizes add up to 39, the number of radio buttons in classCensus(), so none sits outside
    // these boxes.
    const QHash<QString, int> expected{
        {QStringLiteral("groupBoxCH1Math"), 2},      {QStringLiteral("groupBoxCH2Math"), 2},
        {QStringLiteral("groupBoxCH3Math"), 2},      {QStringLiteral("groupBoxCH4Math"), 2},
        {QStringLiteral("groupBoxFFTWindow"), 3},    {QStringLiteral("groupBoxAWGWaveform"), 6},
        {QStringLiteral("groupBoxAWGFrequency"), 7}, {QStringLiteral("groupBoxCounterSource"), 9},
        {QStringLiteral("groupBoxCounterType"), 2},  {QStringLiteral("groupBoxSnifferMode"), 2},
        {QStringLiteral("groupBoxConnection"), 2},
    };
    QCOMPARE(groups.size(), expected.size());
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        // value() gives 0 for a name that isn't expected, and a group holds at least one button,
        // so an unknown box fails here too.
        QCOMPARE(it.value().size(), expected.value(it.key()));
        for (QRadioButton* chosen : it.value()) {
            // Each button is chosen in turn and the whole group is read back, so the 9 buttons of
            // groupBoxCounterSource take 81 comparisons. setChecked() also works on buttons that
            // are disabled, such as those of the spare channels.
            chosen->setChecked(true);
            for (QRadioButton* other : it.value())
                QCOMPARE(other->isChecked(), other == chosen);
        }
    }
}

namespace {

// The expected limits, steps and start value of one numeric control. Whole numbers are stored as
// doubles too, so that one table serves sliders and both kinds of spin box; the test casts them
// back to int where needed. Fields that don't apply hold 0 for pageStep and -1 for decimals, and
// are not compared.
struct Range {
    const char* name;
    double minimum;
    double maximum;
    double step;
    int pageStep; // sliders only
    double value;
    int decimals; // double spin boxes only
};

// The register encoders read these controls' values as raw numbers.
const Range ranges[] = {
    {"sliderSampling", 0, 21, 1, 1, 10, -1},
    {"sliderCH1Gain", 0, 6, 1, 1, 3, -1},
    {"sliderCH2Gain", 0, 6, 1, 1, 3, -1},
    {"sliderCH3Gain", 0, 6, 1, 1, 3, -1},
    {"sliderCH4Gain", 0, 6, 1, 1, 3, -1},
    {"sliderCHDSize", 0, 99, 10, 10, 0, -1},
    {"sliderCHDPull", 0, 2, 1, 1, 1, -1},
    // the range is set after the decimals and lifts the value to the minimum
    {"doubleSpinBoxTriggerTimeout", 0.16384, 10.48576, 0.04096, 0, 0.16384, 5},
    {"doubleSpinBoxTriggerHold", 0, 255, 1, 0, 0, 0},
    {"sliderAWGFrequency", 10, 100, 10, 10, 10, -1},
    {"doubleSpinBoxAWGFrequency", 0.01, 200000, 0.01, 0, 1000, 2},
    {"doubleSpinBoxAWGAmplitude", 0, 4, 0.03, 0, 2, 3},
    {"sliderAWGAmplitude", 0, 128, 16, 16, 64, -1},
    {"doubleSpinBoxAWGDutyCycle", 0, 99.9, 0.4, 0, 50, 3},
    {"sliderAWGDutyCycle", 1, 255, 32, 32, 128, -1},
    {"doubleSpinBoxAWGOffset", -2, 2, 0.015625, 0, 0, 3},
    {"sliderAWGOffset", -127, 128, 10, 10, 0, -1},
    {"sliderSweepSpeed", 1, 127, 16, 16, 64, -1},
    {"sliderSweepStart", 0, 255, 16, 16, 64, -1},
    {"sliderSweepEnd", 0, 255, 16, 16, 64, -1},
    {"spinBoxUARTDataBits", 5, 8, 1, 0, 8, -1},
    {"sliderIntensity", 0, 20, 1, 1, 0, -1},
    {"sliderDecay", 0, 8, 1, 1, 0, -1},
};

} // namespace

void FormTest::rangesOfSlidersAndSpinBoxes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("pageStep");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    // Each control becomes a row of its own, named after it, so one wrong limit doesn't hide the
    // others.
    for (const Range& r : ranges)
        QTest::newRow(r.name) << r.name << r.minimum << r.maximum << r.step << r.pageStep << r.value
                              << r.decimals;
}

void FormTest::rangesOfSlidersAndSpinBoxes() {
    QFETCH(QString, name);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, step);
    QFETCH(int, pageStep);
    QFETCH(double, value);
    QFETCH(int, decimals);
    Form form;
    // the table covers every control of these kinds
    const QStringList numeric = namesWhere(form, [](const QWidget* w) {
        // The base classes catch any kind of slider or spin box. Scroll bars are QAbstractSliders
        // as well, but those inside text edits never get here, because the tree walk doesn't enter
        // such widgets.
        return qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
    });
    QStringList listed;
    for (const Range& r : ranges)
        listed.append(QLatin1String(r.name));
    // Runs again for each row, so a new slider that has no entry in the table fails all the rows
    // and not just one.
    QCOMPARE(numeric, sorted(listed));

    // An unknown name gives null, each of the casts then gives null too, and the test ends in
    // QFAIL instead of using the pointer.
    QWidget* w = form.window.findChild<QWidget*>(name);
    if (auto* slider = qobject_cast<QSlider*>(w)) {
        QCOMPARE(slider->minimum(), int(minimum));
        QCOMPARE(slider->maximum(), int(maximum));
        QCOMPARE(slider->singleStep(), int(step));
        QCOMPARE(slider->pageStep(), pageStep);
        QCOMPARE(slider->value(), int(value));
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        QCOMPARE(spin->minimum(), int(minimum));
        QCOMPARE(spin->maximum(), int(maximum));
        QCOMPARE(spin->singleStep(), int(step));
        QCOMPARE(spin->value(), int(value));
    } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(w)) {
        // The decimals matter for the values after them, because a QDoubleSpinBox rounds its
        // limits and value to that many places. With 5 decimals the limit 0.16384 survives; with
        // the default of 2 it would be 0.16.
        QCOMPARE(dspin->decimals(), decimals);
        QCOMPARE(dspin->minimum(), minimum);
        QCOMPARE(dspin->maximum(), maximum);
        QCOMPARE(dspin->singleStep(), step);
        QCOMPARE(dspin->value(), value);
    } else {
        QFAIL("not a slider or spin box");
    }
}

namespace {

// The entries expected in one combo box, in the order shown. The order is part of the check
// because slots receive an entry's index.
struct Items {
    const char* name;
    QStringList items;
};

// comboBoxCOMPort has a row although its list is empty: comboBoxItems() demands that every combo
// box of the form is listed.
const Items comboItems[] = {
    {"comboBoxTriggerSource",
     {"CH1", "CH2", "Bit 0", "Bit 1", "Bit 2", "Bit 3", "Bit 4", "Bit 5", "Bit 6", "Bit 7", "EXT"}},
    {"comboBoxTriggerType", {"Auto", "Free", "Normal", "Single"}},
    {"comboBoxTriggerMode",
     {"Rising Edge", "Falling Edge", "Dual Edge", "Positive Slope", "Negative Slope", "Window"}},
    {"comboBoxSPICPOL", {"0", "1"}},
    {"comboBoxSPICPHA", {"0", "1"}},
    {"comboBoxUARTBaud", {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}},
    {"comboBoxUARTParity", {"None", "Even", "Odd"}},
    {"comboBoxUARTStopBits", {"1", "2"}},
    {"comboBoxTheme", {"Dark", "Light", "Custom"}},
    {"comboBoxGrid", {"No Grid", "Dots", "Lines", "Full"}},
    {"comboBoxCOMPort", {}},
};

} // namespace

void FormTest::comboBoxItems_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    for (const Items& row : comboItems)
        QTest::newRow(row.name) << row.name << row.items;
}

void FormTest::comboBoxItems() {
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    Form form;
    QStringList listed;
    for (const Items& row : comboItems)
        listed.append(QLatin1String(row.name));
    // Compares the set of combo boxes first, so one that is added to the form without a row here
    // is noticed.
    QCOMPARE(namesWhere(form, [](const QWidget* w) { return qobject_cast<const QComboBox*>(w) != nullptr; }),
             sorted(listed));

    auto* combo = form.window.findChild<QComboBox*>(name);
    QVERIFY(combo);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown.append(combo->itemText(i));
    QCOMPARE(shown, items);
    // A QComboBox selects its first entry when that is added to an empty list, and has index -1 as
    // long as it has none.
    QCOMPARE(combo->currentIndex(), items.isEmpty() ? -1 : 0);
    // every entry shows without scrolling
    QVERIFY(combo->maxVisibleItems() >= combo->count());
}

// Texts that are easily altered by accident when the form is edited: typographic quotes, spaces at
// the ends, line breaks and closing stops. Each row names a widget, one of its properties and the
// exact value.
void FormTest::exactCharacters_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("expected");
    // This tool tip ends without a full stop while the next row's has one. Both are pinned as they
    // are, so making them uniform means changing the rows as well.
    QTest::newRow("typographic apostrophe")
        << "checkBoxShowSettings"
        << "toolTip"
        << QString::fromUtf8("Toggles displaying the settings on the device\u2019s screen. No effect on the "
                             "software interface");
    QTest::newRow("apostrophe and closing stop")
        << "checkBoxDisplayInvert"
        << "toolTip"
        << QString::fromUtf8(
               "When enabled, the display\u2019s pixels on the device are inverted (the display will have a "
               "white background). No effect on the software interface.");
    QTest::newRow("apostrophe, no stop")
        << "checkBoxDisplayFlip"
        << "toolTip"
        << QString::fromUtf8(
               "The device\u2019s display orientation is flipped. No effect on the software interface");
    // The space in front belongs to the expected text; trimming it in the form makes this row
    // fail.
    QTest::newRow("leading space") << "labelVDCCH2"
                                   << "text"
                                   << " 0.000V";
    QTest::newRow("trailing spaces") << "labelI2CSDA"
                                     << "text"
                                     << "BIT 0: SDA         ";
    QTest::newRow("line break") << "labelAWGActualFrequency"
                                << "text"
                                << "Actual\nFrequency";
    QTest::newRow("line breaks") << "comboBoxTriggerType"
                                 << "toolTip"
                                 << "Auto: trace when the trigger event occurs, or after the Auto trigger "
                                    "timeout\nFree: trace continuously, "
                                    "ignoring the trigger\nNormal: trace only when the trigger event "
                                    "occurs\nSingle: show one trace when "
                                    "the trigger event occurs";
    QTest::newRow("plain apostrophes") << "checkBoxCHDThick0"
                                       << "toolTip"
                                       << "A thick line is drawn when the signal is at logic '0'";
    QTest::newRow("suffix with space") << "doubleSpinBoxTriggerHold"
                                       << "suffix"
                                       << " ms";
    QTest::newRow("suffix") << "doubleSpinBoxTriggerTimeout"
                            << "suffix"
                            << "s";
    QTest::newRow("empty prefix") << "doubleSpinBoxTriggerTimeout"
                                  << "prefix"
                                  << "";
    QTest::newRow("counter placeholder") << "labelCounterValue"
                                         << "text"
                                         << "00000.000kHz";
    QTest::newRow("run state") << "pushButtonStartStop"
                               << "text"
                               << "STOPPED";
    QTest::newRow("latest firmware") << "lineEditFirmwareLatest"
                                     << "text"
                                     << "2.98";
    QTest::newRow("transport") << "radioButtonUSB"
                               << "text"
                               << "Usb";
    QTest::newRow("connection state") << "labelConnectionStatus"
                                      << "text"
                                      << "Not Connected";
}

void FormTest::exactCharacters() {
    QFETCH(QString, name);
    QFETCH(QString, property);
    QFETCH(QString, expected);
    Form form;
    QObject* object = form.window.findChild<QObject*>(name);
    QVERIFY(object);
    // Read by name through the meta-object, which lets one test serve texts, tool tips, prefixes
    // and suffixes of unrelated widget classes.
    QCOMPARE(object->property(qPrintable(property)).toString(), expected);
}

void FormTest::linkLabels() {
    Form form;
    // openExternalLinks picks out the labels that open a link by themselves. The number is
    // compared before the loop, since an empty list would otherwise pass without a single check.
    const QStringList links = namesWhere(form, [](const QWidget* w) {
        auto* label = qobject_cast<const QLabel*>(w);
        return label && label->openExternalLinks();
    });
    QCOMPARE(links.size(), 7);
    for (const QString& name : links) {
        auto* label = form.window.findChild<QLabel*>(name);
        QCOMPARE(label->textFormat(), Qt::RichText);
        QCOMPARE(label->font().pointSize(), 20);
        // Links must work by mouse and by keyboard, and the text can be selected with the mouse.
        // The flags are compared as a whole, so an extra one fails too.
        QCOMPARE(label->textInteractionFlags(),
                 Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        QVERIFY2(label->text().contains(QLatin1String("<a href=\"https://")), qPrintable(name));
    }
    // The label returns its text with the markup, so the expected piece includes the tags around
    // the version number.
    const QString version = form.ui.labelAboutVersion->text();
    QVERIFY(version.contains(QLatin1String("font-weight:600;\">Version:</span> 2.0.0.0</p>")));
    QVERIFY(version.contains(QLatin1String("Orvantis Interface Software")));
}

namespace {

// A window with a few slots named after the form's widgets, one for each
// kind of signal the main window binds.
class RecordingWindow : public QMainWindow {
    Q_OBJECT

public:
    // Each slot appends one entry, so the list shows which slots ran, in what order and with what
    // argument.
    QStringList calls;

private slots:
    // Nothing connects these slots by hand. setupUi() ends with connectSlotsByName(), which splits
    // a name into on_, the object name and the signal name; renaming the widget or the slot breaks
    // the link, and the code still compiles.
    void on_tabWidgetMain_currentChanged(int index) { calls << QStringLiteral("tab %1").arg(index); }
    void on_sliderSampling_valueChanged(int value) { calls << QStringLiteral("sampling %1").arg(value); }
    // The parameter type has to be double to fit this spin box's valueChanged signal.
    // QString::arg() prints 12.0 as "12", so the entry reads "hold 12".
    void on_doubleSpinBoxTriggerHold_valueChanged(double value) {
        calls << QStringLiteral("hold %1").arg(value);
    }
    void on_checkBoxVectors_clicked() { calls << QStringLiteral("vectors"); }
    void on_groupBoxFFTWindow_clicked() { calls << QStringLiteral("window"); }
    void on_comboBoxTriggerType_activated(int index) { calls << QStringLiteral("type %1").arg(index); }
    void on_comboBoxGrid_currentIndexChanged(int index) { calls << QStringLiteral("grid %1").arg(index); }
    void on_doubleSpinBoxAWGFrequency_editingFinished() { calls << QStringLiteral("frequency"); }
};

} // namespace

void FormTest::slotsBindByNameAfterTheFormIsBuilt() {
    RecordingWindow window;
    Ui::TellurineInterface ui;
    ui.setupUi(&window);
    // The slots are connected last, after the widgets have their start values, so setting those
    // must not have called any slot.
    QVERIFY2(window.calls.isEmpty(), qPrintable(window.calls.join(QLatin1String(", "))));

    // Each new value differs from the start value, here page 0 to 2 and sampling 10 to 4. Setting
    // a value that is already there emits no change signal, and the entry would be missing.
    ui.tabWidgetMain->setCurrentIndex(2);
    ui.sliderSampling->setValue(4);
    ui.doubleSpinBoxTriggerHold->setValue(12);
    ui.checkBoxVectors->click();
    // setChecked() emits toggled() but not clicked(), so this line adds no entry. The single
    // "window" comes from the emit that follows.
    ui.groupBoxFFTWindow->setChecked(true);
    emit ui.groupBoxFFTWindow->clicked(true);
    // activated() reports a choice made by the user and is not emitted by setCurrentIndex(), so it
    // is raised by hand. The grid box below listens to currentIndexChanged(), for which setting
    // the index is enough.
    emit ui.comboBoxTriggerType->activated(3);
    ui.comboBoxGrid->setCurrentIndex(2);
    // Raised by hand too, since editingFinished() otherwise needs the Return key or a loss of
    // focus.
    emit ui.doubleSpinBoxAWGFrequency->editingFinished();
    QCOMPARE(window.calls, (QStringList{"tab 2", "sampling 4", "hold 12", "vectors", "window", "type 3",
                                        "grid 2", "frequency"}));
}

// The main window's slots are named after these widgets and signals.
void FormTest::bindableSignals() {
    // For each signal, the widgets whose slots depend on it. A widget can stand under several
    // signals: doubleSpinBoxAWGFrequency is listed for valueChanged(double) and for
    // editingFinished().
    const struct {
        const char* signal;
        QStringList objects;
    } bindings[] = {
        {"clicked()",
         {"pushButtonCapture",
          "pushButtonForceTrigger",
          "pushButtonAuto",
          "pushButtonStartStop",
          "pushButtonAWGOpenCSV",
          "pushButtonAWGSaveCustom",
          "pushButtonSnifferPause",
          "pushButtonSnifferStart",
          "pushButtonLoadWave",
          "pushButtonSaveWave",
          "pushButtonClearWave",
          "pushButtonScreenshot",
          "pushButtonRecord",
          "pushButtonPlay",
          "pushButtonConnect",
          "pushButtonRescan",
          "pushButtonDeviceScreenshot",
          "pushButtonUpgradeFirmware",
          "pushButtonRestoreSettings",
          "checkBoxXYMode",
          "checkBoxRollMode",
          "checkBoxElasticTrace",
          "checkBoxCH1Average",
          "checkBoxCH1Invert",
          "checkBoxCH1Derivative",
          "checkBoxCH1AC",
          "checkBoxCH2Average",
          "checkBoxCH2Invert",
          "checkBoxCH2Derivative",
          "checkBoxCH2AC",
          "checkBoxCHD0",
          "checkBoxCHD1",
          "checkBoxCHD2",
          "checkBoxCHD3",
          "checkBoxCHD4",
          "checkBoxCHD5",
          "checkBoxCHD6",
          "checkBoxCHD7",
          "checkBoxCHDInvert",
          "checkBoxCHDThick0",
          "checkBoxCHDParallel",
          "checkBoxCHDSerial",
          "checkBoxFFTIQ",
          "checkBoxFFTLogY",
          "checkBoxSweepFrequency",
          "checkBoxSweepDirection",
          "checkBoxSweepAmplitude",
          "checkBoxSweepPingPong",
          "checkBoxSweepDutyCycle",
          "checkBoxSweepAccelerate",
          "checkBoxSweepOffset",
          "checkBoxSweepAccelDirection",
          "checkBoxSnifferCircular",
          "checkBoxSnifferASCII",
          "checkBoxSPIInvertSS",
          "checkBoxPersistence",
          "checkBoxVectors",
          "checkBoxShowSettings",
          "checkBoxDisplayInvert",
          "checkBoxDisplayFlip",
          "radioButtonCH1Multiply",
          "radioButtonCH1Subtract",
          "radioButtonCH2Multiply",
          "radioButtonCH2Subtract",
          "radioButtonFFTHamming",
          "radioButtonFFTHann",
          "radioButtonFFTBlackman",
          "radioButtonAWGSine",
          "radioButtonAWGTriangle",
          "radioButtonAWGSquare",
          "radioButtonAWGExpo",
          "radioButtonAWGNoise",
          "radioButtonAWGCustom",
          "radioButtonAWGRange100mHz",
          "radioButtonAWGRange1Hz",
          "radioButtonAWGRange10Hz",
          "radioButtonAWGRange100Hz",
          "radioButtonAWGRange1kHz",
          "radioButtonAWGRange10kHz",
          "radioButtonAWGRange100kHz",
          "radioButtonCounterSourceEXT",
          "radioButtonCounterSource7",
          "radioButtonCounterSource6",
          "radioButtonCounterSource5",
          "radioButtonCounterSource4",
          "radioButtonCounterSource3",
          "radioButtonCounterSource2",
          "radioButtonCounterSource1",
          "radioButtonCounterSource0",
          "radioButtonCounterFrequency",
          "radioButtonCounterPulses",
          "radioButtonSnifferNormal",
          "radioButtonSnifferSingle",
          "radioButtonSerialPort",
          "radioButtonUSB",
          "groupBoxCH1",
          "groupBoxCH1Math",
          "groupBoxCH2",
          "groupBoxCH2Math",
          "groupBoxCHD",
          "groupBoxFFT",
          "groupBoxFFTWindow"}},
        {"valueChanged(int)",
         {"sliderSampling", "sliderCH1Gain", "sliderCH2Gain", "sliderCHDPull", "sliderAWGFrequency",
          "sliderAWGAmplitude", "sliderAWGDutyCycle", "sliderAWGOffset", "sliderSweepSpeed",
          "sliderSweepStart", "sliderSweepEnd", "sliderIntensity", "sliderDecay", "spinBoxUARTDataBits"}},
        {"valueChanged(double)",
         {"doubleSpinBoxTriggerTimeout", "doubleSpinBoxTriggerHold", "doubleSpinBoxAWGFrequency",
          "doubleSpinBoxAWGAmplitude", "doubleSpinBoxAWGDutyCycle", "doubleSpinBoxAWGOffset"}},
        {"editingFinished()", {"doubleSpinBoxAWGFrequency"}},
        {"activated(int)", {"comboBoxTriggerType", "comboBoxTriggerMode", "comboBoxTheme"}},
        {"currentIndexChanged(int)",
         {"comboBoxTriggerSource", "comboBoxSPICPOL", "comboBoxSPICPHA", "comboBoxUARTBaud",
          "comboBoxUARTParity", "comboBoxUARTStopBits", "comboBoxGrid"}},
        {"currentChanged(int)", {"tabWidgetMain", "tabWidgetMeter", "tabWidgetSniffer"}},
    };
    Form form;
    QSet<QString> slotNames;
    for (const auto& binding : bindings) {
        // indexOfSignal() compares signatures as text, so the name has to be in the normalized
        // form that moc stores.
        const QByteArray signal = QMetaObject::normalizedSignature(binding.signal);
        for (const QString& name : binding.objects) {
            QObject* object = form.window.findChild<QObject*>(name);
            QVERIFY2(object, qPrintable(name));
            // The search covers base classes as well, so clicked() is found on a check box
            // although QAbstractButton declares it. moc also lists the signal without its
            // defaulted bool, which is why "clicked()" matches. The result is -1 if the class has
            // no such signal.
            QVERIFY2(object->metaObject()->indexOfSignal(signal) >= 0,
                     qPrintable(name + QLatin1Char(' ') + signal));
            // Builds a name like on_tabWidgetMain_currentChanged(int). With the signal in it, the
            // two entries of doubleSpinBoxAWGFrequency count as two slots.
            slotNames.insert(QStringLiteral("on_%1_%2").arg(name, QString::fromLatin1(signal)));
        }
    }
    // 102 names come from clicked() and 14 + 6 + 1 + 3 + 7 + 3 from the other signals. A pair
    // listed twice would vanish in the set and lower the total.
    QCOMPARE(slotNames.size(), 136);
}

// The read-outs are placed by hand inside their boxes: a wider window
// leaves them where they are.
void FormTest::voltmeterReadoutsKeepTheirGeometry() {
    Form form;
    // The meter page has to be the current one, so that its boxes are laid out when the window is
    // shown.
    form.ui.tabWidgetMain->setCurrentWidget(form.ui.tabMeter);
    // One narrow and one wide window, measured on the same form. geometry() is relative to the
    // parent, so a box that moves is fine, while a label that moves or stretches within its box is
    // not.
    for (const QSize& size : {QSize(800, 900), QSize(1900, 1000)}) {
        form.window.resize(size);
        form.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.window));
        for (QLabel* label :
             {form.ui.labelVPPCH1, form.ui.labelVPPCH2, form.ui.labelVDCCH1, form.ui.labelVDCCH2})
            QCOMPARE(label->geometry(), QRect(10, 20, 431, 81));
    }
    // Changing the main page must leave the inner tab widgets on their first pages.
    QCOMPARE(form.ui.tabWidgetMeter->currentWidget(), form.ui.tabMeterVPP);
    QCOMPARE(form.ui.tabWidgetSniffer->currentWidget(), form.ui.tabSPI);
    QCOMPARE(form.ui.labelDeviceScreenshot->minimumSize(), QSize(128, 128));
}

// Supplies main() with the QApplication that widgets need. The two Q_OBJECT classes are defined in
// a source file, so moc's output for them has to be included after it.
QTEST_MAIN(FormTest)
#include "tst_form.moc"
