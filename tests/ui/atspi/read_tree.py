# Starts the program given as arguments on the X display and the session bus
# it inherits, waits until AT-SPI shows its two windows, and prints every
# accessible object of it on one line: role, name, description, text and the
# names of the objects that label it, separated by tabs. Exit code 1 when the
# program never appeared.
import subprocess
import sys
import time

import pyatspi


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def text_of(accessible):
    try:
        text = accessible.queryText()
        return text.getText(0, -1)
    except NotImplementedError:
        return ""


def labelled_by(accessible):
    names = []
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for index in range(relation.getNTargets()):
                names.append(clean(relation.getTarget(index).name))
    return "|".join(names)


def walk(accessible, lines):
    if accessible is None:
        return
    lines.append("\t".join([
        accessible.getRoleName(),
        clean(accessible.name),
        clean(accessible.description),
        clean(text_of(accessible)),
        labelled_by(accessible),
    ]))
    for child in accessible:
        walk(child, lines)


def find_application(name):
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == name:
            return application
    return None


def main():
    program = subprocess.Popen(sys.argv[1:])
    try:
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            if program.poll() is not None:
                print("the program ended with", program.returncode, file=sys.stderr)
                return 1
            try:
                application = find_application("accessible_windows")
                if application is not None and application.childCount >= 2:
                    lines = []
                    walk(application, lines)
                    print("\n".join(lines))
                    return 0
            except Exception as error:  # the tree may change while it is read
                print("retrying:", error, file=sys.stderr)
            time.sleep(0.5)
        print("the program never appeared on the accessibility bus", file=sys.stderr)
        return 1
    finally:
        program.terminate()
        try:
            program.wait(20)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()


sys.exit(main())
