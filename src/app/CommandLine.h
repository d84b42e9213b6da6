#pragma once

#include <QStringList>

#include <cstdio>

namespace quillon {

// The operator actions of `notify` that need no window: they run, print and end.
// Returns the process exit code, or -1 when the arguments ask for no such action.
// `in` gives the value of `--set KEY=-`.
int runCommandLineAction(const QStringList& arguments, std::FILE* out, std::FILE* err,
                         std::FILE* in = stdin);

} // namespace quillon
