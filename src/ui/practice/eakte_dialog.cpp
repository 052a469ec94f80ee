/*
 * Loads a patient's record entries, lets the user filter, preview and tick them, and returns the
 * ticked ones as an EAkteSelection. Apart from the search text, which stays in its field, what the
 * user sets is kept in m_state: handlers change it and call refresh(), which brings the widgets in
 * line. load() fetches entries for the chosen period, takeEntries() drops selections and filters
 * that no longer fit, and a second request then supplies the authors' names. List and preview are
 * rebuilt only when m_listKeys or m_previewBuilt call for it. choose() waits for the dialog to
 * close; submit() must have stored the selection before that.
 */
#include "ui/practice/eakte_dialog.h"

#include "core/assistant/language_model/reasoning_service.h"
#include "core/platform/i18n_service.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/record/eakte_record_source.h"
#include "foundation/async_tasks.h"
#include "foundation/calendar_dates.h"
#include "foundation/clock.h"
#include "foundation/log_categories.h"
#include "foundation/user_error.h"
#include "ui/shell/theme.h"
#include "ui/widgets/count_text.h"
#include "ui/widgets/date_picker.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The practice system's record as the dialog uses it.
class ServiceOperations final : public EAkteDialogService {
public:
    // Lets the dialog work against EAkteDialogService while the data comes from an
    // EAkteRecordSource.
    explicit ServiceOperations(EAkteRecordSource &records)
        : m_records(records)
    {
    }

    QCoro::Task<FhirEAkteLoadResult> loadEAkte(QString patientId, std::optional<QString> start) override
    {
        return m_records.loadEAkte(std::move(patientId), std::move(start), std::nullopt);
    }
    QCoro::Task<FhirResourceChoicesResult> searchPractitioners() override { return m_records.searchPractitioners(); }

private:
    // Borrowed: the source has to outlive the dialog and its running requests.
    EAkteRecordSource &m_records;
};

// In pixels; longer texts in the type and author lists are cut to this width.
constexpr int comboItemWidth = 220;

// One row of the entry list: a click outside its check box previews the entry.
class EntryRow final : public QFrame {
public:
    EntryRow(std::function<void()> onClick, QWidget *parent)
        : QFrame(parent)
        , m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
        setAutoFillBackground(true);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // The check box takes its own clicks, so ticking an entry does not preview it. The
        // callback runs before the base handler and therefore must not delete the row at once.
        if (event->button() == Qt::LeftButton)
            m_onClick();
        QFrame::mousePressEvent(event);
    }

private:
    std::function<void()> m_onClick;
};

// A label of at most `lines` lines that cuts its text with an ellipsis to the width it is given.
class ElidedLabel final : public PlainLabel {
public:
    ElidedLabel(QString text, int lines, QWidget *parent)
        : PlainLabel(parent)
        , m_text(std::move(text))
        , m_lines(lines)
    {
        // With the horizontal hint ignored, a long text cannot widen the list; the label takes the
        // width it is given and cuts the text to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(40);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setWordWrap(lines > 1);
        setText(m_text);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Wrapped lines rarely end flush with the edge: leave room for a few characters per line.
        const int slack = m_lines > 1 ? fontMetrics().averageCharWidth() * 8 * m_lines : 0;
        // Cuts from the full text each time, so a label that gets wider shows more again. With a
        // width of 300, two lines and an average character width of 7, the slack is 112 and the
        // text may take 488 pixels.
        setText(fontMetrics().elidedText(m_text, Qt::ElideRight, width() * m_lines - slack));
        // Caps the height at the allowed lines, so a text that wraps into more than expected does
        // not stretch the row: two lines of 16 pixels give 34.
        setMaximumHeight(fontMetrics().lineSpacing() * m_lines + 2);
    }

private:
    QString m_text;
    int m_lines;
};

// A pixel size of 0 keeps the label's own size, while the weight is set in any case. Being a
// template, it returns the label with its own type.
template <typename Label>
Label *withFont(Label *line, int pixelSize, bool bold)
{
    QFont font = line->font();
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    font.setBold(bold);
    line->setFont(font);
    return line;
}

ElidedLabel *elidedLabel(const QString &text, QWidget *parent, int pixelSize, bool bold = false, int lines = 1)
{
    return withFont(new ElidedLabel(text, lines, parent), pixelSize, bold);
}

// The label of a practitioner choice without its " · ID <id>" ending; empty for a practitioner
// without a name.
QString practitionerName(const FhirResourceChoice &choice)
{
    // "Dr. Example · ID 42" becomes "Dr. Example". A label whose remainder is just "Practitioner"
    // carries no name and gives an empty string, which makes the caller skip it.
    static const QRegularExpression idSuffix(u" · ID \\S.*$"_s);
    const QString name = QString(choice.label).remove(idSuffix).trimmed();
    return name == u"Practitioner"_s ? QString() : name;
}

// Refills the list only when its items changed, so an open list stays as it is; then selects the
// item with the value (the first item, whose value is null, when none has it).
void syncCombo(QComboBox *combo, const QList<std::pair<QString, QVariant>> &items, const QVariant &value)
{
    // Texts and values are compared pair by pair, stopping at the first difference. A changed
    // count in a text is enough for a refill.
    bool same = combo->count() == items.size();
    for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == items.at(i).first && combo->itemData(i) == items.at(i).second;
    if (!same) {
        combo->clear();
        for (const auto &[text, data] : items)
            combo->addItem(text, data);
    }
    // findData() gives -1 for an unknown value, which is raised to 0, so the list falls back to
    // its first item.
    const int index = value.isNull() ? 0 : std::max(0, combo->findData(value));
    // The lists are connected through activated, which code does not trigger, so this cannot
    // change the filter.
    combo->setCurrentIndex(index);
}

// Measures with the font of the given widget, so the cut fits the list that will show the text.
QString elided(const QWidget *widget, const QString &text)
{
    return widget->fontMetrics().elidedText(text, Qt::ElideRight, comboItemWidth);
}

QLabel *label(const QString &text, QWidget *parent, int pixelSize = 0, bool bold = false)
{
    return withFont(new PlainLabel(text, parent), pixelSize, bold);
}

