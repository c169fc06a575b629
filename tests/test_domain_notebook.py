"""PercusYevickDomain's table in a real notebook kernel, whose thread reads
descriptor 1 and needs the interpreter lock to do so."""

import nbformat
import numpy as np
from nbclient import NotebookClient

from child import TESTS
from factories import make_percus_yevick_domain

CLASSES = 2_000

SETUP = f"""
import sys
sys.path.insert(0, {TESTS!r})
import numpy as np
from factories import make_percus_yevick_domain
population = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, {CLASSES}))
"""


def stdout_of(cell):
    return "".join(output["text"] for output in cell.outputs if output.get("name") == "stdout")


def test_the_table_in_a_notebook(tmp_path, monkeypatch):
    # A kernel started under pytest leaves descriptor 1 alone; this one reads it as in a user's notebook.
    monkeypatch.delenv("PYTEST_CURRENT_TEST")
    # The kernel's profile and connection files stay out of the home folder.
    monkeypatch.setenv("IPYTHONDIR", str(tmp_path / "ipython"))
    monkeypatch.setenv("JUPYTER_RUNTIME_DIR", str(tmp_path / "runtime"))
    cells = [SETUP, "print(population.bins_table())", "population.print_bins()"]
    notebook = nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(source) for source in cells])
    NotebookClient(notebook, timeout=60, kernel_name="python3", resources={"metadata": {"path": str(tmp_path)}}).execute()
    table = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, CLASSES)).bins_table()
    assert len(table) > 1 << 16  # more than the kernel's pipe holds
    assert stdout_of(notebook.cells[1]) == table + "\n"
    # print_bins returns, and what reaches its cell in time is the table's beginning: the kernel may forward
    # the rest, or all of it, only after the cell has ended.
    assert table.startswith(stdout_of(notebook.cells[2]))
