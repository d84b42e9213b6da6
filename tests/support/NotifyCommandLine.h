#pragma once

#include "CapturedOutput.h"

#include "CommandLine.h"

#include <QStringList>

namespace quillon::test {

// `notify ARGUMENTS` as the command line runs it, with what it printed. For
// tests that link the command line (quillon_cli).
inline CapturedOutput runNotify(const QStringList& arguments) {
    return captureOutput([&](std::FILE* out, std::FILE* err) {
        return runCommandLineAction(QStringList{QStringLiteral("notify")} + arguments, out, err);
    });
}

} // namespace quillon::test