// The edge-to-edge horizontal layout of a new row widget.
QHBoxLayout *rowLayout(QWidget *parent)
{
    // The layout is installed on the new widget, so callers get the row itself through
    // parentWidget().
    auto *layout = new QHBoxLayout(new QWidget(parent));
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QFrame *divider(QWidget *parent, QFrame::Shape shape = QFrame::HLine)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    AppTheme::setRole(line, ThemeRole::secondaryText);
    return line;
}

// Empties a layout of widgets and spacers. A nested layout would lose its item here but not its
// widgets, so rows are added as whole widgets.
void clearLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Detached at once because new rows reuse the same object names: findChild() in
            // refreshList() could otherwise return an old row. The deletion itself waits for the
            // event loop, as a handler of the widget may still be running.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

// Layouts show the widgets added to a visible parent only later; these show at once.
void showAll(QVBoxLayout *layout)
{
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget *widget = layout->itemAt(i)->widget())
            widget->show();
    }
}

// Counts each document once, however many chosen entries refer to it: entries with d1, d2 and d2,
// d3 give three keys.
QSet<QString> distinctDocumentKeys(const QList<EAkteEntry> &entries, const QStringList &keys)
{
    QSet<QString> documents;
    for (const EAkteEntry &entry : entries) {
        if (keys.contains(entry.key())) {
            for (const EAkteDocumentRef &document : entry.documents())
                documents.insert(document.key);
        }
    }
    return documents;
}

} // namespace

// The first day of the period, counted back from today; no value means that the record is loaded
// without a lower limit.
std::optional<QDate> eakteRangeStart(EAkteLoadRange range, const QDate &today)
{
    switch (range) {
    case EAkteLoadRange::all:
        return std::nullopt;
    case EAkteLoadRange::fiveYears:
        return CalendarDates::addCalendarYears(today, -5);
    case EAkteLoadRange::twoYears:
        return CalendarDates::addCalendarYears(today, -2);
    case EAkteLoadRange::oneYear:
        return CalendarDates::addCalendarYears(today, -1);
    case EAkteLoadRange::threeMonths:
        return CalendarDates::addCalendarMonths(today, -3);
    }
    // Reached only by a value outside the enumeration, which is treated like the entire record.
    return std::nullopt;
}

// Wraps the record source in a service the dialog owns and uses the system clock.
EAkteDialog::EAkteDialog(FhirPatientContext patient, EAkteRecordSource &records, I18nService &i18n, QWidget *parent)
    : EAkteDialog(std::make_unique<ServiceOperations>(records), nullptr, std::move(patient), i18n, Clock::system(), parent)
{
}

// Uses a service and a clock supplied from outside; both are only borrowed and must outlive the
// dialog.
EAkteDialog::EAkteDialog(FhirPatientContext patient, EAkteDialogService &service, I18nService &i18n,
    const Clock &clock, QWidget *parent)
    : EAkteDialog(nullptr, &service, std::move(patient), i18n, clock, parent)
{
}

// Exactly one of owned and borrowed is expected. The reference is taken from m_ownedService
// because owned has already been moved from; without an owned service, borrowed must not be null.
EAkteDialog::EAkteDialog(std::unique_ptr<EAkteDialogService> owned, EAkteDialogService *borrowed,
    FhirPatientContext patient, I18nService &i18n, const Clock &clock, QWidget *parent)
    : QDialog(parent)
    , m_ownedService(std::move(owned))
    , m_service(m_ownedService ? *m_ownedService : *borrowed)
    , m_patient(std::move(patient))
    , m_i18n(i18n)
    , m_clock(clock)
{
    // The order matters: refresh() uses the widgets that build() creates, and load() itself
    // refreshes before it first waits.
    build();
    refresh();
    runDetached(load(), "Loading the patient record");
}

EAkteDialog::~EAkteDialog() = default;

QCoro::Task<std::optional<EAkteSelection>> EAkteDialog::choose(
    FhirPatientContext patient, EAkteRecordSource &records, I18nService &i18n, QWidget *parent)
{
    return choose(new EAkteDialog(std::move(patient), records, i18n, parent));
}

QCoro::Task<std::optional<EAkteSelection>> EAkteDialog::choose(EAkteDialog *dialog)
{
    // The dialog may be destroyed while it is awaited. The pointer is then null and the result is
    // empty, as it is when the user cancels.
    const QPointer<EAkteDialog> shown(dialog);
    co_await awaitDialog(dialog);
    co_return shown ? shown->selection() : std::nullopt;
}

// Supplies the German text for every locale except "en".
QString EAkteDialog::t(const QString &key, const QString &german, const QString &english, const QVariantMap &params) const
{
    return m_i18n.t(key, m_i18n.locale() == u"en"_s ? english : german, params);
}

void EAkteDialog::done(int result)
{
    // Set before the base class closes the dialog, so that pickDate() can tell when its calendar
    // returns to a closed dialog.
    m_closed = true;
    QDialog::done(result);
}

// The search text is read straight from its field; the other criteria come from m_state.
EAkteFilter EAkteDialog::filter() const
{
    return {m_search->text(), m_state.from, m_state.to, m_state.kind, m_state.authorId, m_state.onlyWithDocuments,
        m_state.sort};
}

// For each author id, the looked-up name comes first, then the name in the entry, then a text made
// from the id. Entries without an author id add nothing.
QHash<QString, QString> EAkteDialog::authorLabelHash() const
{
    QHash<QString, QString> labels;
    for (const EAkteEntry &entry : m_state.entries) {
        if (!entry.authorId())
            continue;
        const QString &id = *entry.authorId();
        if (const auto known = m_state.practitionerLabels.constFind(id); known != m_state.practitionerLabels.cend())
            labels.insert(id, *known);
        else if (entry.authorName() && !entry.authorName()->isEmpty())
            labels.insert(id, *entry.authorName());
        else
            labels.insert(id, t(u"eakte.authorFallback"_s, u"Arztrolle {{id}}"_s, u"Practitioner {{id}}"_s, {{u"id"_s, id}}));
    }
    return labels;
}

