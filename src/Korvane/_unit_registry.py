"""The package's shared pint unit registry."""

import pint


def get_ureg():
    """Return pint's application registry, so quantities made with pint's defaults are accepted."""
    return pint.get_application_registry()
