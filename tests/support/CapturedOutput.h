#pragma once

#include <QString>

#include <cstdio>
#include <functional>

namespace quillon::test {

// What a command-line action printed, and the exit code it returned.
struct CapturedOutput {
    int code;
    QString out;
    QString err;
};

// Runs `action` with temporary files as its output and error streams and
// returns what it wrote to each.
CapturedOutput captureOutput(const std::function<int(std::FILE* out, std::FILE* err)>& action);

} // namespace quillon::test
