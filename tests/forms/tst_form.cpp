#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QRegularExpression>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include "ui_tellurineinterface.h"

namespace {

struct Member
{
    QString type;
    QString name;
    bool operator==(const Member &other) const { return type == other.type && name == other.name; }
};

char *toString(const Member &member)
{
    return QTest::toString(member.type + QLatin1Char(' ') + member.name);
}

// The holder's members as uic declared them, in declaration order.
QList<Member> holderMembers()
{
    QFile header(QStringLiteral(ORV_FORM_HEADER));
    if (!header.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString source = QString::fromUtf8(header.readAll());
    const qsizetype begin = source.indexOf(QLatin1String("class Ui_TellurineInterface"));
    const qsizetype end = source.indexOf(QLatin1String("void setupUi"), begin);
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
QString classOf(const QObject *object)
{
    if (dynamic_cast<const ShrinkableLabel *>(object))
        return QStringLiteral("ShrinkableLabel");
    if (dynamic_cast<const FittedLabel *>(object))
        return QStringLiteral("FittedLabel");
    if (dynamic_cast<const ScaledPixmapLabel *>(object))
        return QStringLiteral("ScaledPixmapLabel");
    return QString::fromLatin1(object->metaObject()->className());
}

const QString spacerName = QStringLiteral("(spacer)");

class TreeWalk
{
public:
    QList<Member> members;
    QList<QSpacerItem *> spacers;

    void widget(QWidget *w)
    {
        members.append({classOf(w), w->objectName()});
        if (w->layout()) {
            layout(w->layout());
        } else if (auto *splitter = qobject_cast<QSplitter *>(w)) {
            for (int i = 0; i < splitter->count(); ++i)
                widget(splitter->widget(i));
        } else if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                widget(tabs->widget(i));
        } else if (isPlainContainer(w)) {
            // a box without layout places its children by geometry
            const auto children = w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
            for (QWidget *child : children)
                widget(child);
        }
    }

    void layout(QLayout *l)
    {
        members.append({classOf(l), l->objectName()});
        for (int i = 0; i < l->count(); ++i) {
            QLayoutItem *item = l->itemAt(i);
            if (item->widget()) {
                widget(item->widget());
            } else if (item->layout()) {
                layout(item->layout());
            } else if (item->spacerItem()) {
                members.append({QStringLiteral("QSpacerItem"), spacerName});
                spacers.append(item->spacerItem());
            }
        }
    }

private:
    static bool isPlainContainer(const QWidget *w)
    {
        const QString cls = classOf(w);
        return cls == QLatin1String("QGroupBox") || cls == QLatin1String("QFrame")
            || cls == QLatin1String("QWidget");
    }
};


struct Form
{
    QMainWindow window;
    Ui::TellurineInterface ui;
    Form() { ui.setupUi(&window); }
};

QList<QWidget *> formWidgets(const Form &form)
{
    TreeWalk walk;
    walk.widget(form.ui.centralWidget);
    QList<QWidget *> widgets;
    for (const Member &m : std::as_const(walk.members)) {
        if (auto *w = form.window.findChild<QWidget *>(m.name))
            widgets.append(w);
    }
    return widgets;
}

template<typename Predicate>
QStringList namesWhere(const Form &form, Predicate predicate)
{
    QStringList names;
    for (QWidget *w : formWidgets(form)) {
        if (predicate(w))
            names.append(w->objectName());
    }
    names.sort();
    return names;
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// Answers every lookup with the source text in angle quotes, so a text that
// reached its widget without passing through translation stands out.
class RecordingTranslator : public QTranslator
{
public:
    struct Call
    {
        QByteArray context;
        QString source;
        bool disambiguated;
        int n;
    };
    mutable QList<Call> calls;

    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        calls.append({context, QString::fromUtf8(sourceText), disambiguation != nullptr, n});
        return marked(QString::fromUtf8(sourceText));
    }
    static QString marked(const QString &text) { return QChar(0x2039) + text + QChar(0x203A); }
};

// Every visible text a widget carries, as the user would see it.
QStringList visibleTexts(const QWidget *w)
{
    QStringList texts{w->toolTip()};
    if (auto *label = qobject_cast<const QLabel *>(w))
        texts << label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        texts << button->text();
    if (auto *box = qobject_cast<const QGroupBox *>(w))
        texts << box->title();
    if (auto *edit = qobject_cast<const QLineEdit *>(w))
        texts << edit->text();
    if (auto *combo = qobject_cast<const QComboBox *>(w)) {
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
    }
    if (auto *tabs = qobject_cast<const QTabWidget *>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
            texts << tabs->tabText(i);
    }
    if (auto *spin = qobject_cast<const QSpinBox *>(w))
        texts << spin->prefix() << spin->suffix();
    if (auto *spin = qobject_cast<const QDoubleSpinBox *>(w))
        texts << spin->prefix() << spin->suffix();
    texts.removeAll(QString());
    return texts;
}

} // namespace

class FormTest : public QObject
{
    Q_OBJECT

private slots:
    void holderMatchesLiveTree();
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

void FormTest::holderMatchesLiveTree()
{
    const QList<Member> declared = holderMembers();
    QVERIFY2(!declared.isEmpty(), ORV_FORM_HEADER);

    Form form;
    TreeWalk walk;
    walk.widget(form.ui.centralWidget);
    QCOMPARE(walk.members.size(), declared.size());
    for (qsizetype i = 0; i < declared.size(); ++i) {
        Member live = walk.members.at(i);
        if (live.name == spacerName)
            live.name = declared.at(i).name; // spacers carry no object name
        QCOMPARE(live, declared.at(i));
    }

    QSet<QString> names;
    for (const Member &m : declared) {
        QVERIFY(!m.name.isEmpty());
        names.insert(m.name);
    }
    QCOMPARE(names.size(), declared.size());
}

void FormTest::tabStructure_data()
{
    QTest::addColumn<QString>("tabWidget");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");
    const struct
    {
        const char *tabs;
        const char *page;
        const char *title;
    } rows[] = {
        {"tabWidgetMain", "tabOscilloscope", "Oscilloscope"},
        {"tabWidgetMain", "tabAWG", "AWG"},
        {"tabWidgetMain", "tabMeter", "Meter"},
        {"tabWidgetMain", "tabSniffer", "Sniffer"},
        {"tabWidgetMain", "tabOptions", "Options"},
        {"tabWidgetMain", "tabAbout", "About"},
    };
    QHash<QString, int> next;
    for (const auto &row : rows) {
        const int index = next[QLatin1String(row.tabs)]++;
        QTest::addRow("%s", row.page) << row.tabs << index << row.page << row.title;
    }
}

void FormTest::tabStructure()
{
    QFETCH(QString, tabWidget);
    QFETCH(int, index);
    QFETCH(QString, page);
    QFETCH(QString, title);
    Form form;
    auto *tabs = form.window.findChild<QTabWidget *>(tabWidget);
    QVERIFY(tabs);
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(tabs->widget(index));
    QCOMPARE(tabs->widget(index)->objectName(), page);
    QCOMPARE(tabs->tabText(index), title);
}

void FormTest::everyTextIsTranslated()
{
    auto translator = std::make_unique<RecordingTranslator>();
    QVERIFY(QCoreApplication::installTranslator(translator.get()));
    Form form;
    QCoreApplication::removeTranslator(translator.get());

    QCOMPARE(form.window.windowTitle(),
             RecordingTranslator::marked(QStringLiteral("Quenlix Orvantis Interface - Not Connected")));
    qsizetype shown = 1;
    for (const Member &m : holderMembers()) {
        const auto *w = form.window.findChild<QWidget *>(m.name);
        if (!w)
            continue; // a layout or spacer
        for (const QString &text : visibleTexts(w)) {
            ++shown;
            QVERIFY2(text.startsWith(QChar(0x2039)) && text.endsWith(QChar(0x203A)),
                     qPrintable(m.name + QLatin1String(": ") + text));
        }
    }
    // Qt's own widgets look up texts of their own; the form's lookups are
    // exactly the texts shown, each a plain one
    qsizetype formCalls = 0;
    for (const auto &call : std::as_const(translator->calls)) {
        if (call.context != "TellurineInterface")
            continue;
        ++formCalls;
        QVERIFY(!call.disambiguated);
        QCOMPARE(call.n, -1);
    }
    QCOMPARE(formCalls, shown);
}

void FormTest::windowKeepsItsOwnName()
{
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
void FormTest::plotAreaLayout()
{
    Form form;
    QCOMPARE(form.ui.verticalLayout->contentsMargins(), QMargins(0, 0, 0, 4));
    QCOMPARE(form.ui.horizontalLayout_111->contentsMargins(), QMargins(8, 0, 4, 0));
    QCOMPARE(form.ui.horizontalLayout_111->spacing(), 6);
    QCOMPARE(form.ui.splitterMain->widget(0), form.ui.widgetPlot);
    QCOMPARE(form.ui.splitterMain->widget(1), form.ui.tabWidgetMain);

    form.window.resize(200, 200);
    form.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    QVERIFY(form.ui.customPlot->width() >= 256);
    QVERIFY(form.ui.customPlot->height() >= 256);
}

void FormTest::checkedControls()
{
    Form form;
    const QStringList on = namesWhere(form, [](const QWidget *w) {
        if (auto *button = qobject_cast<const QAbstractButton *>(w))
            return button->isChecked();
        auto *box = qobject_cast<const QGroupBox *>(w);
        return box && box->isCheckable() && box->isChecked();
    });
    QCOMPARE(on, sorted({QStringLiteral("checkBoxVectors"), QStringLiteral("radioButtonUSB")}));
}

void FormTest::disabledControls()
{
    Form form;
    const QStringList forced = namesWhere(form, [](const QWidget *w) {
        return w->testAttribute(Qt::WA_ForceDisabled);
    });
    QCOMPARE(forced, sorted({QStringLiteral("comboBoxCOMPort")}));

    // Anything else disabled is so only as the content of a disabled widget
    // or of a checkable box that is off.
    for (QWidget *w : formWidgets(form)) {
        if (w->isEnabled() || forced.contains(w->objectName()))
            continue;
        bool explained = false;
        for (QWidget *up = w->parentWidget(); up && !explained; up = up->parentWidget()) {
            auto *box = qobject_cast<QGroupBox *>(up);
            explained = forced.contains(up->objectName()) || (box && box->isCheckable() && !box->isChecked());
        }
        QVERIFY2(explained, qPrintable(w->objectName()));
    }
}

void FormTest::toolTipOwners()
{
    Form form;
    const QStringList owners = namesWhere(form, [](const QWidget *w) { return !w->toolTip().isEmpty(); });
    QCOMPARE(owners, sorted({
        QStringLiteral("pushButtonLoadWave"), QStringLiteral("pushButtonSaveWave"),
        QStringLiteral("pushButtonClearWave"), QStringLiteral("pushButtonScreenshot"),
        QStringLiteral("checkBoxPersistence"), QStringLiteral("checkBoxVectors"),
        QStringLiteral("checkBoxShowSettings"), QStringLiteral("checkBoxDisplayInvert"),
        QStringLiteral("checkBoxDisplayFlip"), QStringLiteral("pushButtonRestoreSettings"),
    }));
}

// A resource path that is wrong gives an empty picture without a word.
void FormTest::picturesAndIcons()
{
    if (!QFile::exists(QStringLiteral(":/Bitmaps/Bitmaps/QN-icon.ico")))
        QSKIP("the program's resources are not linked into this test");
    Form form;
    QVERIFY(!form.window.windowIcon().pixmap(QSize(32, 32)).isNull());
    const QStringList pictures = namesWhere(form, [](const QWidget *w) {
        auto *label = qobject_cast<const QLabel *>(w);
        return label && !label->pixmap().isNull();
    });
    QCOMPARE(pictures, sorted({
        QStringLiteral("labelIconIntensityLow"), QStringLiteral("labelIconIntensityHigh"),
        QStringLiteral("labelIconDecayShort"), QStringLiteral("labelIconDecayLong"),
        QStringLiteral("labelConnectionIcon"), QStringLiteral("labelAboutLogo"),
        QStringLiteral("labelAboutLunavexImage"), QStringLiteral("labelAboutTellurineImage"),
        QStringLiteral("labelAboutTellurinePortableImage"), QStringLiteral("labelAboutBrisquelImage"),
        QStringLiteral("labelAboutBrisquelPortableImage"), QStringLiteral("labelAboutTellurinePlainImage"),
    }));
    const QStringList icons = namesWhere(form, [](const QWidget *w) {
        auto *button = qobject_cast<const QAbstractButton *>(w);
        return button && !button->icon().pixmap(button->iconSize()).isNull();
    });
    QCOMPARE(icons, sorted({QStringLiteral("pushButtonRecord")}));
}

void FormTest::radioButtonsExclusiveWithSiblings()
{
    Form form;
    QHash<QString, QList<QRadioButton *>> groups;
    for (QWidget *w : formWidgets(form)) {
        if (auto *radio = qobject_cast<QRadioButton *>(w))
            groups[radio->parentWidget()->objectName()].append(radio);
    }
    const QHash<QString, int> expected{{QStringLiteral("groupBoxConnection"), 2}};
    QCOMPARE(groups.size(), expected.size());
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        QCOMPARE(it.value().size(), expected.value(it.key()));
        for (QRadioButton *chosen : it.value()) {
            chosen->setChecked(true);
            for (QRadioButton *other : it.value())
                QCOMPARE(other->isChecked(), other == chosen);
        }
    }
}

namespace {

struct Range
{
    const char *name;
    double minimum;
    double maximum;
    double step;
    int pageStep; // sliders only
    double value;
    int decimals; // double spin boxes only
};

// The register encoders read these controls' values as raw numbers.
const Range ranges[] = {
    {"sliderIntensity", 0, 20, 1, 1, 0, -1},
    {"sliderDecay", 0, 8, 1, 1, 0, -1},
};

} // namespace

void FormTest::rangesOfSlidersAndSpinBoxes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("pageStep");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    for (const Range &r : ranges)
        QTest::newRow(r.name) << r.name << r.minimum << r.maximum << r.step << r.pageStep << r.value << r.decimals;
}

void FormTest::rangesOfSlidersAndSpinBoxes()
{
    QFETCH(QString, name);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, step);
    QFETCH(int, pageStep);
    QFETCH(double, value);
    QFETCH(int, decimals);
    Form form;
    // the table covers every control of these kinds
    const QStringList numeric = namesWhere(form, [](const QWidget *w) {
        return qobject_cast<const QAbstractSlider *>(w) || qobject_cast<const QAbstractSpinBox *>(w);
    });
    QStringList listed;
    for (const Range &r : ranges)
        listed.append(QLatin1String(r.name));
    QCOMPARE(numeric, sorted(listed));