// The same labels in the order of their ids, which a hash does not give.
QMap<QString, QString> EAkteDialog::authorLabels() const
{
    const QHash<QString, QString> labels = authorLabelHash();
    QMap<QString, QString> sorted;
    for (auto it = labels.cbegin(); it != labels.cend(); ++it)
        sorted.insert(it.key(), it.value());
    return sorted;
}

// Computed anew on each call from the current state. The author labels go along because an entry
// may hold only the author's id.
QList<EAkteEntry> EAkteDialog::visibleEntries() const
{
    return filter().apply(m_state.entries, authorLabelHash());
}

void EAkteDialog::pickRange(EAkteLoadRange range)
{
    // Choosing the current period again does nothing; the reload button is there for fetching it
    // once more.
    if (range == m_state.loadRange)
        return;
    m_state.loadRange = range;
    runDetached(load(), "Loading the patient record");
}

// Loads the chosen period and shows the progress. Entries already present stay visible during the
// load and also when it fails.
QCoro::Task<> EAkteDialog::load()
{
    // Numbers the loads, so that a late answer can be recognised: names requested during load 1
    // are discarded if load 2 has begun when they arrive.
    const int counter = ++m_state.loadCounter;
    m_state.loading = true;
    m_state.errorText.reset();
    // Shows the loading state and removes the old error before the wait begins.
    refresh();
    const std::optional<QDate> startDay = eakteRangeStart(m_state.loadRange, m_clock.now().date());
    const std::optional<QString> start =
        startDay ? std::optional<QString>(ReasoningService::formatYyyyMmDd(*startDay)) : std::nullopt;
    const QString patientId = m_patient.patientId;
    const QPointer<EAkteDialog> alive(this);
    try {
        const FhirEAkteLoadResult result = co_await m_service.loadEAkte(patientId, start);
        // The dialog is tested first, since isCurrent() needs it. An outdated load leaves without
        // clearing the loading flag, which by then belongs to the newer one.
        if (!alive || !isCurrent(counter))
            co_return;
        // An unconfirmed certificate arrives as a result and not as an exception. No entries are
        // taken then, so the earlier ones remain.
        if (result.certificateTrust) {
            m_state.errorText = t(u"eakte.untrustedCertificate"_s,
                u"FHIR-Zertifikat nicht bestätigt. Bitte im FHIR-Kontext-Dialog bestätigen."_s,
                u"FHIR certificate not confirmed. Confirm it in the FHIR context dialog."_s);
        } else {
            takeEntries(result.entries);
        }
    } catch (const std::exception &error) {
        // The same test as after success: the failure of an outdated load must not replace the
        // state of the current one.
        if (!alive || !isCurrent(counter))
            co_return;
        m_state.errorText = fhirFailureMessage(error);
    }
    m_state.loading = false;
    refresh();
}

// Replaces the entries and brings the remaining state in line with them, since the chosen keys,
// the preview and two filters may refer to entries that are gone.
void EAkteDialog::takeEntries(const QList<EAkteEntry> &entries)
{
    m_state.entries = entries;
    m_state.loaded = true;
    QSet<QString> keys;
    QSet<QString> kinds;
    QSet<QString> authors;
    for (const EAkteEntry &entry : entries) {
        keys.insert(entry.key());
        kinds.insert(entry.kind());
        if (entry.authorId())
            authors.insert(*entry.authorId());
    }
    // Keeps the selection across a reload where it still exists: with A, B and C chosen and only A
    // and C returned, A and C remain in their order.
    m_state.selectedKeys.removeIf([&keys](const QString &key) { return !keys.contains(key); });
    if (m_state.previewedKey && !keys.contains(*m_state.previewedKey))
        m_state.previewedKey.reset();
    // A type that no longer occurs would match nothing and has no item in its list any more, so
    // the filter is dropped; the same goes for the author below.
    if (m_state.kind && !kinds.contains(*m_state.kind))
        m_state.kind.reset();
    if (m_state.authorId && !authors.contains(*m_state.authorId))
        m_state.authorId.reset();
    // Forces a rebuild even if the keys are the same, because the contents may have changed. An
    // empty list never equals the one refreshList() builds, which holds at least the placeholder.
    m_listKeys.clear();
    m_previewBuilt = false;
    // Runs detached, so the entries appear without waiting for the names. Until the names arrive,
    // earlier labels or those from the entries are used.
    if (!authors.isEmpty())
        runDetached(loadPractitionerLabels(m_state.loadCounter), "Loading the practitioners' names");
}

// Looks up the practitioners' names and rebuilds what shows them. The counter is that of the load
// whose entries need them.
QCoro::Task<> EAkteDialog::loadPractitionerLabels(int counter)
{
    const QPointer<EAkteDialog> alive(this);
    try {
        const FhirResourceChoicesResult result = co_await m_service.searchPractitioners();
        if (!alive || !isCurrent(counter))
            co_return;
        QHash<QString, QString> labels;
        for (const FhirResourceChoice &choice : result.choices) {
            const QString name = practitionerName(choice);
            if (!name.isEmpty())
                labels.insert(choice.id, name);
        }
        // Replaced as a whole, so names from an earlier lookup do not linger. Both rebuild marks
        // follow because list rows and preview contain author names.
        m_state.practitionerLabels = labels;
        m_listKeys.clear();
        m_previewBuilt = false;
        refresh();
    } catch (const std::exception &error) {
        // Only logged: the record stays usable with the names from the entries or the texts made
        // from ids. Nothing of the dialog is touched here, so no check for it is needed.
        qCDebug(lcUi).noquote() << u"eAkte author lookup failed: "_s + userText(error);
    }
}

// Keeps each key at most once, whatever the order of calls; removing a key that is not chosen has
// no effect.
void EAkteDialog::setSelected(const QString &key, bool selected)
{
    if (selected && !m_state.selectedKeys.contains(key))
        m_state.selectedKeys.append(key);
    else if (!selected)
        m_state.selectedKeys.removeAll(key);
    refresh();
}

void EAkteDialog::preview(const QString &key)
{
    m_state.previewedKey = key;
    // Marks the preview as outdated. The keys of the list do not change, so its rows stay and only
    // their background is updated.
    m_previewBuilt = false;
    refresh();
}

