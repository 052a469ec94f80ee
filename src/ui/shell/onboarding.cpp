/*
 * Leads a new user through the first-run setup: a stack of pages for languages, models, a system
 * check and activation, above shared navigation buttons. The constructor builds the pages without
 * texts; refresh() then fills in texts and stored values, and runs again on each step change and
 * when settings, translations or the dictation key's state change. Most choices go straight into
 * the settings store, but the agent name is stored at the end by finishOnboarding(). The system
 * check runs as a detached coroutine that records results in members, from which
 * refreshSystemCheck() derives the row texts.
 */
#include "ui/shell/onboarding.h"

#include "core/dictation/hotkey_utils.h"
#include "core/platform/i18n_service.h"
#include "core/platform/language_support.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"
#include "foundation/log_categories.h"
#include "ui/settings/hotkey_recorder_input.h"
#include "ui/settings/language_selector_dropdown.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/settings_panel_row.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/whisper_model_list.h"
#include "ui/shell/text_styles.h"
#include "ui/shell/theme.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// One step's bar of the progress line, in the accent colour once the step is reached. It takes
// its colours from the palette while it paints: a palette set on the bar itself would be
// replaced when the application's style sheet polishes it on its first showing.
class OnboardingStepBar final : public QWidget {
public:
    explicit OnboardingStepBar(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(4);
    }

    void setReached(bool reached)
    {
        // refresh() passes through here on every settings or language change, so an unchanged bar
        // is not repainted.
        if (m_reached == reached)
            return;
        m_reached = reached;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(m_reached ? QPalette::Highlight : QPalette::Mid));
    }

private:
    bool m_reached = false;
};

namespace {

constexpr int cardMaxWidth = 540;

struct StepTitle {
    QString key;
    QString fallback;
};

// refreshProgress() reads entry i for each step up to lastStep, so the table needs lastStep + 1
// entries, in the order in which the constructor adds the pages. The fallback goes to the
// translation lookup together with the key.
const StepTitle stepTitles[] = {
    {u"onboarding.steps.welcome"_s, u"Willkommen"_s},
    {u"onboarding.steps.setup"_s, u"Lokale Modelle"_s},
    {u"onboarding.steps.permissions"_s, u"Systemprüfung"_s},
    {u"onboarding.steps.activation"_s, u"Aktivierung"_s},
};

// Either sign of Wayland is enough to answer no: a session type of "x11" with WAYLAND_DISPLAY set
// gives false. With neither variable set the answer is true, so an unknown session type counts as
// X11.
bool sessionIsX11()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") != u"wayland"_s && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Fills the checks that the flow calls without testing them first, since calling an empty
// std::function throws. The defaults report nothing found and nothing reachable, except for
// pasting, which is judged by the session. followDictationKey and describeKey stay as given: the
// constructor tests the first before use, and the second is handed on to the hotkey recorder.
OnboardingChecks withDefaults(OnboardingChecks checks)
{
    if (!checks.installedModels)
        checks.installedModels = [] { return QList<LocalModelStatus>(); };
    if (!checks.findMicrophones)
        checks.findMicrophones = []() -> QCoro::Task<QList<MicrophoneDeviceInfo>> { co_return {}; };
    if (!checks.autoPasteAvailable)
        checks.autoPasteAvailable = sessionIsX11;
    // The lambda captures nothing, which matters for a coroutine: captures would stay in the
    // lambda object and not in the coroutine's frame.
    const auto unreachable = []() -> QCoro::Task<bool> { co_return false; };
    if (!checks.speechServerReachable)
        checks.speechServerReachable = unreachable;
    if (!checks.languageModelReachable)
        checks.languageModelReachable = unreachable;
    if (!checks.dictationKeyUnavailable)
        checks.dictationKeyUnavailable = [] { return false; };
    return checks;
}

QLabel *centredLabel(QWidget *parent, TextStyle style, const QString &text = {})
{
    QLabel *label = createStyledLabel(parent, style);
    label->setAlignment(Qt::AlignCenter);
    label->setText(text);
    return label;
}

// Stacks the widgets from top to bottom on a new page, which becomes their parent. The page itself
// has no parent yet, so the caller must put it into a layout or stack that takes it over.
QWidget *column(std::initializer_list<QWidget *> widgets)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    for (QWidget *widget : widgets) {
        widget->setParent(page);
        layout->addWidget(widget);
    }
    // The stretch at the end takes the spare height, so a short page keeps its widgets together at
    // the top.
    layout->addStretch();
    return page;
}

} // namespace

