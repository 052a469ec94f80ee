#pragma once

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class I18nService;
class QLabel;
class QLineEdit;
class QPushButton;

// What tells the editors of the two servers apart.
struct ServerEndpointConfig {
    int defaultPort = 0;
    QString defaultAddress;
    QString defaultButtonGerman;
    QString defaultButtonEnglish;
    QString portHint;
    // Object names of the host field, the port field and the save button.
    QString hostFieldName;
    QString portFieldName;
    QString saveButtonName;
    QString footnoteGerman;
    QString footnoteEnglish;
    // The stored base address, its setter, and the check of a server at an address.
    std::function<QString()> storedAddress;
    std::function<void(const QString &baseUrl)> store;
    std::function<QCoro::Task<>(QString baseUrl)> test;
};

// Host and port of a server: checked as they are typed, stored and tested at once on "Save &
// test" or Enter, and set back to the default address on request. A plain-http address on another
// machine is stored, with a warning that what goes there travels unencrypted.
class ServerEndpointEditor final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerEndpointEditor)

public:
    ServerEndpointEditor(ServerEndpointConfig config, I18nService &i18n, QWidget *parent = nullptr);

    // Shows the texts, the hint or error and the default button for the current input.
    void refresh();
    // Checks the fields; a fault is kept as the editor's error until a successful save or reset.
    bool validate();
    QCoro::Task<> saveAndTest();
    QCoro::Task<> resetToDefault();

    // Whether the fields, read as an address, differ from the stored one (or are no address).
    bool isDirty() const;
    const std::optional<QString> &error() const { return m_error; }

private:
    void showEndpointOf(const QString &address);

    ServerEndpointConfig m_config;
    I18nService &m_i18n;
    QLabel *m_hostLabel = nullptr;
    QLineEdit *m_host = nullptr;
    QLabel *m_portLabel = nullptr;
    QLineEdit *m_port = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_insecure = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_footnote = nullptr;
    std::optional<QString> m_error;
};