// Adds to the selection instead of replacing it: with A chosen but filtered out and B and C shown,
// the result is A, B and C.
void EAkteDialog::selectVisible()
{
    for (const EAkteEntry &entry : visibleEntries()) {
        if (!m_state.selectedKeys.contains(entry.key()))
            m_state.selectedKeys.append(entry.key());
    }
    refresh();
}

// Clears the hidden part of the selection as well, not just the entries shown.
void EAkteDialog::selectNone()
{
    m_state.selectedKeys.clear();
    refresh();
}

void EAkteDialog::resetFilters()
{
    // If there was text, this already triggers a refresh while the other filters are still set;
    // the one at the end shows the final state. The sort order and the loaded period are kept.
    m_search->clear();
    m_state.from.reset();
    m_state.to.reset();
    m_state.kind.reset();
    m_state.authorId.reset();
    m_state.onlyWithDocuments = false;
    refresh();
}

void EAkteDialog::submit()
{
    QList<EAkteEntry> chosen;
    // Chosen from all entries and not from the visible ones, so an entry stays part of the result
    // even when a filter hides it.
    std::copy_if(m_state.entries.cbegin(), m_state.entries.cend(), std::back_inserter(chosen),
        [this](const EAkteEntry &entry) { return m_state.selectedKeys.contains(entry.key()); });
    // Carries only the sort order, so the result is ordered like the list while the dialog's
    // active filters play no part.
    EAkteFilter order;
    order.sort = m_state.sort;
    chosen = order.apply(chosen);
    // With nothing chosen the dialog stays open.
    if (chosen.isEmpty())
        return;
    // Stored before accept(), because choose() reads it once the dialog has closed.
    m_selection = EAkteSelection {chosen, m_state.includeDocuments, authorLabels()};
    accept();
}

// Serves both date limits: the member pointer says which one is read and written.
void EAkteDialog::pickDate(std::optional<QDate> EAkteDialogState::*bound)
{
    const QDate today = m_clock.now().date();
    // The calendar opens at the day already set, or at today, and reaches to the end of next year.
    const QDate initial = (m_state.*bound).value_or(today);
    const QPointer<EAkteDialog> alive(this);
    const std::optional<QDate> picked = pickCalendarDate(this, initial, QDate(1900, 1, 1), QDate(today.year() + 1, 12, 31));
    // The dialog can be closed or destroyed while the calendar is open. The pointer is tested
    // before m_closed, which may only be read from a living dialog; cancelling keeps the old day.
    if (!picked || !alive || m_closed)
        return;
    m_state.*bound = *picked;
    refresh();
}

void EAkteDialog::build()
{
    setObjectName(u"eakte-dialog"_s);
    setModal(true);
    setWindowTitle(t(u"eakte.title"_s, u"eAkte – {{patient}}"_s, u"eAkte – {{patient}}"_s,
        {{u"patient"_s, m_patient.patientLabel}}));
    const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    const QSize area = window ? window->size() : QApplication::primaryScreen()->availableSize();
    // Leaves 48 pixels of the parent window, or of the screen without a parent, within fixed
    // limits: 1000 by 700 gives 952 by 652, and 1920 by 1080 gives 1100 by 860.
    resize(std::clamp(area.width() - 48, 320, 1100), std::clamp(area.height() - 48, 400, 860));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);

    auto *titleRow = new QHBoxLayout;
    auto *symbol = new PlainLabel(this);
    symbol->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(20, 20));
    auto *title = elidedLabel(windowTitle(), this, 18, true);
    auto *close = new QToolButton(this);
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setToolTip(t(u"eakte.close"_s, u"Schließen"_s, u"Close"_s));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(symbol);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(close);
    layout->addLayout(titleRow);

    layout->addWidget(buildLoadRow());
    m_progress = new QProgressBar(this);
    // A range from 0 to 0 makes the bar a moving busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(3);
    layout->addWidget(m_progress);
    m_error = createErrorLine(this);
    m_error->setObjectName(u"eakte-error"_s);
    layout->addWidget(m_error);
    m_filterRow = buildFilters();
    layout->addWidget(m_filterRow);
    m_selectionRow = buildSelectionRow();
    layout->addWidget(m_selectionRow);

    auto *main = new QFrame(this);
    AppTheme::setRole(main, ThemeRole::card);
    auto *mainLayout = new QHBoxLayout(main);
    mainLayout->setContentsMargins(1, 1, 1, 1);
    mainLayout->setSpacing(0);
    auto *listScroll = new QScrollArea(main);
    listScroll->setObjectName(u"eakte-list"_s);
    listScroll->setWidgetResizable(true);
    listScroll->setFrameShape(QFrame::NoFrame);
    m_listHost = new QWidget(listScroll);
    m_listLayout = new QVBoxLayout(m_listHost);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    listScroll->setWidget(m_listHost);
    m_previewPane = new QScrollArea(main);
    m_previewPane->setObjectName(u"eakte-preview"_s);
    m_previewPane->setWidgetResizable(true);
    m_previewPane->setFrameShape(QFrame::NoFrame);
    auto *previewHost = new QWidget(m_previewPane);
    m_previewLayout = new QVBoxLayout(previewHost);
    m_previewLayout->setContentsMargins(16, 12, 16, 12);
    m_previewPane->setWidget(previewHost);
    // List and preview share the width at 3 to 2.
    mainLayout->addWidget(listScroll, 3);
    m_previewDivider = divider(main, QFrame::VLine);
    mainLayout->addWidget(m_previewDivider);
    mainLayout->addWidget(m_previewPane, 2);
    layout->addWidget(main, 1);

    layout->addWidget(buildBottomRow());
}