    QWidget *w = form.window.findChild<QWidget *>(name);
    if (auto *slider = qobject_cast<QSlider *>(w)) {
        QCOMPARE(slider->minimum(), int(minimum));
        QCOMPARE(slider->maximum(), int(maximum));
        QCOMPARE(slider->singleStep(), int(step));
        QCOMPARE(slider->pageStep(), pageStep);
        QCOMPARE(slider->value(), int(value));
    } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
        QCOMPARE(spin->minimum(), int(minimum));
        QCOMPARE(spin->maximum(), int(maximum));
        QCOMPARE(spin->singleStep(), int(step));
        QCOMPARE(spin->value(), int(value));
    } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(w)) {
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

struct Items
{
    const char *name;
    QStringList items;
};

const Items comboItems[] = {
    {"comboBoxTheme", {"Dark", "Light", "Custom"}},
    {"comboBoxGrid", {"No Grid", "Dots", "Lines", "Full"}},
    {"comboBoxCOMPort", {}},
};

} // namespace

void FormTest::comboBoxItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    for (const Items &row : comboItems)
        QTest::newRow(row.name) << row.name << row.items;
}

void FormTest::comboBoxItems()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    Form form;
    QStringList listed;
    for (const Items &row : comboItems)
        listed.append(QLatin1String(row.name));
    QCOMPARE(namesWhere(form, [](const QWidget *w) { return qobject_cast<const QComboBox *>(w) != nullptr; }),
             sorted(listed));

    auto *combo = form.window.findChild<QComboBox *>(name);
    QVERIFY(combo);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown.append(combo->itemText(i));
    QCOMPARE(shown, items);
    QCOMPARE(combo->currentIndex(), items.isEmpty() ? -1 : 0);
}

