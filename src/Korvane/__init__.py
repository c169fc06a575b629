"""Monte Carlo study of packings of polydisperse hard spheres.

The native modules live in :mod:`Korvane._native` and are imported on demand;
:mod:`Korvane.monte_carlo` gathers their classes for users.
"""
