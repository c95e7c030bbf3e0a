#!/usr/bin/python3
# One LibreOffice for a converter's conversions (tests/soffice.ts): started once with the profile it
# is given (argument 1, a file URL) and kept running, reached through a pipe of its own name
# (argument 2). Each line on the standard input asks for one conversion, as JSON
# {"source", "target", "filter", "options"}; each is answered with a line {"ok": true} or
# {"ok": false, "error"} once the target is written. The standard input's end ends LibreOffice;
# whatever else ends this program, its caller ends LibreOffice with it (one process group).
# Debian's Python: its "uno" module comes with LibreOffice (python3-uno).
import json
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def properties(**values):
    result = []
    for name, value in values.items():
        p = PropertyValue()
        p.Name = name
        p.Value = value
        result.append(p)
    return tuple(result)


def main():
    profile, pipe = sys.argv[1], sys.argv[2]
    office = subprocess.Popen(
        ["soffice", f"-env:UserInstallation={profile}", "--headless", "--norestore", "--nologo",
         f"--accept=pipe,name={pipe};urp;"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    # (However long it takes to start: the caller's time limit for the conversion ends both.)
    while True:
        try:
            context = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
            break
        except Exception:
            if office.poll() is not None:
                sys.exit(f"LibreOffice ended as it started, with {office.returncode}")
            time.sleep(0.05)
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    for line in sys.stdin:
        request = json.loads(line)
        try:
            document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(request["source"]), "_blank", 0,
                                                    properties(Hidden=True))
            if document is None:
                raise RuntimeError(f"LibreOffice could not open {request['source']}")
            try:
                stored = {"FilterName": request["filter"]}
                if request.get("options"):
                    stored["FilterOptions"] = request["options"]
                document.storeToURL(uno.systemPathToFileUrl(request["target"]), properties(**stored))
            finally:
                document.close(True)
            reply = {"ok": True}
        except Exception as e:  # the conversion's failure is the test's to report
            reply = {"ok": False, "error": f"{type(e).__name__}: {e}"}
        print(json.dumps(reply), flush=True)
    try:
        desktop.terminate()
    except Exception:  # already ending
        pass
    office.wait(60)


if __name__ == "__main__":
    main()