QWidget *EAkteDialog::buildLoadRow()
{
    QHBoxLayout *layout = rowLayout(this);
    QWidget *row = layout->parentWidget();
    layout->addWidget(label(t(u"eakte.loadRange"_s, u"Aus t2med laden:"_s, u"Load from t2med:"_s), row));
    m_range = new QComboBox(row);
    m_range->setObjectName(u"eakte-range"_s);
    // The items must stand in the order of the EAkteLoadRange values, because the index is cast to
    // the range below and the range back to the index in refresh().
    m_range->addItem(t(u"eakte.range.all"_s, u"Gesamte Akte"_s, u"Entire record"_s));
    m_range->addItem(t(u"eakte.range.fiveYears"_s, u"Letzte 5 Jahre"_s, u"Last 5 years"_s));
    m_range->addItem(t(u"eakte.range.twoYears"_s, u"Letzte 2 Jahre"_s, u"Last 2 years"_s));
    m_range->addItem(t(u"eakte.range.oneYear"_s, u"Letztes Jahr"_s, u"Last year"_s));
    m_range->addItem(t(u"eakte.range.threeMonths"_s, u"Letzte 3 Monate"_s, u"Last 3 months"_s));
    connect(m_range, &QComboBox::activated, this, [this](int index) { pickRange(EAkteLoadRange(index)); });
    m_reload = new QPushButton(t(u"eakte.reload"_s, u"Neu laden"_s, u"Reload"_s), row);
    m_reload->setObjectName(u"eakte-reload"_s);
    AppTheme::setRole(m_reload, ThemeRole::outlinedButton);
    connect(m_reload, &QPushButton::clicked, this, [this] { runDetached(load(), "Loading the patient record"); });
    m_loadedNote = label({}, row, 12);
    AppTheme::setRole(m_loadedNote, ThemeRole::secondaryText);
    layout->addWidget(m_range);
    layout->addWidget(m_reload);
    layout->addWidget(m_loadedNote, 1);
    return row;
}

QWidget *EAkteDialog::buildFilters()
{
    QHBoxLayout *layout = rowLayout(this);
    QWidget *row = layout->parentWidget();
    m_search = new QLineEdit(row);
    m_search->setObjectName(u"eakte-search"_s);
    // The field gives way first when the row is narrow; the lists keep their items readable.
    m_search->setMaximumWidth(260);
    m_search->setMinimumWidth(140);
    m_search->setClearButtonEnabled(true);
    m_search->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
    m_search->setPlaceholderText(t(u"eakte.filter.search"_s, u"Suchen (Titel, Text, Autor …)"_s,
        u"Search (title, text, author …)"_s));
    connect(m_search, &QLineEdit::textChanged, this, &EAkteDialog::refresh);
    layout->addWidget(m_search);

    const QString clearTip = t(u"eakte.filter.clearDate"_s, u"Datum entfernen"_s, u"Clear date"_s);
    // Builds one date filter, a button with the day and another that clears it. The handlers copy
    // the member pointer, since they outlive this function, and the new widgets are handed back
    // through the reference parameters.
    const auto dateButton = [this, row, layout, &clearTip](const QString &name, std::optional<QDate> EAkteDialogState::*bound,
                                QPushButton *&button, QToolButton *&clear) {
        button = new QPushButton(row);
        button->setObjectName(name);
        AppTheme::setRole(button, ThemeRole::outlinedButton);
        connect(button, &QPushButton::clicked, this, [this, bound] { pickDate(bound); });
        clear = new QToolButton(row);
        clear->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
        clear->setToolTip(clearTip);
        clear->setAutoRaise(true);
        connect(clear, &QToolButton::clicked, this, [this, bound] {
            (m_state.*bound).reset();
            refresh();
        });
        layout->addWidget(button);
        layout->addWidget(clear);
    };
    dateButton(u"eakte-from"_s, &EAkteDialogState::from, m_from, m_clearFrom);
    dateButton(u"eakte-to"_s, &EAkteDialogState::to, m_to, m_clearTo);

    m_kind = new QComboBox(row);
    m_kind->setObjectName(u"eakte-kind"_s);
    m_kind->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_kind, &QComboBox::activated, this, [this](int index) {
        // The first item has a null value and stands for no filter. The data is used because the
        // visible text carries a count and may be cut.
        const QVariant value = m_kind->itemData(index);
        m_state.kind = value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
        refresh();
    });
    m_author = new QComboBox(row);
    m_author->setObjectName(u"eakte-author"_s);
    m_author->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_author, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_author->itemData(index);
        m_state.authorId = value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
        refresh();
    });
    m_onlyDocuments = new QPushButton(t(u"eakte.filter.onlyDocuments"_s, u"Nur mit Dokumenten"_s, u"Only with documents"_s), row);
    m_onlyDocuments->setObjectName(u"eakte-only-documents"_s);
    m_onlyDocuments->setCheckable(true);
    AppTheme::setRole(m_onlyDocuments, ThemeRole::outlinedButton);
    // refreshFilters() sets the button with its signals blocked, so only clicks and the like
    // arrive here.
    connect(m_onlyDocuments, &QPushButton::toggled, this, [this](bool on) {
        m_state.onlyWithDocuments = on;
        refresh();
    });
    m_sort = new QComboBox(row);
    m_sort->setObjectName(u"eakte-sort"_s);
    // As with the period, the position of an item is the numeric value of its EAkteSort.
    m_sort->addItem(t(u"eakte.filter.newestFirst"_s, u"Neueste zuerst"_s, u"Newest first"_s));
    m_sort->addItem(t(u"eakte.filter.oldestFirst"_s, u"Älteste zuerst"_s, u"Oldest first"_s));
    connect(m_sort, &QComboBox::activated, this, [this](int index) {
        m_state.sort = EAkteSort(index);
        refresh();
    });
    m_resetFilters = new QPushButton(t(u"eakte.filter.reset"_s, u"Filter zurücksetzen"_s, u"Reset filters"_s), row);
    m_resetFilters->setObjectName(u"eakte-reset-filters"_s);
    m_resetFilters->setFlat(true);
    connect(m_resetFilters, &QPushButton::clicked, this, &EAkteDialog::resetFilters);
    for (QComboBox *combo : {m_kind, m_author, m_sort})
        combo->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // The casts are needed because a braced list in a loop must have one element type, and these
    // widgets have different ones.
    for (QWidget *widget : {static_cast<QWidget *>(m_kind), static_cast<QWidget *>(m_author),
             static_cast<QWidget *>(m_onlyDocuments), static_cast<QWidget *>(m_sort),
             static_cast<QWidget *>(m_resetFilters)})
        layout->addWidget(widget);
    layout->addStretch(1);
    return row;
}

