/*
 * Queries and switches starting at login for the current user. On Windows this goes through a
 * value under the Run key, elsewhere through an autostart desktop entry file. The helpers build
 * the Run value's command and the entry's text. set_start_at_login picks the mechanism at compile
 * time and throws when the choice could not be stored.
 */
#include "host/start_at_login.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <stdexcept>

#include "host/platform.h"

namespace kestrova::host {
namespace {

QString value_name() {
    return QString::fromUtf8(run_value_name);
}

// An Exec argument in double quotes, with the characters that stay special inside them escaped;
// then the desktop file's own escaping of backslashes.
std::string exec_argument(const std::string& text) {
    // Escaping happens in two passes. A path ending in x$ becomes "…x\$" after the first pass and
    // "…x\\$" after the second, because the desktop file's backslash escaping is undone before the
    // Exec line is split into arguments.
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (const char c : quoted) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '%') {
            escaped += "%%";  // a field code otherwise
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace

// For C:\Apps\agent.exe the value is "C:\Apps\agent.exe" --hidden, quotes included, so a path with
// spaces stays one argument.
std::string run_value_text(const std::string& program_path) {
    return "\"" + program_path + "\" " + hidden_start_flag;
}

bool has_run_value(const QSettings& run_key) {
    return run_key.contains(value_name());
}

void write_run_value(QSettings& run_key, const std::string& program_path) {
    run_key.setValue(value_name(), QString::fromStdString(run_value_text(program_path)));
    // sync writes the change out at once, so a later status check can see whether the write
    // failed.
    run_key.sync();
}

void remove_run_value(QSettings& run_key) {
    run_key.remove(value_name());
    run_key.sync();
}

std::string autostart_entry_path() {
    std::string config = platform::environment_variable("XDG_CONFIG_HOME").value_or("");
    if (config.empty() || config.front() != '/') {
        config = platform::environment_variable("HOME").value_or("") + "/.config";
    }
    return config + "/autostart/kestrova-agent.desktop";
}

std::string autostart_entry_text(const std::string& program_path) {
    // Checked first because a line break would end the Exec line and start a new key in the entry.
    if (program_path.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument("the program's path holds a line break");
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kestrova Compute Agent\n"
           "Comment=Rents this GPU out while you are logged in\n"
           "Exec=" +
           exec_argument(program_path) + " " + hidden_start_flag +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool start_at_login_enabled() {
    if constexpr (platform::is_windows) {
        const QSettings run_key(QString::fromUtf8(run_key_path), QSettings::NativeFormat);
        return has_run_value(run_key);
    }
    // Only the file's existence counts; its content is not read.
    return QFileInfo::exists(QString::fromStdString(autostart_entry_path()));
}

void set_start_at_login(bool enabled, const std::string& program_path) {
    if constexpr (platform::is_windows) {
        QSettings run_key(QString::fromUtf8(run_key_path), QSettings::NativeFormat);
        if (enabled) {
            write_run_value(run_key, program_path);
        } else {
            remove_run_value(run_key);
        }
        // status is read after the sync done by write_run_value or remove_run_value, so it
        // reflects the write itself.
        if (run_key.status() != QSettings::NoError) {
            throw std::runtime_error("the Run key could not be written");
        }
        return;
    }
    const QString path = QString::fromStdString(autostart_entry_path());
    if (!enabled) {
        // A missing entry already means disabled, so only a failed removal of an existing file
        // throws.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            throw std::runtime_error("the autostart entry could not be removed");
        }
        return;
    }
    const std::string text = autostart_entry_text(program_path);
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry in place; a short write also counts as a failure.
    QSaveFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        throw std::runtime_error("the autostart entry could not be written");
    }
}

}  // namespace kestrova::host
