#pragma once

#include <QString>

namespace quillon {

// The whole of `notify --help`: what the program is, `options` (the option
// parser's list of actions), the delivery ledger's actions, `settings` (the
// catalogue), then the environment, the files and the exit codes. The manual
// page is made from this text, so it is written as help2man reads it: a line
// ending in ":" at the margin starts a section.
QString notifyHelpText(const QString& options, const QString& settings);

// The sentence that opens the help, before the options.
QString notifyDescription();

} // namespace quillon