QWidget *EAkteDialog::buildSelectionRow()
{
    QHBoxLayout *layout = rowLayout(this);
    QWidget *row = layout->parentWidget();
    m_selectionStatus = label({}, row, 12);
    m_hiddenSelected = label({}, row, 12);
    AppTheme::setRole(m_hiddenSelected, ThemeRole::secondaryText);
    m_selectVisible = new QPushButton(t(u"eakte.selectVisible"_s, u"Alle angezeigten auswählen"_s, u"Select all shown"_s), row);
    m_selectVisible->setObjectName(u"eakte-select-visible"_s);
    m_selectVisible->setFlat(true);
    connect(m_selectVisible, &QPushButton::clicked, this, &EAkteDialog::selectVisible);
    m_selectNone = new QPushButton(t(u"eakte.selectNone"_s, u"Auswahl aufheben"_s, u"Clear selection"_s), row);
    m_selectNone->setObjectName(u"eakte-select-none"_s);
    m_selectNone->setFlat(true);
    connect(m_selectNone, &QPushButton::clicked, this, &EAkteDialog::selectNone);
    layout->addWidget(m_selectionStatus);
    layout->addWidget(m_hiddenSelected);
    layout->addStretch(1);
    layout->addWidget(m_selectVisible);
    layout->addWidget(m_selectNone);
    return row;
}

QWidget *EAkteDialog::buildBottomRow()
{
    QHBoxLayout *layout = rowLayout(this);
    QWidget *row = layout->parentWidget();
    m_includeDocuments = new QCheckBox(row);
    m_includeDocuments->setObjectName(u"eakte-include-documents"_s);
    connect(m_includeDocuments, &QCheckBox::toggled, this, [this](bool on) {
        m_state.includeDocuments = on;
        refresh();
    });
    auto *cancel = new QPushButton(m_i18n.t(u"common.cancel"_s, u"Abbrechen"_s), row);
    AppTheme::setRole(cancel, ThemeRole::outlinedButton);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_add = new QPushButton(row);
    m_add->setObjectName(u"eakte-add"_s);
    // Return in the dialog presses this button; refresh() disables it while nothing is chosen.
    m_add->setDefault(true);
    connect(m_add, &QPushButton::clicked, this, &EAkteDialog::submit);
    layout->addWidget(m_includeDocuments, 1);
    layout->addWidget(cancel);
    layout->addWidget(m_add);
    return row;
}

// Brings the widgets in line with m_state and may be called after any change. It reads the state
// and does not load anything.
void EAkteDialog::refresh()
{
    // Updating widgets can emit signals that lead back here; such a nested call is dropped.
    // Handlers must therefore change the state before they call refresh().
    if (m_refreshing)
        return;
    m_refreshing = true;
    const bool hasEntries = !m_state.entries.isEmpty();
    m_range->setEnabled(!m_state.loading);
    m_range->setCurrentIndex(int(m_state.loadRange));
    m_reload->setEnabled(!m_state.loading);
    m_loadedNote->setVisible(m_state.loaded);
    m_loadedNote->setText(countText(m_i18n, u"eakte.loadedCount"_s, m_state.entries.size(),
        u"1 Eintrag geladen · Filter wirken nur lokal in Halvix"_s,
        u"{{count}} Einträge geladen · Filter wirken nur lokal in Halvix"_s));
    // The bar is for reloads over existing entries. While there are none, the list shows its own
    // indicator.
    m_progress->setVisible(m_state.loading && hasEntries);
    setErrorLine(m_error, m_state.errorText.value_or(QString()));
    m_filterRow->setVisible(hasEntries);
    m_selectionRow->setVisible(hasEntries);
    m_previewPane->setVisible(hasEntries);
    m_previewDivider->setVisible(hasEntries);
    refreshFilters();

    const QList<EAkteEntry> visible = visibleEntries();
    QSet<QString> visibleKeys;
    for (const EAkteEntry &entry : visible)
        visibleKeys.insert(entry.key());
    const qsizetype selected = m_state.selectedKeys.size();
    // Chosen entries that the filters hide: with 5 chosen and 3 of them shown, the note says 2.
    const qsizetype hidden = std::count_if(m_state.selectedKeys.cbegin(), m_state.selectedKeys.cend(),
        [&visibleKeys](const QString &key) { return !visibleKeys.contains(key); });
    m_selectionStatus->setText(t(u"eakte.selectionStatus"_s, u"{{visible}} von {{total}} angezeigt · {{selected}} ausgewählt"_s,
        u"{{visible}} of {{total}} shown · {{selected}} selected"_s,
        {{u"visible"_s, visible.size()}, {u"total"_s, m_state.entries.size()}, {u"selected"_s, selected}}));
    m_hiddenSelected->setVisible(hidden > 0);
    m_hiddenSelected->setText(t(u"eakte.hiddenSelected"_s, u"(davon {{count}} ausgeblendet)"_s,
        u"({{count}} of them hidden)"_s, {{u"count"_s, hidden}}));
    m_selectVisible->setEnabled(!visible.isEmpty());
    m_selectNone->setEnabled(selected > 0);
    refreshList(visible);
    refreshPreview();

    // Without this, setting the check box would emit toggled and run its handler in the middle of
    // the update.
    const QSignalBlocker blockInclude(m_includeDocuments);
    m_includeDocuments->setChecked(m_state.includeDocuments);
    const QString includeText = t(u"eakte.includeDocuments"_s,
        u"Dokumente & Bilder mitladen (PDF, PNG, JPG · {{count}} in der Auswahl)"_s,
        u"Include documents & images (PDF, PNG, JPG · {{count}} in selection)"_s,
        {{u"count"_s, distinctDocumentKeys(m_state.entries, m_state.selectedKeys).size()}});
    m_includeDocuments->setText(QString(includeText).replace(u'&', u"&&"_s)); // "&" is no shortcut here
    m_add->setText(t(u"eakte.add"_s, u"Zum Kontext hinzufügen ({{count}})"_s, u"Add to context ({{count}})"_s,
        {{u"count"_s, selected}}));
    m_add->setEnabled(selected > 0);
    // Has to be reached on every path: an early return added above would leave the flag set and
    // make all later refreshes do nothing.
    m_refreshing = false;
}

