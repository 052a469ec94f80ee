#pragma once

#include <QHash>
#include <QWidget>

#include <functional>

enum class SettingsSectionType;
class QStackedWidget;
class SettingsSection;
struct SettingsContext;

// The content area of the settings dialog. Each section is built the first time it is shown
// and kept until the dialog closes, so typed but unsaved input survives switching sections.
// Every notification of a service the sections show refreshes them in place.
class SettingsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPage)

public:
    using SectionFactory = std::function<SettingsSection *(SettingsContext &context)>;

    SettingsPage(SettingsContext &context, SettingsSectionType section, SectionFactory practiceSystemSection,
                 QWidget *parent = nullptr);

    void setSection(SettingsSectionType section);
    SettingsSection *section(SettingsSectionType section);
    SettingsSection *currentSection() const;
    // Shows every built section's current values; the store and the services call it by
    // themselves, other sources of what the sections show (the desktop's hot-key grabs) call it.
    void refreshAll();

private:
    void start();
    SettingsSection *createSection(SettingsSectionType section);

    SettingsContext &m_context;
    SectionFactory m_practiceSystemSection;
    QStackedWidget *m_stack = nullptr;
    QHash<int, SettingsSection *> m_sections;
};