// The order of work matters here. m_checks gets its defaults before the page builders use them,
// and the pages, buttons and progress line must exist before goTo(0), because the refresh() behind
// it writes to them all. onComplete must be callable, as finishOnboarding() calls it without a
// test.
OnboardingFlow::OnboardingFlow(SettingsStore &settings, I18nService &i18n, std::function<void()> onComplete,
                               OnboardingChecks checks, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_i18n(i18n)
    , m_onComplete(std::move(onComplete))
    , m_checks(withDefaults(std::move(checks)))
    , m_steps(new QStackedWidget)
{
    setObjectName(u"onboarding"_s);
    // The order of these calls gives the pages their index, which goTo() uses as the step number.
    // A new page needs its place here, in stepTitles and in lastStep.
    m_steps->addWidget(buildWelcome());
    m_steps->addWidget(buildModels());
    m_steps->addWidget(buildSystemCheck());
    m_steps->addWidget(buildActivation());

    m_skip = createFilledButton(nullptr, [this] { finishOnboarding(); });
    m_skip->setObjectName(u"onboardingSkip"_s);
    m_skip->setFlat(true);
    // The target is worked out from m_step at the time of the press, not when the button is made.
    m_back = createOutlinedButton(nullptr, [this] { goTo(m_step - 1); });
    m_back->setObjectName(u"onboardingBack"_s);
    m_next = createFilledButton(nullptr, [this] { advance(); });
    m_next->setObjectName(u"onboardingNext"_s);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_skip);
    buttons->addWidget(m_back);
    buttons->addStretch();
    buttons->addWidget(m_next);

    auto *card = new QFrame;
    card->setObjectName(u"onboardingCard"_s);
    AppTheme::setRole(card, ThemeRole::card);
    card->setMaximumWidth(cardMaxWidth);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(28, 24, 28, 24);
    cardLayout->setSpacing(22);
    cardLayout->addWidget(buildProgress());
    cardLayout->addWidget(m_steps);
    // Adding the button row gives the buttons their parent. This has to come before the first
    // refresh(), which calls setVisible(): a button without a parent would open as a window of its
    // own.
    cardLayout->addLayout(buttons);

    auto *content = new QWidget;
    auto *centring = new QHBoxLayout(content);
    centring->addStretch();
    // The card has the only stretch factor in the row, so it grows first, up to cardMaxWidth, and
    // the stretches beside it share what is left. In a view 1000 pixels wide that is about 230
    // pixels on either side.
    centring->addWidget(card, 1, Qt::AlignVCenter);
    centring->addStretch();
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // A change from elsewhere, such as a new server address, thus shows up in the open setup.
    // Naming the flow as receiver ends these connections when it is destroyed.
    for (const auto groupChanged : {&SettingsStore::languageChanged, &SettingsStore::dictationChanged,
                                     &SettingsStore::serversChanged})
        connect(&m_settings, groupChanged, this, &OnboardingFlow::refresh);
    connect(&m_i18n, &I18nService::changed, this, &OnboardingFlow::refresh);
    if (m_checks.followDictationKey)
        m_checks.followDictationKey(this, [this] { refresh(); });
    goTo(0);
    // The check starts with the flow and not with its page, so results may already be there when
    // the user reaches that step.
    runDetached(runSystemCheck(), "System check of the setup");
}

QWidget *OnboardingFlow::buildProgress()
{
    auto *progress = new QWidget;
    auto *layout = new QHBoxLayout(progress);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Bars and titles are appended in step order, because refreshProgress() finds them by index.
    // The equal stretch factors give the steps equal shares of the width.
    for (int i = 0; i <= lastStep; ++i) {
        auto *bar = new OnboardingStepBar(progress);
        bar->setObjectName(u"progressBar%1"_s.arg(i));
        QLabel *title = createStyledLabel(progress, TextStyle::small);
        title->setObjectName(u"progressTitle%1"_s.arg(i));
        title->setWordWrap(false);
        auto *part = new QVBoxLayout;
        part->setSpacing(6);
        part->addWidget(bar);
        part->addWidget(title);
        layout->addLayout(part, 1);
        m_progressBars << bar;
        m_progressTitles << title;
    }
    return progress;
}

