"""Native extension modules; each imports on its own."""
