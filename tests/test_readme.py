"""The README's python blocks run as the README shows them: one session, in order."""

import os
import pathlib
import re
import subprocess
import sys

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
PYTHON_BLOCK = re.compile(r"^```python\n(.*?)^```$", re.DOTALL | re.MULTILINE)


def readme_python_blocks():
    return PYTHON_BLOCK.findall(README.read_text(encoding="utf-8"))


def test_the_readme_python_blocks_run_in_order(tmp_path):
    blocks = readme_python_blocks()
    assert blocks, "README.md has no ```python blocks"
    # Each block is compiled under its own name, so a failure's traceback says which block broke.
    script = "\n".join(
        [
            "import sys",
            "blocks = sys.argv[1:]",
            "for number, source in enumerate(blocks, start=1):",
            "    exec(compile(source, f'README block {number}', 'exec'), globals())",
        ]
    )
    environment = dict(os.environ, MPLBACKEND="Agg")
    # Run outside the checkout so the installed package is imported and the saved plot lands in tmp_path.
    completed = subprocess.run(
        [sys.executable, "-c", script, *blocks], cwd=tmp_path, env=environment, capture_output=True, text=True,
        timeout=300,  # a hang guard only
    )
    assert completed.returncode == 0, completed.stderr