QWidget *OnboardingFlow::buildWelcome()
{
    QLabel *icon = centredLabel(nullptr, TextStyle::heading, u"🎙️"_s);
    QFont big = icon->font();
    big.setPixelSize(44);
    icon->setFont(big);
    m_uiLanguage = new LanguageSelectorDropdown(
        m_settings.uiLanguage(),
        [this](const QString &code) { runDetached(m_settings.setUiLanguage(code), "Interface language"); },
        LanguageSupport::uiLanguageOptions());
    m_uiLanguage->setObjectName(u"uiLanguage"_s);
    m_dictationLanguage = new LanguageSelectorDropdown(
        m_settings.preferredLanguage(), [this](const QString &code) { m_settings.setPreferredLanguage(code); },
        LanguageSupport::dictationLanguageOptions());
    m_dictationLanguage->setObjectName(u"dictationLanguage"_s);
    m_uiLanguageRow = new SettingsRow({}, {}, m_uiLanguage);
    m_dictationLanguageRow = new SettingsRow({}, {}, m_dictationLanguage);
    m_welcomeTitle = centredLabel(nullptr, TextStyle::heading);
    m_welcomeText = centredLabel(nullptr, TextStyle::small);
    return column({icon, m_welcomeTitle, m_welcomeText,
                   new SettingsPanel({new SettingsPanelRow(m_uiLanguageRow), new SettingsPanelRow(m_dictationLanguageRow)})});
}

QWidget *OnboardingFlow::buildModels()
{
    // The texts are passed as functions, so each call looks up the translation for the language in
    // use at that moment. installedModels is certain to be callable here, since withDefaults() has
    // already run.
    m_models = new WhisperModelList(
        m_checks.installedModels, m_settings,
        {.details = false,
         .emptyText = [this] {
             return m_i18n.t(u"onboarding.models.empty"_s, u"Keine lokal heruntergeladenen Sprachmodelle gefunden."_s);
         },
         .installedText = [this] { return m_i18n.t(u"onboarding.models.installed"_s, u"Lokal installiert"_s); },
         .recommendedText = {}});
    m_agentNameLabel = createStyledLabel(nullptr, TextStyle::body);
    // The field takes the stored name once, when it is built. refresh() leaves it alone, so a name
    // being typed is not lost when a setting or the language changes.
    m_agentName = new QLineEdit(m_settings.agentName());
    m_agentName->setObjectName(u"agentName"_s);
    m_agentName->setPlaceholderText(u"Halvix"_s);
    auto *name = column({m_agentNameLabel, m_agentName});
    // Replaces the spacing of 14 that column() sets, so that the label sits close to its field.
    name->layout()->setSpacing(6);
    m_modelsTitle = centredLabel(nullptr, TextStyle::heading);
    m_modelsText = centredLabel(nullptr, TextStyle::small);
    return column({m_modelsTitle, m_modelsText, m_models, name});
}

// This desktop has no privacy panes to open: the step checks what they are there to ensure.
QWidget *OnboardingFlow::buildSystemCheck()
{
    m_checkHeading = centredLabel(nullptr, TextStyle::heading);
    // The rows of this page have no control of their own; the second text that
    // refreshSystemCheck() sets carries the result.
    m_microphoneRow = new SettingsRow({}, {}, nullptr);
    m_microphoneRow->setObjectName(u"microphoneCheck"_s);
    m_pasteRow = new SettingsRow({}, {}, nullptr);
    m_pasteRow->setObjectName(u"pasteCheck"_s);
    m_speechRow = new SettingsRow({}, {}, nullptr);
    m_speechRow->setObjectName(u"speechRecognizerCheck"_s);
    m_languageModelRow = new SettingsRow({}, {}, nullptr);
    m_languageModelRow->setObjectName(u"languageModelCheck"_s);
    m_recheck = createOutlinedButton(nullptr, [this] { runDetached(runSystemCheck(), "System check of the setup"); });
    m_recheck->setObjectName(u"recheck"_s);
    auto *recheckRow = new QWidget;
    auto *recheckLayout = new QHBoxLayout(recheckRow);
    recheckLayout->setContentsMargins(0, 0, 0, 0);
    recheckLayout->addStretch();
    recheckLayout->addWidget(m_recheck);
    return column({m_checkHeading,
                   new SettingsPanel({new SettingsPanelRow(m_microphoneRow), new SettingsPanelRow(m_pasteRow),
                                      new SettingsPanelRow(m_speechRow), new SettingsPanelRow(m_languageModelRow)}),
                   recheckRow});
}

