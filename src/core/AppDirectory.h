#pragma once

#include <QString>

namespace quillon {

// The directory that holds the program's data and work files: $QUILLON_HOME when
// set and not empty; else the directory of the running executable when the file
// "notify.portable" lies beside it (the build tree); else, for an installed
// program, $XDG_DATA_HOME/QuillonUtil (default ~/.local/share/QuillonUtil),
// made with mode 0700 when missing.
QString applicationDirectory();

// The directory of the running executable, whatever $QUILLON_HOME says.
QString programDirectory();

// Whether the running executable has the file "notify.portable" beside it: the
// build tree, or a copy the operator keeps in a directory of its own, where the
// libraries built with it lie beside it too.
bool runsFromBuildTree();

// `fileName` inside the application directory; an absolute name is returned as is.
QString applicationFilePath(const QString& fileName);

} // namespace quillon
