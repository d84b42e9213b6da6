#pragma once

#include <QString>

#include <stdexcept>

namespace quillon {

// A failure as the program's error handlers see it: a number and a description.
// Lower layers throw it; the procedure that owns the error handling catches it and
// writes its status line and error-log record from these two values.
class AppError final : public std::runtime_error {
public:
    AppError(int number, const QString& description)
        : std::runtime_error(description.toStdString()), m_number(number),
          m_description(description) {}

    int number() const noexcept { return m_number; }
    const QString& description() const noexcept { return m_description; }

private:
    int m_number;
    QString m_description;
};

} // namespace quillon