void FormTest::exactCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("expected");
    QTest::newRow("typographic apostrophe")
        << "checkBoxShowSettings" << "toolTip"
        << QString::fromUtf8("Toggles displaying the settings on the device\u2019s screen. No effect on the software interface");
    QTest::newRow("apostrophe and closing stop")
        << "checkBoxDisplayInvert" << "toolTip"
        << QString::fromUtf8("When enabled, the display\u2019s pixels on the device are inverted (the display will have a "
                             "white background). No effect on the software interface.");
    QTest::newRow("apostrophe, no stop")
        << "checkBoxDisplayFlip" << "toolTip"
        << QString::fromUtf8("The device\u2019s display orientation is flipped. No effect on the software interface");
    QTest::newRow("latest firmware") << "lineEditFirmwareLatest" << "text" << "2.98";
    QTest::newRow("transport") << "radioButtonUSB" << "text" << "Usb";
    QTest::newRow("connection state") << "labelConnectionStatus" << "text" << "Not Connected";
}

void FormTest::exactCharacters()
{
    QFETCH(QString, name);
    QFETCH(QString, property);
    QFETCH(QString, expected);
    Form form;
    QObject *object = form.window.findChild<QObject *>(name);
    QVERIFY(object);
    QCOMPARE(object->property(qPrintable(property)).toString(), expected);
}

void FormTest::linkLabels()
{
    Form form;
    const QStringList links = namesWhere(form, [](const QWidget *w) {
        auto *label = qobject_cast<const QLabel *>(w);
        return label && label->openExternalLinks();
    });
    QCOMPARE(links.size(), 7);
    for (const QString &name : links) {
        auto *label = form.window.findChild<QLabel *>(name);
        QCOMPARE(label->textFormat(), Qt::RichText);
        QCOMPARE(label->font().pointSize(), 20);
        QCOMPARE(label->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                                    | Qt::LinksAccessibleByKeyboard);
        QVERIFY2(label->text().contains(QLatin1String("<a href=\"https://")), qPrintable(name));
    }
    const QString version = form.ui.labelAboutVersion->text();
    QVERIFY(version.contains(QLatin1String("font-weight:600;\">Version:</span> 2.0.0.0</p>")));
    QVERIFY(version.contains(QLatin1String("Orvantis Interface Software")));
}

QTEST_MAIN(FormTest)
#include "tst_form.moc"