QWidget *OnboardingFlow::buildActivation()
{
    m_activationHeading = centredLabel(nullptr, TextStyle::heading);
    m_hotkey = new HotkeyRecorderInput(m_settings.dictationKey(),
                                       [this](const QString &key) { m_settings.setDictationKey(key); }, {}, m_i18n);
    m_hotkey->setObjectName(u"dictationRecorder"_s);
    m_hotkey->setKeyDescriber(m_checks.describeKey);
    m_hotkeyUnavailable = createErrorLine(nullptr);
    m_hotkeyUnavailable->setObjectName(u"dictationKeyUnavailable"_s);
    // A settings row takes one control, so the recorder and its error line share a box.
    auto *hotkeyBox = new QWidget;
    auto *hotkeyLayout = new QVBoxLayout(hotkeyBox);
    hotkeyLayout->setContentsMargins(0, 0, 0, 0);
    hotkeyLayout->setSpacing(4);
    hotkeyLayout->addWidget(m_hotkey);
    hotkeyLayout->addWidget(m_hotkeyUnavailable);
    m_hotkeyRow = new SettingsRow({}, {}, hotkeyBox);
    // "tap" and "push" are the values written to the settings; the labels set below are only for
    // display and do not change with the language.
    m_mode = new SegmentedChoice({u"tap"_s, u"push"_s}, [this](const QString &mode) { m_settings.setActivationMode(mode); });
    m_mode->setObjectName(u"activationMode"_s);
    m_mode->setLabel(u"tap"_s, u"Tap-to-Talk"_s);
    m_mode->setLabel(u"push"_s, u"Push-to-Talk"_s);
    m_modeRow = new SettingsRow({}, {}, m_mode);
    return column({m_activationHeading,
                   new SettingsPanel({new SettingsPanelRow(m_hotkeyRow), new SettingsPanelRow(m_modeRow)})});
}

// Runs the checks one after the other and updates the rows after each, so a slow server does not
// hold back the earlier results. The flow can be destroyed while a check is awaited, so the guard
// is tested after each co_await before a member is touched. The guard is a local variable and
// lives in the coroutine's frame, which makes it readable even when the flow is gone.
QCoro::Task<> OnboardingFlow::runSystemCheck()
{
    const QPointer<OnboardingFlow> alive(this);
    // An empty value means "not answered yet", so the reset puts the language model row back to
    // its checking text, and the speech row too unless a local model is installed. The microphone
    // result is not reset and stays on show until the new one arrives.
    m_speechServerReachable.reset();
    m_languageModelReachable.reset();
    refreshSystemCheck();
    QList<MicrophoneDeviceInfo> microphones;
    try {
        microphones = co_await m_checks.findMicrophones();
    } catch (const std::exception &error) {
        // A failed search leaves the list empty, so the row then says that no microphone was found
        // and the remaining checks still run.
        qCDebug(lcUi) << "Microphone check failed:" << error.what();
    }
    if (!alive)
        co_return;
    m_microphones = microphones;
    m_pasteAvailable = m_checks.autoPasteAvailable();
    refreshSystemCheck();
    const bool speech = co_await m_checks.speechServerReachable();
    if (!alive)
        co_return;
    m_speechServerReachable = speech;
    refreshSystemCheck();
    const bool languageModel = co_await m_checks.languageModelReachable();
    if (!alive)
        co_return;
    m_languageModelReachable = languageModel;
    refreshSystemCheck();
}

void OnboardingFlow::goTo(int step)
{
    // The clamp keeps the step within the pages: a call with -1 ends at 0. Even when the step
    // stays the same, refresh() runs, which the constructor relies on for its first filling with
    // goTo(0).
    m_step = std::clamp(step, 0, lastStep);
    m_steps->setCurrentIndex(m_step);
    refresh();
}

// Whether the button advances or finishes is decided when it is pressed.
void OnboardingFlow::advance()
{
    if (m_step >= lastStep)
        finishOnboarding();
    else
        goTo(m_step + 1);
}

