/*
 * Hands an action two temporary files as its output and error streams, then reads both back and
 * returns the texts with the action's exit code, or -1 when a file cannot be made.
 */
#include "CapturedOutput.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

// Everything written to `file`; closes it.
QString drain(std::FILE* file) {
    // The action leaves the position after its last write, where a read would find nothing.
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, qsizetype(n));
    std::fclose(file);
    return QString::fromLocal8Bit(bytes);
}

} // namespace

CapturedOutput captureOutput(const std::function<int(std::FILE* out, std::FILE* err)>& action) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (!out || !err) {
        ADD_FAILURE() << "no temporary file to capture the output in";
        for (std::FILE* file : {out, err}) {
            if (file)
                std::fclose(file);
        }
        return {-1, {}, {}};
    }
    const int code = action(out, err);
    return {code, drain(out), drain(err)};
}

} // namespace quillon::test
