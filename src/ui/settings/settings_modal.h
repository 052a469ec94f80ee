#pragma once

#include "ui/settings/settings_section.h"

#include <QDialog>
#include <QList>

class QListWidget;
class QPushButton;
class QLabel;
class SettingsPage;

// The sections of the settings dialog, in the order of its list.
enum class SettingsSectionType { general, hotkeys, speechToText, voiceAgent, llms, t2medFhir, privacyData, system };

// One entry of the dialog's section list.
struct SettingsSidebarItem {
    SettingsSectionType section;
    QString labelKey;
    QString fallbackLabel;
    QString icon; // a symbol drawn before the label
};

const QList<SettingsSidebarItem> &settingsSidebarItems();

// What the dialog needs beyond its services; every seam has a working default.
struct SettingsModalLinks {
    // Defaults to a question box.
    SettingsContext::Confirm confirm;
    // Defaults to what the overlay bridge heard from the host.
    SettingsContext::GrabFailed hotkeyGrabFailed;
    // Defaults to loading the note store again.
    std::function<QCoro::Task<>()> reloadNotes;
    // Builds the practice-system section; defaults to one bound to the practice-system service.
    std::function<SettingsSection *(SettingsContext &context)> practiceSystemSection;
};

// The modal settings dialog: the section list on the left and the page of the active section on
// the right. It closes with its button, and by itself when the user signs out.
class SettingsModal final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsModal)

public:
    SettingsModal(SettingsServices services, SettingsSectionType initialSection = SettingsSectionType::general,
                  SettingsModalLinks links = {}, QWidget *parent = nullptr);
    ~SettingsModal() override;

    // Opens the dialog on a section over the parent and returns when it is closed.
    static void openModal(SettingsServices services, SettingsSectionType section, QWidget *parent,
                     SettingsModalLinks links = {});

    SettingsSectionType activeSection() const { return m_activeSection; }
    void setActiveSection(SettingsSectionType section);
    SettingsPage *page() const { return m_page; }

private:
    void retranslate();
    void onAuthChanged();

    SettingsSectionType m_activeSection;
    SettingsPageState m_pageState;
    SettingsContext m_context;
    QLabel *m_title = nullptr;
    QListWidget *m_list = nullptr;
    QPushButton *m_close = nullptr;
    SettingsPage *m_page = nullptr;
};
