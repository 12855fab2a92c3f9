/*
 * Text helpers that convert to QString for Unicode-aware lower-casing and trimming, then convert
 * back to UTF-8 std::string; quoted_list alone works byte by byte.
 */
#include "readiness/detection_text.h"

#include <QString>
#include <QStringList>
#include <cstdio>

namespace kestrova::readiness {

bool mentions_ubuntu(const std::string& text) {
    return QString::fromStdString(text).toLower().contains(QStringLiteral("ubuntu"));
}

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

std::vector<std::string> non_empty_trimmed_lines(const std::string& text) {
    std::vector<std::string> lines;
    // Split on line feeds only; trimming then drops any carriage return, so CRLF output gives the
    // same lines.
    const QStringList parts = QString::fromStdString(text).split(QLatin1Char('\n'));
    for (const QString& part : parts) {
        const QString line = part.trimmed();
        if (!line.isEmpty()) {
            lines.push_back(line.toStdString());
        }
    }
    return lines;
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += '\'';
        for (const char ch : items[i]) {
            const auto byte = static_cast<unsigned char>(ch);
            // Bytes at 0x80 and above pass unchanged, so UTF-8 characters stay intact.
            if (ch == '\\' || ch == '\'') {
                text += '\\';
                text += ch;
            } else if (ch == '\t') {
                text += "\\t";
            } else if (byte < 0x20 || byte == 0x7f) {
                // Five bytes: backslash, x, two hex digits and the terminating NUL; a line feed
                // becomes \x0a.
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                text += escaped;
            } else {
                text += ch;
            }
        }
        text += '\'';
    }
    return text + "]";
}

}  // namespace kestrova::readiness