void EAkteDialog::refreshFilters()
{
    // Gives only the name while no day is set. The day gets midnight as its time because the
    // formatter takes a date with time.
    const auto dateText = [this](const QString &name, const std::optional<QDate> &day) {
        return day ? name + u' ' + formatEAkteDate(QDateTime(*day, QTime(0, 0))) : name;
    };
    m_from->setText(dateText(t(u"eakte.filter.from"_s, u"Von"_s, u"From"_s), m_state.from));
    m_to->setText(dateText(t(u"eakte.filter.to"_s, u"Bis"_s, u"To"_s), m_state.to));
    m_clearFrom->setVisible(m_state.from.has_value());
    m_clearTo->setVisible(m_state.to.has_value());

    // Counted over all loaded entries, so the numbers in the list do not shift while other filters
    // change.
    QHash<QString, int> counts;
    for (const EAkteEntry &entry : m_state.entries)
        ++counts[entry.kind()];
    QList<std::pair<QString, int>> kinds;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        kinds.append({it.key(), it.value()});
    // Most frequent first, equal counts by name: A 2, B 5 and C 2 become B, A, C. The order has to
    // be fixed because a hash has none, and a varying one would refill the list.
    std::sort(kinds.begin(), kinds.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QList<std::pair<QString, QVariant>> kindItems {{t(u"eakte.filter.allKinds"_s, u"Alle Arten"_s, u"All types"_s), {}}};
    // The full type is kept as the value, so two types whose texts are cut to the same shape still
    // filter separately.
    for (const auto &[kind, count] : kinds)
        kindItems.append({elided(m_kind, kind + u" ("_s + QString::number(count) + u')'), kind});
    syncCombo(m_kind, kindItems, m_state.kind ? QVariant(*m_state.kind) : QVariant());

    const QMap<QString, QString> labels = authorLabels();
    QList<std::pair<QString, QString>> authors;
    for (auto it = labels.cbegin(); it != labels.cend(); ++it)
        authors.append({it.value(), it.key()});
    // The pairs start with the label, so this sorts by name and uses the id only for equal names.
    std::sort(authors.begin(), authors.end());
    QList<std::pair<QString, QVariant>> authorItems {
        {t(u"eakte.filter.allAuthors"_s, u"Alle Autoren"_s, u"All authors"_s), {}}};
    for (const auto &[label, id] : authors)
        authorItems.append({elided(m_author, label), id});
    syncCombo(m_author, authorItems, m_state.authorId ? QVariant(*m_state.authorId) : QVariant());
    m_author->setVisible(!labels.isEmpty());

    const QSignalBlocker blockOnly(m_onlyDocuments);
    m_onlyDocuments->setChecked(m_state.onlyWithDocuments);
    m_sort->setCurrentIndex(int(m_state.sort));
    // Offered only while a filter is active.
    m_resetFilters->setVisible(filter().isActive());
}

// Rebuilds the rows only if the shown entries or the note in their place changed, then updates
// ticks and highlight on the rows present.
void EAkteDialog::refreshList(const QList<EAkteEntry> &visible)
{
    QStringList keys;
    for (const EAkteEntry &entry : visible)
        keys.append(entry.key());
    // With entries loaded, a note appears only if the filters hide all of them. Without entries it
    // tells loading from an empty period; after a first load that failed there is none, as the
    // error line speaks.
    const QString placeholder = !m_state.entries.isEmpty()
        ? (visible.isEmpty() ? t(u"eakte.noMatches"_s, u"Keine Einträge passen zu den Filtern."_s, u"No entries match the filters."_s) : QString())
        : m_state.loading ? t(u"eakte.loading"_s, u"eAkte wird geladen …"_s, u"Loading eAkte …"_s)
        : m_state.loaded  ? t(u"eakte.empty"_s, u"Die eAkte enthält im gewählten Zeitraum keine Einträge."_s,
                                u"The eAkte has no entries in the selected period."_s)
                          : QString();
    // The note is part of the comparison, so going from loading to an empty result rebuilds the
    // list although neither has entries.
    keys.append(placeholder);
    if (keys != m_listKeys) {
        m_listKeys = keys;
        clearLayout(m_listLayout);
        if (!placeholder.isEmpty()) {
            auto *note = label(placeholder, m_listHost);
            note->setObjectName(u"eakte-list-note"_s);
            note->setAlignment(Qt::AlignCenter);
            note->setWordWrap(true);
            AppTheme::setRole(note, ThemeRole::secondaryText);
            if (m_state.loading && m_state.entries.isEmpty()) {
                auto *spinner = new QProgressBar(m_listHost);
                spinner->setRange(0, 0);
                spinner->setTextVisible(false);
                spinner->setMaximumSize(160, 6);
                m_listLayout->addStretch(1);
                m_listLayout->addWidget(spinner, 0, Qt::AlignHCenter);
            } else {
                m_listLayout->addStretch(1);
            }
            m_listLayout->addWidget(note);
        }
        for (const EAkteEntry &entry : visible) {
            // A line goes before each row except the first, which leaves none at the end.
            if (entry.key() != visible.first().key())
                m_listLayout->addWidget(divider(m_listHost));
            m_listLayout->addWidget(entryRow(entry, m_listHost));
        }
        // Keeps the rows at the top; together with the stretch placed before a note, it centres
        // the note vertically.
        m_listLayout->addStretch(1);
        showAll(m_listLayout);
    }
    QColor highlight = palette().color(QPalette::Highlight);
    // 40 of 255 tints the row at about 16 percent, so its text stays readable.
    highlight.setAlpha(40);
    for (const EAkteEntry &entry : visible) {
        if (auto *box = m_listHost->findChild<QCheckBox *>(u"eakte-select-"_s + entry.key())) {
            // The tick follows the state here. Unblocked, it would call setSelected() for each box
            // that changes.
            const QSignalBlocker block(box);
            box->setChecked(m_state.selectedKeys.contains(entry.key()));
        }
        if (auto *row = m_listHost->findChild<QFrame *>(u"eakte-entry-"_s + entry.key())) {
            QPalette colours = row->palette();
            // The window colour becomes visible because the rows fill their background. Without a
            // previewed key no row matches, and all get the base colour.
            colours.setColor(QPalette::Window,
                m_state.previewedKey == entry.key() ? highlight : palette().color(QPalette::Base));
            row->setPalette(colours);
        }
    }
}

QString EAkteDialog::rowDetails(const EAkteEntry &entry, const QMap<QString, QString> &labels) const
{
    QStringList parts {entry.date() ? formatEAkteDate(*entry.date()) : t(u"eakte.noDate"_s, u"Ohne Datum"_s, u"No date"_s)};
    // The title has its own line below, so a type with the same text is left out.
    if (entry.kind() != entry.title())
        parts.append(entry.kind());
    if (entry.authorId())
        parts.append(labels.value(*entry.authorId()));
    return parts.join(u" · "_s);
}

QWidget *EAkteDialog::entryRow(const EAkteEntry &entry, QWidget *parent)
{
    // Copied for the handlers, which run long after the list of entries passed in is gone.
    const QString key = entry.key();
    auto *row = new EntryRow([this, key] { preview(key); }, parent);
    row->setObjectName(u"eakte-entry-"_s + key);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 12, 8);
    auto *box = new QCheckBox(row);
    box->setObjectName(u"eakte-select-"_s + key);
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) { setSelected(key, on); });
    layout->addWidget(box, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    QString details = rowDetails(entry, authorLabels());
    if (!entry.documents().isEmpty())
        details += u" · "_s + t(u"eakte.documentCount"_s, u"{{count}} Dok."_s, u"{{count}} doc."_s,
            {{u"count"_s, entry.documents().size()}});
    auto *detailLine = elidedLabel(details, row, 11);
    AppTheme::setRole(detailLine, ThemeRole::secondaryText);
    column->addWidget(detailLine);
    column->addWidget(elidedLabel(entry.title(), row, 14, true));
    // Line breaks and runs of spaces become single spaces, so the two-line excerpt holds as much
    // text as possible. Text of white space alone adds no line.
    const QString text = entry.text().simplified();
    if (!text.isEmpty()) {
        column->addWidget(elidedLabel(text, row, 12, false, 2));
    }
    layout->addLayout(column, 1);
    return row;
}

