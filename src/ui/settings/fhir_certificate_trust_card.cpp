/*
 * Shows a framed card that asks the user to accept or reject a server certificate and keeps its
 * wording and colours current. The constructor creates the labels and buttons without text, then
 * has applyWarningColours(), retranslate() and setBusy() fill them, so later updates use the same
 * code as the first display. A new result replaces the stored one and rewrites the texts; a change
 * of the application palette redoes the colours. The decision leaves the card through the two
 * callbacks given to the buttons.
 */
#include "ui/settings/fhir_certificate_trust_card.h"

#include "core/platform/i18n_service.h"
#include "ui/settings/settings_controls.h"
#include "ui/shell/text_styles.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int symbolSize = 20;

// Lightness runs from 0 to 255. A white window (255) gets the dark amber, a window of #202020 (32)
// the pale one. Both colours are opaque, and callers derive their translucent variants from them.
QColor warningColour(const QPalette &palette)
{
    // Amber that stays readable on a light and on a dark window.
    return palette.color(QPalette::Window).lightness() > 128 ? QColor(0xB4530A) : QColor(0xEFC977);
}

QLabel *fixedWidthLabel(QWidget *parent, int pixelSize)
{
    auto *label = new PlainLabel(parent);
    label->setWordWrap(true);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

// Returns a fragment, not a sentence: problemText() joins these after "Das Zertifikat des Servers
// ist", so a new text has to fit that position. The switch has no default, which lets a compiler
// warn when an enumerator is added without a name here.
QString problemName(const I18nService &i18n, FhirCertificateProblem problem)
{
    switch (problem) {
    case FhirCertificateProblem::selfSigned:
        return i18n.t(u"fhirContext.certificate.problems.selfSigned"_s, u"selbstsigniert"_s);
    case FhirCertificateProblem::otherName:
        return i18n.t(u"fhirContext.certificate.problems.otherName"_s, u"für einen anderen Namen ausgestellt"_s);
    case FhirCertificateProblem::expired:
        return i18n.t(u"fhirContext.certificate.problems.expired"_s, u"abgelaufen"_s);
    case FhirCertificateProblem::notYetValid:
        return i18n.t(u"fhirContext.certificate.problems.notYetValid"_s, u"noch nicht gültig"_s);
    case FhirCertificateProblem::unknownIssuer:
        return i18n.t(u"fhirContext.certificate.problems.unknownIssuer"_s, u"von einer unbekannten Stelle ausgestellt"_s);
    case FhirCertificateProblem::other:
        break;
    }
    // Reached for other, and also for a value outside the enumerators, so the list never gets an
    // empty name.
    return i18n.t(u"fhirContext.certificate.problems.other"_s, u"fehlerhaft"_s);
}

} // namespace

// The card keeps a reference to i18n and reads it at every retranslate(), so the service must
// outlive the card. The result is stored in the initialiser list because retranslate() below
// already reads it.
FhirCertificateTrustCard::FhirCertificateTrustCard(const I18nService &i18n, FhirCertificateTrustResult result,
    bool busy, std::function<void()> onCancel, std::function<void()> onTrust, QWidget *parent)
    : QFrame(parent)
    , m_i18n(i18n)
    , m_result(std::move(result))
{
    // The style sheet in applyWarningColours() selects by exactly this name. Renaming it in one
    // place alone would leave the card without fill, border and text colour.
    setObjectName(u"certificateTrustCard"_s);
    m_symbol = new PlainLabel(this);
    m_title = createStyledLabel(this, TextStyle::body);
    m_title->setObjectName(u"certificateTitle"_s);
    m_description = createStyledLabel(this, TextStyle::small);
    m_description->setObjectName(u"certificateDescription"_s);
    m_host = fixedWidthLabel(this, 12);
    m_host->setObjectName(u"certificateHost"_s);
    m_subject = fixedWidthLabel(this, 12);
    m_subject->setObjectName(u"certificateSubject"_s);
    m_issuer = fixedWidthLabel(this, 12);
    m_issuer->setObjectName(u"certificateIssuer"_s);
    m_validity = fixedWidthLabel(this, 12);
    m_validity->setObjectName(u"certificateValidity"_s);
    m_fingerprint = fixedWidthLabel(this, 11);
    m_fingerprint->setObjectName(u"certificateFingerprint"_s);
    // Lets the user select and copy the fingerprint, by mouse or keyboard, to compare it with one
    // obtained elsewhere.
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_cancel = createOutlinedButton(this, std::move(onCancel));
    m_cancel->setObjectName(u"certificateCancel"_s);
    m_trust = createFilledButton(this, std::move(onTrust));
    m_trust->setObjectName(u"certificateTrust"_s);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(m_symbol, 0, Qt::AlignTop);
    heading->addWidget(m_title, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_trust);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);
    layout->addLayout(heading);
    // The order in this list is the order of the lines on the card.
    for (QWidget *line : {m_description, m_host, m_subject, m_issuer, m_validity, m_fingerprint})
        layout->addWidget(line);
    layout->addLayout(buttons);

    // These calls write to the labels and buttons through their member pointers, so they must come
    // after all of them are created.
    applyWarningColours();
    retranslate();
    setBusy(busy);
}

