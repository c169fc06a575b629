"""Every property of a native class shows its accessors' object as `self`."""

import importlib

import pytest

MODULES = ["result", "statistics", "samplers", "estimator", "metropolis", "domain", "packing"]


@pytest.mark.parametrize("module_name", MODULES)
def test_every_property_accessor_names_self(module_name):
    module = importlib.import_module(f"Korvane._native.{module_name}")
    checked, wrong = [], []
    for class_name, cls in vars(module).items():
        # An enum's members are pybind11's own, not properties this package binds.
        if not isinstance(cls, type) or "__members__" in vars(cls):
            continue
        for name, member in vars(cls).items():
            if not isinstance(member, property):
                continue
            for accessor in filter(None, (member.fget, member.fset)):
                checked.append(f"{class_name}.{name}")
                if not accessor.__doc__.startswith("(self: "):
                    wrong.append(f"{class_name}.{name}: {accessor.__doc__.splitlines()[0]}")
    assert checked, "no properties found"
    assert wrong == []