// Rebuilds the preview only after it was marked outdated. Other refreshes leave it alone, so
// marked text and the scroll position survive ticking and filtering.
void EAkteDialog::refreshPreview()
{
    if (m_previewBuilt)
        return;
    m_previewBuilt = true;
    clearLayout(m_previewLayout);
    QWidget *host = m_previewPane->widget();
    // Searches all entries, so the preview stays when a filter hides its entry. With no previewed
    // key nothing is found and the hint appears.
    const auto shown = std::find_if(m_state.entries.cbegin(), m_state.entries.cend(),
        [this](const EAkteEntry &entry) { return entry.key() == m_state.previewedKey; });
    if (shown == m_state.entries.cend()) {
        auto *hint = label(t(u"eakte.previewHint"_s, u"Eintrag anklicken, um ihn hier vollständig anzuzeigen."_s,
                               u"Click an entry to show it here in full."_s),
            host);
        hint->setWordWrap(true);
        AppTheme::setRole(hint, ThemeRole::secondaryText);
        m_previewLayout->addWidget(hint);
        m_previewLayout->addStretch(1);
        showAll(m_previewLayout);
        return;
    }
    const EAkteEntry &entry = *shown;
    // Returns the label it was given, so the calls can be nested while the layout is filled.
    const auto selectable = [](QLabel *line) {
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return line;
    };
    m_previewLayout->addWidget(selectable(label(entry.title(), host, 16, true)));
    // The type is shown even if it equals the title, unlike in the list rows.
    QStringList parts {entry.date() ? formatEAkteDate(*entry.date()) : t(u"eakte.noDate"_s, u"Ohne Datum"_s, u"No date"_s),
        entry.kind()};
    if (entry.authorId())
        parts.append(authorLabels().value(*entry.authorId()));
    auto *meta = label(parts.join(u" · "_s), host, 12);
    AppTheme::setRole(meta, ThemeRole::secondaryText);
    m_previewLayout->addWidget(meta);
    m_previewLayout->addWidget(divider(host));
    // The text appears whole and with its line breaks, whereas the list shows a shortened excerpt.
    m_previewLayout->addWidget(selectable(
        label(entry.text().isEmpty() ? t(u"eakte.noText"_s, u"(kein Text)"_s, u"(no text)"_s) : entry.text(), host, 13)));
    if (!entry.documents().isEmpty()) {
        m_previewLayout->addSpacing(8);
        m_previewLayout->addWidget(label(t(u"eakte.documents"_s, u"Dokumente & Bilder"_s, u"Documents & images"_s), host, 13, true));
        for (const EAkteDocumentRef &document : entry.documents()) {
            // A missing content type counts as not an image and gets the file symbol; "image/png"
            // gets the other one.
            const bool image = document.contentType.value_or(QString()).startsWith(u"image/"_s);
            const QIcon icon = style()->standardIcon(image ? QStyle::SP_DesktopIcon : QStyle::SP_FileIcon);
            auto *line = new QWidget(host);
            auto *lineLayout = new QHBoxLayout(line);
            lineLayout->setContentsMargins(0, 0, 0, 0);
            auto *symbol = new PlainLabel(line);
            symbol->setPixmap(icon.pixmap(16, 16));
            // Adds the content type in brackets if it is known, as in "Befund (application/pdf)".
            const QString text = document.contentType
                ? document.label() + u" ("_s + *document.contentType + u')'
                : document.label();
            lineLayout->addWidget(symbol);
            lineLayout->addWidget(selectable(label(text, line, 12)), 1);
            m_previewLayout->addWidget(line);
        }
    }
    m_previewLayout->addStretch(1);
    showAll(m_previewLayout);
}