// Brings the whole flow, hidden pages included, in line with the settings, the language and the
// current step. It keeps no record of what changed, so it can be called at any time once the
// constructor has built the widgets.
void OnboardingFlow::refresh()
{
    refreshProgress();
    // The two buttons take turns: skipping is offered on the first step only, going back on the
    // later ones.
    m_skip->setVisible(m_step == 0);
    m_back->setVisible(m_step > 0);
    m_skip->setText(m_i18n.t(u"onboarding.skip"_s, u"Überspringen"_s));
    m_back->setText(m_i18n.t(u"onboarding.back"_s, u"Zurück"_s));
    m_next->setText(m_step == lastStep ? m_i18n.t(u"onboarding.finish"_s, u"Einrichtung abschließen"_s)
                                       : m_i18n.t(u"onboarding.next"_s, u"Weiter"_s));
    m_welcomeTitle->setText(m_i18n.t(u"onboarding.welcome.title"_s, u"Willkommen bei Halvix"_s));
    m_welcomeText->setText(m_i18n.t(u"onboarding.welcome.description"_s,
                                    u"100 % lokale medizinische & professionelle Spracheingabe (Deutsch & Englisch) und "
                                    u"lokaler KI-Sprachagent."_s));

    m_uiLanguageRow->setTexts(m_i18n.t(u"settings.language.uiLabel"_s, u"App-Sprache"_s));
    m_uiLanguage->setValue(m_settings.uiLanguage());
    m_dictationLanguageRow->setTexts(m_i18n.t(u"settings.language.transcriptionLabel"_s, u"Transkriptionssprache"_s));
    m_dictationLanguage->setValue(m_settings.preferredLanguage());

    m_modelsTitle->setText(m_i18n.t(u"onboarding.models.title"_s, u"Lokale Spracherkennung & KI-Agent"_s));
    m_modelsText->setText(m_i18n.t(u"onboarding.models.description"_s,
                                   u"Wählen Sie Ihr lokales Whisper-Modell und benennen Sie Ihren lokalen KI-Sprachagenten."_s));
    m_models->refresh();
    m_agentNameLabel->setText(m_i18n.t(u"settingsPage.agentConfig.agentName"_s, u"Name des lokalen Agenten"_s));

    m_checkHeading->setText(m_i18n.t(u"settingsPage.permissions.title"_s, u"Voraussetzungen"_s));
    m_recheck->setText(m_i18n.t(u"onboarding.systemCheck.recheck"_s, u"Erneut prüfen"_s));
    refreshSystemCheck();

    m_activationHeading->setText(m_i18n.t(u"settingsPage.general.hotkey.title"_s, u"Globaler Diktier-Hotkey"_s));
    m_hotkeyRow->setTexts(m_i18n.t(u"settingsPage.general.hotkey.title"_s, u"Globaler Diktier-Hotkey"_s));
    m_hotkey->setValue(m_settings.dictationKey());
    // The text is set on each pass, and is empty while the key is available, so an earlier error
    // does not remain after the user picks a working key.
    setErrorLine(m_hotkeyUnavailable,
                 m_checks.dictationKeyUnavailable()
                     ? dictationKeyUnavailableText(m_i18n, HotkeyUtils::formatHotkeyLabel(m_settings.dictationKey(),
                                                                                           m_i18n.locale()))
                     : QString());
    m_modeRow->setTexts(m_i18n.t(u"settingsPage.general.hotkey.activationMode"_s, u"Aktivierungsmodus"_s));
    m_mode->setValue(m_settings.activationMode());
}

void OnboardingFlow::refreshProgress()
{
    for (int i = 0; i <= lastStep; ++i) {
        // Bars mark progress and titles mark the position. At step 2 the bars 0, 1 and 2 are in
        // the accent colour, but only title 2 is bold and in the primary text colour.
        m_progressBars[i]->setReached(i <= m_step);
        QLabel *title = m_progressTitles[i];
        title->setText(m_i18n.t(stepTitles[i].key, stepTitles[i].fallback));
        applyTextStyle(title, i == m_step ? TextStyle::smallBold : TextStyle::small);
        AppTheme::setRole(title, i == m_step ? ThemeRole::primaryText : ThemeRole::secondaryText);
    }
}

// The selected microphone when the system offers it, else the first one.
QString OnboardingFlow::shownMicrophone(const QList<MicrophoneDeviceInfo> &microphones) const
{
    // The list must not be empty, because the fallback takes its first entry; refreshSystemCheck()
    // makes sure of that before calling. If the selected device is not in the list, the first
    // microphone's name is shown and the stored selection stays as it is.
    for (const MicrophoneDeviceInfo &microphone : microphones) {
        if (microphone.id == m_settings.selectedMicDeviceId())
            return microphone.name;
    }
    return microphones.constFirst().name;
}

