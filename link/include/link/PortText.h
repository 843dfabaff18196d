#pragma once

#include <QString>

#include <optional>

// The port box read as a port: a whole number from 1 to 65535, blanks around it allowed.
std::optional<quint16> parsePortText(const QString &text);
