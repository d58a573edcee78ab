#pragma once

#include <stdexcept>

#include <QString>

// The program's error: carries the message the user sees.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);

    QString message() const { return m_message; }

private:
    QString m_message;
};