void OnboardingFlow::refreshSystemCheck()
{
    // The microphone result has three states: not searched yet gives an empty text, an empty list
    // gives the "not found" text, and otherwise one name is shown.
    m_microphoneRow->setTexts(m_i18n.t(u"settingsPage.permissions.microphoneTitle"_s, u"Mikrofon"_s),
                              !m_microphones ? QString()
                              : m_microphones->isEmpty()
                                  ? m_i18n.t(u"onboarding.systemCheck.noMicrophone"_s, u"Kein Mikrofon gefunden"_s)
                                  : m_i18n.t(u"onboarding.systemCheck.microphoneFound"_s, u"Gefunden: {{name}}"_s,
                                             {{u"name"_s, shownMicrophone(*m_microphones)}}));
    m_pasteRow->setTexts(
        m_i18n.t(u"settingsPage.permissions.accessibilityTitle"_s, u"Automatisches Einfügen"_s),
        m_pasteAvailable ? m_i18n.t(u"onboarding.systemCheck.pasteAvailable"_s, u"Verfügbar (X11)"_s)
                         : m_i18n.t(u"onboarding.systemCheck.pasteUnavailable"_s,
                                    u"Nicht verfügbar (Wayland-Sitzung) – Diktate bleiben in der Zwischenablage"_s));
    m_speechRow->setTexts(m_i18n.t(u"onboarding.systemCheck.speechTitle"_s, u"Spracherkennung"_s), speechRecognizerText());
    m_languageModelRow->setTexts(m_i18n.t(u"onboarding.systemCheck.languageModelTitle"_s, u"Sprachmodell (Ollama)"_s),
                                 languageModelText());
}

// Dictation works with a reachable speech server or with a local model installed here.
QString OnboardingFlow::speechRecognizerText() const
{
    const QString url = m_settings.whisperServerBaseUrl();
    // The order of the tests decides the text. A reachable server comes first, then a local model,
    // and only then does it matter whether the server has answered. With one model installed and
    // the server still being asked, the row already reads as ready; without a model it shows the
    // checking text, and the error appears once the server is known to be unreachable.
    if (m_speechServerReachable.value_or(false))
        return m_i18n.t(u"onboarding.systemCheck.speechServerReady"_s, u"Bereit: Server erreichbar unter {{url}}"_s,
                        {{u"url"_s, url}});
    const QList<LocalModelStatus> models = m_checks.installedModels();
    if (!models.isEmpty())
        return m_i18n.t(u"onboarding.systemCheck.speechLocalReady"_s, u"Bereit: lokales Modell „{{model}}“ installiert"_s,
                        {{u"model"_s, models.constFirst().label}});
    if (!m_speechServerReachable)
        return m_i18n.t(u"onboarding.systemCheck.checking"_s, u"Wird geprüft…"_s);
    return m_i18n.t(u"onboarding.systemCheck.speechMissing"_s,
                    u"Diktieren nicht möglich: Unter {{url}} antwortet kein Spracherkennungs-Server und kein lokales "
                    u"Modell ist installiert. Starten Sie den Whisper-Server oder laden Sie ein Modell herunter."_s,
                    {{u"url"_s, url}});
}

QString OnboardingFlow::languageModelText() const
{
    const QString url = m_settings.ollamaBaseUrl();
    // The test for a missing answer must come first, as the value is read directly below. Unlike
    // speech recognition, there is no local substitute to report here.
    if (!m_languageModelReachable)
        return m_i18n.t(u"onboarding.systemCheck.checking"_s, u"Wird geprüft…"_s);
    if (*m_languageModelReachable)
        return m_i18n.t(u"onboarding.systemCheck.languageModelReady"_s, u"Bereit: Ollama erreichbar unter {{url}}"_s,
                        {{u"url"_s, url}});
    return m_i18n.t(u"onboarding.systemCheck.languageModelMissing"_s,
                    u"Nicht erreichbar unter {{url}}: Diktate werden nur offline bereinigt und der KI-Agent antwortet "
                    u"nicht. Prüfen Sie, ob Ollama läuft."_s,
                    {{u"url"_s, url}});
}

// The typed name is stored first, before the setup counts as complete; a blank one keeps the
// stored name.
void OnboardingFlow::finishOnboarding()
{
    // Skipping on the first step also comes through here. The field then still holds the name it
    // was filled with, so the stored name is written back unchanged. A name of spaces only is
    // trimmed to nothing and not stored.
    const QString name = m_agentName->text().trimmed();
    if (!name.isEmpty())
        m_settings.setAgentName(name);
    m_settings.setOnboardingCompleted();
    // The callback comes last, after the name and the completion have been passed to the settings,
    // and nothing here uses the flow's members afterwards.
    m_onComplete();
}
