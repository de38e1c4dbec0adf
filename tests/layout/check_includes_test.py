#!/usr/bin/env python3
"""The include-order check passes on the tree and fails on files that break the order."""
import pathlib
import subprocess
import sys
import tempfile

repo = pathlib.Path(__file__).resolve().parents[2]
check = repo / "scripts" / "check-includes"


def run(root):
    return subprocess.run([sys.executable, str(check), str(root)], capture_output=True, text=True)


def tree(files):
    root = pathlib.Path(tempfile.mkdtemp(prefix="qelt-includes-"))
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return root


failures = []
result = run(repo)
if result.returncode != 0:
    failures.append("the repository breaks the order:\n" + result.stdout)

cases = [
    ("own folder and earlier ones", {"src/ui/a.cpp": '#include "ui/b.hpp"\n#include "state/app_state.hpp"\n#include <vector>\n'}, 0),
    ("a feature reaching up into app", {"src/room/a.cpp": '#include "app/cue_win32.hpp"\n'}, 1),
    ("state reaching up into ui", {"src/state/a.hpp": '  #  include "ui/panel/geometry.hpp"\n'}, 1),
    ("peers on one rank", {"src/recognition/a.cpp": '#include "logs/session.hpp"\n'}, 1),
    ("a folder with no place", {"src/extra/a.cpp": '#include "common/text.hpp"\n'}, 1),
]
for what, files, expected in cases:
    result = run(tree(files))
    if result.returncode != expected:
        failures.append(f"{what}: exit {result.returncode}, expected {expected}\n{result.stdout}")
    elif expected and "src/" not in result.stdout:
        failures.append(f"{what}: the output does not name the file\n{result.stdout}")

for f in failures:
    print("FAIL:", f)
print(f"{len(cases) + 1 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