// Rewrites the texts only. Whether the buttons are enabled stays as the last setBusy() left it.
void FhirCertificateTrustCard::setResult(FhirCertificateTrustResult result)
{
    m_result = std::move(result);
    retranslate();
}

void FhirCertificateTrustCard::setBusy(bool busy)
{
    m_cancel->setEnabled(!busy);
    m_trust->setEnabled(!busy);
}

// Chooses between three wordings and ends each with the advice. With the German texts, {expired,
// otherName} gives "Das Zertifikat des Servers ist abgelaufen, für einen anderen Namen
// ausgestellt." followed by the advice. The names keep the order of the list, and a problem listed
// twice is named twice.
QString FhirCertificateTrustCard::problemText(const I18nService &i18n, const QList<FhirCertificateProblem> &problems)
{
    const QString advice = i18n.t(u"fhirContext.certificate.advice"_s,
        u"Bitte nur fortfahren, wenn Sie diesem Server vertrauen."_s);
    // Matches a list with this single entry; {selfSigned, expired} goes on to the general list
    // below. The text here already contains the advice, so it is not appended again.
    if (problems == QList<FhirCertificateProblem> {FhirCertificateProblem::selfSigned}) {
        return i18n.t(u"fhirContext.certificate.description"_s,
            u"Der Server verwendet ein selbstsigniertes Zertifikat. Bitte nur fortfahren, wenn Sie diesem Server vertrauen."_s);
    }
    // Without this case an empty list would join to nothing and leave the sentence below without
    // its ending.
    if (problems.isEmpty()) {
        return i18n.t(u"fhirContext.certificate.unknownProblem"_s,
                   u"Das System hat das Zertifikat des Servers abgelehnt."_s)
            + u' ' + advice;
    }
    QStringList names;
    for (const FhirCertificateProblem problem : problems)
        names << problemName(i18n, problem);
    return i18n.t(u"fhirContext.certificate.problemList"_s, u"Das Zertifikat des Servers ist {{problems}}."_s,
               {{u"problems"_s, names.join(u", "_s)}})
        + u' ' + advice;
}

void FhirCertificateTrustCard::retranslate()
{
    const FhirCertificateInfo &info = m_result.info;
    // The mismatch flag changes the title alone; the description still comes from the list of
    // problems.
    m_title->setText(info.mismatch
            ? m_i18n.t(u"fhirContext.certificate.mismatchTitle"_s, u"Achtung: Zertifikat hat sich geändert"_s)
            : m_i18n.t(u"fhirContext.certificate.title"_s, u"Server-Zertifikat bestätigen"_s));
    m_description->setText(problemText(m_i18n, info.problems));
    // Host "praxis" with port 8443 reads "Server: praxis:8443".
    m_host->setText(m_i18n.t(u"fhirContext.certificate.host"_s, u"Server"_s) + u": "_s + m_result.host + u':'
        + QString::number(m_result.port));
    m_subject->setText(m_i18n.t(u"fhirContext.certificate.subject"_s, u"Ausgestellt für"_s) + u": "_s + info.subject);
    m_issuer->setText(m_i18n.t(u"fhirContext.certificate.issuer"_s, u"Ausgestellt von"_s) + u": "_s + info.issuer);
    m_validity->setText(m_i18n.t(u"fhirContext.certificate.validity"_s, u"Gültigkeit"_s) + u": "_s + info.validFrom
        + u" \u2013 "_s + info.validTo);
    m_fingerprint->setText(m_i18n.t(u"fhirContext.certificate.fingerprint"_s, u"Fingerabdruck (SHA-256)"_s) + u": "_s
        + info.fingerprint);
    m_cancel->setText(m_i18n.t(u"common.cancel"_s, u"Abbrechen"_s));
    m_trust->setText(m_i18n.t(u"fhirContext.certificate.trustAndContinue"_s, u"Zertifikat vertrauen und fortfahren"_s));
}

void FhirCertificateTrustCard::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The card's own palette follows its style sheet; the theme is the application's palette.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyWarningColours();
}

// Derives everything from one amber: a faint fill, a stronger border and the full colour for text
// and symbol. The translucent colours are written as HexArgb because the default form of name()
// drops the alpha.
void FhirCertificateTrustCard::applyWarningColours()
{
    const QColor warning = warningColour(QGuiApplication::palette());
    QColor fill = warning;
    fill.setAlphaF(0.10f);
    QColor border = warning;
    border.setAlphaF(0.45f);
    // Selectors by name keep the colours off the buttons inside the card.
    const QString sheet = u"#certificateTrustCard { background: %1; border: 1px solid %2; border-radius: 10px; }"
                          "#certificateTrustCard QLabel { color: %3; background: transparent; border: none; }"_s.arg(
                              fill.name(QColor::HexArgb), border.name(QColor::HexArgb), warning.name());
    // A new sheet changes the palette again; the same sheet must not be set twice.
    if (styleSheet() == sheet)
        return;
    setStyleSheet(sheet);
    // Skipping this when the sheet is unchanged is harmless, since the sheet contains the colour
    // the symbol is drawn in: a new colour always means a new sheet.
    m_symbol->setPixmap(glyphIcon(Glyph::shield, warning).pixmap(symbolSize, symbolSize));
}
